#pragma once
#include <cstddef>
#include <cstdint>

// RTP wire constants and the records that carry packets through the pools.
namespace rtp {

constexpr int kHeaderBytes = 12;
constexpr int kVoicePayloadBytes = 160;  // 20 ms of u-law at 8000 Hz
constexpr int kClockRate = 8000;
constexpr uint8_t kPayloadULaw = 0;
constexpr uint8_t kPayloadComfortNoise = 13;
constexpr uint8_t kPayloadReserved19 = 19;
constexpr uint8_t kPayloadTelephoneEvent = 101;
constexpr uint8_t kMarker = 0x80;
constexpr uint8_t kEndOfEvent = 0x80;
constexpr uint8_t kNoEvent = 255;  // the bare closing packet of a key press

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v >> 16));
    Put16(p + 2, static_cast<uint16_t>(v));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

}  // namespace rtp

struct CVoicePacket {
    static constexpr int kCapacity = 240;
    uint8_t data[kCapacity];
    int length = 0;
    uint32_t due = 0;  // capture time of its block (ms tick)
};

struct CTonePacket {
    static constexpr int kCapacity = 32;
    uint8_t data[kCapacity];
    int length = 0;
};

struct CReceiveRecord {
    static constexpr int kCapacity = 512;
    uint8_t data[kCapacity];
    int length = 0;
    uint32_t arrival = 0;
};

struct CToneJob {
    uint32_t start = 0;  // ms tick
    int event = 0;
    int volume = 0;
    int duration = 0;
};
