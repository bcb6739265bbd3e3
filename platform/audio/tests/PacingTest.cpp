// The clock of the devices that keep no pace of their own, measured against
// the ideal schedule Start + 20 ms * n: nearly every block within 2 ms of it,
// and none more than 10 ms off. A clock that drifted (a relative 20 ms sleep
// loses about 0.1 ms a block, 50 ms over ten seconds) or burst fails the
// second bound; a busy machine that holds one thread off for a few ms fails
// neither. The jitter figures themselves are bench/media's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/BlockClock.h"
#include "platform/audio/tests/AudioTestFiles.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audio::kBlockSamples;

namespace {
constexpr double kTypicalMs = 2.0;
constexpr double kShareWithinTypical = 0.95;
constexpr double kWorstMs = 10.0;

// Share of the arrivals within kTypicalMs of start + period * (i + 1).
double ShareWithinTypical(Clock::time_point start, const std::vector<Clock::time_point>& arrivals) {
    size_t within = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        auto ideal = start + std::chrono::milliseconds(audio::kBlockMs * static_cast<int>(i + 1));
        within +=
            std::fabs(std::chrono::duration<double, std::milli>(arrivals[i] - ideal).count()) <=
            kTypicalMs;
    }
    return arrivals.empty() ? 0.0
                            : static_cast<double>(within) / static_cast<double>(arrivals.size());
}

// Worst distance of the arrivals from start + period * (i + 1), in ms.
double WorstDeviation(Clock::time_point start, const std::vector<Clock::time_point>& arrivals,
                      int* worstBlock) {
    double worst = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        auto ideal = start + std::chrono::milliseconds(audio::kBlockMs * static_cast<int>(i + 1));
        double off = std::chrono::duration<double, std::milli>(arrivals[i] - ideal).count();
        if (std::fabs(off) > std::fabs(worst)) {
            worst = off;
            *worstBlock = static_cast<int>(i);
        }
    }
    return worst;
}
}  // namespace

using Pacing = AudioFilesTest;

TEST_F(Pacing, FileCaptureKeepsTwentyMillisecondBlocksForTenSeconds) {
    constexpr int kBlocks = 500;  // 10 s
    auto source = Ramp(kBlocks * kBlockSamples);
    WriteFile(PathOf("in.wav"), WavBytes(source));
    auto in = audio::CreateInput("file:" + PathOf("in.wav") + ",");

    std::vector<Clock::time_point> arrivals;
    std::vector<int16_t> got;
    arrivals.reserve(kBlocks + 10);
    got.reserve((kBlocks + 10) * kBlockSamples);
    std::atomic<int> blocks{0};
    ASSERT_TRUE(in->Open([&](const int16_t* s, int n) {
        if (blocks >= kBlocks) return;
        arrivals.push_back(Clock::now());
        got.insert(got.end(), s, s + n);
        ++blocks;
    })) << in->LastError();
    auto start = Clock::now();
    ASSERT_TRUE(in->Start());
    while (blocks < kBlocks && Clock::now() - start < 20s) std::this_thread::sleep_for(50ms);
    in->Close();

    ASSERT_EQ(blocks, kBlocks);
    int worstBlock = -1;
    double worst = WorstDeviation(start, arrivals, &worstBlock);
    std::printf("file capture: worst block %d off by %+.3f ms over %d blocks\n", worstBlock, worst,
                kBlocks);
    EXPECT_LE(std::fabs(worst), kWorstMs) << "block " << worstBlock;
    EXPECT_GE(ShareWithinTypical(start, arrivals), kShareWithinTypical);
    EXPECT_EQ(got, source);  // in order, none lost or repeated
}

