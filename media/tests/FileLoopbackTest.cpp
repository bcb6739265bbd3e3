/*
 * Runs a whole call from WAV file to WAV file: two real sessions talk over loopback, and what each
 * one plays is compared with what the other one read. Side builds and starts one session; the test
 * then tells each session the other's port, starts capture on both, lets them run and ends both
 * calls. Only after that are the played files read and lined up with the expected signal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/G711.h"
#include "media/RTPSession.h"
#include "media/WaveIn.h"
#include "media/tests/TestKit.h"
#include "media/tests/WavFile.h"

using namespace std::chrono_literals;

namespace {

// Both ports are passed as 0: the local one is settled once WaitStarted succeeds, and the peer's
// is unknown until the other side runs, so the caller has to set it before capture starts. In the
// backend names the input path stands before the comma and the output path after it.
std::unique_ptr<CRTPSession> Side(const std::string& in, const std::string& out) {
    auto s = std::make_unique<CRTPSession>();
    s->SetAudioBackends("file:" + in + ",", "file:," + out);
    EXPECT_EQ(s->Init("127.0.0.1", 0, "127.0.0.1", 0), 0);
    EXPECT_EQ(s->Start(), 0);
    EXPECT_TRUE(s->WaitStarted(5000));
    return s;
}

}  // namespace

// Two media sessions on loopback, each capturing a different known signal
// from a WAV file and playing into another: each side plays exactly the G.711
// round trip of what the other captured, without a gap.
TEST(MediaFileLoopback, EachSidePlaysTheOtherSidesSignalSampleForSample) {
    std::string dir = testkit::TestDir("loopback");
    ASSERT_FALSE(dir.empty());
    auto signalA = wavfile::Signal(5, 300, 3000, 1);
    auto signalB = wavfile::Signal(5, 2500, 400, 2);
    wavfile::Write(dir + "/a_in.wav", signalA);
    wavfile::Write(dir + "/b_in.wav", signalB);
    // A file left by an earlier run could otherwise be taken for this run's result if nothing were
    // played.
    unlink((dir + "/a_out.wav").c_str());
    unlink((dir + "/b_out.wav").c_str());

    auto a = Side(dir + "/a_in.wav", dir + "/a_out.wav");
    auto b = Side(dir + "/b_in.wav", dir + "/b_out.wav");
    a->SetPeerPort(b->GetLocalPort());
    b->SetPeerPort(a->GetLocalPort());
    ASSERT_EQ(a->StartCapture(), 0);
    ASSERT_EQ(b->StartCapture(), 0);
    std::this_thread::sleep_for(4s);
    a->WaveIn()->SetResetWait(0);
    b->WaveIn()->SetResetWait(0);
    CRTPSession::EndCall(a);
    CRTPSession::EndCall(b);

    const struct {
        const char* direction;
        std::vector<int16_t> expected;
        std::string playedFile;
    } directions[] = {
        {"a to b", testkit::RoundTrip(signalA), dir + "/b_out.wav"},
        {"b to a", testkit::RoundTrip(signalB), dir + "/a_out.wav"},
    };
    for (const auto& d : directions) {
        auto played = wavfile::Read(d.playedFile);
        // About 4 s went by; the file holds what reached the far side.
        EXPECT_GE(played.size(), 3u * 8000) << d.direction;
        // Playback may begin some blocks into the signal, so Align looks for the first played
        // block of 160 samples; a negative offset means it was not found. At most 8 * 160 = 1280
        // samples, 160 ms at 8000 per second, may be missing at the start.
        long offset = testkit::Align(d.expected, played, 160);
        ASSERT_GE(offset, 0) << d.direction << ": first block not found in the signal";
        EXPECT_LE(offset, 8 * 160) << d.direction;
        size_t firstAt = 0;
        EXPECT_EQ(testkit::Differences(d.expected, played, size_t(offset), &firstAt), 0u)
            << d.direction << ": first difference at played sample " << firstAt;
    }
    testkit::RemoveDir(dir);
}
