/*
 * Exercises the lobby's account calls against a test server: registering, editing, changing the
 * password, deleting and reading back the user's own data. A test sets a reply under a command
 * name, makes the call, then checks the return value, the error number, the parameters the server
 * received or the user record. Apart from registration, the successful calls follow SignIn. Mail
 * address, telephone and password are expected scrambled, with the T-number as key, or with a
 * registration key while there is none.
 */
#include "lobby/tests/LobbyTestSupport.h"

namespace {

class LobbyAccount : public LobbyTestBase {};

TEST_F(LobbyAccount, RegistrationWithoutNumberScramblesWithTheRegistrationKey) {
    // Without a T-number there is nothing to look up: the saved list names
    // the server.
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    // NUM is 1 and entry 0 holds the test server's URL, which sends the registration there.
    profile.Write("Mirror", "NUM", 1);
    profile.Write("Mirror", 0, server->Url().c_str());
    CUserData fresh;
    fresh.m_strSection = "Default";
    fresh.m_strMIL = "new.user@example.org";
    fresh.m_strNIC = "New User";
    fresh.m_strTEL = "0312345678";
    fresh.m_nSEX = 2;
    fresh.m_nBLD = 5;  // out of range: not sent
    fresh.m_nCCD = 81;
    server->Reply("ADD", "<RES>OK</RES><AID>R1</AID>");
    ASSERT_EQ(lobby->AddUser(&fresh), 1);
    auto add = server->Requests("ADD");
    ASSERT_EQ(add.size(), 1u);
    auto& p = add[0].params;
    EXPECT_EQ(p.count("UID"), 0u);  // the server assigns the number
    EXPECT_EQ(p.count("AID"), 0u);
    EXPECT_EQ(p["SID"], "SID-TEST");
    // The new record has no T-number, so the key that EditUser scrambles with does not exist yet
    // and the registration key takes its place.
    const std::string key = lobbyscrambler::RegistrationKey();
    EXPECT_EQ(lobbyscrambler::Descramble(key, p["MIL"]), "new.user@example.org");
    EXPECT_EQ(lobbyscrambler::Descramble(key, p["TEL"]), "0312345678");
    EXPECT_EQ(p["NIC"], "New User");
    EXPECT_EQ(p["SEX"], "2");
    EXPECT_EQ(p["CCD"], "81");
    // Values that are out of range or unset are left out of the request instead of being sent as
    // zero: BLD was 5 and the birthday is still 0.
    EXPECT_EQ(p.count("BLD"), 0u);
    EXPECT_EQ(p.count("BTH"), 0u);

    // The number before the colon in ERR becomes the last error number, here 512.
    server->Reply("ADD", "<RES>NG</RES><ERR>512:mail in use</ERR><AID>R2</AID>");
    EXPECT_EQ(lobby->AddUser(&fresh), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 512);
    fresh.m_strNIC.clear();
    EXPECT_EQ(lobby->AddUser(&fresh), 0);  // a nickname is required
    // Two requests for three calls: the one without a nickname was refused before anything was
    // sent.
    EXPECT_EQ(server->Requests("ADD").size(), 2u);
}

TEST_F(LobbyAccount, EditSendsTheFieldsScrambledWithTheTNumber) {
    SignIn();
    user.m_strLNM = "Doe";
    user.m_strZIP = "100 0001";
    // Day 36892 is 1 January 2001, and 33 days later is 3 February, sent below as 2001/02/03.
    user.m_dtBTH = 36925;  // 2001-02-03
    server->Reply("UPD", "<RES>OK</RES><AID>E1</AID>");
    ASSERT_EQ(lobby->EditUser(), 1);
    auto upd = server->Requests("UPD");
    ASSERT_EQ(upd.size(), 1u);
    auto& p = upd[0].params;
    EXPECT_EQ(p["UID"], kUid);
    // The request carries the access ID held after SignIn; E1 arrives only with the reply.
    EXPECT_EQ(p["AID"], "AID2");
    EXPECT_EQ(lobbyscrambler::Descramble(kUid, p["MIL"]), "me@example.org");
    EXPECT_EQ(p["BTH"], "2001/02/03");
    EXPECT_EQ(p["ZIP"], "100 0001");
    EXPECT_EQ(p["LNM"], "Doe");
    // The access ID comes before the optional fields.
    EXPECT_LT(upd[0].target.find("AID="), upd[0].target.find("MIL="));
}

TEST_F(LobbyAccount, PasswordChangeAndItsPreconditions) {
    EXPECT_EQ(lobby->ChangePassword("other-pass"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21007);
    SignIn();
    server->Reply("UPD", "<RES>OK</RES><AID>P1</AID>");
    ASSERT_EQ(lobby->ChangePassword("other-pass"), 1);
    auto upd = server->Requests("UPD");
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_EQ(lobbyscrambler::Descramble(kUid, upd[0].params["PWD"]), "other-pass");
    EXPECT_EQ(lobby->ChangePassword("no blanks allowed"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21000);
}

TEST_F(LobbyAccount, DeletionEmptiesTheRecordOnlyOnSuccess) {
    SignIn();
    server->Reply("DEL", "<RES>NG</RES><ERR>531:no</ERR><AID>D1</AID>");
    EXPECT_EQ(lobby->DelUser(kUid, kPassword), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 531);
    EXPECT_EQ(user.m_strUID, kUid);
    server->Reply("DEL", "<RES>OK</RES><AID>D2</AID>");
    EXPECT_EQ(lobby->DelUser(kUid, kPassword), 1);
    EXPECT_TRUE(user.m_strUID.empty());
    auto del = server->Requests("DEL");
    ASSERT_EQ(del.size(), 2u);
    EXPECT_EQ(lobbyscrambler::Descramble(kUid, del[1].params["PWD"]), kPassword);
}

TEST_F(LobbyAccount, SelfInformationFillsTheRecord) {
    SignIn();
    // Mail and telephone arrive scrambled with the T-number and are stored in plain form, while
    // ZIP and the names are sent as they are.
    const std::string mail = lobbyscrambler::Scramble(kUid, "self@example.org");
    const std::string tel = lobbyscrambler::Scramble(kUid, "0123");
    server->Reply("SLF",
                  "<RES>OK</RES><AID>S1</AID><UID>" + std::string(kUid) +
                      "</UID><NIC>Self</NIC><GID>g</GID><SID>s</SID><LNM>L</LNM><FNM>F</FNM>"
                      "<SEX>1</SEX><BLD>3</BLD><JOB>7</JOB><ITR>2</ITR><CCD>81</CCD><ULV>4</ULV>"
                      "<PNT>99</PNT><OLV>1</OLV><BTH>2001/02/03</BTH><ZIP>100 0001</ZIP><MIL>" +
                      mail + "</MIL><TEL>" + tel + "</TEL>");
    ASSERT_EQ(lobby->GetMyUserData(), 1);
    EXPECT_EQ(user.m_strNIC, "Self");
    EXPECT_EQ(user.m_strFNM, "F");
    EXPECT_EQ(user.m_nBLD, 3);
    EXPECT_EQ(user.m_nPNT, 99);
    EXPECT_DOUBLE_EQ(user.m_dtBTH, 36925);
    EXPECT_EQ(user.m_strMIL, "self@example.org");
    EXPECT_EQ(user.m_strTEL, "0123");
    EXPECT_EQ(user.m_strZIP, "100 0001");

    // A short birthday, a broken date and an unscrambled mail leave the
    // fields alone.
    for (const char* bth : {"2001/2/3", "2001/02/30"}) {
        server->Reply("SLF", std::string("<RES>OK</RES><AID>S2</AID><BTH>") + bth +
                                 "</BTH><MIL>plain@example.org</MIL>");
        // The call still succeeds when single fields are unusable: 2001/2/3 lacks the leading
        // zeros and 30 February does not exist, so the birthday from the first reply stays.
        ASSERT_EQ(lobby->GetMyUserData(), 1);
        EXPECT_DOUBLE_EQ(user.m_dtBTH, 36925) << bth;
        EXPECT_EQ(user.m_strMIL, "self@example.org");
        // The first reply had set this to 1, so numbers, unlike the birthday and mail, do not keep
        // their old value.
        EXPECT_EQ(user.m_nSEX, 0);  // a missing number reads 0
    }
}

}  // namespace
