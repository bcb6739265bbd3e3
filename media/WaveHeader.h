#pragma once
#include <atomic>
#include <cstdint>

// One buffer of a wave device ring, shaped like the classic wave header:
// data, length, a user value (index, later the capture time) and flags.
struct CWaveHeader {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uintptr_t user = 0;
    std::atomic<uint32_t> flags{0};
};

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// Error numbers in the device traces ("waveInOpen error %d").
constexpr int MMSYSERR_NOERROR = 0;
constexpr int MMSYSERR_ERROR = 1;
constexpr int MMSYSERR_INVALHANDLE = 5;
constexpr int MMSYSERR_NOMEM = 7;
constexpr int MMSYSERR_INVALPARAM = 11;
constexpr int WAVERR_STILLPLAYING = 33;
constexpr int WAVERR_UNPREPARED = 34;
