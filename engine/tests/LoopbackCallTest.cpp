// Engines ringing each other over loopback UDP, each with its own SIP
// thread and owner, as two users' programs would.
#include <gtest/gtest.h>

#include "engine/tests/TestSessionEnvironment.h"
#include "testkit/EngineDriver.h"

namespace {

// Runs two complete engines in one process and lets them call, chat, hang up, refuse and decline
// over loopback. The fixture starts both before each test, and Connect takes them from Idle to
// Connected, checking what each side knows of the other. Each engine has its own message queue, so
// a test pumps the side whose event it expects next. The parameter of WM_SIP_CALL_ENDED tells the
// endings apart: 0 after a normal hang-up, otherwise the SIP status that refused the call.
class LoopbackCall : public ::testing::Test {
protected:
    void SetUp() override {
        portA = FreePort();
        portB = FreePort();
        ASSERT_TRUE(a.Start("100000000001", portA));
        ASSERT_TRUE(b.Start("200000000002", portB));
    }
    // A calls B and B answers.
    void Connect() {
        // A failed ASSERT in here leaves only Connect; the test that called it runs on.
        ASSERT_EQ(a.Dial("200000000002", portB), 1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 3000));
        EXPECT_EQ(b.fsm.GetState(), CBriscaFSM::CallPending);
        EXPECT_EQ(b.fsm.GetRID(), "100000000001");
        EXPECT_EQ(b.fsm.GetRNickName(), "Nick1");
        EXPECT_EQ(b.fsm.AnswerSIPInvite(), 0);
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));
        EXPECT_EQ(a.fsm.GetState(), CBriscaFSM::Connected);
        EXPECT_EQ(b.fsm.GetState(), CBriscaFSM::Connected);
        EXPECT_EQ(a.fsm.GetRNickName(), "200000000002") << "the To display name of our call";
    }
    // Declared before the engines, so it is destroyed after them and their sessions never outlive
    // their environment.
    CTestSessionEnvironment env;
    int portA = 0, portB = 0;
    CEngineDriver a, b;
};

TEST_F(LoopbackCall, CallerHangsUpAndBothGetFreshSessions) {
    Connect();
    a.fsm.SendInstantMessage("hello B");
    ASSERT_TRUE(b.PumpUntil(WM_SIP_CHAT_MESSAGE, 3000));
    EXPECT_EQ(b.fsm.GetChatMessage(), "hello B");
    b.fsm.SendInstantMessage("hello A");
    ASSERT_TRUE(a.PumpUntil(WM_SIP_CHAT_MESSAGE, 3000));
    EXPECT_EQ(a.fsm.GetChatMessage(), "hello A");

    EXPECT_EQ(a.fsm.HangUp(), 0);
    ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    // The ended call takes its session with it on both sides; only the new session's ready message
    // shows that the engine can be called again.
    ASSERT_TRUE(a.PumpUntil(WM_SIP_SESSION_READY, 3000));
    ASSERT_TRUE(b.PumpUntil(WM_SIP_SESSION_READY, 3000));
    EXPECT_EQ(a.fsm.GetState(), CBriscaFSM::Idle);
    EXPECT_EQ(b.fsm.GetState(), CBriscaFSM::Idle);
    EXPECT_EQ(a.ParamOf(WM_SIP_CALL_ENDED), 0);

    // And the fresh sessions carry the next call, the other way round.
    ASSERT_EQ(b.fsm.Dial("", "100000000001", "200000000002", "127.0.0.1", portA, "", 0, "127.0.0.1",
                         "127.0.0.1"),
              1);
    ASSERT_TRUE(a.PumpUntil(WM_SIP_INCOMING_CALL, 3000));
    a.fsm.AnswerSIPInvite();
    ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));
    ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));
}

TEST_F(LoopbackCall, CalleeHangsUp) {
    Connect();
    EXPECT_EQ(b.fsm.HangUp(), 0);
    ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    // The end of the call is reported apart from the end of the SIP thread, and both sides must
    // get that far, not only the one that hung up.
    ASSERT_TRUE(a.PumpUntil(WM_SIP_THREAD_STOPPED, 3000));
    ASSERT_TRUE(b.PumpUntil(WM_SIP_THREAD_STOPPED, 3000));
}

TEST_F(LoopbackCall, ThirdCallerDuringTheCallHearsBusy) {
    Connect();
    CEngineDriver c;
    ASSERT_TRUE(c.Start("300000000003", FreePort()));
    ASSERT_EQ(c.Dial("200000000002", portB), 1);
    ASSERT_TRUE(c.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    // 486 is SIP's Busy Here, given by B's session without involving B's owner.
    EXPECT_EQ(c.ParamOf(WM_SIP_CALL_ENDED), 486);
    // Gives a stray message time to arrive; without the wait, the zero count below would prove
    // little.
    b.PumpFor(200);
    a.PumpFor(50);
    EXPECT_EQ(b.fsm.GetState(), CBriscaFSM::Connected) << "the call is untouched";
    EXPECT_EQ(b.Count(WM_SIP_CALL_ENDED), 0);
    // The one incoming call is A's, from Connect; C's attempt must not add a second.
    EXPECT_EQ(b.Count(WM_SIP_INCOMING_CALL), 1);
}

TEST_F(LoopbackCall, DeclinedCallEndsWith603) {
    ASSERT_EQ(a.Dial("200000000002", portB), 1);
    ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 3000));
    // B has not answered yet, so the same HangUp that would end a connected call declines this
    // one, and A hears 603.
    EXPECT_EQ(b.fsm.HangUp(), 0);
    ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    EXPECT_EQ(a.ParamOf(WM_SIP_CALL_ENDED), 603);
    ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 3000));
}

}  // namespace