TEST_F(Pacing, PlaybackTakesOneBlockEveryTwentyMilliseconds) {
    // A queue kept full: each played notice comes on the device's schedule.
    constexpr int kBlocks = 150;  // 3 s
    auto out = audio::CreateOutput("file:," + PathOf("out.wav"));
    auto source = Ramp(kBlocks * kBlockSamples, 77);
    std::vector<Clock::time_point> played;
    played.reserve(kBlocks + audio::CAudioOutput::kQueueBlocks);
    std::atomic<int> playedCount{0}, written{0};
    auto writeNext = [&] {
        if (written < kBlocks && out->Write(source.data() + written * kBlockSamples, kBlockSamples))
            ++written;
    };
    auto start = Clock::now();
    ASSERT_TRUE(out->Open([&] {
        played.push_back(Clock::now());
        ++playedCount;
        writeNext();  // from the device's own thread, as a receiver would
    })) << out->LastError();
    for (int i = 0; i < 8; ++i) writeNext();
    while (playedCount < kBlocks && Clock::now() - start < 10s) {
        std::this_thread::sleep_for(50ms);
    }
    out->Close();
    ASSERT_EQ(played.size(), static_cast<size_t>(kBlocks));
    int worstBlock = -1;
    double worst = WorstDeviation(start, played, &worstBlock);
    std::printf("file playback: worst block %d off by %+.3f ms over %d blocks\n", worstBlock, worst,
                kBlocks);
    EXPECT_LE(std::fabs(worst), kWorstMs) << "block " << worstBlock;
    EXPECT_GE(ShareWithinTypical(start, played), kShareWithinTypical);
    EXPECT_EQ(LoadSamples(PathOf("out.wav")), source);
}

namespace {
// Tick times of a clock whose fifth tick takes slowMs.
std::vector<Clock::time_point> TicksWithOneSlow(int slowMs, int ticks, Clock::time_point* start) {
    std::vector<Clock::time_point> at;
    at.reserve(ticks + 10);
    std::atomic<int> count{0};
    audio::CBlockClock clock(audio::kBlockMs);
    *start = Clock::now();
    clock.Start([&] {
        if (count >= ticks) return;
        at.push_back(Clock::now());
        if (++count == 5) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    });
    auto limit = Clock::now() + 10s;
    while (count < ticks && Clock::now() < limit) std::this_thread::sleep_for(10ms);
    clock.Stop();
    return at;
}
}  // namespace

TEST(PacingClock, CatchesUpAfterOneLateTickAndKeepsItsSchedule) {
    Clock::time_point start;
    auto at = TicksWithOneSlow(50, 40, &start);
    ASSERT_EQ(at.size(), 40u);
    // The ticks the slow one held up follow at once; from then on every tick
    // is back on the schedule set at Start: no block was lost.
    std::vector<Clock::time_point> later(at.begin() + 10, at.end());
    int worstBlock = -1;
    double worst = 0;
    for (size_t i = 0; i < later.size(); ++i) {
        auto ideal = start + std::chrono::milliseconds(audio::kBlockMs * static_cast<int>(i + 11));
        double off = std::chrono::duration<double, std::milli>(later[i] - ideal).count();
        if (std::fabs(off) > std::fabs(worst)) worst = off, worstBlock = static_cast<int>(i + 10);
    }
    // A schedule set afresh after the stall would put them 30 ms off.
    EXPECT_LE(std::fabs(worst), kWorstMs) << "tick " << worstBlock;
    EXPECT_LT(at[5] - at[4], 55ms + 10ms);
    EXPECT_LT(at[6] - at[5], 10ms);  // caught up, not waited the 20 ms for
}

TEST(PacingClock, MovesItsScheduleRatherThanBurstAfterALongStall) {
    Clock::time_point start;
    auto at = TicksWithOneSlow(300, 12, &start);
    ASSERT_EQ(at.size(), 12u);
    // Fifteen blocks late: the clock starts afresh instead of firing them all
    // (a burst would put them well under 10 ms apart).
    for (size_t i = 6; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 10ms) << "tick " << i;
        EXPECT_LE(at[i] - at[i - 1], 30ms) << "tick " << i;
    }
}
