#pragma once
#include <cstdint>
#include <functional>
#include <memory>

enum ThreadPriority {
    THREAD_PRIORITY_NORMAL = 0,
    // Real-time scheduling where the system grants it, else normal (silently).
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

void Sleep(uint32_t ms);
// A small number naming the calling thread (the kernel's thread id).
uint32_t GetCurrentThreadId();

// One operating-system thread running a function. Joinable with a time limit;
// a thread that did not end in time stays joinable.
class CThread {
public:
    CThread();
    ~CThread();  // detaches a thread that is still running
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // False when the thread could not be created.
    bool Start(std::function<void()> body, int priority = THREAD_PRIORITY_NORMAL);
    // Waits up to timeoutMs for the thread to end; true when it has ended
    // (or never ran).
    bool Join(uint32_t timeoutMs);
    bool Running() const;
    uint32_t Id() const;

private:
    struct State;
    friend void* ThreadEntry(void*);
    std::shared_ptr<State> m_state;
};
