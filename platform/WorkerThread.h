#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Event.h"
#include "platform/Thread.h"

// Base of every long-running worker of the libraries: a thread running the
// virtual Run, stopped cooperatively through a manual-reset stop event.
class CWorkerThread {
public:
    CWorkerThread();
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // 0 on success; -1 when the object failed at creation or already runs.
    int Start(int priority = THREAD_PRIORITY_NORMAL);
    // 0 when not running or when the thread ended within timeoutMs; -1 when
    // it is still running (the object then stays running).
    int Stop(uint32_t timeoutMs);
    // Waits up to timeoutMs for the thread to end by itself, asking nothing
    // of it: 0 when it has ended (or never ran), -1 while it runs.
    int WaitEnded(uint32_t timeoutMs);
    // 1 when a stop was asked for, 0 when not, -1 when the test fails.
    int ShouldStop() const;

    bool IsRunning() const { return m_running; }
    uint32_t ThreadId() const { return m_threadId; }
    const CManualResetEvent& StopEvent() const { return m_stopEvent; }

    // Tells the thread that work may be waiting: its next (or current)
    // WaitForWork returns at once. Any thread may call it; wakes are not
    // counted, one pending wake ends one wait.
    void Wake();

protected:
    // Sleeps until a stop is asked for, Wake is called or timeoutMs has
    // passed (CManualResetEvent::kInfinite: no limit). True when a stop was
    // asked for. A Wake that came before the call ends it at once.
    bool WaitForWork(uint32_t timeoutMs);

    virtual void Run() = 0;

private:
    bool m_failed = false;
    bool m_running = false;
    uint32_t m_threadId = 0;
    CThread m_thread;
    CManualResetEvent m_stopEvent{false};
    std::mutex m_lock;
    std::mutex m_wakeLock;
    std::condition_variable m_wakeCond;
    bool m_woken = false;
};
