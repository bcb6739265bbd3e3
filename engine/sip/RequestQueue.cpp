/*
 * Passes request records round in a circle: Take empties a free one, Queue hands it over and wakes
 * the reader, Next fetches it and Release returns it.
 */
#include "engine/sip/RequestQueue.h"

CRequestQueue::CRequestQueue() {
    for (auto& r : m_records) m_free.Put(&r);
}

CUserEvent* CRequestQueue::Take() {
    CUserEvent* r = m_free.Get();
    if (r) r->Clear();
    return r;
}

int CRequestQueue::Queue(CUserEvent* record) {
    if (m_queue.Put(record) != 0) {
        // The record goes back here, so the caller must not touch or release it after a -1.
        Release(record);
        return -1;
    }
    if (m_wake) m_wake();
    return 0;
}

CUserEvent* CRequestQueue::Next() { return m_queue.Get(); }

void CRequestQueue::Release(CUserEvent* record) {
    if (record) m_free.Put(record);
}
