/*
 * Checks the wave input and output wrappers against fake devices that the test itself steps, so no
 * sound hardware or real-time pacing is involved. Each test hands a fake to Open, which takes
 * ownership, and keeps a raw pointer to deliver captured blocks or finish played ones. Buffers
 * circulate: input goes from the device to TakeFilled and returns by GiveBack, output goes from
 * TakeFree to Write and returns once played. Eight buffers of 320 bytes are used throughout, and
 * the tests pin down what happens when they run out or the device refuses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "media/WaveIn.h"
#include "media/WaveOut.h"
#include "media/tests/FakeAudio.h"
#include "platform/DebugOutput.h"
#include "platform/Tick.h"

namespace {

// One device buffer's worth: 160 samples of 2 bytes fill the 320 bytes given to Open. The constant
// value lets a test tell blocks apart by a single sample.
std::vector<int16_t> Block(int16_t value) { return std::vector<int16_t>(160, value); }

// Collects debug output while it lives. Tests declare it first so that it is destroyed last, after
// the devices that may still write traces.
class DebugLines {
public:
    DebugLines() {
        SetDebugCapture([this](const std::string& t) { m_text += t; });
    }
    // The hook holds this object's address, so it is removed before m_text is destroyed.
    ~DebugLines() { SetDebugCapture({}); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace

TEST(WaveIn, FilledBlocksComeInOrderWithTheirCaptureTime) {
    auto device = std::make_unique<CFakeInput>();
    // Taken before the move empties device; valid as long as the wrapper keeps the fake.
    CFakeInput* fake = device.get();
    CWaveIn in;
    ASSERT_EQ(in.Open(8, 320, std::move(device)), 1);
    int notices = 0;
    in.SetFilledNotice([&] { ++notices; });
    ASSERT_EQ(in.Start(), 0);
    EXPECT_EQ(in.TakeFilled(), nullptr);

    uint32_t before = GetTickCount();
    fake->Deliver(Block(100));
    fake->Deliver(Block(200));
    uint32_t after = GetTickCount();
    CWaveHeader* first = in.TakeFilled();
    CWaveHeader* second = in.TakeFilled();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(in.TakeFilled(), nullptr);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(reinterpret_cast<int16_t*>(first->data)[0], 100);
    EXPECT_EQ(reinterpret_cast<int16_t*>(second->data)[159], 200);
    EXPECT_EQ(first->length, 320u);
    // The capture time is the moment of return less one block.
    uint32_t captured = static_cast<uint32_t>(first->user);
    // Both sides count from before - 20, which bounds the stamp at both ends: with before 1000 and
    // after 1003, it must lie between 980 and 983.
    EXPECT_LE(TickElapsed(before - 20, captured), TickElapsed(before - 20, after - 20));
    EXPECT_EQ(in.GiveBack(first), 0);
    EXPECT_EQ(in.GiveBack(second), 0);
    // Spares the test the one-second pause that closing a started device otherwise makes.
    in.SetResetWait(0);
}

TEST(WaveIn, BlocksAreLostWhileEveryBufferIsOutAndFlowAgainWhenOneComesBack) {
    auto device = std::make_unique<CFakeInput>();
    CFakeInput* fake = device.get();
    CWaveIn in;
    ASSERT_EQ(in.Open(8, 320, std::move(device)), 1);
    ASSERT_EQ(in.Start(), 0);
    // Blocks carry 0 to 8 and there are eight buffers, so the block with 8 is the one dropped.
    // Finding 7 in the last buffer below shows that the older blocks were not overwritten.
    for (int i = 0; i < 9; ++i) fake->Deliver(Block(static_cast<int16_t>(i)));
    std::vector<CWaveHeader*> out;
    while (CWaveHeader* h = in.TakeFilled()) out.push_back(h);
    ASSERT_EQ(out.size(), 8u);  // the ninth found no buffer
    EXPECT_EQ(reinterpret_cast<int16_t*>(out[7]->data)[0], 7);
    ASSERT_EQ(in.GiveBack(out[0]), 0);
    fake->Deliver(Block(42));
    CWaveHeader* again = in.TakeFilled();
    // The same header must come back, since the other seven are still held by the test.
    ASSERT_EQ(again, out[0]);
    EXPECT_EQ(reinterpret_cast<int16_t*>(again->data)[0], 42);
    in.SetResetWait(0);
}

TEST(WaveIn, OpenFailureIsTracedAndLeavesItClosed) {
    DebugLines debug;
    auto device = std::make_unique<CFakeInput>();
    device->failOpen = true;
    CWaveIn in;
    // Open reports 1 for success and 0 for failure, whereas Start and GiveBack report 0 for
    // success.
    EXPECT_EQ(in.Open(8, 320, std::move(device)), 0);
    EXPECT_FALSE(in.IsOpen());
    EXPECT_NE(debug.Text().find("waveInOpen error 1\n"), std::string::npos);
    EXPECT_NE(in.Start(), 0);
    EXPECT_EQ(in.TakeFilled(), nullptr);
    EXPECT_EQ(in.GiveBack(nullptr), -1);
}

TEST(WaveIn, ClosingANeverStartedDeviceDoesNotWaitButAStartedOneDoes) {
    DebugLines debug;
    {
        // The inner scope ends the first device before the second starts, and the check for no
        // "Sleeping" line must come before the second one writes it.
        CWaveIn in;
        ASSERT_EQ(in.Open(8, 320, std::make_unique<CFakeInput>()), 1);
        auto t0 = std::chrono::steady_clock::now();
        in.Close();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
        EXPECT_EQ(debug.Text().find("Sleeping"), std::string::npos);
    }
    CWaveIn in;
    ASSERT_EQ(in.Open(8, 320, std::make_unique<CFakeInput>()), 1);
    ASSERT_EQ(in.Start(), 0);
    auto t0 = std::chrono::steady_clock::now();
    in.Close();
    // Allows the sleep to measure up to 10 ms short of a full second.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
    EXPECT_NE(debug.Text().find("CWaveIn::Reset, Sleeping 1 sec\n"), std::string::npos);
}

TEST(WaveOut, ANinthBufferIsRefusedUntilTheDeviceFinishesOne) {
    auto device = std::make_unique<CFakeOutput>();
    CFakeOutput* fake = device.get();
    CWaveOut out;
    ASSERT_EQ(out.Open(8, 320, std::move(device)), 1);
    std::vector<CWaveHeader*> written;
    for (int i = 0; i < 8; ++i) {
        CWaveHeader* h = out.TakeFree();
        ASSERT_NE(h, nullptr) << i;
        reinterpret_cast<int16_t*>(h->data)[0] = static_cast<int16_t>(i);
        ASSERT_EQ(out.Write(h), 0);
        written.push_back(h);
    }
    // All eight buffers are queued in the device, so none is free; TakeFree answers null at once
    // instead of waiting.
    EXPECT_EQ(out.TakeFree(), nullptr);
    fake->Played(1);
    CWaveHeader* freed = out.TakeFree();
    EXPECT_EQ(freed, written[0]);  // the oldest one played first
    EXPECT_EQ(out.TakeFree(), nullptr);
    // The fake keeps its record of a block after playing it, so all eight are still there to check
    // their order and content.
    ASSERT_EQ(fake->Blocks().size(), 8u);
    EXPECT_EQ(fake->Blocks()[3][0], 3);
}

TEST(WaveOut, ARefusedWriteIsTracedAndTheBufferStaysUsable) {
    DebugLines debug;
    auto device = std::make_unique<CFakeOutput>();
    device->refuseWrites = true;
    CWaveOut out;
    ASSERT_EQ(out.Open(8, 320, std::move(device)), 1);
    // Twenty rounds exceed the eight buffers on purpose: if a refused write kept its buffer,
    // TakeFree would return null at round 8.
    for (int i = 0; i < 20; ++i) {
        CWaveHeader* h = out.TakeFree();
        ASSERT_NE(h, nullptr) << i;
        EXPECT_EQ(out.Write(h), -1);
    }
    EXPECT_NE(debug.Text().find("waveOutWrite error 1\n"), std::string::npos);
}

TEST(WaveOut, OpenFailureIsTracedAndGivesNoBuffers) {
    DebugLines debug;
    auto device = std::make_unique<CFakeOutput>();
    device->failOpen = true;
    CWaveOut out;
    EXPECT_EQ(out.Open(8, 320, std::move(device)), 0);
    // With no open device there are no buffers to hand out, so callers must expect null here as
    // well as when all are queued.
    EXPECT_EQ(out.TakeFree(), nullptr);
    EXPECT_NE(debug.Text().find("waveOutOpen error 1\n"), std::string::npos);
}
