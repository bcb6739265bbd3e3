/*
 * Pairs a locked queue with an eventfd: Post appends, then raises the counter, and Take clears it
 * only on finding the queue empty, so the owner can take one message per wake-up and still be
 * woken for the rest.
 */
#include "platform/QueuedTarget.h"

#include <sys/eventfd.h>
#include <unistd.h>

CQueuedTarget::CQueuedTarget() { m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

CQueuedTarget::~CQueuedTarget() {
    // Ends delivery while the queue and the descriptor still exist.
    Unregister();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

bool CQueuedTarget::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard g(m_lock);
        m_queue.push_back({message, wParam, lParam});
    }
    uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) < 0) {
        // A full counter still reads as readable.
    }
    return true;
}

intptr_t CQueuedTarget::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    Post(message, wParam, lParam);
    return 0;
}

std::optional<CQueuedTarget::Message> CQueuedTarget::Take() {
    std::lock_guard g(m_lock);
    if (m_queue.empty()) {
        // Cleared under the lock, so a message posted meanwhile is queued and signalled after this
        // read and its wake-up is not lost.
        uint64_t count = 0;
        if (m_wakeFd >= 0 && read(m_wakeFd, &count, sizeof count) < 0) {
            // Nothing to clear.
        }
        return std::nullopt;
    }
    Message m = m_queue.front();
    m_queue.pop_front();
    return m;
}
