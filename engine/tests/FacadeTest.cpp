// The facade with real SIP threads on loopback (NAT answers fixed, media
// sessions recorded).
#include <gtest/gtest.h>

#include "engine/tests/SeamHarness.h"
#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Thread.h"
#include "platform/UserNotice.h"
#include "platform/profile/ProfileStore.h"
#include "siptransport/SIPTransport.h"
#include "testkit/EngineDriver.h"

namespace {

class Facade : public ::testing::Test {
protected:
    CFakeMediaFactory media;
    CTestSessionEnvironment env{&media};
    CFixedNat& nat = env.nat;
};

TEST_F(Facade, StartUpReportsReadyAfterTheNatLogin) {
    CEngineDriver e;
    EXPECT_EQ(e.Dial("200000000002", 5062), 0) << "no session yet";
    ASSERT_TRUE(e.Start("100000000001", FreePort()));
    // The lobby exchange is not there yet, so the login reports failure.
    EXPECT_EQ(e.seen, (std::vector<unsigned>{WM_SIP_NAT_LOGIN_FAILED, WM_SIP_SESSION_READY}));
    EXPECT_EQ(m_natbuddy.MyNATCode(), "001");
    EXPECT_EQ(m_natbuddy.MyEXA(), "202.202.202.202");
    EXPECT_EQ(m_natbuddy.MyEXP(), 11111);
    EXPECT_EQ(e.fsm.GetRIP(), "127.0.0.1");
    EXPECT_EQ(e.fsm.AnswerSIPInvite(), 0) << "nothing is ringing";
    EXPECT_EQ(e.fsm.SetNetwork(5), 0);
}

TEST_F(Facade, DialHangUpAndAFreshSession) {
    CEngineDriver e;
    ASSERT_TRUE(e.Start("100000000001", FreePort()));
    const int deadPort = FreePort();
    EXPECT_EQ(e.Dial("200000000002", deadPort), 1);
    EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::CallPending);
    EXPECT_EQ(e.Dial("200000000002", deadPort), 0) << "a call is pending";
    ASSERT_TRUE(e.PumpUntil(WM_SIP_CALLING, 2000));
    EXPECT_EQ(e.fsm.HangUp(), 0);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_THREAD_STOPPED, 3000))
        << "CANCEL unanswered: 3134, then the thread stops";
    EXPECT_EQ(e.Count(WM_SIP_CALL_TIMEOUT), 1);
    EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::Idle);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_READY, 3000)) << "a new session runs";
    EXPECT_EQ(e.fsm.GetRID(), "");

    // HangUp in Idle still ends the session and starts a fresh one.
    e.seen.clear();
    EXPECT_EQ(e.fsm.HangUp(), 0);
    ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_READY, 3000));
    EXPECT_EQ(e.seen, (std::vector<unsigned>{WM_SIP_CALL_ENDED, WM_SIP_THREAD_STOPPED,
                                             WM_SIP_NAT_LOGIN_FAILED, WM_SIP_SESSION_READY}));
    EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::Idle);
}

TEST_F(Facade, ExitTwiceClosesOnce) {
    {
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", FreePort()));
        EXPECT_EQ(e.fsm.ToviraOnExit(), 0);
        EXPECT_EQ(e.fsm.ToviraOnExit(), -1);
        EXPECT_EQ(e.fsm.HangUp(), -1);
        ASSERT_TRUE(e.PumpUntil(WM_CLOSE, 3000));
        e.PumpFor(300);
        EXPECT_EQ(e.Count(WM_CLOSE), 1);
        EXPECT_EQ(e.Count(WM_SIP_THREAD_STOPPED), 1);
        EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::Exiting);
    }
    {
        CEngineDriver e;  // logout: no restart, no close
        ASSERT_TRUE(e.Start("100000000001", FreePort()));
        EXPECT_EQ(e.fsm.ToviraOnLogout(), 0);
        ASSERT_TRUE(e.PumpUntil(WM_SIP_THREAD_STOPPED, 3000));
        e.PumpFor(300);
        EXPECT_EQ(e.Count(WM_CLOSE), 0);
        EXPECT_EQ(e.Count(WM_SIP_SESSION_READY), 1);
        EXPECT_EQ(e.fsm.GetRIP(), "") << "no session";
        EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::LoggedOut);
    }
}

// The SIP thread reads the facade's lookup result (the relay server) until
// it ends, here right after a slow mapping: the facade must not free it
// first. Freed too early, this reads freed memory (the sanitizer build
// reports it).
TEST_F(Facade, DestroyedWhileTheSessionStartsFreesNothingItStillReads) {
    nat.natType = 2;  // keeps a relay registration
    nat.mapPublic = true;
    nat.mappingDelayMs = 800;
    {
        CRecordingTarget owner;
        CBriscaFSM fsm(&owner);
        fsm.SetUserData("100000000001", "127.0.0.1", "", FreePort(), 0, "");
        ASSERT_EQ(fsm.StartSIPSession(), 0);
        Sleep(200);  // the thread waits for its mapping
    }
}

