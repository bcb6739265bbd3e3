// The file and null backends: what they capture and record, their queue
// and their errors, through the same interface the voice code uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/tests/AudioTestFiles.h"

using namespace std::chrono_literals;
using audio::kBlockSamples;

namespace {
// Gathers what a capture device delivers.
struct Captured {
    // Guards samples, which the callback fills while the test may be running. The two atomics can
    // be polled without it.
    std::mutex lock;
    std::vector<int16_t> samples;
    std::atomic<int> blocks{0};
    std::atomic<bool> wrongCount{false};

    // The returned callback keeps a pointer to this object, so a Captured must outlive the
    // device's use of it. The tests declare it before the device for that reason.
    audio::CaptureCallback Callback() {
        return [this](const int16_t* s, int n) {
            if (n != kBlockSamples) wrongCount = true;
            std::lock_guard g(lock);
            samples.insert(samples.end(), s, s + n);
            // Counted after the samples are stored, so once blocks reads 6 at least six deliveries
            // are in samples.
            ++blocks;
        };
    }
};

// Polls every 2 ms and returns as soon as done holds, so limit costs time only when something
// fails. The condition is tested before the clock, so one that comes true during the last sleep
// still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
}  // namespace

using PacedDevice = AudioFilesTest;

TEST_F(PacedDevice, FileRoundTripRecordsExactlyWhatWasCaptured) {
    // Capture 30 blocks from a file and play every block as it comes, as a
    // loop-back call would: the recording equals the source sample for sample.
    auto source = Ramp(30 * kBlockSamples, -3000);
    WriteFile(PathOf("in.wav"), WavBytes(source));
    std::string choice = "file:" + PathOf("in.wav") + "," + PathOf("out.wav");
    auto in = audio::CreateInput(choice);
    auto out = audio::CreateOutput(choice);
    std::atomic<int> played{0}, written{0}, refused{0};
    // Playback opens before capture starts, so the first captured block already has somewhere to
    // go.
    ASSERT_TRUE(out->Open([&] { ++played; })) << out->LastError();
    ASSERT_TRUE(in->Open([&](const int16_t* s, int n) {
        // Capture goes on with silence once the file ends. Without this bound those extra blocks
        // would be recorded too and out.wav would be longer than the source.
        if (written < 30) {
            if (out->Write(s, n))
                ++written;
            else
                ++refused;
        }
    })) << in->LastError();
    ASSERT_TRUE(in->Start()) << in->LastError();
    // Thirty blocks take about 600 ms. Waiting for the last notice means Close finds no block
    // still queued, which would then be missing from the recording.
    ASSERT_TRUE(WaitUntil([&] { return played == 30; }, 5s)) << played;
    // Capture closes first, so that nothing writes to the output while it is closing.
    in->Close();
    out->Close();
    EXPECT_EQ(refused, 0) << out->LastError();
    EXPECT_EQ(LoadSamples(PathOf("out.wav")), source);
    EXPECT_EQ(out->LastError(), "");
}

