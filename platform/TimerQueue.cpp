/*
 * Runs timers by moving fixed records between two queues, with m_lock held through each operation.
 * Arm takes a record from the free queue, and Cancel or Poll returns it there. Scans take out each
 * active record once and requeue those that stay.
 */
#include "platform/TimerQueue.h"

CTimerQueue::CTimerQueue(const CTickSource& clock) : m_clock(clock) {
    for (auto& r : m_records) m_free.Put(&r);
}

int CTimerQueue::Arm(uint32_t durationMs, int key) {
    std::lock_guard lock(m_lock);
    Record* r = m_free.Get();
    if (!r) return -1;
    r->key = key;
    r->duration = durationMs;
    r->start = m_clock.Now();
    m_active.Put(r);
    return 0;
}

int CTimerQueue::Cancel(int key) {
    std::lock_guard lock(m_lock);
    const size_t n = m_active.Count();
    bool found = false;
    // The loop runs on after a match: stopping early would leave the queue rotated and change
    // which timer counts as first.
    for (size_t i = 0; i < n; ++i) {
        Record* r = m_active.Get();
        if (!found && r->key == key) {
            found = true;
            m_free.Put(r);
        } else {
            m_active.Put(r);
        }
    }
    return found ? 0 : -1;
}

int CTimerQueue::Poll() {
    std::lock_guard lock(m_lock);
    const uint32_t now = m_clock.Now();
    const size_t n = m_active.Count();
    int fired = -1;
    for (size_t i = 0; i < n; ++i) {
        Record* r = m_active.Get();
        // Fires one timer per call; others already due wait for the next Poll. With start
        // 4294967290 and duration 100, tick 94 gives 100 elapsed (not due) and tick 95 gives 101
        // (fires).
        if (fired == -1 && TickElapsed(r->start, now) > r->duration) {
            fired = r->key;
            m_free.Put(r);
        } else {
            m_active.Put(r);
        }
    }
    return fired;
}

int CTimerQueue::NextDueInMs() {
    std::lock_guard lock(m_lock);
    const uint32_t now = m_clock.Now();
    const size_t n = m_active.Count();
    int64_t soonest = -1;
    for (size_t i = 0; i < n; ++i) {
        Record* r = m_active.Get();
        // Due once the elapsed time is strictly greater than the duration.
        const int64_t left = static_cast<int64_t>(r->duration) + 1 - TickElapsed(r->start, now);
        // An overdue timer counts as 0, which keeps -1 free to mean that none is armed.
        const int64_t due = left < 0 ? 0 : left;
        if (soonest < 0 || due < soonest) soonest = due;
        m_active.Put(r);
    }
    return static_cast<int>(soonest);
}
