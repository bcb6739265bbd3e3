#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Thread.h"

namespace audio {

// The pace of devices that keep none of their own: a time-critical thread
// that calls its tick once every period on an absolute schedule, so waking
// late once does not shift every later tick. A tick more than a few periods
// late (the process was stopped) moves the schedule rather than firing a
// burst to catch up.
class CBlockClock {
public:
    explicit CBlockClock(uint32_t periodMs = 20) : m_periodNs(uint64_t{periodMs} * 1000000u) {}
    ~CBlockClock() { Stop(); }
    CBlockClock(const CBlockClock&) = delete;
    CBlockClock& operator=(const CBlockClock&) = delete;

    // The first tick comes one period after Start. False when already
    // running or no thread could be made.
    bool Start(std::function<void()> tick);
    // Returns once the thread has ended: no tick runs after Stop.
    void Stop();
    bool Running() const { return m_thread.Running(); }

    static constexpr int kMostTicksCaughtUp = 5;

private:
    void Run();

    uint64_t m_periodNs;
    uint64_t m_firstDueNs = 0;
    std::function<void()> m_tick;
    std::atomic<bool> m_stop{false};
    CThread m_thread;
};

}  // namespace audio
