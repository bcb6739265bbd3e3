#include "platform/WorkerThread.h"

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() = default;

int CWorkerThread::Start(int priority) {
    std::lock_guard lock(m_lock);
    if (m_failed || m_running) {
        return -1;
    }
    m_stopEvent.Reset();
    if (!m_thread.Start([this] { Run(); }, priority)) {
        return -1;
    }
    m_threadId = m_thread.Id();
    m_running = true;
    return 0;
}

int CWorkerThread::Stop(uint32_t timeoutMs) {
    std::lock_guard lock(m_lock);
    if (!m_running) {
        return 0;
    }
    m_stopEvent.Set();
    if (!m_thread.Join(timeoutMs)) {
        return -1;
    }
    m_running = false;
    return 0;
}

int CWorkerThread::WaitEnded(uint32_t timeoutMs) {
    std::lock_guard lock(m_lock);
    if (!m_running) return 0;
    if (!m_thread.Join(timeoutMs)) return -1;
    m_running = false;
    return 0;
}

int CWorkerThread::ShouldStop() const { return m_stopEvent.IsSet() ? 1 : 0; }
