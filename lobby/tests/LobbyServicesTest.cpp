/*
 * Tests the services around a signed-in session: the voice-mail list, the history and the page of
 * ads. The sign-in reply supplies the voice-mail host, which is then asked for its list with VMG,
 * and the ads, which WriteADFile later turns into an HTML page. History entries go to the lobby
 * server, either on the calling thread or on a thread that posts its result to the window. CVms,
 * which parses the voice-mail list, is also tested by itself.
 */
#include <fstream>
#include <sstream>

#include "lobby/tests/LobbyTestSupport.h"
#include "platform/Paths.h"

namespace {

class LobbyServices : public LobbyTestBase {};

TEST_F(LobbyServices, VoiceMailListFromTheHostOnTheDefaultPort) {
    // The voice-mail address names a port; the list is fetched from port 80
    // of that host all the same.
    std::unique_ptr<FakeLobbyServer> vm;
    // Port 80 is often closed to ordinary users, so both an exception and a different port lead to
    // the skip below instead of a failure.
    try {
        vm = std::make_unique<FakeLobbyServer>("127.0.0.80", 80);
    } catch (...) {
    }
    if (!vm || vm->Port() != 80) GTEST_SKIP() << "port 80 of 127.0.0.80 is not available";
    // CNT=3 makes three entries although only VMD2 is present. The tags count from 1, so its data
    // lands at index 1, and indexes 0 and 2 stay empty.
    vm->Reply("VMG",
              "<VMD CNT=3><VMD2><VMID>v2</VMID><NIC>Ann</NIC><SIP>sip:ann@x</SIP><FLG>0</FLG>"
              "<DATE>2026/12/18 10:30:00</DATE><SEC>42</SEC></VMD2></VMD>");
    server->Reply("AUT", SignInReply("<VMS>127.0.0.80:8080</VMS>"));
    server->Reply("STS", "<RES>OK</RES><AID>A</AID>");
    ASSERT_EQ(lobby->Login(kUid, kPassword), 1);

    ASSERT_EQ(lobby->GetVMSData(), 1);
    auto vmg = vm->Requests("VMG");
    ASSERT_EQ(vmg.size(), 1u);
    EXPECT_EQ(vmg[0].params["UID"], kUid);
    EXPECT_EQ(vmg[0].params["AID"], "AID1");  // the list is the session's alone
    ASSERT_EQ(lobby->GetVMSCount(), 3);
    CVmsItem* item = lobby->GetVMSItem(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_strVMID, "v2");
    EXPECT_EQ(item->m_nSEC, 42);
    // The date is a count of days from 30 December 1899 with the time as a fraction: 46374 is 18
    // December 2026, and 10:30 is 10.5 / 24 = 0.4375. The tolerance of 1e-6 days is under a tenth
    // of a second.
    EXPECT_NEAR(item->m_dtDATE, 46374 + 10.5 / 24, 1e-6);
    EXPECT_EQ(lobby->IsGetNewVmsItem(), 1);
    EXPECT_EQ(lobby->SetVMSItemFlag(1, 1), 1);
    EXPECT_EQ(lobby->IsGetNewVmsItem(), 0);  // the empty entries are not new
    // Index 3 is one past the last of the three entries.
    EXPECT_EQ(lobby->SetVMSItemFlag(3, 1), 0);

    vm->Reply("VMG", "");
    EXPECT_EQ(lobby->GetVMSData(), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21002);
    EXPECT_EQ(lobby->GetVMSCount(), 3);  // the previous list stays
}

TEST_F(LobbyServices, NewFlagFollowsTheEntries) {
    CVms vms;
    EXPECT_EQ(
        vms.ParseVmsData("<VMD CNT=2><VMD1><FLG>0</FLG></VMD1><VMD2><FLG>0</FLG></VMD2></VMD>"), 2);
    EXPECT_EQ(vms.m_bHasNew, 1);
    vms.SetVMSItemFlag(0, 1);
    // Entry 1 still has FLG 0, so the list keeps counting as new until that one is set as well.
    EXPECT_EQ(vms.m_bHasNew, 1);
    vms.SetVMSItemFlag(1, 1);
    EXPECT_EQ(vms.m_bHasNew, 0);
    EXPECT_EQ(vms.ParseVmsData("<VMD CNT=2147483647></VMD>"), 1000);  // bounded
    EXPECT_EQ(vms.m_bHasNew, 0);
}

TEST_F(LobbyServices, HistoryPutAndGet) {
    // A return of 0 does not prove success here: without a session the call also returns 0, and
    // only the last error number tells.
    EXPECT_EQ(lobby->HistoryPutBody("200000000001"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21007);
    SignIn();
    server->Reply("HIS:PUT", "<RES>OK</RES><AID>H1</AID>");
    // The ID has 22 digits, of which the first 19 are sent.
    EXPECT_EQ(lobby->HistoryPut("2000000000019999999999"), 1);
    auto msg = window.WaitFor(WM_HISTORY_PUT_RESULT, 10000);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->lParam, 0);
    auto put = server->Requests("HIS:PUT");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].params["FID"], "2000000000019999999");  // 19 characters taken

    server->Reply("HIS:PUT", "");
    // The three failures stay distinct: 21001 for no answer, the server's own number for a
    // refusal, 21999 for a null ID.
    EXPECT_EQ(lobby->HistoryPutBody("200000000001"), 21001);
    server->Reply("HIS:PUT", "<RES>NG</RES><ERR>581:full</ERR><AID>H2</AID>");
    EXPECT_EQ(lobby->HistoryPutBody("200000000001"), 581);
    EXPECT_EQ(lobby->HistoryPutBody(nullptr), 21999);

    server->Reply("HIS:GET",
                  "<RES>OK</RES><AID>H3</AID><HIS CNT=1><HIS1>200000000001</HIS1></HIS>");
    ASSERT_EQ(lobby->HistoryGet("200000000001"), 1);
    EXPECT_NE(lobby->GetLastReply().find("<HIS1>200000000001</HIS1>"), std::string::npos);
    auto get = server->Requests("HIS:GET");
    ASSERT_EQ(get.size(), 1u);
    // The raw request target is searched because the order counts: AID has to come before FID.
    EXPECT_LT(get[0].target.find("AID="), get[0].target.find("FID="));
}

