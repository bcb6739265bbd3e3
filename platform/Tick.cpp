/*
 * Derives a wrapping 32-bit millisecond count from the monotonic clock and also offers it through
 * one shared CTickSource object.
 */
#include "platform/Tick.h"

#include <ctime>

uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: 4294967297 ms becomes 1.
    return static_cast<uint32_t>(ms);
}

uint32_t timeGetTime() { return GetTickCount(); }

namespace {
class SystemTick final : public CTickSource {
public:
    uint32_t Now() const override { return GetTickCount(); }
};
}  // namespace

CTickSource& SystemTickSource() {
    static SystemTick tick;
    return tick;
}
