// sipp as the other side of a call: as caller and as callee, over UDP and
// TCP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"
#include "testkit/PeerProcess.h"

namespace {

std::string Scenario(const char* name) {
    const char* src = std::getenv("TOVIRA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/engine/tests/sipp/" + name;
}

// sipp's own count of successful calls (its exit status also counts
// things that are no failure of the call, such as its built-in scenarios'
// closing pauses).
int SuccessfulCalls(const std::string& log) {
    const size_t at = log.rfind("Successful call");
    if (at == std::string::npos) return -1;
    const size_t bar = log.rfind('|', log.find('\n', at));
    return std::atoi(log.c_str() + bar + 1);
}

class SippInterop : public ::testing::Test {
protected:
    void SetUp() override { dir = TestScratchDir(); }
    std::vector<std::string> Sipp(const char* scenario, const std::string& name, int port,
                                  const std::string& transport) {
        std::vector<std::string> args;
        args.push_back("sipp");
        if (*scenario) args.insert(args.end(), {"-sf", Scenario(scenario)});
        args.insert(args.end(), {"-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1", "-t",
                                 transport, "-nostdin", "-timeout", "40", "-timeout_error",
                                 "-trace_msg", "-message_file", dir + "/" + name + ".msg",
                                 "-trace_err", "-error_file", dir + "/" + name + ".err"});
        return args;
    }
    CTestSessionEnvironment env;
    std::string dir;
};

// sipp calls: our INVITE answer is 100 and 180, our 200 after the user
// answers; its ACK connects the call and its BYE ends it.
TEST_F(SippInterop, SippCallsUs) {
    CEngineDriver e;
    const int ourPort = FreePort();
    ASSERT_TRUE(e.Start("200000000002", ourPort));
    std::vector<std::string> args = Sipp("caller.xml", "caller", FreePort(), "u1");
    args.insert(args.begin() + 1, "127.0.0.1:" + std::to_string(ourPort));
    args.insert(args.begin() + 2, "-s");
    args.insert(args.begin() + 3, "200000000002");
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start(args, dir + "/caller.log"));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 10000)) << ReadText(dir + "/caller.log");
    EXPECT_EQ(e.fsm.GetRID(), "sipp");
    EXPECT_EQ(e.fsm.GetRNickName(), "sipp");
    EXPECT_EQ(e.fsm.AnswerSIPInvite(), 0);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 10000));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 10000));
    EXPECT_EQ(sipp.Wait(15000), 0)
        << ReadText(dir + "/caller.log") << ReadText(dir + "/caller.err");
    ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_READY, 5000));
}

// sipp answers late: our INVITE goes out every second until its 100, then
// our ACK and our BYE with CSeq 2 (the scenario checks both).
void CallSipp(const std::string& dir, const std::string& transport, std::vector<std::string> args) {
    CEngineDriver e;
    ASSERT_TRUE(e.Start("100000000001", FreePort()));
    const int sippPort = std::atoi(args[6].c_str());
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start(args, dir + "/callee-" + transport + ".log"));
    Sleep(300);  // sipp binds its socket
    ASSERT_EQ(e.Dial("service", sippPort), 1);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 15000))
        << ReadText(dir + "/callee-" + transport + ".log");
    Sleep(200);
    EXPECT_EQ(e.fsm.HangUp(), 0);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000));
    EXPECT_EQ(sipp.Wait(15000), 0) << ReadText(dir + "/callee-" + transport + ".log")
                                   << ReadText(dir + "/callee-" + transport + ".err");
}

TEST_F(SippInterop, WeCallSippOverUdp) {
    CallSipp(dir, "udp", Sipp("callee.xml", "callee-udp", FreePort(), "u1"));
    const std::string log = ReadText(dir + "/callee-udp.msg");
    // Sent at 0, 1, 2 s; the 100 comes at 2.5 s and silences them.
    const int invites = CountOf(log, "\nINVITE sip:");
    EXPECT_GE(invites, 3) << log;
    EXPECT_LE(invites, 4) << log;
}