TEST_F(LobbyServices, AdPageHoldsEveryAdWithItsSpacing) {
    server->Reply(
        "AUT",
        SignInReply("<ADV CNT=3><ADV1>one</ADV1><ADV3><a href='http://x/'>three</a></ADV3></ADV>"));
    server->Reply("STS", "<RES>OK</RES><AID>A</AID>");
    lobby->SetCallbackWnd(&window);
    ASSERT_EQ(lobby->Login(kUid, kPassword), 1);
    // ADV2 is missing and is dropped, so CNT=3 yields two ads. Gaps in the voice-mail list keep
    // their place instead.
    ASSERT_EQ(user.m_arrADV.size(), 2u);
    ASSERT_EQ(lobby->WriteADFile(), 1);
    const std::string path = lobby->GetADFilename();
    // A reverse search limited to position 0 can match only at the start, so this checks that the
    // path begins with the user's data directory.
    EXPECT_EQ(path.rfind(UserDataDirectory(), 0), 0u);
    std::ifstream in(path);
    std::stringstream page;
    page << in.rdbuf();
    std::string spacing;
    // The page is compared character for character: thirty times &nbsp without a semicolon follow
    // each ad, the last one included.
    for (int i = 0; i < 30; ++i) spacing += "&nbsp";
    EXPECT_NE(page.str().find("<marquee scrollamount=2>one" + spacing +
                              "<a href='http://x/'>three</a>" + spacing + "</marquee>"),
              std::string::npos);
    EXPECT_NE(page.str().find("href='s1.css'"), std::string::npos);

    // Without ads there is no page to write, and the call returns 0.
    user.m_arrADV.clear();
    EXPECT_EQ(lobby->WriteADFile(), 0);
}

}  // namespace
