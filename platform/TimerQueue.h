#pragma once
#include <cstdint>
#include <mutex>

#include "platform/BoundedQueue.h"
#include "platform/Tick.h"

// The transaction timers of one session: 16 records of {key, duration, start}
// moving between a free pool and an active queue. Arming a key twice keeps
// two timers. Elapsed times are taken modulo 2^32.
class CTimerQueue {
public:
    static constexpr int kCapacity = 16;

    explicit CTimerQueue(const CTickSource& clock = SystemTickSource());
    CTimerQueue(const CTimerQueue&) = delete;
    CTimerQueue& operator=(const CTimerQueue&) = delete;

    // 0, or -1 when all 16 records are in use.
    int Arm(uint32_t durationMs, int key);
    // Removes the first active timer with that key: 0, or -1 when none.
    int Cancel(int key);
    // The key of the first timer whose elapsed time is strictly greater than
    // its duration (removed), or -1 when none has expired.
    int Poll();
    // Milliseconds until Poll would return a key (0: now), -1 when no timer
    // is armed. Lets a loop sleep exactly until its next timer.
    int NextDueInMs();
    int ActiveCount() const { return static_cast<int>(m_active.Count()); }

private:
    struct Record {
        int key = 0;
        uint32_t duration = 0;
        uint32_t start = 0;
    };
    const CTickSource& m_clock;
    Record m_records[kCapacity];
    CBoundedQueue<Record> m_free{kCapacity};
    CBoundedQueue<Record> m_active{kCapacity};
    std::mutex m_lock;
};
