// Two call engines hold a spoken call over loopback, each with its own SIP
// thread, owner and media devices, as two users' programs would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineDriver.h"
#include "FixedNat.h"
#include "RTPSession.h"
#include "TestKit.h"
#include "WavFile.h"
#include "platform/DebugOutput.h"
#include "platform/profile/ProfileStore.h"
#include "sip/SessionEnvironment.h"

using namespace std::chrono_literals;

namespace {

// Media sessions of one engine's calls on audio backends of its own.
class CMediaOnDevices : public CMediaFactory {
public:
    CMediaOnDevices(std::string captureSpec, std::string playSpec)
        : m_capture(std::move(captureSpec)), m_play(std::move(playSpec)) {}

    std::unique_ptr<CMediaLink> Create(const std::string& localAddress, int,
                                       const std::string& peerAddress, int peerPort) override {
        uint32_t rateBase = 0;
        auto session = CRTPSession::CreateForCall(localAddress, peerAddress, peerPort, nullptr,
                                                  &rateBase, m_capture, m_play);
        if (!session) return nullptr;
        ++created;
        return std::make_unique<CLink>(std::move(session));
    }
    int created = 0;

private:
    class CLink : public CMediaLink {
    public:
        explicit CLink(std::unique_ptr<CRTPSession> s) : m_s(std::move(s)) {}
        ~CLink() override { CRTPSession::EndCall(m_s); }
        void SetPeerAddress(const std::string& a) override { m_s->SetPeerAddress(a); }
        void SetPeerPort(int p) override { m_s->SetPeerPort(p); }
        void StartCapture() override { m_s->StartCapture(); }
        void SetMode(int mode) override { m_s->SetMode(mode); }
        int SendTones(const std::string& d) override { return m_s->SendTones(d); }
        std::string LocalAddress() const override { return m_s->GetLocalAddress(); }
        int LocalPort() const override { return m_s->GetLocalPort(); }
        std::string PublicAddress() const override { return m_s->GetPublicAddress(); }
        int PublicPort() const override { return m_s->GetPublicPort(); }
        uint64_t BytesReceived() const override { return m_s->GetBytesReceived(); }

    private:
        std::unique_ptr<CRTPSession> m_s;
    };
    std::string m_capture, m_play;
};

class SpokenCall : public ::testing::Test {
protected:
    void SetUp() override {
        saved = SessionEnvironment();
        SessionEnvironment().nat = &nat;
        app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    }
    void TearDown() override { SessionEnvironment() = saved; }

    // Each engine's sessions take the media factory in place when it starts.
    void StartEngines(CMediaFactory& mediaA, CMediaFactory& mediaB) {
        portA = FreePort();
        portB = FreePort();
        SessionEnvironment().media = &mediaA;
        ASSERT_TRUE(a.Start("100000000001", portA));
        SessionEnvironment().media = &mediaB;
        ASSERT_TRUE(b.Start("200000000002", portB));
    }
    // A calls B, B answers, they talk for the given time, A hangs up.
    void Talk(std::chrono::milliseconds duration) {
        ASSERT_EQ(a.Dial("200000000002", portB), 1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 5000));
        ASSERT_EQ(b.fsm.AnswerSIPInvite(), 0);
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        std::this_thread::sleep_for(duration);
        a.fsm.GetRate(&rateA);
        b.fsm.GetRate(&rateB);
        EXPECT_EQ(a.fsm.HangUp(), 0);
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        ASSERT_TRUE(a.PumpUntil(WM_SIP_SESSION_READY, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_SESSION_READY, 5000));
    }

    CSessionEnvironment saved;
    CFixedNat nat;
    int portA = 0, portB = 0;
    CEngineDriver a, b;
    double rateA = -1, rateB = -1;
};

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

