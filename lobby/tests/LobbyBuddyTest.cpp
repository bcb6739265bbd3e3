/*
 * Tests the buddy list: fetching and merging it, adding, deleting and querying single buddies, and
 * what the call engine learns from it. Entry builds the server's numbered buddy records, which the
 * tests wrap in a USR element and set as the reply to an ADR command. The lobby keeps its own copy
 * of the list, merged by T-number, and the tests read it through GetAddressCnt and GetAddressData.
 * CLobbyProbe feeds text straight to the parser, without a sign-in or a request.
 */
#include <Brisca.h>

#include "lobby/tests/LobbyTestSupport.h"

namespace {

class LobbyBuddies : public LobbyTestBase {};

// The index becomes part of the tag, so entry 2 is enclosed in USR2. The status is the server's
// raw number; the tests below expect 5 to read as busy, 6 as away and 7 as no status at all.
std::string Entry(int i, const std::string& uid, const std::string& nick, int sts,
                  const std::string& gip = "198.51.100.7") {
    const std::string n = "USR" + std::to_string(i);
    return "<" + n + "><UID>" + uid + "</UID><GNM>Friends</GNM><NIC>" + nick +
           "</NIC><LIP>192.168.1.7</LIP>" + "<GIP>" + gip + "</GIP><STS>" + std::to_string(sts) +
           "</STS><TC1>5060</TC1><TC2>0</TC2>" + "<UD1>7078</UD1><UD2>7079</UD2></" + n + ">";
}

TEST_F(LobbyBuddies, ListFetchMergesByTNumber) {
    SignIn();
    server->Reply("ADR:LST", "<RES>OK</RES><AID>B1</AID><USR CNT=3>" +
                                 Entry(1, "200000000001", "Ann", 5) +
                                 Entry(2, "200000000002", "Bob", 7) +
                                 Entry(3, "200000000001", "Ann2", 6, "198.51.100.33") + "</USR>");
    // Returns the number of entries in the reply, 3, while the list below holds 2 because the
    // first and third share a T-number.
    EXPECT_EQ(lobby->GetAddressList(), 3);
    EXPECT_EQ(m_natbuddy.GlobalAddress(), "198.51.100.33")
        << "the last entry's global address reaches the engine";
    EXPECT_EQ(m_natbuddy.CurrentServerURL(), lobby->GetCurrentServer())
        << "so does the server signed in to";
    EXPECT_EQ(m_natbuddy.MyUID(), kUid) << "and the user";
    CUserData other;
    other.m_strUID = "81000000000712345";
    m_natbuddy.SetMyUserData(&other);
    EXPECT_EQ(m_natbuddy.MyUID(), "8100000000071234")
        << "a record lent to it gives its T-number, 16 at most";
    // Ends the loan, because other is a local that goes away with the test and the engine must not
    // be left pointing at it.
    m_natbuddy.SetMyUserData(nullptr);
    ASSERT_EQ(lobby->GetAddressCnt(), 2);
    ADDRESSBOOK_DATA* ann = lobby->GetAddressData(0);
    ASSERT_NE(ann, nullptr);
    EXPECT_STREQ(ann->szUID, "200000000001");
    EXPECT_STREQ(ann->szNIC, "Ann2");  // the later entry wins
    EXPECT_EQ(ann->nStatus, USER_AWAY);
    EXPECT_STREQ(ann->szLIP, "192.168.1.7");
    EXPECT_EQ(ann->nTC1, 5060);
    EXPECT_EQ(ann->nUD2, 7079);
    EXPECT_EQ(lobby->GetAddressData(1)->nStatus, USER_OFFLINE);  // 7 is not a status
    EXPECT_EQ(lobby->GetAddressData(2), nullptr);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21003);
    EXPECT_EQ(server->Requests("ADR:LST").back().params["AID"], "AID2");
}

TEST_F(LobbyBuddies, ListPreconditions) {
    EXPECT_EQ(lobby->GetAddressList(), -1);  // no T-number or access ID yet
    SignIn();
    server->Reply("ADR:LST", "");
    EXPECT_EQ(lobby->GetAddressList(), -3);
    // After an alive message is answered NG with 498, the fetch is refused with -2, which a caller
    // can tell from the -1 given before sign-in.
    server->Reply("ALV", "<RES>NG</RES><ERR>498:x</ERR><AID>B</AID>");
    lobby->SendAliveMsgBody();
    EXPECT_EQ(lobby->GetAddressList(), -2);
}

