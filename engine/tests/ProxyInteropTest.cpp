// Calls through a record-routing kamailio: engine to engine, engine to
// baresip and engine to linphonec, each way, hung up by either side. The
// in-dialog requests follow the route set: no 404, no loop (483), every
// message decoded, voice both ways.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sip/RTPMediaLink.h"
#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Thread.h"
#include "testkit/EngineDriver.h"
#include "testkit/SipPeers.h"

namespace {

// Starts a fresh proxy for each test and checks the captured SIP traffic once a call is over. A
// test starts its engines or phone, then the capture, sets up the call through the proxy, waits
// until the hang-up is reported and hands the ports involved to CheckWire. CheckWire leaves the
// decoded text in wire, so a test can make stricter counts afterwards.
class ProxyInterop : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TestScratchDir();
        tone = dir + "/tone-1k.wav";
        // With -n sox reads no input and synthesises the tone: six seconds of 1000 Hz, 16-bit mono
        // at 8000 Hz. That outlasts the 1.5 seconds for which a phone test lets it play.
        std::system(
            ("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 6 sine 1000 vol 0.5 2>/dev/null")
                .c_str());
        proxyPort = FreePort();
        // A fatal failure in SetUp makes gtest skip the test body, so no call is tried without a
        // proxy.
        ASSERT_TRUE(proxy.Start(dir, proxyPort)) << proxy.Log();
    }
    // No refusal by the proxy, every message decodes.
    void CheckWire(const std::string& name, const std::vector<int>& ports) {
        // Starts at -1 so that a count never filled in fails the check instead of passing as zero.
        int malformed = -1;
        const std::string sip = capture.Decoded(ports, &malformed);
        EXPECT_EQ(malformed, 0) << name << "\n" << sip;
        // The leading tab keeps a 404 inside a port number or an identifier from matching.
        EXPECT_EQ(sip.find("\t404"), std::string::npos) << name << "\n" << sip;
        EXPECT_EQ(sip.find("\t483"), std::string::npos) << name << "\n" << sip;
        // A floor, not an exact count, because a retransmitted BYE is allowed here.
        EXPECT_GE(CountOf(sip, "BYE"), 2) << "through the proxy, both legs: " << name << "\n"
                                          << sip;
        wire = sip;
    }

    // Declared first, so it is built before the proxy and the capture and destroyed after them.
    CTestSessionEnvironment env;
    std::string dir, wire, tone;
    int proxyPort = 0;
    CKamailioProxy proxy;
    CSipCapture capture;
};

// Engine A calls engine B through the proxy; A hangs up, then B.
TEST_F(ProxyInterop, EngineToEngineHungUpByEitherSide) {
    // Engines and ports are new in each round, while the proxy and the capture object are shared;
    // the name keeps the two captures apart.
    for (const bool callerHangsUp : {true, false}) {
        const std::string name = callerHangsUp ? "proxy-ee-caller" : "proxy-ee-callee";
        const int portA = FreePort(), portB = FreePort();
        CEngineDriver a, b;
        ASSERT_TRUE(a.Start("100000000001", portA));
        ASSERT_TRUE(b.Start("200000000002", portB));
        ASSERT_TRUE(capture.Start(dir, name));
        // Dial reports success with 1, AnswerSIPInvite with 0.
        ASSERT_EQ(a.fsm.Dial("", "200000000002", "100000000001", "127.0.0.1", portB,
                             proxy.Address(), 2, "127.0.0.1:" + std::to_string(portB), "127.0.0.1"),
                  1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 5000)) << proxy.Log();
        EXPECT_EQ(b.fsm.GetRID(), "100000000001");
        ASSERT_EQ(b.fsm.AnswerSIPInvite(), 0);
        // Both ends must be connected before the hang-up, so that it ends an established call with
        // a BYE.
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        Sleep(300);
        (callerHangsUp ? a : b).fsm.HangUp();
        // Each side has to report the end, whichever of them hung up.
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << name;
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << name;
        CheckWire(name, {proxyPort, portA, portB});
        // One BYE from the sender to the proxy and one forwarded copy make two. A retransmission
        // on either leg would raise the count, so this is stricter than the floor in CheckWire.
        EXPECT_EQ(CountOf(wire, "BYE"), 2) << "sent once, answered at once: " << wire;
    }
}

// A standard phone through the proxy: it calls us and we call it; each
// call hung up once by us and once by it; voice both ways.
struct PhoneCase {
    const char* peer;  // "baresip" or "linphonec"
    bool itCalls;
    bool weHangUp;
};

class ProxyPhones : public ProxyInterop, public ::testing::WithParamInterface<PhoneCase> {};

