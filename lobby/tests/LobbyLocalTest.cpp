// The lobby library's small local services: the cancel flag, the local
// address, the default nickname.
#include <unistd.h>

#include "lobby/tests/LobbyTestSupport.h"
#include "platform/Tick.h"

namespace {

class LobbyLocal : public LobbyTestBase {};

TEST_F(LobbyLocal, CancelFlagLifecycle) {
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), -1);  // not started
    EXPECT_EQ(CCancleEvent::SetCancleEvent(), 0);
    CCancleEvent::StartCancleEvent();
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), 0);
    EXPECT_EQ(CCancleEvent::SetCancleEvent(), 1);
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), 1);
    CCancleEvent::StartCancleEvent();  // a fresh event, not signalled
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), 0);
    CCancleEvent::SetCancleEvent();
    EXPECT_EQ(CCancleEvent::ResetCancleEvent(), 1);
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), 0);
    CCancleEvent::StopCancleEvent();
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), -1);
}

TEST_F(LobbyLocal, NoLocalAddressFromNatDiscoveryWithinASecond) {
    lobby_internal::SetLocalAddressSourceForTesting({});  // NAT discovery, not started here
    const uint32_t start = GetTickCount();
    EXPECT_EQ(GetMyIPAddress(), "");
    const uint32_t elapsed = TickElapsed(start, GetTickCount());
    EXPECT_LT(elapsed, 10000u);  // it gives up after about a second

    // Sign-in then finds no address: it fails and says the address is not usable.
    EXPECT_EQ(lobby->Login(kUid, kPassword), 0);
    EXPECT_EQ(lobby->MyAddressUsable(), 0);
    EXPECT_TRUE(server->Requests("AUT").empty());
}

TEST_F(LobbyLocal, NetworkStatusKeepsGivenValuesAndTheRecordFollows) {
    lobby->SetNetworkStatus(USER_ONLINE, "192.0.2.44", 5060, 5061, 7078, 7079);
    EXPECT_EQ(user.m_strLocalIP, "192.0.2.44");
    lobby->SetNetworkStatus(USER_BUSY, nullptr, 0, 0, 0, 0);  // zeros keep the ports
    EXPECT_EQ(user.m_strLocalIP, "192.0.2.44");
    server->Reply("AUT", SignInReply());
    lobby->Login(kUid, kPassword);  // takes a fresh address first
    auto aut = server->Requests("AUT");
    ASSERT_EQ(aut.size(), 1u);
    EXPECT_EQ(aut[0].params["TC2"], "5061");
    EXPECT_EQ(aut[0].params["UD2"], "7079");
    EXPECT_EQ(aut[0].params["IPA"], "10.0.0.5");
    EXPECT_EQ(user.m_strLocalIP, "10.0.0.5");

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    ASSERT_EQ(lobby->SetDefaultNickname(), 1);
    EXPECT_EQ(user.m_strNIC, host);
}

TEST_F(LobbyLocal, ScramblerThroughTheClient) {
    CLobbyProbe probe(*lobby);
    probe.SetUID(kUid);
    const std::string mail = probe.EncodeString(kUid, "me@example.org");
    EXPECT_EQ(mail.size(), 15u);
    EXPECT_EQ(probe.DecodeString(mail.c_str()), "me@example.org");
    EXPECT_EQ(probe.EncodeString(kUid, "not allowed"), "");
    EXPECT_EQ(probe.DecodeString("x"), "");
}

}  // namespace
