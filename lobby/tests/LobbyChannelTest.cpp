/*
 * Tests the command channel under the lobby client: how an error number is read from a reply, how
 * the access ID of one reply travels into the next command, and how the server list is built,
 * saved and loaded. The tests script replies by command name on the fixture's fake server, call
 * the client or, through CLobbyProbe, its inner steps, and then read the last error number, the
 * recorded requests and the profile. Several tests skip the sign-in and set the T-number and load
 * the settings through the probe instead, because a command sent without a server list fails with
 * 21002.
 */
#include <sys/stat.h>

#include "lobby/tests/LobbyTestSupport.h"
#include "platform/UserNotice.h"

namespace {

class LobbyChannel : public LobbyTestBase {};

TEST_F(LobbyChannel, ErrorNumbersOfReplies) {
    CLobbyProbe probe(*lobby);
    struct Case {
        const char* reply;
        // 21999 stands for a reply without a usable number: no ERR tag, no colon, a zero or
        // letters before the colon. A number too large for an int is capped, so 2147483648999
        // reads as 2147483647.
        int number;
    } cases[] = {
        {"<ERR>553:T-Number or password is wrong</ERR>", 553},
        {"<ERR>553</ERR>", 21999},  // no colon
        {"<ERR>0:zero</ERR>", 21999},
        {"<ERR>x:y</ERR>", 21999},
        {"<RES>NG</RES>", 21999},  // no ERR at all
        {"<ERR>2147483648999:huge</ERR>", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(probe.ErrorNoOf(c.reply), c.number) << c.reply;
}

TEST_F(LobbyChannel, ReplyWithoutAccessIdCountsAsAnsweredWith21005) {
    SignIn();
    // The reply has no AID. The call still returns 1 and fills the record, so a caller learns of
    // the missing ID from the last error number alone.
    server->Reply("SLF", "<RES>OK</RES><UID>100000000001</UID><NIC>Me</NIC>");
    EXPECT_EQ(lobby->GetMyUserData(), 1);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21005);
    EXPECT_EQ(user.m_strNIC, "Me");
}

TEST_F(LobbyChannel, EveryCommandButSignInSendsTheLatestAccessId) {
    SignIn();
    server->Reply("SLF", "<RES>OK</RES><AID>AID9</AID>");
    server->Reply("HIS:GET", "<RES>OK</RES><AID>AID10</AID>");
    lobby->GetMyUserData();
    lobby->HistoryGet(nullptr);
    auto his = server->Requests("HIS:GET");
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].params["AID"], "AID9");
    EXPECT_EQ(app_profile::GetText("OPTION", "AID", ""), "AID10");
}

TEST_F(LobbyChannel, AnUnwritableProfileKeepsTheSessionWorkingAndIsToldOnce) {
    // A lock that cannot be taken stops every write of the profile, as a
    // full or read-only disk would; reading goes on.
    const std::string store = CProfileStore::CurrentUser().FilePath();
    unlink((store + ".lock").c_str());
    // A directory takes the place of the lock file, so the lock cannot be opened as a file. The
    // unlink comes first because mkdir fails on a path that exists.
    ASSERT_EQ(mkdir((store + ".lock").c_str(), 0700), 0);
    std::vector<std::string> notices;
    SetUserNoticeHandler([&notices](const std::string& text) { notices.push_back(text); });

    SignIn();
    server->Reply("ADR:LST", "<RES>OK</RES><AID>AID3</AID><USR CNT=0></USR>");
    EXPECT_EQ(lobby->GetAddressList(), 0);
    ASSERT_EQ(lobby->Logout(), 1);
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    // The handler refers to the local vector, so it has to be removed before the test returns.
    SetUserNoticeHandler({});

    // Each command carried the ID of the reply before it.
    auto sts = server->Requests("STS");
    ASSERT_EQ(sts.size(), 2u);
    EXPECT_EQ(sts[0].params["AID"], "AID1");
    EXPECT_EQ(server->Requests("ADR:LST").at(0).params["AID"], "AID2");
    EXPECT_EQ(sts[1].params["AID"], "AID3") << "the sign-out reaches the session";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(store), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("cannot be written"), std::string::npos) << notices[0];
}

