#pragma once
#include <cstdint>

// Millisecond tick of a monotonic clock. It wraps at 2^32 like the tick the
// protocol code was designed around, so every elapsed time is taken with
// TickElapsed (unsigned subtraction modulo 2^32).
uint32_t GetTickCount();
uint32_t timeGetTime();

inline uint32_t TickElapsed(uint32_t since, uint32_t now) { return now - since; }

// Timer resolution requests. Linux timers already have 1 ms resolution; the
// calls stay so callers keep their begin/end pairing.
inline unsigned timeBeginPeriod(unsigned) { return 0; }
inline unsigned timeEndPeriod(unsigned) { return 0; }

// A source of ticks, so code driven by time can run on a fake clock in tests.
class CTickSource {
public:
    virtual ~CTickSource() = default;
    virtual uint32_t Now() const = 0;
};

// The system tick as a CTickSource.
CTickSource& SystemTickSource();
