// linphonec as the other side: it calls us and we call it, hung up by
// either side, voice (RTP) both ways, every message decoded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sip/RTPMediaLink.h"
#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Thread.h"
#include "testkit/EngineDriver.h"
#include "testkit/SipPeers.h"

namespace {

// Runs real calls between the engine and a linphonec process, once for each direction and each
// side that ends the call. Every pass uses a fresh engine, capture and peer on new SIP ports, lets
// linphonec play a generated tone, and then judges the call by its captured packets as well as by
// the owner's messages. The capture starts before the peer and the call so that it holds the whole
// exchange, and the peer is stopped before the packets are counted.
constexpr int kLinphoneRtp = 32000;

class LinphoneInterop : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestScratchDir();
        tone = dir + "/tone-1k.wav";
        // Six seconds of tone outlast the 1.5 s that a call is left talking, so linphonec still
        // has voice to send when the hang-up comes.
        std::system(
            ("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 6 sine 1000 vol 0.5 2>/dev/null")
                .c_str());
        setenv("TOVIRA_AUDIO", "null", 1);
        // The factory is hooked in here, not through env's constructor, because media itself needs
        // env.nat. It must be in place before a test starts its engine.
        SessionEnvironment().media = &media;
    }
    void TearDown() override { unsetenv("TOVIRA_AUDIO"); }

    // Voice went both ways: our RTP ports are 20000-20999.
    void CheckVoiceAndWire(const std::string& name, int ourPort, int peerPort) {
        const int ours = capture.VoicePacketsFrom(20000, 20999);
        const int theirs = capture.VoicePacketsFrom(kLinphoneRtp, kLinphoneRtp + 1);
        EXPECT_GE(ours, 20) << name;
        EXPECT_GE(theirs, 20) << name;
        // Starts at -1 so that a decode which never sets the count fails the check instead of
        // passing as zero malformed messages.
        int malformed = -1;
        const std::string sip = capture.Decoded({ourPort, peerPort}, &malformed);
        EXPECT_EQ(malformed, 0) << name << "\n" << sip;
        // One BYE ends a call whichever side hangs up; two would mean a repeat, or that both sides
        // sent one.
        EXPECT_EQ(CountOf(sip, "BYE"), 1) << name << "\n" << sip;
        // The leading tab ties the match to the start of a decoded field, so a 400 in the middle
        // of a longer value does not count.
        EXPECT_EQ(sip.find("\t400"), std::string::npos) << name << "\n" << sip;
    }

    CTestSessionEnvironment env;
    // Built from env.nat, so env has to stay declared above it: members are constructed in that
    // order and destroyed in reverse.
    CRTPMediaFactory media{env.nat};
    std::string dir, tone;
    CSipCapture capture;
};

TEST_F(LinphoneInterop, LinphoneCallsUsEitherSideHangsUp) {
    for (const bool weHangUp : {true, false}) {
        const std::string name = weHangUp ? "lp-calls-we-end" : "lp-calls-it-ends";
        const int ourPort = FreePort(), lpPort = FreePort();
        CEngineDriver e;
        ASSERT_TRUE(e.Start("200000000002", ourPort));
        ASSERT_TRUE(capture.Start(dir, name));
        CLinphonePeer lp;
        ASSERT_TRUE(lp.Start(dir, name, lpPort, kLinphoneRtp)) << lp.Log();
        lp.Command("call sip:200000000002@127.0.0.1:" + std::to_string(ourPort));
        ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 8000)) << lp.Log();
        ASSERT_EQ(e.fsm.AnswerSIPInvite(), 0);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 5000)) << lp.Log();
        lp.Command("play " + tone);
        Sleep(1500);
        if (weHangUp) {
            e.fsm.HangUp();
        } else {
            lp.Command("terminate");
        }
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << lp.Log();
        EXPECT_TRUE(lp.WaitFor("ended", 3000)) << lp.Log();
        lp.Stop();
        CheckVoiceAndWire(name, ourPort, lpPort);
    }
}

TEST_F(LinphoneInterop, WeCallLinphoneEitherSideHangsUp) {
    for (const bool weHangUp : {true, false}) {
        const std::string name = weHangUp ? "lp-answers-we-end" : "lp-answers-it-ends";
        const int ourPort = FreePort(), lpPort = FreePort();
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", ourPort));
        ASSERT_TRUE(capture.Start(dir, name));
        CLinphonePeer lp;
        ASSERT_TRUE(lp.Start(dir, name, lpPort, kLinphoneRtp)) << lp.Log();
        ASSERT_EQ(e.fsm.Dial("", "lin", "100000000001", "127.0.0.1", lpPort, "", 0, "127.0.0.1",
                             "127.0.0.1"),
                  1);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 8000)) << lp.Log();
        lp.Command("play " + tone);
        Sleep(1500);
        if (weHangUp) {
            e.fsm.HangUp();
        } else {
            lp.Command("terminate");
        }
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << lp.Log();
        EXPECT_TRUE(lp.WaitFor("ended", 3000)) << lp.Log();
        lp.Stop();
        CheckVoiceAndWire(name, ourPort, lpPort);
    }
}

}  // namespace
