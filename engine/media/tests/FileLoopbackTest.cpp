#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "G711.h"
#include "RTPSession.h"
#include "WavFile.h"
#include "WaveIn.h"

using namespace std::chrono_literals;

namespace {

std::string TestDir() {
    const char* bin = std::getenv("TOVIRA_BINARY_DIR");
    std::string dir = std::string(bin ? bin : "/tmp") + "/media-loopback-" + std::to_string(getpid());
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

std::vector<int16_t> RoundTrip(const std::vector<int16_t>& in) {
    std::vector<uint8_t> codes(in.size());
    std::vector<int16_t> out(in.size());
    EncodeULaw(in.data(), codes.data(), static_cast<int>(in.size()));
    DecodeULaw(codes.data(), out.data(), static_cast<int>(in.size()));
    return out;
}

// Where played starts within expected (a whole number of blocks), or -1.
long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& played) {
    if (played.size() < 160) return -1;
    for (size_t k = 0; k + 160 <= expected.size(); k += 160) {
        if (std::equal(played.begin(), played.begin() + 160, expected.begin() + k)) return long(k);
    }
    return -1;
}

// Counts samples of played that differ from expected read from offset on
// (past the end of the file, the capture is silence).
size_t Differences(const std::vector<int16_t>& expected, const std::vector<int16_t>& played,
                   size_t offset, size_t* firstAt) {
    size_t diffs = 0;
    *firstAt = played.size();
    for (size_t i = 0; i < played.size(); ++i) {
        int16_t want = offset + i < expected.size() ? expected[offset + i] : 0;
        if (played[i] != want) {
            if (diffs == 0) *firstAt = i;
            ++diffs;
        }
    }
    return diffs;
}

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
    std::string dir = TestDir();
    auto signalA = wavfile::Signal(5, 300, 3000, 1);
    auto signalB = wavfile::Signal(5, 2500, 400, 2);
    wavfile::Write(dir + "/a_in.wav", signalA);
    wavfile::Write(dir + "/b_in.wav", signalB);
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
        {"a to b", RoundTrip(signalA), dir + "/b_out.wav"},
        {"b to a", RoundTrip(signalB), dir + "/a_out.wav"},
    };
    for (const auto& d : directions) {
        auto played = wavfile::Read(d.playedFile);
        // About 4 s went by; the file holds what reached the far side.
        EXPECT_GE(played.size(), 3u * 8000) << d.direction;
        long offset = Align(d.expected, played);
        ASSERT_GE(offset, 0) << d.direction << ": first block not found in the signal";
        EXPECT_LE(offset, 8 * 160) << d.direction;
        size_t firstAt = 0;
        EXPECT_EQ(Differences(d.expected, played, size_t(offset), &firstAt), 0u)
            << d.direction << ": first difference at played sample " << firstAt;
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