TEST_F(LobbyBuddies, OversizedFieldsAreCutToTheRecord) {
    CLobbyProbe probe(*lobby);
    const std::string longNick(500, 'n');
    EXPECT_EQ(probe.ParseAddressData("<USR CNT=1>" + Entry(1, std::string(40, '9'), longNick, 1) +
                                     "</USR>"),
              1);
    ADDRESSBOOK_DATA* b = lobby->GetAddressData(0);
    ASSERT_NE(b, nullptr);
    // Over-long fields are shortened, not rejected: 40 digits become 16 and 500 letters become 64.
    EXPECT_EQ(std::string(b->szUID), std::string(16, '9'));
    EXPECT_EQ(std::string(b->szNIC), std::string(64, 'n'));
    // A count far beyond the entries present.
    EXPECT_EQ(probe.ParseAddressData("<USR CNT=2147483648><USR1><UID>1</UID></USR1></USR>"),
              2147483647);
    // 2147483648 is one more than an int holds, so the count above is returned as 2147483647, yet
    // that call adds only two records.
    EXPECT_EQ(lobby->GetAddressCnt(), 3);  // the old one, "1" and the empty T-number
}

TEST_F(LobbyBuddies, AddDeleteAndOneBuddysData) {
    SignIn();
    EXPECT_EQ(lobby->AdrAddUser(kUid, "Friends", "me"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21008);
    EXPECT_TRUE(server->Requests("ADR:ADD").empty());

    server->Reply("ADR:ADD", "<RES>OK</RES><AID>B2</AID><USR CNT=1>" +
                                 Entry(1, "200000000003", "Cy", 1) + "</USR>");
    // The spaces and the ampersand must reach the server unchanged, so the call has to encode them
    // in the request.
    ASSERT_EQ(lobby->AdrAddUser("200000000003", "Best friends", "Cy & co"), 1);
    ASSERT_EQ(lobby->GetAddressCnt(), 1);
    auto add = server->Requests("ADR:ADD");
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].params["GNM"], "Best friends");
    EXPECT_EQ(add[0].params["NIC"], "Cy & co");
    EXPECT_LT(add[0].target.find("AID="), add[0].target.find("NIC="));

    server->Reply("ADR:ADD", "<RES>NG</RES><ERR>561:exists</ERR><AID>B3</AID>");
    EXPECT_EQ(lobby->AdrAddUser("200000000003", "Friends", nullptr), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 561);

    server->Reply("ADR:GET", "<RES>OK</RES><AID>B4</AID><USR CNT=1>" +
                                 Entry(1, "200000000004", "Di", 1) + "</USR>");
    // Given a T-number instead of an index, the lookup asks the server and puts the answer into
    // the list, so the count rises to 2.
    ADDRESSBOOK_DATA* di = lobby->GetAddressData("200000000004");
    ASSERT_NE(di, nullptr);
    EXPECT_STREQ(di->szNIC, "Di");
    EXPECT_EQ(lobby->GetAddressCnt(), 2);

    server->Reply("ADR:DEL", "<RES>OK</RES><AID>B5</AID>");
    char fid[] = "200000000003";
    EXPECT_EQ(lobby->AdrDelUser(fid), 1);
    ASSERT_EQ(lobby->GetAddressCnt(), 1);
    // The remaining buddy is now at index 0, so an index kept from before a deletion may name
    // another buddy or none.
    EXPECT_STREQ(lobby->GetAddressData(0)->szUID, "200000000004");
}

TEST_F(LobbyBuddies, OneBuddysStatus) {
    SignIn();
    USERSTATUSTYPE status = USER_OFFLINE;
    server->Reply("ADR:GET", "<RES>OK</RES><AID>S</AID><USR CNT=1>" +
                                 Entry(1, "200000000005", "E", 5) + "</USR>");
    ASSERT_EQ(lobby->GetUserStatus("200000000005", &status), 1);
    EXPECT_EQ(status, USER_BUSY);
    auto get = server->Requests("ADR:GET");
    EXPECT_EQ(get.back().params["IPA"], "10.0.0.5");
    EXPECT_EQ(lobby->GetAddressCnt(), 0);  // the copy is not changed

    server->Reply("ADR:GET", "<RES>OK</RES><AID>S</AID><USR CNT=2>" +
                                 Entry(1, "200000000005", "E", 1) +
                                 Entry(2, "200000000006", "F", 1) + "</USR>");
    // One buddy was asked for, so a reply with two entries is refused, although the wanted one
    // comes first.
    EXPECT_EQ(lobby->GetUserStatus("200000000005", &status), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21004);

    server->Reply("ADR:GET", "<RES>OK</RES><AID>S</AID><USR CNT=1>" +
                                 Entry(1, "200000000005", "E", 7) + "</USR>");
    EXPECT_EQ(lobby->GetUserStatus("200000000005", &status), 0);
    // The unknown status 7 makes this call fail, while the list fetch turned it into offline. The
    // error number stays 0, so only the return value shows the failure.
    EXPECT_EQ(lobby->GetLastErrorNo(), 0);
}

}  // namespace
