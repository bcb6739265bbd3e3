// baresip as the other side, with tshark watching loopback: calls both
// ways, hung up by either side, every message decoded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sip/RTPMediaLink.h"
#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "testkit/EngineDriver.h"
#include "testkit/PeerProcess.h"
#include "testkit/SipPeers.h"

namespace {

class BaresipInterop : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestScratchDir();
        ourPort = FreePort();
        bsPort = FreePortAndNext();
    }

    std::string WriteConfig(const std::string& name) {
        return WriteBaresipConfig(dir, name, bsPort);
    }
    bool StartCapture(const std::string& name) { return capture.Start(dir, name); }
    std::string Decoded(int* malformed) { return capture.Decoded({ourPort, bsPort}, malformed); }

    CTestSessionEnvironment env;
    std::string dir, pcap;
    int ourPort = 0, bsPort = 0;
    CSipCapture capture;
};

// baresip calls and later hangs up: 100, 180, our 200 after the user
// answers, its ACK connects (3124), its BYE ends the call (3144).
TEST_F(BaresipInterop, BaresipCallsUsAndHangsUp) {
    CEngineDriver e;
    ASSERT_TRUE(e.Start("200000000002", ourPort));
    ASSERT_TRUE(StartCapture("bs-calls"));
    CPeerProcess bs;
    const std::string conf = WriteConfig("bs-calls");
    ASSERT_TRUE(bs.Start({"baresip", "-f", conf, "-s", "-t", "4", "-e",
                          "/dial sip:200000000002@127.0.0.1:" + std::to_string(ourPort)},
                         dir + "/bs-calls.log"));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 8000)) << ReadText(dir + "/bs-calls.log");
    EXPECT_EQ(e.fsm.GetRID(), "bob");
    e.fsm.AnswerSIPInvite();
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 5000)) << ReadText(dir + "/bs-calls.log");
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 10000)) << ReadText(dir + "/bs-calls.log");
    bs.Wait(5000);
    int malformed = -1;
    const std::string sip = Decoded(&malformed);
    EXPECT_EQ(malformed, 0) << sip;
    EXPECT_NE(sip.find("INVITE"), std::string::npos) << sip;
    EXPECT_NE(sip.find("\t100"), std::string::npos) << sip;
    EXPECT_NE(sip.find("\t180"), std::string::npos) << sip;
    EXPECT_NE(sip.find("\t200"), std::string::npos) << sip;
    EXPECT_NE(sip.find("ACK"), std::string::npos) << sip;
    EXPECT_NE(sip.find("BYE"), std::string::npos) << sip;
}

// baresip calls, we answer and hang up: it takes our BYE at once (before
// it would quit by itself at 6 s) and our side ends when its 200 is in.
TEST_F(BaresipInterop, WeHangUpACallBaresipPlaced) {
    CEngineDriver e;
    ASSERT_TRUE(e.Start("200000000002", ourPort));
    ASSERT_TRUE(StartCapture("we-hang-up"));
    CPeerProcess bs;
    const std::string conf = WriteConfig("we-hang-up");
    ASSERT_TRUE(bs.Start({"baresip", "-f", conf, "-s", "-t", "6", "-e",
                          "/dial sip:200000000002@127.0.0.1:" + std::to_string(ourPort)},
                         dir + "/we-hang-up.log"));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 8000));
    e.fsm.AnswerSIPInvite();
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
    Sleep(500);
    e.fsm.HangUp();
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    bs.Wait(9000);
    const std::string log = ReadText(dir + "/we-hang-up.log");
    EXPECT_EQ(log.find("msg decode err"), std::string::npos) << log;
    // It ends the session on our BYE, before it quits (which would say
    // "terminated").
    const size_t closed = log.find("session closed");
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LT(closed, log.find("ua: stop all")) << log;
    int malformed = -1;
    const std::string sip = Decoded(&malformed);
    EXPECT_EQ(malformed, 0) << sip;
    EXPECT_EQ(CountOf(sip, "BYE"), 1) << "answered at once, never resent: " << sip;
}

// We call baresip, which answers by itself; first we hang up, then it does;
// RTP flows both ways.
TEST_F(BaresipInterop, WeCallBaresipAndEitherSideHangsUp) {
    setenv("TOVIRA_AUDIO", "null", 1);
    CRTPMediaFactory media(env.nat);
    SessionEnvironment().media = &media;
    for (const bool weHangUp : {true, false}) {
        const std::string name = weHangUp ? "we-call-we-end" : "we-call-it-ends";
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", ourPort));
        ASSERT_TRUE(StartCapture(name));
        CPeerProcess bs;
        const std::string conf = WriteConfig(name);
        ASSERT_TRUE(bs.Start({"baresip", "-f", conf, "-s", "-t", weHangUp ? "8" : "4"},
                             dir + "/" + name + ".log"));
        Sleep(1000);
        ASSERT_EQ(e.fsm.Dial("", "bob", "100000000001", "127.0.0.1", bsPort, "", 0, "127.0.0.1",
                             "127.0.0.1"),
                  1);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 5000))
            << ReadText(dir + "/" + name + ".log");
        if (weHangUp) {
            Sleep(500);
            e.fsm.HangUp();
        }
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 8000)) << ReadText(dir + "/" + name + ".log");
        e.PumpUntil(WM_SIP_SESSION_READY, 3000);
        bs.Wait(10000);
        const std::string log = ReadText(dir + "/" + name + ".log");
        EXPECT_EQ(log.find("msg decode err"), std::string::npos) << log;
        EXPECT_NE(log.find("Call established"), std::string::npos) << log;
        // Its words for a call ended by our BYE or by its own hang-up.
        EXPECT_TRUE(log.find("session closed") != std::string::npos ||
                    log.find("terminated") != std::string::npos)
            << log;
        int malformed = -1;
        const std::string sip = Decoded(&malformed);
        EXPECT_EQ(malformed, 0) << sip;
        EXPECT_EQ(CountOf(sip, "INVITE"), 1) << sip;
        EXPECT_EQ(CountOf(sip, "ACK"), 1) << sip;
        EXPECT_EQ(CountOf(sip, "BYE"), 1) << sip;
        // Voice both ways: ours from 20000-20999, baresip's from its range.
        EXPECT_GE(capture.VoicePacketsFrom(20000, 20999), 20) << name;
        EXPECT_GE(capture.VoicePacketsFrom(31000, 31100), 20) << name;
    }
    unsetenv("TOVIRA_AUDIO");
}

}  // namespace
