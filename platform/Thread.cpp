/*
 * Runs a callable on a pthread and adds a timed join, built on CManualResetEvent. Start allocates
 * a fresh State shared by the owner and the new thread; ThreadEntry publishes the id, runs the
 * body and sets ended, which Join and Running consult. The started and joined flags are plain
 * bools used only by the owner's methods, so calls on one CThread must not overlap.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

struct CThread::State {
    std::function<void()> body;
    CManualResetEvent ended{false};
    CManualResetEvent idKnown{false};
    std::atomic<uint32_t> id{0};
    pthread_t handle{};
    bool started = false;
    bool joined = false;
};

CThread::CThread() = default;

CThread::~CThread() {
    if (m_state && m_state->started && !m_state->joined) {
        // The thread keeps running without its owner, so whatever the body refers to must outlive
        // it.
        pthread_detach(m_state->handle);
    }
}

void* ThreadEntry(void* arg) {
    // The thread holds its own reference so the state outlives a detached owner.
    auto* holder = static_cast<std::shared_ptr<CThread::State>*>(arg);
    std::shared_ptr<CThread::State> state = std::move(*holder);
    delete holder;
    state->id = GetCurrentThreadId();
    state->idKnown.Set();
    state->body();
    // Destroys the callable and its captures before ended is set, so they are gone once Join has
    // seen the end.
    state->body = nullptr;
    state->ended.Set();
    return nullptr;
}

bool CThread::Start(std::function<void()> body, int priority) {
    // A thread that has ended still needs a Join before the next Start, or its handle would be
    // lost.
    if (m_state && m_state->started && !m_state->joined) {
        return false;
    }
    m_state = std::make_shared<State>();
    m_state->body = std::move(body);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool realtime = false;
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
        realtime = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                   pthread_attr_setschedpolicy(&attr, SCHED_FIFO) == 0 &&
                   pthread_attr_setschedparam(&attr, &param) == 0;
    }
    // The thread deletes this once creation succeeds; if both attempts fail, it is deleted below.
    auto* holder = new std::shared_ptr<State>(m_state);
    int rc = pthread_create(&m_state->handle, &attr, ThreadEntry, holder);
    if (rc != 0 && realtime) {
        // Real-time scheduling refused (no privilege): run at normal priority.
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
        rc = pthread_create(&m_state->handle, &attr, ThreadEntry, holder);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        m_state.reset();
        return false;
    }
    m_state->started = true;
    // Makes Id() valid as soon as Start returns.
    m_state->idKnown.Wait(CManualResetEvent::kInfinite);
    return true;
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_state || !m_state->started || m_state->joined) {
        return true;
    }
    // pthread_join has no time limit, so the event carries it; after a time-out Join can be called
    // again.
    if (!m_state->ended.Wait(timeoutMs)) {
        return false;
    }
    pthread_join(m_state->handle, nullptr);
    m_state->joined = true;
    return true;
}

bool CThread::Running() const { return m_state && m_state->started && !m_state->ended.IsSet(); }

uint32_t CThread::Id() const { return m_state ? m_state->id.load() : 0; }