TEST_F(SippInterop, WeCallSippOverTcpSelectedByLowerCaseUdp) {
    app_profile::WriteText("OPTION", "FarlineTransport", "udp");
    CallSipp(dir, "tcp", Sipp("callee_prompt.xml", "callee-tcp", FreePort(), "t1"));
}

// sipp's own uac and uas scenarios, over UDP and over TCP: it calls us and
// hangs up; we call it and hang up.
TEST_F(SippInterop, StandardScenariosBothWaysOverUdpAndTcp) {
    for (const char* transport : {"u1", "t1"}) {
        const bool tcp = std::string(transport) == "t1";
        app_profile::WriteText("OPTION", "FarlineTransport", tcp ? "TCP" : "UDP");
        const std::string tag = tcp ? "tcp" : "udp";
        {
            CEngineDriver e;
            const int ourPort = FreePort();
            ASSERT_TRUE(e.Start("200000000002", ourPort));
            std::vector<std::string> args = Sipp("", "uac-" + tag, FreePort(), transport);
            args.insert(args.end(), {"-sn", "uac", "-s", "200000000002",
                                     "127.0.0.1:" + std::to_string(ourPort)});
            CPeerProcess sipp;
            ASSERT_TRUE(sipp.Start(args, dir + "/uac-" + tag + ".log"));
            ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 10000))
                << tag << ReadText(dir + "/uac-" + tag + ".log");
            EXPECT_EQ(e.fsm.AnswerSIPInvite(), 0);
            ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 10000)) << tag;
            ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 10000)) << tag;
            sipp.Wait(15000);
            EXPECT_EQ(SuccessfulCalls(ReadText(dir + "/uac-" + tag + ".log")), 1) << tag;
        }
        {
            CEngineDriver e;
            ASSERT_TRUE(e.Start("100000000001", FreePort()));
            const int sippPort = FreePort();
            std::vector<std::string> args = Sipp("", "uas-" + tag, sippPort, transport);
            args.insert(args.end(), {"-sn", "uas"});
            CPeerProcess sipp;
            ASSERT_TRUE(sipp.Start(args, dir + "/uas-" + tag + ".log"));
            Sleep(300);
            ASSERT_EQ(e.Dial("service", sippPort), 1);
            ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 10000))
                << tag << ReadText(dir + "/uas-" + tag + ".log");
            Sleep(200);
            EXPECT_EQ(e.fsm.HangUp(), 0);
            ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << tag;
            sipp.Wait(15000);
            const std::string msg = ReadText(dir + "/uas-" + tag + ".msg");
            if (tcp) {
                // Our session closes its connection after the call, which
                // sipp's closing pause counts as a failed call: the
                // exchange itself is what counts.
                EXPECT_EQ(CountOf(msg, "TCP message received"), 3) << msg;
                EXPECT_EQ(CountOf(msg, "TCP message sent"), 3) << msg;
                EXPECT_NE(msg.find("CSeq: 2 BYE"), std::string::npos) << msg;
            } else {
                EXPECT_EQ(SuccessfulCalls(ReadText(dir + "/uas-" + tag + ".log")), 1) << tag;
            }
            EXPECT_EQ(CountOf(msg, "\nINVITE sip:"), 1)
                << "never resent over TCP or once answered: " << msg;
            if (tcp) {
                EXPECT_NE(msg.find("Via: SIP/2.0/TCP "), std::string::npos) << msg;
            }
        }
    }
}

