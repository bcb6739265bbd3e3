#pragma once
#include <functional>

#include "engine/sip/UserEvent.h"
#include "platform/BoundedQueue.h"

// The 16 request records of a session: a free pool and the request queue,
// each a locked ring. Records move between the two and are never freed
// one by one.
class CRequestQueue {
public:
    static constexpr int kRecords = 16;

    CRequestQueue();
    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;

    // Takes a free record; nullptr when none is free.
    CUserEvent* Take();
    // Queues a filled record: 0, or -1 (the record goes back to the pool).
    int Queue(CUserEvent* record);
    // The oldest queued request, or nullptr.
    CUserEvent* Next();
    void Release(CUserEvent* record);
    size_t FreeCount() const { return m_free.Count(); }
    size_t QueuedCount() const { return m_queue.Count(); }
    // Called after every successful Queue (wakes the SIP thread).
    void SetWake(std::function<void()> wake) { m_wake = std::move(wake); }

private:
    CUserEvent m_records[kRecords];
    CBoundedQueue<CUserEvent> m_free{kRecords};
    CBoundedQueue<CUserEvent> m_queue{kRecords};
    std::function<void()> m_wake;
};
