/*
 * Drives CTimerQueue with a clock set by hand, so expiry is checked to the millisecond without
 * sleeping. Arm takes a duration and a key, and Poll hands back one expired key at a time, or -1.
 * A timer is due only when more than its duration has passed.
 */
#include <gtest/gtest.h>

#include "platform/TimerQueue.h"

namespace {
class FakeClock : public CTickSource {
public:
    uint32_t now = 0;
    uint32_t Now() const override { return now; }
};

TEST(TimerQueue, FiresStrictlyAfterItsDurationAcrossAClockWrap) {
    FakeClock clock;
    clock.now = 0xFFFFFF00u;  // 256 ms before the 32-bit tick wraps
    CTimerQueue timers(clock);
    ASSERT_EQ(timers.Arm(500, 7), 0);
    // The tick becomes 500 - 256 = 244, below its starting value; only the unsigned difference
    // still gives 500.
    clock.now += 500;  // wrapped, exactly the duration: not yet
    EXPECT_LT(clock.now, 0xFFFFFF00u);
    EXPECT_EQ(timers.Poll(), -1);
    clock.now += 1;
    EXPECT_EQ(timers.Poll(), 7);
    EXPECT_EQ(timers.Poll(), -1);
}

TEST(TimerQueue, OneKeyArmedTwiceFiresTwiceAndCancelTakesTheFirst) {
    FakeClock clock;
    CTimerQueue timers(clock);
    ASSERT_EQ(timers.Arm(100, 3), 0);
    clock.now = 50;
    ASSERT_EQ(timers.Arm(100, 3), 0);
    // The first timer has now run 101 ms and the second only 51, which reaches 101 at tick 151.
    clock.now = 101;
    EXPECT_EQ(timers.Poll(), 3);
    EXPECT_EQ(timers.Poll(), -1);
    clock.now = 151;
    EXPECT_EQ(timers.Poll(), 3);

    ASSERT_EQ(timers.Arm(10, 4), 0);
    ASSERT_EQ(timers.Arm(1000, 4), 0);
    EXPECT_EQ(timers.Cancel(4), 0);  // the 10 ms one goes
    // The cancelled timer would be due by now; the remaining one has run just 20 of its 1000 ms.
    clock.now += 20;
    EXPECT_EQ(timers.Poll(), -1);
    EXPECT_EQ(timers.Cancel(4), 0);
    EXPECT_EQ(timers.Cancel(4), -1);
}

TEST(TimerQueue, SixteenRecordsThenArmFailsAndOthersKeepTheirOrder) {
    FakeClock clock;
    CTimerQueue timers(clock);
    for (int k = 0; k < CTimerQueue::kCapacity; ++k)
        ASSERT_EQ(timers.Arm(static_cast<uint32_t>(k), k), 0);
    EXPECT_EQ(timers.Arm(1, 99), -1);
    clock.now = 100;
    for (int k = 0; k < CTimerQueue::kCapacity; ++k) EXPECT_EQ(timers.Poll(), k);
    // Firing freed the records, so arming works again.
    EXPECT_EQ(timers.Arm(1, 99), 0);
}

TEST(TimerQueue, NextDueIsWhenPollWouldFire) {
    FakeClock clock;
    CTimerQueue timers(clock);
    EXPECT_EQ(timers.NextDueInMs(), -1);
    clock.now = 0xFFFFFFF0u;  // across the wrap
    ASSERT_EQ(timers.Arm(500, 1), 0);
    ASSERT_EQ(timers.Arm(100, 2), 0);
    // The nearer timer decides: 100 ms plus the 1 that the strict rule adds.
    EXPECT_EQ(timers.NextDueInMs(), 101);
    clock.now += 100;
    EXPECT_EQ(timers.NextDueInMs(), 1);
    EXPECT_EQ(timers.Poll(), -1);
    clock.now += 1;
    EXPECT_EQ(timers.NextDueInMs(), 0);
    EXPECT_EQ(timers.Poll(), 2);
    // 101 ms have passed, so the other timer is due in 501 - 101 = 400.
    EXPECT_EQ(timers.NextDueInMs(), 400);
}
}  // namespace
