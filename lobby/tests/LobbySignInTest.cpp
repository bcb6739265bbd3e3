/*
 * Tests the way from Login to Logout against fake servers. Login takes its servers from the lookup
 * or, failing that, from the mirrors saved in the profile, and sends AUT to them in turn until one
 * accepts or refuses. It then fills the user record from the reply and starts a status report on a
 * thread that posts WM_STATUS_RESULT. The tests vary what each server answers, down to empty
 * replies and hanging connections, and measure how long the client takes. Saved mirrors have to be
 * written before Login, and anything a status report changes is checked only after its message has
 * come.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lobby/tests/LobbyTestSupport.h"
#include "platform/DebugOutput.h"
#include "platform/DeploymentSettings.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "testkit/SilentServer.h"

namespace {

class LobbySignIn : public LobbyTestBase {};

TEST_F(LobbySignIn, SignsInAndTakesTheReplyApart) {
    lobby->SetCallbackWnd(&window);
    // Only the first port of each pair is set. The zeros leave the others unset, so TC2, for one,
    // must be absent from the request.
    lobby->SetNetworkStatus(USER_OFFLINE, nullptr, 5060, 0, 7078, 0);
    server->Reply(
        "AUT",
        SignInReply(
            "<IPA>203.0.113.9</IPA><SPP>proxy.example</SPP><SPG>gw.example</SPG>"
            "<VMS>vm.example:8080</VMS><ADV CNT=2><ADV1>first ad</ADV1><ADV2>second</ADV2></ADV>"));
    server->Reply("STS", "<RES>OK</RES><AID>AID2</AID><SIPREGISTER>ok</SIPREGISTER>");

    ASSERT_EQ(lobby->Login(kUid, kPassword), 1);
    EXPECT_EQ(lobby->IsOnline(), 1);
    EXPECT_EQ(lobby->GetLastErrorNo(), 0);
    EXPECT_EQ(lobby->GetNotice(), "Welcome");
    EXPECT_EQ(user.m_strMIL, "me@example.org");
    EXPECT_EQ(user.m_strNIC, "Nick");
    EXPECT_EQ(user.m_strIPA, "203.0.113.9");
    EXPECT_EQ(user.m_strSPP, "proxy.example");
    EXPECT_EQ(user.m_strSPG, "gw.example");
    EXPECT_EQ(user.m_arrADV, (std::vector<std::string>{"first ad", "second"}));
    EXPECT_EQ(user.m_strUID, kUid);
    EXPECT_EQ(user.m_strPWD, kPassword);
    EXPECT_EQ(lobby->GetVMSAddress(), "vm.example:8080");

    auto aut = server->Requests("AUT");
    ASSERT_EQ(aut.size(), 1u);
    // The server gets the password scrambled with the T-number, the local
    // address, the software ID and only the ports that were set.
    EXPECT_EQ(lobbyscrambler::Descramble(kUid, aut[0].params["PWD"]), kPassword);
    EXPECT_EQ(aut[0].params["IPA"], "10.0.0.5");
    EXPECT_EQ(aut[0].params["SID"], "SID-TEST");
    EXPECT_EQ(aut[0].params["TC1"], "5060");
    EXPECT_EQ(aut[0].params["UD1"], "7078");
    EXPECT_EQ(aut[0].params.count("TC2"), 0u);
    // The access ID comes with the reply to this command, so the command itself carries none.
    EXPECT_EQ(aut[0].params.count("AID"), 0u);

    // The status report runs by itself and says so with 1525.
    auto msg = window.WaitFor(WM_STATUS_RESULT, 5000);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->lParam, 0);
    auto sts = server->Requests("STS");
    ASSERT_EQ(sts.size(), 1u);
    EXPECT_EQ(sts[0].params["ACT"], "ON");
    // The ID from the sign-in reply; the status report is the first command to carry it.
    EXPECT_EQ(sts[0].params["AID"], "AID1");
    EXPECT_EQ(lobby->IsSIPRegister(), 1);
}

TEST_F(LobbySignIn, PasswordNeverReachesTheDebugOutput) {
    std::string captured;
    std::mutex lock;
    SetDebugCapture([&](const std::string& text) {
        // The client's status thread can write debug output while this thread does, so appending
        // needs the lock.
        std::lock_guard<std::mutex> g(lock);
        captured += text;
    });
    SignIn();
    lobby->ChangePassword("newpass-2");
    // Closing the client waits for its threads, so the text is complete and no thread is still
    // using the capture when it is removed.
    lobby.reset();
    SetDebugCapture({});
    // The scrambled form must stay out as well, because Descramble turns it back into the password
    // with nothing but the T-number.
    const std::string scrambled = lobbyscrambler::Scramble(kUid, kPassword);
    EXPECT_EQ(captured.find(kPassword), std::string::npos);
    EXPECT_EQ(captured.find(scrambled), std::string::npos);
    EXPECT_EQ(captured.find("newpass-2"), std::string::npos);
}

TEST_F(LobbySignIn, PasswordOutsideTheAlphabetIsRefusedUnsent) {
    EXPECT_EQ(lobby->Login(kUid, "has blank"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21000);
    // A password whose scrambled form would not fit the wire field.
    EXPECT_EQ(lobby->Login(kUid, std::string(30, 'a').c_str()), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21000);
    // Both refusals come before the network: no sign-in request has arrived.
    EXPECT_TRUE(server->Requests("AUT").empty());
}

TEST_F(LobbySignIn, NoLookupAnswerAndNoMirrorsFailsAtOnce) {
    server->Reply("LOOKUP_BS", "");
    const uint32_t start = GetTickCount();
    EXPECT_EQ(lobby->Login(kUid, kPassword), 0);
    EXPECT_LT(TickElapsed(start, GetTickCount()), 10000u);  // no 30 s walk
    EXPECT_EQ(lobby->GetLastErrorNo(), 0);                  // no server was asked
    EXPECT_EQ(lobby->GetLookupError(), "Lookup Server Not Available!");
    // The lookup is tried three times before the client turns to the saved mirrors, of which there
    // are none here.
    EXPECT_EQ(server->Requests("LOOKUP_BS").size(), 3u);
    EXPECT_TRUE(server->Requests("AUT").empty());
}

TEST_F(LobbySignIn, SavedMirrorListStandsInForTheLookup) {
    server->Reply("LOOKUP_BS", "<RES>NG</RES>");
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    // The count says three, but entry 0 is empty and entry 2 is never written. Loading has to pass
    // over both to reach the one usable server.
    profile.Write("Mirror", "NUM", 3);
    profile.Write("Mirror", 0, "");
    profile.Write("Mirror", 1, server->Url().c_str());
    server->Reply("AUT", SignInReply());
    EXPECT_EQ(lobby->Login(kUid, kPassword), 1);
    EXPECT_STREQ(lobby->GetCurrentServer(), server->Url().c_str());
}

TEST_F(LobbySignIn, RefusalStopsTheWalkAnotherWordMovesOn) {
    FakeLobbyServer second;
    second.Reply("AUT", SignInReply());
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    profile.Write("Mirror", "NUM", 2);
    profile.Write("Mirror", 0, server->Url().c_str());
    profile.Write("Mirror", 1, second.Url().c_str());
    server->Reply("LOOKUP_BS", "");

    // BUSY is neither OK nor NG, so it settles nothing about the account and the walk goes on to
    // the next server, even though the reply carries an error number.
    server->Reply("AUT", "<RES>BUSY</RES><ERR>501:busy</ERR><AID>X</AID>");
    EXPECT_EQ(lobby->Login(kUid, kPassword), 1);
    EXPECT_EQ(second.Requests("AUT").size(), 1u);
    EXPECT_STREQ(lobby->GetCurrentServer(), second.Url().c_str());

    // A new client holds nothing from the first walk, such as the second server as its current
    // one, so it begins with entry 0 again.
    lobby = std::make_unique<CLobby>();
    lobby->SetUserData(&user);
    lobby->SetSoftwareID("SID-TEST");
    second.ClearRequests();
    // NG is a final answer: Login returns the server's 553 and leaves the second server unasked,
    // although that one would have accepted.
    server->Reply("AUT", "<RES>NG</RES><ERR>553:wrong</ERR><AID>X</AID>");
    EXPECT_EQ(lobby->Login(kUid, kPassword), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 553);
    EXPECT_TRUE(second.Requests("AUT").empty());
}

TEST_F(LobbySignIn, SilentFirstServerSpendsTheDeadlineThenOneTryEach) {
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    const std::string silentUrl = silent.Url();
    FakeLobbyServer third;
    third.Reply("AUT", SignInReply());
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    profile.Write("Mirror", "NUM", 3);
    profile.Write("Mirror", 0, silentUrl.c_str());
    profile.Write("Mirror", 1, server->Url().c_str());
    profile.Write("Mirror", 2, third.Url().c_str());
    server->Reply("LOOKUP_BS", "");
    server->Reply("AUT", "");  // answers with nothing
    // Ends each hanging fetch after 3 s, well inside the sign-in's own deadline of 30 s, so the
    // silent server can be tried more than once.
    deployment::Override(deployment::kHttpTotalTimeoutMs, "3000");

    const uint32_t start = GetTickCount();
    EXPECT_EQ(lobby->Login(kUid, kPassword), 1);
    const uint32_t elapsed = TickElapsed(start, GetTickCount());
    // Put back for the tests that follow, since the override outlives this client.
    deployment::Override(deployment::kHttpTotalTimeoutMs, "30000");

    // The deadline of 30 s plus two pauses of one second, so at least 32 s in all.
    EXPECT_GE(elapsed, 30000u + 2 * 1000u);
    EXPECT_LT(elapsed, 60000u);
    // The message tells of the servers that failed on the way; it stays although the sign-in
    // succeeded in the end.
    EXPECT_EQ(lobby->GetBuddyError(), "Buddy Server Not Available!");
    EXPECT_EQ(server->Requests("AUT").size(), 1u);  // one try after the deadline
    EXPECT_EQ(third.Requests("AUT").size(), 1u);
}

TEST_F(LobbySignIn, AStopEndsTheSignInWithinASecondWhereverItWaits) {
    // Ctrl-C while the lookup server hangs, while the lobby server hangs,
    // and during the pause between two tries of a server with empty replies.
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    struct Case {
        const char* where;
        std::string lookupUrl;
        std::string lobbyUrl;
    } cases[] = {
        {"lookup", silent.Url(), server->Url()},
        {"lobby", server->Url(), silent.Url()},
        {"pause", server->Url(), server->Url()},
    };
    server->Reply("AUT", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        app_profile::WriteText("OPTION", "LookupServer", c.lookupUrl);
        server->Reply("LOOKUP_BS", "<URL>" + c.lobbyUrl + "</URL>");
        lobby = std::make_unique<CLobby>();
        lobby->SetUserData(&user);
        lobby->SetSoftwareID("SID-TEST");
        // Login blocks this thread, so the stop has to come from another one. That thread reaches
        // the client through the fixture, so it must be joined before the next round replaces the
        // client.
        std::thread stopper([this] {
            Sleep(1500);
            lobby->StopRequests();
        });
        const uint32_t start = GetTickCount();
        EXPECT_EQ(lobby->Login(kUid, kPassword), 0);
        const uint32_t elapsed = TickElapsed(start, GetTickCount());
        stopper.join();
        // The lower bound shows that Login was still waiting when the stop came and had not failed
        // earlier for another reason.
        EXPECT_GE(elapsed, 1500u);
        EXPECT_LT(elapsed, 2500u) << "within a second of the stop";
        // A stop is not reported as an unavailable server.
        EXPECT_EQ(lobby->GetBuddyError(), "");
    }
    // The stop ended what was under way, not what comes after it.
    app_profile::WriteText("OPTION", "LookupServer", server->Url());
    server->Reply("LOOKUP_BS", "<URL>" + server->Url() + "</URL>");
    server->Reply("AUT", SignInReply());
    server->Reply("STS", "<RES>OK</RES><AID>AID2</AID>");
    // This is the same client that was stopped in the last round, so a stop flag left standing
    // would end this sign-in too.
    EXPECT_EQ(lobby->Login(kUid, kPassword), 1);
}

TEST_F(LobbySignIn, AStopEndsTheFetchOfAStatusThreadSoTheClientClosesAtOnce) {
    SignIn();
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // The sign-in comes first because it needs a server that answers. Reloading the settings then
    // changes the current server while the session stays open.
    server->Reply("LOOKUP_BS", "<URL>" + silent.Url() + "</URL>");
    CLobbyProbe(*lobby).LoadSetteings();  // the current server is the silent one now
    lobby->SendStatus();
    Sleep(300);  // the status thread is waiting on the silent server
    const uint32_t start = GetTickCount();
    lobby->StopRequests();
    // The stopped thread still posts its result, so code waiting for the message is not left
    // hanging.
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 1000).has_value());
    lobby.reset();  // waits for its threads: none is left
    // Covers both the message and the close. Without the stop, closing would have to wait until
    // the silent server's fetch timed out.
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1000u);
}

TEST_F(LobbySignIn, SignOutReportsOfflineSavesMirrorsAndEmptiesTheRecord) {
    server->Reply("AUT", SignInReply("<MIR CNT=1><MIR1>http://mirror.example/lobby</MIR1></MIR>"));
    server->Reply("STS", "<RES>OK</RES><AID>AID2</AID>");
    lobby->SetCallbackWnd(&window);
    ASSERT_EQ(lobby->Login(kUid, kPassword), 1);
    // Status reports run on threads of their own: let the first one end.
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    EXPECT_STREQ(lobby->GetServer(0), "http://mirror.example/lobby");
    // The reply lists only the mirror, so the answering server is appended behind it. That makes
    // the two entries found in the profile after the sign-out.
    EXPECT_STREQ(lobby->GetServer(1), server->Url().c_str());
    EXPECT_STREQ(lobby->GetCurrentServer(), server->Url().c_str());

    // The first report's message has been taken above; otherwise the wait below could end on it
    // before the sign-out's own report was done.
    ASSERT_EQ(lobby->Logout(), 1);
    // The sign-out's status report clears the online flag on its own thread.
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    EXPECT_EQ(lobby->IsOnline(), 0);
    // The session's access ID is gone from the profile, also the one the
    // sign-out's reply carried.
    EXPECT_EQ(app_profile::GetText("OPTION", "AID", ""), "");
    EXPECT_TRUE(user.m_strUID.empty());
    EXPECT_TRUE(user.m_strPWD.empty());
    // The sign-out clears the T-number and the password from the record but leaves the section
    // name in place.
    EXPECT_EQ(user.m_strSection, "Default");
    lobby = std::make_unique<CLobby>();  // waits for the status thread
    auto sts = server->Requests("STS");
    // One report from the sign-in and one from the sign-out. The old client is closed by now, so
    // no further one can arrive.
    ASSERT_EQ(sts.size(), 2u);
    EXPECT_EQ(sts[1].params["ACT"], "OF");
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    EXPECT_EQ(profile.Get("Mirror", "NUM", 0), 2);
    EXPECT_EQ(profile.Get("Mirror", 1, ""), server->Url());

    lobby->SetUserData(&user);
    // The new client has no session, so signing out fails with 21007, the same number
    // HistoryPutBody gives before a sign-in.
    EXPECT_EQ(lobby->Logout(), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21007);
}

}  // namespace
