/*
 * Starts, wakes and ends one thread that executes the derived class's Run. Start, Stop and
 * WaitEnded serialise on m_lock; wakes use m_wakeLock, so the worker can still leave WaitForWork
 * while Stop holds m_lock in Join. Stopping is a request: Run has to notice the event and return.
 */
#include "platform/WorkerThread.h"

#include <chrono>

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() = default;

int CWorkerThread::Start(int priority) {
    std::lock_guard lock(m_lock);
    // A thread whose Run has returned still counts as running until Stop or WaitEnded joins it.
    if (m_failed || m_running) {
        return -1;
    }
    m_stopEvent.Reset();
    {
        std::lock_guard wake(m_wakeLock);
        m_woken = false;
    }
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
    // The event is set before the wake so that the waiter's predicate finds it true.
    m_stopEvent.Set();
    Wake();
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

void CWorkerThread::Wake() {
    {
        std::lock_guard lock(m_wakeLock);
        m_woken = true;
    }
    m_wakeCond.notify_all();
}

bool CWorkerThread::WaitForWork(uint32_t timeoutMs) {
    std::unique_lock lock(m_wakeLock);
    const auto ready = [this] { return m_woken || m_stopEvent.IsSet(); };
    if (timeoutMs == CManualResetEvent::kInfinite) {
        m_wakeCond.wait(lock, ready);
    } else {
        m_wakeCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // Cleared after a timeout too. A false result means either a wake or a timeout, so the caller
    // has to look for work itself.
    m_woken = false;
    return m_stopEvent.IsSet();
}
