#pragma once
#include <cstdint>

namespace service {

// The fields of one received RTP datagram (RFC 3550), read in place.
struct RtpView {
    int payloadType = -1;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    const uint8_t* payload = nullptr;
    int payloadLength = 0;

    // False for anything that is not RTP version 2 with its CSRC list,
    // header extension and padding inside the datagram.
    bool Parse(const uint8_t* data, int length);
};

// One RFC 2833 telephone event packet: event 0-15, the end bit.
struct TelephoneEvent {
    int event = -1;
    bool end = false;
    // False when the payload is shorter than the four event bytes (the
    // bare closing header some clients send).
    bool Parse(const RtpView& rtp);
    // '0'-'9', '*', '#', 'A'-'D'; 0 for other events.
    char Key() const;
};

}  // namespace service
