// sipp as the other side of a call: as caller and as callee, over UDP and
// TCP.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EngineDriver.h"
#include "PeerProcess.h"
#include "TestSessionEnvironment.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"

namespace {

std::string Scenario(const char* name) {
    const char* src = std::getenv("TOVIRA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/engine/tests/sipp/" + name;
}

class SippInterop : public ::testing::Test {
protected:
    void SetUp() override { dir = TestScratchDir(); }
    std::vector<std::string> Sipp(const char* scenario, const std::string& name, int port,
                                  const std::string& transport) {
        return {"sipp", "-sf", Scenario(scenario), "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                "-t", transport, "-nostdin", "-timeout", "40", "-timeout_error", "-trace_msg", "-message_file",
                dir + "/" + name + ".msg", "-trace_err", "-error_file", dir + "/" + name + ".err"};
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
    EXPECT_EQ(sipp.Wait(15000), 0) << ReadText(dir + "/caller.log") << ReadText(dir + "/caller.err");
    ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_READY, 5000));
}

// sipp answers late: our INVITE goes out every second until its 100, then
// our ACK and our BYE with CSeq 2 (the scenario checks both).
void CallSipp(const std::string& dir, const std::string& transport,
              std::vector<std::string> args) {
    CEngineDriver e;
    ASSERT_TRUE(e.Start("100000000001", FreePort()));
    const int sippPort = std::atoi(args[6].c_str());
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start(args, dir + "/callee-" + transport + ".log"));
    Sleep(300);  // sipp binds its socket
    ASSERT_EQ(e.Dial("service", sippPort), 1);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALL_CONNECTED, 15000)) << ReadText(dir + "/callee-" + transport + ".log");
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

}  // namespace
