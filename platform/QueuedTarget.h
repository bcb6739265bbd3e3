#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/MessageTarget.h"

// The window of a program without a window system: messages queue up for
// the owning thread, which waits for them in poll() on WaitHandle() beside
// its other inputs (a terminal, say) and takes them in posting order.
// Nothing is kept once taken.
class CQueuedTarget : public CMessageTarget {
public:
    struct Message {
        unsigned message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    CQueuedTarget();
    ~CQueuedTarget() override;

    bool Post(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    // Queued like Post (no caller waits on a result here); returns 0.
    intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    // The oldest message, or nullopt when none is queued. Never waits.
    std::optional<Message> Take();
    // Readable while a message is queued (an eventfd); -1 when it could not
    // be made, in which case the owner polls Take() on its own schedule.
    int WaitHandle() const { return m_wakeFd; }

private:
    std::mutex m_lock;
    std::deque<Message> m_queue;
    int m_wakeFd = -1;
};