// Speech from espeak-ng one way, a sox chirp the other, for 10 s: each side
// plays exactly the G.711 round trip of what the other captured, from the
// first packet on, without a gap.
TEST_F(SpokenCall, EachSidePlaysTheOtherSidesVoiceSampleForSample) {
    std::string dir = testkit::TestDir("spoken");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(Shell("cd '" + dir + "' && espeak-ng -w speech.wav 'This is the caller speaking over a "
                      "computer to computer call. Every sample that leaves the microphone should "
                      "come out of the far loudspeaker exactly as the codec shaped it, with nothing "
                      "lost and nothing repeated along the way.' && "
                      "sox speech.wav -r 8000 -c 1 -b 16 a_in.wav silence 1 0.01 1% && "
                      "sox -n -r 8000 -c 1 -b 16 b_in.wav synth 12 sine 200-3400 vol 0.6"));
    CMediaOnDevices mediaA("file:" + dir + "/a_in.wav,", "file:," + dir + "/a_out.wav");
    CMediaOnDevices mediaB("file:" + dir + "/b_in.wav,", "file:," + dir + "/b_out.wav");
    StartEngines(mediaA, mediaB);
    Talk(10s);
    EXPECT_EQ(mediaA.created, 1);
    EXPECT_EQ(mediaB.created, 1);
    // u-law at 50 packets of 172 bytes a second is 67.2 kbit/s; the rate is
    // taken from the media session's creation, a little before the talk.
    EXPECT_GT(rateA, 55.0);
    EXPECT_LT(rateA, 68.0);
    EXPECT_GT(rateB, 55.0);
    EXPECT_LT(rateB, 68.0);

    const struct {
        const char* direction;
        std::string captured, played;
    } directions[] = {
        {"caller to callee", dir + "/a_in.wav", dir + "/b_out.wav"},
        {"callee to caller", dir + "/b_in.wav", dir + "/a_out.wav"},
    };
    for (const auto& d : directions) {
        SCOPED_TRACE(d.direction);
        auto expected = testkit::RoundTrip(wavfile::Read(d.captured));
        auto played = wavfile::Read(d.played);
        ASSERT_GE(expected.size(), 10u * 8000);
        EXPECT_GE(played.size(), 9u * 8000);
        long offset = testkit::Align(expected, played, 160);
        ASSERT_GE(offset, 0) << "the first played block is not in the captured signal";
        EXPECT_EQ(offset, 0) << "the first packets did not reach the far side";
        size_t firstAt = 0;
        EXPECT_EQ(testkit::Differences(expected, played, size_t(offset), &firstAt), 0u)
            << "first difference at played sample " << firstAt;
    }
    testkit::RemoveDir(dir);
}

// The same call through PortAudio on its default devices, which a private
// PulseAudio with a null sink provides: 10 s without a device error.
TEST_F(SpokenCall, RunsOnARealAudioStackWithoutDeviceErrors) {
    std::string dir = testkit::TestDir("pulse");
    ASSERT_FALSE(dir.empty());
    std::string source = std::getenv("TOVIRA_SOURCE_DIR") ? std::getenv("TOVIRA_SOURCE_DIR") : ".";
    std::string env;
    {
        FILE* p = popen(("'" + source + "/tools/pulse-null' start '" + dir + "/pulse'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        while (fgets(line, sizeof line, p)) env += line;
        ASSERT_EQ(pclose(p), 0) << env;
    }
    // "export NAME=VALUE" lines, set before PortAudio first looks.
    for (size_t at = env.find("export "); at != std::string::npos; at = env.find("export ", at + 1)) {
        std::string assignment = env.substr(at + 7, env.find('\n', at) - at - 7);
        size_t eq = assignment.find('=');
        setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
    }
    std::string trace;
    std::mutex traceLock;
    SetDebugCapture([&](const std::string& t) {
        std::lock_guard lock(traceLock);
        trace += t;
    });
    {
        CMediaOnDevices mediaA("portaudio", "portaudio");
        CMediaOnDevices mediaB("portaudio", "portaudio");
        StartEngines(mediaA, mediaB);
        Talk(10s);
    }
    SetDebugCapture({});
    Shell("'" + source + "/tools/pulse-null' stop '" + dir + "/pulse'");
    unsetenv("PULSE_SERVER");
    for (const char* device : {"waveInOpen", "waveInStart", "waveOutOpen", "waveOutWrite",
                               "waveInAddBuffer", "waveInPrepareHeader"}) {
        EXPECT_EQ(trace.find(std::string(device) + " error"), std::string::npos) << trace;
    }
    EXPECT_GT(rateA, 55.0);
    EXPECT_GT(rateB, 55.0);
    testkit::RemoveDir(dir);
}
