/*
 * Calls a function at a fixed period from its own thread, sleeping until absolute monotonic times.
 * Start sets the first deadline and launches Run; Stop raises m_stop and joins. The tick function
 * and first deadline are written only while no thread runs, so they need no lock.
 */
#include "platform/audio/BlockClock.h"

#include <time.h>

#include <cerrno>

#include "platform/DebugOutput.h"

namespace audio {

namespace {
uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void SleepUntil(uint64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000u);
    t.tv_nsec = static_cast<long>(ns % 1000000000u);
    // The deadline is absolute, so a sleep cut short by a signal is simply repeated with the same
    // time.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}
}  // namespace

bool CBlockClock::Start(std::function<void()> tick) {
    if (m_thread.Running()) return false;
    m_thread.Join(0);  // an earlier run that ended by itself
    m_tick = std::move(tick);
    m_stop = false;
    m_firstDueNs = NowNs() + m_periodNs;
    return m_thread.Start([this] { Run(); }, THREAD_PRIORITY_TIME_CRITICAL);
}

void CBlockClock::Stop() {
    m_stop = true;
    if (m_thread.Id() == GetCurrentThreadId()) return;  // from a tick: ends after it
    // A tick that never returns holds the device: say so while waiting.
    while (!m_thread.Join(1000)) {
        OutputDebugString("audio clock: a tick has not returned for 1 s, still waiting\n");
    }
}

void CBlockClock::Run() {
    uint64_t due = m_firstDueNs;
    while (!m_stop) {
        SleepUntil(due);
        // Stop may have come during the sleep; this second test keeps a further tick from
        // starting.
        if (m_stop) break;
        m_tick();
        due += m_periodNs;
        uint64_t now = NowNs();
        // With 20 ms periods and the next tick due at 20, waking at 110 runs the ticks for 20 to
        // 100 without pause, while 130 exceeds 120 and moves the next one to 150.
        if (now > due + kMostTicksCaughtUp * m_periodNs) {
            DebugPrintf("audio clock: %llu ms late, schedule moved\n",
                        static_cast<unsigned long long>((now - due) / 1000000u));
            due = now + m_periodNs;
        }
    }
}

}  // namespace audio
