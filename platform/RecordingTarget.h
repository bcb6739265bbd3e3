#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/MessageTarget.h"

// A message target that records what it receives, for tests and headless
// drivers. Waiting for a message has a time limit.
class CRecordingTarget : public CMessageTarget {
public:
    struct Message {
        unsigned message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    ~CRecordingTarget() override;
    bool Post(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    // Removes and returns the oldest message, waiting up to timeoutMs.
    std::optional<Message> Next(uint32_t timeoutMs);
    // Waits for the given message, dropping others before it (they stay in
    // All()); nullopt on time-out.
    std::optional<Message> WaitFor(unsigned message, uint32_t timeoutMs);
    // Everything received so far, in order.
    std::vector<Message> All() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<Message> m_pending;
    std::vector<Message> m_all;
};
