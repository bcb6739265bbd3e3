#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/WorkerThread.h"

namespace {
class Looper : public CWorkerThread {
public:
    std::atomic<int> passes{0};
    std::atomic<bool> ignoreStop{false};
    std::atomic<uint32_t> ranOn{0};

protected:
    void Run() override {
        ranOn = GetCurrentThreadId();
        while (ignoreStop || ShouldStop() == 0) {
            ++passes;
            Sleep(1);
        }
    }
};
}  // namespace

TEST(WorkerThread, StartsOnceStopsCooperativelyAndRestarts) {
    Looper t;
    EXPECT_EQ(t.Stop(100), 0);  // not running: nothing to do
    ASSERT_EQ(t.Start(), 0);
    EXPECT_EQ(t.Start(), -1);  // already running
    while (t.passes == 0) Sleep(1);
    EXPECT_EQ(t.ranOn.load(), t.ThreadId());
    EXPECT_EQ(t.ShouldStop(), 0);
    EXPECT_EQ(t.Stop(2000), 0);
    EXPECT_FALSE(t.IsRunning());
    ASSERT_EQ(t.Start(), 0);  // the stop event is reset at start
    EXPECT_EQ(t.ShouldStop(), 0);
    EXPECT_EQ(t.Stop(2000), 0);
}

TEST(WorkerThread, StopTimesOutWhileTheThreadIgnoresItAndStaysRunning) {
    Looper t;
    t.ignoreStop = true;
    ASSERT_EQ(t.Start(THREAD_PRIORITY_TIME_CRITICAL), 0);  // falls back to normal without privilege
    EXPECT_EQ(t.Stop(50), -1);
    EXPECT_TRUE(t.IsRunning());
    t.ignoreStop = false;
    EXPECT_EQ(t.Stop(2000), 0);
}

namespace {
// Counts its wakes; sleeps without limit between them.
class Sleeper : public CWorkerThread {
public:
    std::atomic<int> wakes{0};
    std::atomic<bool> waiting{false};

protected:
    void Run() override {
        for (;;) {
            waiting = true;
            if (WaitForWork(CManualResetEvent::kInfinite)) return;
            ++wakes;
        }
    }
};

void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) Sleep(1);
}
}  // namespace

TEST(WorkerThread, AWakeEndsOneSleepAndAStopEndsASleepWithoutLimit) {
    Sleeper t;
    t.Wake();  // before the start: the start forgets it
    ASSERT_EQ(t.Start(), 0);
    WaitUntil([&] { return t.waiting.load(); });
    Sleep(50);
    EXPECT_EQ(t.wakes, 0);
    t.Wake();
    WaitUntil([&] { return t.wakes.load() == 1; });
    EXPECT_EQ(t.wakes, 1);
    Sleep(50);
    EXPECT_EQ(t.wakes, 1);  // one wake, one pass
    const uint32_t start = GetTickCount();
    EXPECT_EQ(t.Stop(2000), 0);
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1000u);
}

// Waiting for a worker to finish asks it nothing: it runs to its own end.
TEST(WorkerThread, WaitEndedLetsTheWorkRunToItsEnd) {
    struct CCounter : CWorkerThread {
        std::atomic<int> steps{0};
        void Run() override {
            for (int i = 0; i < 5 && ShouldStop() == 0; ++i) {
                Sleep(20);
                ++steps;
            }
        }
    } worker;
    EXPECT_EQ(worker.WaitEnded(0), 0) << "never ran";
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_EQ(worker.WaitEnded(0), -1) << "still running";
    EXPECT_EQ(worker.WaitEnded(5000), 0);
    EXPECT_EQ(worker.steps.load(), 5) << "no stop was asked for";
}
