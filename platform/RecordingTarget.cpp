/*
 * Stores each posted message twice: in a pending queue that Next and WaitFor consume, and in a
 * full history that All copies. One mutex guards both, and Post wakes the waiters after releasing
 * it. Send only records and returns 0 at once.
 */
#include "platform/RecordingTarget.h"

#include <chrono>

// Has to happen here, since the base destructor runs after the members are gone.
CRecordingTarget::~CRecordingTarget() { Unregister(); }

bool CRecordingTarget::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard g(m_lock);
        m_pending.push_back({message, wParam, lParam});
        m_all.push_back({message, wParam, lParam});
    }
    m_cond.notify_all();
    return true;
}

intptr_t CRecordingTarget::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    Post(message, wParam, lParam);
    return 0;
}

std::optional<CRecordingTarget::Message> CRecordingTarget::Next(uint32_t timeoutMs) {
    std::unique_lock g(m_lock);
    if (!m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                         [this] { return !m_pending.empty(); })) {
        return std::nullopt;
    }
    Message m = m_pending.front();
    m_pending.pop_front();
    return m;
}

std::optional<CRecordingTarget::Message> CRecordingTarget::WaitFor(unsigned message,
                                                                   uint32_t timeoutMs) {
    // One deadline for the whole call, so unrelated messages do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock g(m_lock);
    for (;;) {
        while (!m_pending.empty()) {
            Message m = m_pending.front();
            m_pending.pop_front();
            if (m.message == message) return m;
        }
        // A message that arrives right at the time-out is still examined in another pass.
        if (m_cond.wait_until(g, deadline) == std::cv_status::timeout && m_pending.empty()) {
            return std::nullopt;
        }
    }
}

std::vector<CRecordingTarget::Message> CRecordingTarget::All() const {
    std::lock_guard g(m_lock);
    return m_all;
}