// Runs one call between an engine and a real phone process. The phone is started first, then
// either it dials the engine or the engine dials it; after some voice one side hangs up, and the
// packets and the phone's log are checked.
TEST_P(ProxyPhones, SetsUpCarriesVoiceAndHangsUp) {
    const PhoneCase c = GetParam();
    const std::string name = std::string("proxy-") + c.peer + (c.itCalls ? "-calls" : "-answers") +
                             (c.weHangUp ? "-we-end" : "-it-ends");
    setenv("TOVIRA_AUDIO", "null", 1);
    // Declared before the engine, so it is destroyed after it; the session environment keeps only
    // its address.
    CRTPMediaFactory media(env.nat);
    SessionEnvironment().media = &media;
    const bool baresip = std::string(c.peer) == "baresip";
    const int ourPort = FreePort();
    const int peerPort = baresip ? FreePortAndNext() : FreePort();
    // These ranges must cover the ports the phone sends voice from, or the packet count below
    // stays short. linphonec is started on 32000 further down.
    const int peerRtpLow = baresip ? 31000 : 32000, peerRtpHigh = baresip ? 31100 : 32001;
    CEngineDriver e;
    ASSERT_TRUE(e.Start(c.itCalls ? "200000000002" : "100000000001", ourPort));
    ASSERT_TRUE(capture.Start(dir, name));
    const std::string ourUri = "sip:200000000002@127.0.0.1:" + std::to_string(ourPort);
    CPeerProcess bs;
    CLinphonePeer lp;
    if (baresip) {
        const std::string conf = WriteBaresipConfig(dir, name, peerPort, proxy.Address());
        // The -t option makes baresip quit after that many seconds. At 4 its exit is what ends the
        // call; at 9 it stays long enough for us to hang up first.
        std::vector<std::string> args = {"baresip", "-f", conf, "-s", "-t", c.weHangUp ? "9" : "4"};
        if (c.itCalls) args.insert(args.end(), {"-e", "/dial " + ourUri});
        ASSERT_TRUE(bs.Start(args, dir + "/" + name + ".log"));
        // A baresip that is to be called gets a second to come up before the INVITE; one that
        // dials is simply waited for below.
        Sleep(c.itCalls ? 0 : 1000);
    } else {
        ASSERT_TRUE(lp.Start(dir, name, peerPort, 32000, proxy.Address())) << lp.Log();
        if (c.itCalls) lp.Command("call " + ourUri);
    }
    // Reads the log anew at each use, so a failure message shows its state at that moment.
    auto peerLog = [&] { return baresip ? ReadText(dir + "/" + name + ".log") : lp.Log(); };
    if (c.itCalls) {
        ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 8000)) << peerLog() << proxy.Log();
        ASSERT_EQ(e.fsm.AnswerSIPInvite(), 0);
    } else {
        const std::string user = baresip ? "bob" : "lin";
        ASSERT_EQ(e.fsm.Dial("", user, "100000000001", "127.0.0.1", peerPort, proxy.Address(), 2,
                             "127.0.0.1:" + std::to_string(peerPort), "127.0.0.1"),
                  1);
    }
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 8000)) << peerLog() << proxy.Log();
    if (!baresip) lp.Command("play " + tone);
    // Skipped only when baresip ends the call, where its own timer sets the length. Elsewhere 1.5
    // seconds of voice at the usual 20 ms per packet is about 75 packets, well over the 20 asked
    // for.
    if (c.weHangUp || !baresip) Sleep(1500);
    if (c.weHangUp) {
        e.fsm.HangUp();
    } else if (!baresip) {
        lp.Command("terminate");
    }
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 8000)) << peerLog();
    if (baresip) {
        bs.Wait(2000);  // with an outbound proxy it lingers after its BYE
    } else {
        EXPECT_TRUE(lp.WaitFor("ended", 3000)) << lp.Log();
        lp.Stop();
    }
    // The first range is the engine's side and the second the phone's, so voice in one direction
    // only fails.
    EXPECT_GE(capture.VoicePacketsFrom(20000, 20999), 20) << name;
    EXPECT_GE(capture.VoicePacketsFrom(peerRtpLow, peerRtpHigh), 20) << name;
    CheckWire(name, {proxyPort, ourPort, peerPort});
    // Our messages must also satisfy the phone's own parser, not just the capture's.
    EXPECT_EQ(peerLog().find("msg decode err"), std::string::npos) << peerLog();
    unsetenv("TOVIRA_AUDIO");
}

// Two phones, two directions and two ways to end give eight cases.
INSTANTIATE_TEST_SUITE_P(
    BaresipAndLinphone, ProxyPhones,
    ::testing::Values(PhoneCase{"baresip", true, true}, PhoneCase{"baresip", true, false},
                      PhoneCase{"baresip", false, true}, PhoneCase{"baresip", false, false},
                      PhoneCase{"linphonec", true, true}, PhoneCase{"linphonec", true, false},
                      PhoneCase{"linphonec", false, true}, PhoneCase{"linphonec", false, false}),
    [](const ::testing::TestParamInfo<PhoneCase>& info) {
        // gtest wants unique names of letters, digits and underscores, so the flags become words:
        // baresip, true, false gives baresipCallsItEnds.
        return std::string(info.param.peer) + (info.param.itCalls ? "Calls" : "Answers") +
               (info.param.weHangUp ? "WeEnd" : "ItEnds");
    });

}  // namespace
