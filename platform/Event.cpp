/*
 * A flag guarded by a mutex, with a condition variable to wake waiters; they test the flag itself,
 * so a Set made before the wait counts.
 */
#include "platform/Event.h"

#include <chrono>

void CManualResetEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cond.notify_all();
}

void CManualResetEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool CManualResetEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool CManualResetEvent::Wait(uint32_t timeoutMs) const {
    std::unique_lock lock(m_mutex);
    if (timeoutMs == kInfinite) {
        m_cond.wait(lock, [this] { return m_set; });
        return true;
    }
    // Gives the flag's value at the time-out, so a late Set still counts.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}