// 486 and 603 are acknowledged at once: sipp needs the ACK and sends its
// final only once.
TEST_F(SippInterop, RefusalsAreAcknowledged) {
    for (const char* final : {"486 Busy Here", "603 Decline"}) {
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", FreePort()));
        const int sippPort = FreePort();
        // sipp reads a response's code when it loads the scenario.
        std::string scenario = ReadText(Scenario("refuser.xml"));
        scenario.replace(scenario.find("[final]"), 7, final);
        const std::string file = dir + "/refuser-" + std::to_string(std::atoi(final)) + ".xml";
        std::ofstream(file) << scenario;
        std::vector<std::string> args = Sipp("", "refuser", sippPort, "u1");
        args.insert(args.end(), {"-sf", file});
        CPeerProcess sipp;
        ASSERT_TRUE(sipp.Start(args, dir + "/refuser.log"));
        Sleep(300);
        ASSERT_EQ(e.Dial("service", sippPort), 1);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000)) << final;
        EXPECT_EQ(e.ParamOf(WM_SIP_CALL_ENDED), std::atoi(final));
        EXPECT_EQ(sipp.Wait(10000), 0) << final << ReadText(dir + "/refuser.err");
        EXPECT_EQ(CountOf(ReadText(dir + "/refuser.msg"), std::string("SIP/2.0 ") + final), 1)
            << final;
    }
}

// A CANCEL while it rings, each way: 200 to the CANCEL, 487 to the INVITE,
// and the ACK of the 487.
TEST_F(SippInterop, CancelWhileRingingEachWay) {
    {
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", FreePort()));
        const int sippPort = FreePort();
        CPeerProcess sipp;
        ASSERT_TRUE(sipp.Start(Sipp("cancelled_callee.xml", "cancelled", sippPort, "u1"),
                               dir + "/cancelled.log"));
        Sleep(300);
        ASSERT_EQ(e.Dial("service", sippPort), 1);
        Sleep(500);
        EXPECT_EQ(e.fsm.HangUp(), 0);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        EXPECT_EQ(e.Count(WM_SIP_CALL_TIMEOUT), 0);
        EXPECT_EQ(sipp.Wait(10000), 0) << ReadText(dir + "/cancelled.err");
    }
    {
        CEngineDriver e;
        const int ourPort = FreePort();
        ASSERT_TRUE(e.Start("200000000002", ourPort));
        std::vector<std::string> args =
            Sipp("cancelling_caller.xml", "cancelling", FreePort(), "u1");
        args.insert(args.end(), {"-s", "200000000002", "127.0.0.1:" + std::to_string(ourPort)});
        CPeerProcess sipp;
        ASSERT_TRUE(sipp.Start(args, dir + "/cancelling.log"));
        ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 10000));
        ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 10000));
        EXPECT_EQ(sipp.Wait(10000), 0) << ReadText(dir + "/cancelling.err");
        EXPECT_NE(ReadText(dir + "/cancelling.msg").find("SIP/2.0 487 Request Terminated"),
                  std::string::npos);
    }
}

// An INVITE of over 4000 bytes whose SDP carries i=, b=, k= and unknown a=
// lines is answered, and the call runs and ends.
TEST_F(SippInterop, LargeInviteWithRichSdpIsAnswered) {
    CEngineDriver e;
    const int ourPort = FreePort();
    ASSERT_TRUE(e.Start("200000000002", ourPort));
    std::vector<std::string> args = Sipp("large_caller.xml", "large", FreePort(), "u1");
    args.insert(args.end(), {"-s", "200000000002", "127.0.0.1:" + std::to_string(ourPort)});
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start(args, dir + "/large.log"));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_INCOMING_CALL, 10000)) << ReadText(dir + "/large.err");
    EXPECT_EQ(e.fsm.AnswerSIPInvite(), 0);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 10000));
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_ENDED, 10000));
    EXPECT_EQ(sipp.Wait(15000), 0) << ReadText(dir + "/large.err");
    const std::string msg = ReadText(dir + "/large.msg");
    const size_t sent = msg.find("UDP message sent (");
    ASSERT_NE(sent, std::string::npos) << msg.substr(0, 300);
    EXPECT_GE(std::atoi(msg.c_str() + sent + 18), 4000) << msg.substr(sent, 60);
}

}  // namespace