TEST_F(LobbyChannel, EmptyReplyAndMissingServer) {
    CLobbyProbe probe(*lobby);
    probe.SetUID(kUid);
    lobby->SetNetworkStatus(USER_ONLINE, "10.0.0.5", 0, 0, 0, 0);
    EXPECT_EQ(probe.SendLobbyCmd("?MD=X", nullptr), 0);  // no server list yet
    EXPECT_EQ(lobby->GetLastErrorNo(), 21002);
    ASSERT_EQ(probe.LoadSetteings(), 1);
    // Drops the 21002 of the first send, so that the 0 checked below speaks for the second send
    // alone.
    probe.ClearError();
    std::string own;
    EXPECT_EQ(probe.SendLobbyCmd("?MD=X", &own), 0);  // empty reply into a buffer: no error
    EXPECT_EQ(lobby->GetLastErrorNo(), 0);
    EXPECT_EQ(probe.SendLobbyCmd("?MD=X", nullptr), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21002);
}

TEST_F(LobbyChannel, MirrorUpdateKeepsTheAnsweringServerCurrent) {
    CLobbyProbe probe(*lobby);
    probe.SetUID(kUid);
    ASSERT_EQ(probe.LoadSetteings(), 1);
    probe.SetReply("<MIR CNT=2><MIR1>http://m1/</MIR1><MIR2>http://m2/</MIR2></MIR>");
    probe.UpdateMirrorUrl();
    // The reply names two mirrors but not the server that sent it, so that server is appended at
    // index 2 and stays the current one.
    EXPECT_STREQ(lobby->GetServer(0), "http://m1/");
    EXPECT_STREQ(lobby->GetServer(1), "http://m2/");
    EXPECT_STREQ(lobby->GetServer(2), server->Url().c_str());
    EXPECT_STREQ(lobby->GetCurrentServer(), server->Url().c_str());

    // This time the answering server is itself MIR3, index 2, so it is not appended again and
    // index 3 is null.
    probe.SetReply("<MIR CNT=3><MIR1>http://m1/</MIR1><MIR3>" + server->Url() + "</MIR3></MIR>");
    probe.UpdateMirrorUrl();
    EXPECT_EQ(lobby->GetServer(1), nullptr);  // missing entries stay empty
    EXPECT_STREQ(lobby->GetCurrentServer(), lobby->GetServer(2));
    EXPECT_EQ(lobby->GetServer(3), nullptr);

    probe.SetReply("<MIR CNT=2147483647><MIR1>http://m1/</MIR1></MIR>");
    probe.UpdateMirrorUrl();  // at most eight are used
    EXPECT_STREQ(lobby->GetServer(0), "http://m1/");
}

TEST_F(LobbyChannel, SavedMirrorListKeepsEveryServer) {
    CLobbyProbe probe(*lobby);
    probe.SetUID(kUid);
    ASSERT_EQ(probe.LoadSetteings(), 1);
    probe.SetReply("<MIR CNT=3><MIR1>http://m1/</MIR1><MIR3>http://m3/</MIR3></MIR>");
    probe.UpdateMirrorUrl();  // m1, a gap, m3, the answering server
    probe.SaveSetteings();
    // With nothing from the lookup, loading has to use the list saved in the profile. The round
    // trip closes the gap: four places with one empty come back as indexes 0, 1 and 2.
    server->Reply("LOOKUP_BS", "");
    ASSERT_EQ(probe.LoadSetteings(), 1);
    EXPECT_STREQ(lobby->GetServer(0), "http://m1/");
    EXPECT_STREQ(lobby->GetServer(1), "http://m3/");
    EXPECT_STREQ(lobby->GetServer(2), server->Url().c_str());

    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    profile.Write("Mirror", "NUM", 2147483647);  // damaged: still quick
    ASSERT_EQ(probe.LoadSetteings(), 1);
    EXPECT_STREQ(lobby->GetServer(1), "http://m3/");
}

TEST_F(LobbyChannel, UnusableLocalAddressIsReplacedOrRefused) {
    CLobbyProbe probe(*lobby);
    lobby->SetNetworkStatus(USER_ONLINE, "169.254.3.4", 0, 0, 0, 0);
    EXPECT_EQ(probe.IsValidIpAddress(), 1);
    EXPECT_EQ(probe.LocalIP(), "10.0.0.5");

    // Now the source gives a loopback address too, so there is nothing to replace the bad one
    // with, and the command is refused with 21010.
    lobby_internal::SetLocalAddressSourceForTesting([] { return std::string("127.0.0.1"); });
    lobby->SetNetworkStatus(USER_ONLINE, "127.0.0.1", 0, 0, 0, 0);
    EXPECT_EQ(probe.IsValidIpAddress(), 0);
    EXPECT_EQ(probe.SendLobbyCmd("?MD=X", nullptr), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21010);
}

}  // namespace
