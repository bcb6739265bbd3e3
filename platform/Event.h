#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A manual-reset event: once set it stays set, releasing every waiter, until
// reset.
class CManualResetEvent {
public:
    explicit CManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}
    CManualResetEvent(const CManualResetEvent&) = delete;
    CManualResetEvent& operator=(const CManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to timeoutMs (kInfinite: no limit); true when the event is set.
    bool Wait(uint32_t timeoutMs) const;

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_set;
};