TEST_F(PacedDevice, CaptureGoesOnWithSilenceAfterTheFileAndResumesAfterStop) {
    // The 530 samples end inside the fourth block, which must therefore carry 50 samples from the
    // file and then 110 zeros.
    auto source = Ramp(3 * kBlockSamples + 50, 100);
    WriteFile(PathOf("in.wav"), WavBytes(source));
    Captured got;
    auto in = audio::CreateInput("file:" + PathOf("in.wav") + ",");
    ASSERT_TRUE(in->Open(got.Callback())) << in->LastError();
    ASSERT_TRUE(in->Start());
    // Two blocks are 320 samples, so the stop is meant to fall while the file still has samples
    // left, and the restart must go on from there.
    ASSERT_TRUE(WaitUntil([&] { return got.blocks >= 2; }, 2s));
    in->Stop();
    int atStop = got.blocks;
    // Three block periods, enough for a device that kept running to show itself.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(got.blocks, atStop);  // nothing while stopped
    ASSERT_TRUE(in->Start());
    ASSERT_TRUE(WaitUntil([&] { return got.blocks >= 6; }, 2s));
    in->Close();
    int atClose = got.blocks;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(got.blocks, atClose);
    EXPECT_FALSE(got.wrongCount);

    std::lock_guard g(got.lock);
    // Six blocks are 960 samples, more than the 530 of the file, so the comparison below stays
    // inside the vector and some silence is left to check.
    ASSERT_GE(got.samples.size(), 6u * kBlockSamples);
    // Stopping lost nothing: the file comes whole, then silence.
    EXPECT_TRUE(std::equal(source.begin(), source.end(), got.samples.begin()));
    EXPECT_TRUE(std::all_of(got.samples.begin() + static_cast<long>(source.size()),
                            got.samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(PacedDevice, StarvedPlaybackWritesNothingBetweenBlocks) {
    auto out = audio::CreateOutput("file:," + PathOf("out.wav"));
    std::atomic<int> played{0};
    ASSERT_TRUE(out->Open([&] { ++played; })) << out->LastError();
    // The second block is half length and must be recorded as 80 samples, not padded to a full
    // block, which makes 240 in the file.
    auto a = Ramp(kBlockSamples, 1), b = Ramp(80, 5000);
    // More than three periods pass with nothing queued. A device that recorded silence on each
    // empty tick would put zeros ahead of the first block.
    std::this_thread::sleep_for(70ms);  // starved before the first block
    ASSERT_TRUE(out->Write(a.data(), kBlockSamples));
    ASSERT_TRUE(WaitUntil([&] { return played == 1; }, 1s));
    std::this_thread::sleep_for(70ms);  // and between blocks
    ASSERT_TRUE(out->Write(b.data(), 80));
    ASSERT_TRUE(WaitUntil([&] { return played == 2; }, 1s));
    out->Close();
    auto both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(LoadSamples(PathOf("out.wav")), both);
}

TEST_F(PacedDevice, EveryAcceptedBlockIsReportedOnceEvenWhenDropped) {
    auto out = audio::CreateOutput("null");
    std::atomic<int> played{0};
    int16_t block[kBlockSamples] = {};
    EXPECT_FALSE(out->Write(block, kBlockSamples));
    EXPECT_NE(out->LastError().find("not open"), std::string::npos) << out->LastError();
    ASSERT_TRUE(out->Open([&] { ++played; }));
    EXPECT_FALSE(out->Open([&] { ++played; }));
    EXPECT_NE(out->LastError().find("already open"), std::string::npos);

    int accepted = 0;
    constexpr int kTries = audio::CAudioOutput::kQueueBlocks + 40;  // far more than 800 ms can play
    for (int i = 0; i < kTries; ++i) accepted += out->Write(block, kBlockSamples);
    // A lower bound only, because the device may play a block and free its place while the loop is
    // still writing.
    EXPECT_GE(accepted, audio::CAudioOutput::kQueueBlocks);
    EXPECT_LT(accepted, kTries);
    EXPECT_NE(out->LastError().find("queue full"), std::string::npos) << out->LastError();
    // Lets some blocks be played in the normal way first, so that the total after Reset mixes
    // played and dropped ones.
    ASSERT_TRUE(WaitUntil([&] { return played >= 2; }, 1s));
    out->Reset();
    // Reset must have given every outstanding notice by the time it returns, as there is no wait
    // here.
    EXPECT_EQ(played, accepted);  // the rest handed back by Reset
    // Over two periods, so a late or repeated notice for a dropped block would show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(played, accepted);

    // The device takes blocks again after Reset. These five need 100 ms to play, so Close meets
    // blocks still waiting and must report them before it returns.
    for (int i = 0; i < 5; ++i) accepted += out->Write(block, kBlockSamples);
    out->Close();
    EXPECT_EQ(played, accepted);
    EXPECT_FALSE(out->Write(block, kBlockSamples));
}

TEST_F(PacedDevice, NullCaptureIsPacedSilence) {
    Captured got;
    auto in = audio::CreateInput("null");
    ASSERT_TRUE(in->Open(got.Callback()));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(in->Start());
    ASSERT_TRUE(WaitUntil([&] { return got.blocks >= 10; }, 2s));
    auto took = std::chrono::steady_clock::now() - start;
    in->Close();
    // The first block is due one period after Start, not at once. If it came immediately, the
    // tenth would arrive at 180 ms and fail. The bound leaves 5 ms of slack.
    EXPECT_GE(took, 195ms);  // ten blocks take 200 ms, not less
    std::lock_guard g(got.lock);
    EXPECT_TRUE(
        std::all_of(got.samples.begin(), got.samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(PacedDevice, MissingOrUnsuitableFilesFailOpenWithTheReason) {
    // A well-formed WAV in the wrong format, so the reason must name its rate and channels instead
    // of denying that it is a WAV.
    WriteFile(PathOf("cd.wav"), WavBytes(Ramp(441), 44100, 2));
    WriteFile(PathOf("notes.txt"), "not sound");
    struct Case {
        std::string choice;
        bool input;
        const char* reason;
    };
    const Case cases[] = {
        {"file:" + PathOf("missing.wav") + ",", true, "No such file or directory"},
        {"file:" + PathOf("cd.wav") + ",", true, "44100 Hz, 2 channel(s)"},
        {"file:" + PathOf("notes.txt") + ",", true, "is not a WAV file"},
        {"file:," + PathOf("notes.txt"), false, "is not a WAV file"},
        {"file:," + PathOf("missing/out.wav"), false, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        std::string error;
        if (c.input) {
            auto in = audio::CreateInput(c.choice);
            EXPECT_FALSE(in->Open([](const int16_t*, int) {}));
            // Start after a failed Open must fail as well, without replacing the reason that is
            // read next.
            EXPECT_FALSE(in->Start());
            error = in->LastError();
        } else {
            auto out = audio::CreateOutput(c.choice);
            EXPECT_FALSE(out->Open([] {}));
            error = out->LastError();
        }
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A file refused as playback target must keep its contents.
    EXPECT_EQ(ReadFile(PathOf("notes.txt")), "not sound");
}
