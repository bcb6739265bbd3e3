/*
 * Tests how presence traffic drives the signed-in state: keep-alives (ALV) and status reports
 * (STS) go out, and the reply, or its absence, decides the return code, the online flag and the
 * SIP flag. The Body methods run the exchange on the calling thread and return 0 or an error
 * number, while SendAliveMsg and SendStatus use a thread that posts the result to the window. Each
 * test signs in first and then swaps the scripted reply between calls.
 */
#include "lobby/tests/LobbyTestSupport.h"

namespace {

class LobbyPresence : public LobbyTestBase {};

TEST_F(LobbyPresence, SilentKeepAlivesCountToAConnectionLoss) {
    SignIn();
    server->Reply("ALV", "");
    // Two unanswered keep-alives in a row are forgiven; the third and the one after it return
    // 21001. The fifth call is answered, so the silent sixth counts as the first again and returns
    // 0.
    EXPECT_EQ(lobby->SendAliveMsgBody(), 0);
    EXPECT_EQ(lobby->SendAliveMsgBody(), 0);
    EXPECT_EQ(lobby->SendAliveMsgBody(), 21001);
    EXPECT_EQ(lobby->SendAliveMsgBody(), 21001);
    server->Reply("ALV", "<RES>OK</RES><AID>A3</AID>");
    EXPECT_EQ(lobby->SendAliveMsgBody(), 0);
    server->Reply("ALV", "");
    EXPECT_EQ(lobby->SendAliveMsgBody(), 0);  // the count starts again
    auto alv = server->Requests("ALV");
    ASSERT_EQ(alv.size(), 6u);
    EXPECT_EQ(alv[0].params["IPA"], "10.0.0.5");
    EXPECT_EQ(alv[0].params["UID"], kUid);
    // Silence is reported through the return value alone; the client does not sign itself out over
    // it.
    EXPECT_EQ(lobby->IsOnline(), 1);
}

TEST_F(LobbyPresence, RefusedKeepAliveSignsOut) {
    SignIn();
    server->Reply("ALV", "<RES>NG</RES><ERR>498:Time out</ERR><AID>A3</AID>");
    // A refusal acts at once, unlike silence: the server's number comes back and the client goes
    // offline.
    EXPECT_EQ(lobby->SendAliveMsgBody(), 498);
    EXPECT_EQ(lobby->IsOnline(), 0);
    EXPECT_EQ(lobby->SendAliveMsgBody(), 21999);  // no longer signed in
    // The sense is the reverse of SendAliveMsgBody: here 1 is success and 0 is failure.
    EXPECT_EQ(lobby->SendAliveMsg(), 0);
}

TEST_F(LobbyPresence, KeepAliveThreadPostsItsResult) {
    SignIn();
    server->Reply("ALV", "<RES>OK</RES><AID>A3</AID>");
    ASSERT_EQ(lobby->SendAliveMsg(), 1);
    auto msg = window.WaitFor(WM_ALIVE_RESULT, 10000);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->lParam, 0);
    EXPECT_EQ(msg->wParam, 0u);
}

TEST_F(LobbyPresence, StatusWordsAndTheUnsendableStatus) {
    SignIn();
    // Drops what the sign-in sent, so the requests checked below are those of this test.
    server->ClearRequests();
    struct Case {
        USERSTATUSTYPE status;
        const char* word;
    } cases[] = {{USER_BUSY, "BS"}, {USER_AWAY, "AW"}, {USER_ONLINE, "ON"}};
    for (const Case& c : cases) {
        lobby->SetNetworkStatus(c.status, nullptr, 0, 0, 0, 0);
        EXPECT_EQ(lobby->SendStatusBody(), 0);
        ASSERT_FALSE(server->Requests("STS").empty());
        EXPECT_EQ(server->Requests("STS").back().params["ACT"], c.word);
    }
    const size_t sent = server->Requests("STS").size();
    // This status has no word on the wire. The unchanged request count shows that it is refused
    // before anything is sent.
    lobby->SetNetworkStatus(USER_STATUS4, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(lobby->SendStatusBody(), 21999);
    EXPECT_EQ(server->Requests("STS").size(), sent);

    server->Reply("STS", "<RES>NG</RES><ERR>571:status</ERR><AID>A4</AID>");
    lobby->SetNetworkStatus(USER_BUSY, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(lobby->SendStatusBody(), 571);
}

TEST_F(LobbyPresence, OfflineReportClearsSignInEvenWithoutAnswer) {
    SignIn();
    // Going offline must work without a reachable server: the call reports the failure, yet the
    // online flag is cleared.
    server->Reply("STS", "");
    lobby->SetNetworkStatus(USER_OFFLINE, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(lobby->SendStatusBody(), 21999);
    EXPECT_EQ(lobby->IsOnline(), 0);
}

TEST_F(LobbyPresence, SipRegistrationFlagFollowsTheStatusReply) {
    SignIn();
    server->Reply("STS", "<RES>OK</RES><AID>A</AID><SIPREGISTER>OK</SIPREGISTER>");
    EXPECT_EQ(lobby->SendStatusBody(), 0);
    EXPECT_EQ(lobby->IsSIPRegister(), 1);
    // The flag has to be 1 before this reply without the tag, or an unchanged flag could not be
    // told from a cleared one.
    server->Reply("STS", "<RES>OK</RES><AID>A</AID>");
    EXPECT_EQ(lobby->SendStatusBody(), 0);
    EXPECT_EQ(lobby->IsSIPRegister(), 1);  // no value: unchanged
    server->Reply("STS", "<RES>OK</RES><AID>A</AID><SIPREGISTER>FAILED</SIPREGISTER>");
    EXPECT_EQ(lobby->SendStatusBody(), 0);
    EXPECT_EQ(lobby->IsSIPRegister(), 0);
}

TEST_F(LobbyPresence, ConcurrentThreadsShareTheChannel) {
    // Status, keep-alive and history threads run beside commands of this
    // thread; the sanitizers check the shared fields.
    SignIn();
    server->Reply("ALV", "<RES>OK</RES><AID>A5</AID>");
    server->Reply("HIS:PUT", "<RES>OK</RES><AID>A6</AID>");
    server->Reply("HIS:GET", "<RES>OK</RES><AID>A7</AID>");
    for (int i = 0; i < 5; ++i) {
        lobby->SendStatus();
        lobby->SendAliveMsg();
        lobby->HistoryPut("100000000002");
        lobby->HistoryGet(nullptr);
    }
    lobby.reset();  // waits for every thread
    // One request for each HistoryPut call: closing the client loses none that was already
    // started.
    EXPECT_EQ(server->Requests("HIS:PUT").size(), 5u);
}

}  // namespace