// Exit after the session failed (or before one was started): no thread is
// left to report its end, yet the owner waits for WM_CLOSE to close.
TEST_F(Facade, ExitWithoutASessionStillCloses) {
    std::vector<std::string> notices;
    SetUserNoticeHandler([&](const std::string& t) { notices.push_back(t); });
    CSIPTransport holder(nat);
    ASSERT_EQ(holder.Open(0, 0), 0);
    {
        CEngineDriver e;
        e.fsm.SetUserData("100000000001", "127.0.0.1", "", holder.LocalPort(), 0, "");
        e.fsm.StartSIPSession();
        ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_FAILED, 3000));
        EXPECT_EQ(e.fsm.ToviraOnExit(), 0);
        EXPECT_TRUE(e.PumpUntil(WM_CLOSE, 2000));
        e.PumpFor(200);
        EXPECT_EQ(e.Count(WM_CLOSE), 1);
    }
    SetUserNoticeHandler({});
    {
        CEngineDriver e;  // never started
        EXPECT_EQ(e.fsm.ToviraOnExit(), 0);
        EXPECT_TRUE(e.PumpUntil(WM_CLOSE, 2000));
    }
}

TEST_F(Facade, FullPoolRefusesRequests) {
    nat.typeKnown = false;  // the thread waits for the NAT type and drains nothing
    CEngineDriver e;
    e.fsm.SetUserData("100000000001", "127.0.0.1", "", FreePort(), 0, "");
    e.fsm.StartSIPSession();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(e.fsm.HangUp(), 0) << i;
    EXPECT_EQ(e.fsm.HangUp(), -1);
    EXPECT_EQ(e.fsm.Dial("", "2", "1", "127.0.0.1", 5060, "", 0, "h", "h"), -1);
    EXPECT_EQ(e.fsm.GetState(), CBriscaFSM::Idle) << "state unchanged";
    e.fsm.SendInstantMessage("dropped quietly");
    // A stop while the NAT type is unknown ends the thread without a socket.
    const uint32_t start = GetTickCount();
    e.fsm.StopSIPSession();
    ASSERT_TRUE(e.PumpUntil(WM_SIP_THREAD_STOPPED, 2000));
    EXPECT_LT(TickElapsed(start, GetTickCount()), 500u);
    EXPECT_EQ(e.Count(WM_SIP_SESSION_READY), 0);
    nat.typeKnown = true;
    ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_READY, 3000)) << "the restarted session runs";
}

TEST_F(Facade, NotRegisteredNatStillStartsAndSocketFailureIsReported) {
    nat.typeKnown = false;
    nat.lastError = 12;
    {
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", FreePort()));
        EXPECT_EQ(m_natbuddy.MyNATCode(), "008") << "NAT type stays 7";
    }
    nat.typeKnown = true;
    std::vector<std::string> notices;
    SetUserNoticeHandler([&](const std::string& t) { notices.push_back(t); });
    CSIPTransport holder(nat);
    ASSERT_EQ(holder.Open(0, 0), 0);
    {
        CEngineDriver e;
        e.fsm.SetUserData("100000000001", "127.0.0.1", "", holder.LocalPort(), 0, "");
        e.fsm.StartSIPSession();
        ASSERT_TRUE(e.PumpUntil(WM_SIP_SESSION_FAILED, 3000));
        EXPECT_EQ(e.Count(WM_SIP_THREAD_FAILED), 1);
        EXPECT_EQ(e.Count(WM_SIP_SESSION_READY), 0);
    }
    SetUserNoticeHandler({});
    EXPECT_EQ(notices, std::vector<std::string>{"SIP socket init error!"});
}

TEST_F(Facade, PortSettingsAndTransportChoice) {
    const int profilePort = FreePort();
    app_profile::WriteInt("OPTION", "FarlineLocalPort", profilePort);
    {
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", -1));
        // The profile's port is taken: binding it again fails.
        CSIPTransport probe(nat);
        EXPECT_EQ(probe.Open(0, profilePort), -1);
    }
    {
        const int own = FreePort();
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", own));
        CSIPTransport probe(nat);
        EXPECT_EQ(probe.Open(0, own), -1) << "SetUserData's port wins";
        EXPECT_EQ(probe.Open(0, profilePort), 0);
    }
    app_profile::WriteText("OPTION", "FarlineTransport", "udp");
    {
        const int own = FreePort();
        CEngineDriver e;
        ASSERT_TRUE(e.Start("100000000001", own));
        CSIPTransport probe(nat);
        EXPECT_EQ(probe.Open(0, own), 0) << "lower-case udp is not UDP";
        EXPECT_EQ(probe.Open(1, own), -1) << "it listens on TCP";
    }
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    CProfileStore::CurrentUser().Remove(app_profile::SectionPath("OPTION"), "FarlineLocalPort");
}

}  // namespace
