// Buddy list, history and account commands over HTTP.
#include <fstream>
#include <regex>
#include <sstream>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/AdminCommand.h"
#include "service/LobbyService.h"
#include "service/Query.h"
#include "service/tests/ServiceFixture.h"

namespace {

// Sends the lobby query strings as a client would and checks the tagged replies, looking into
// m_ctx where the stored state itself matters. Aki and Ben are accounts of the fixture; Aki starts
// with one buddy.
class ServiceBuddyAccountTest : public ServiceFixture {
protected:
    // Makes an account through the admin command and returns what it printed. A failure is
    // reported with EXPECT, so the test still goes on after it.
    std::string AddUser(const std::string& uid, const std::string& pwd, const std::string& nick,
                        const std::string& mail) {
        std::ostringstream out, err;
        EXPECT_EQ(service::AdminCommand(*m_ctx, out, err).Run({"add-user", uid, pwd, nick, mail}),
                  0)
            << err.str();
        return out.str();
    }
    static std::string Enc(const std::string& s) { return httptext::UrlEncodeValue(s); }
    // An empty uid leaves the UID field out; that and AUTO both ask the server to pick the number.
    // The mail address is scrambled with RegistrationKey, since there is no T-number yet to serve
    // as the key, as it does in the later account commands.
    std::string Register(const std::string& uid, const std::string& mail, const std::string& nick) {
        return Lobby(
            "?MD=ADD&SID=081TVN0001" + (uid.empty() ? std::string() : "&UID=" + uid) +
            "&MIL=" + Enc(lobbyscrambler::Scramble(lobbyscrambler::RegistrationKey(), mail)) +
            "&CCD=81&NIC=" + Enc(nick) + "&SEX=1&BTH=" + Enc("1990/04/01"));
    }
};

TEST_F(ServiceBuddyAccountTest, AddingBuddiesAndItsRefusals) {
    AddUser("810000000003", "cai2demo", "Cai", "cai@tovira.test");
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    const std::string added = Command(
        kAki, "?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000003&GNM=Work&NIC=" + Enc("C. A."));
    ASSERT_EQ(Tag(added, "RES"), "OK");
    EXPECT_EQ(Tag(Tag(added, "USR1"), "UID"), "810000000003");
    EXPECT_EQ(Tag(Tag(added, "USR1"), "NIC"), "C. A.");
    // Cai has an account but never signed in here, so the status reads 0.
    EXPECT_EQ(Tag(Tag(added, "USR1"), "STS"), "0");

    // The rows in order: Aki as Aki's own buddy, a buddy already listed, a number without an
    // account, a number two digits short, an empty group name, markup in a group name, deleting
    // someone who is no buddy, an ACT the command does not take, and no ACT at all.
    const struct {
        std::string query;
        int err;
    } refusals[] = {
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=" + u + "&GNM=Me", 569},
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000003&GNM=Work", 561},
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000099&GNM=Work", 563},
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=8100000000&GNM=Work", 470},
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000004&GNM=", 562},
        {"?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000004&GNM=" + Enc("<b>"), 562},
        {"?MD=ADR&ACT=DEL&UID=" + u + "&FID=810000000099", 566},
        {"?MD=ADR&ACT=MOV&UID=" + u + "&FID=810000000003", 486},
        {"?MD=ADR&UID=" + u, 469},
    };
    for (const auto& c : refusals) {
        const std::string r = Command(kAki, c.query);
        EXPECT_EQ(Tag(r, "RES"), "NG") << c.query;
        EXPECT_EQ(Err(r), c.err) << c.query;
        EXPECT_EQ(Tag(r, "AID").size(), 16u) << "a refused command still hands out the next AID";
    }
    const std::string list = Command(kAki, "?MD=ADR&ACT=LST&UID=" + u);
    // The buddy Aki had at the start plus Cai, who was added last and comes as USR2. The refused
    // adds left no row.
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(list, "USR", "CNT")), 2);
    EXPECT_EQ(Tag(Tag(list, "USR2"), "GNM"), "Work");

    EXPECT_EQ(Tag(Command(kAki, "?MD=ADR&ACT=DEL&UID=" + u + "&FID=810000000003"), "RES"), "OK");
    EXPECT_EQ(Err(Command(kAki, "?MD=ADR&ACT=DEL&UID=" + u + "&FID=810000000003")), 566);
    EXPECT_EQ(m_ctx->buddies.List(u).size(), 1u);
}

TEST_F(ServiceBuddyAccountTest, RegistrationAssignsTNumbersAndRefusesTakenOnes) {
    const std::string r = Register("", "new@tovira.test", "Newbie");
    ASSERT_EQ(Tag(r, "RES"), "OK") << r;
    const std::string uid = Tag(r, "UID");
    EXPECT_TRUE(std::regex_match(uid, std::regex("[1-9][0-9]{11}"))) << uid;
    EXPECT_EQ(Tag(Register("AUTO", "other@tovira.test", "Other"), "RES"), "OK");

    EXPECT_EQ(Err(Register(kAki, "third@tovira.test", "Third")), 511);
    EXPECT_EQ(Err(Register("", "NEW@tovira.test", "Again")), 512);  // e-mail compared without case
    EXPECT_EQ(Err(Register("", "not-a-mail", "Bad")), 463);
    // Written out by hand, because Register always sends the fields missing here, such as SID and
    // CCD.
    EXPECT_EQ(Err(Lobby("?MD=ADD&UID=AUTO&MIL=x&NIC=x")), 455);

    // The first password arrives by mail; with it the new user signs in.
    std::ifstream mail(m_dir + "/service.db.outbox/" + uid + ".eml");
    std::stringstream text;
    text << mail.rdbuf();
    std::smatch m;
    // The smatch holds iterators into the searched string, so the text needs a named variable that
    // outlives m; a temporary from text.str() would be gone before m[1] is read.
    const std::string body = text.str();
    ASSERT_TRUE(std::regex_search(body, m, std::regex("Password: (\\S+)"))) << body;
    const std::string reply = SignIn(uid, m[1]);
    EXPECT_EQ(Tag(reply, "RES"), "OK");
    EXPECT_EQ(Tag(reply, "NIC"), "Newbie");
}

TEST_F(ServiceBuddyAccountTest, AccountDataEditAndPasswordChange) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    // MIL and TEL travel scrambled with the user's own T-number as the key, here and in the SLF
    // reply below. The other fields are at most URL-encoded.
    const std::string upd =
        Command(kAki, "?MD=UPD&UID=" + u +
                          "&MIL=" + Enc(lobbyscrambler::Scramble(u, "aki.new@tovira.test")) +
                          "&CCD=81&NIC=Aki2&LNM=Tanaka&SEX=2&BTH=" + Enc("2001/02/03") +
                          "&TEL=" + Enc(lobbyscrambler::Scramble(u, "0312345678")));
    ASSERT_EQ(Tag(upd, "RES"), "OK") << upd;
    const std::string self = Command(kAki, "?MD=SLF&UID=" + u);
    EXPECT_EQ(Tag(self, "NIC"), "Aki2");
    EXPECT_EQ(Tag(self, "LNM"), "Tanaka");
    EXPECT_EQ(Tag(self, "SEX"), "2");
    EXPECT_EQ(Tag(self, "BTH"), "2001/02/03");
    EXPECT_EQ(Tag(self, "CCD"), "81");
    EXPECT_EQ(lobbyscrambler::Descramble(u, Tag(self, "MIL")), "aki.new@tovira.test");
    EXPECT_EQ(lobbyscrambler::Descramble(u, Tag(self, "TEL")), "0312345678");
    // Another user's address, a bad date, a nickname with markup: refused, nothing changes.
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u +
                                    "&MIL=" + Enc(lobbyscrambler::Scramble(u, "ben@tovira.test")) +
                                    "&CCD=81&NIC=Aki3")),
              512);
    // 30 February has the right form but is no day of the calendar.
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u + "&CCD=81&NIC=Aki3&BTH=" + Enc("2001/02/30"))),
              462);
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u + "&CCD=81&NIC=" + Enc("<i>"))), 453);
    // Two of the refused requests carried the plain nickname Aki3. Still reading Aki2 shows that a
    // refused update is not applied in part.
    EXPECT_EQ(m_ctx->accounts.Find(u)->nic, "Aki2");

    // A password change can go alone, without the other account fields. Afterwards the old
    // password gives 481 and the new one signs in.
    const std::string pwd =
        Command(kAki, "?MD=UPD&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, "fresh99")));
    ASSERT_EQ(Tag(pwd, "RES"), "OK");
    EXPECT_EQ(Err(SignIn(kAki, kAkiPwd)), 481);
    EXPECT_EQ(Tag(SignIn(kAki, "fresh99"), "RES"), "OK");
}

TEST_F(ServiceBuddyAccountTest, DeletionNeedsThePasswordAndRemovesEverything) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    // Being signed in is not enough: a wrong password gives 553 and the account stays.
    EXPECT_EQ(Err(Command(
                  kAki, "?MD=DEL&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, "wrong1")))),
              553);
    EXPECT_TRUE(m_ctx->accounts.Exists(u));
    EXPECT_EQ(
        Tag(Command(kAki, "?MD=DEL&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, kAkiPwd))),
            "RES"),
        "OK");
    EXPECT_FALSE(m_ctx->accounts.Exists(u));
    // Other users' lists are covered too: Ben's must not name Aki.
    EXPECT_TRUE(m_ctx->buddies.List(kBen).empty());
    EXPECT_TRUE(m_ctx->voiceMails.List(u).empty());
    // A deleted account gives 481, the same code as a wrong password.
    EXPECT_EQ(Err(SignIn(kAki, kAkiPwd)), 481);
}

TEST_F(ServiceBuddyAccountTest, HistoryIsStoredAndRead) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    EXPECT_EQ(Tag(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=" + kBen), "RES"), "OK");
    // This test adds no account for the number, and the history takes it all the same; the
    // malformed x below is refused with 470.
    EXPECT_EQ(Tag(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=810000000003"), "RES"), "OK");
    EXPECT_EQ(Err(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=x")), 470);
    const std::string all = Command(kAki, "?MD=HIS&ACT=GET&UID=" + u);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(all, "HIS", "CNT")), 2);
    EXPECT_EQ(Tag(Tag(all, "HIS1"), "FID"), "810000000003");  // newest first
    // With a FID, GET returns only the rows for that user, here one of the two stored.
    const std::string one = Command(kAki, "?MD=HIS&ACT=GET&UID=" + u + "&FID=" + kBen);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(one, "HIS", "CNT")), 1);
    EXPECT_EQ(Tag(Tag(one, "HIS1"), "NIC"), "Ben");
}

}  // namespace

namespace {

TEST_F(ServiceBuddyAccountTest, StrangersReadAsOfflineWithoutAddresses) {
    AddUser("810000000003", "cai2demo", "Cai", "cai@tovira.test");
    // Cai gets a full presence first: ports at sign-in, status and local address with STS,
    // external address with NAT. Without it the zeros and empty values expected below would prove
    // nothing, since they would also fit a user who is really offline.
    SignIn("810000000003", "cai2demo", "&TC1=5070&UD1=5072");
    Command("810000000003", "?MD=STS&ACT=ON&UID=810000000003&IPA=192.168.1.30");
    Command("810000000003", "?MD=NAT&ACT=AUT&UID=810000000003&NAT=004&EXA=203.0.113.30&EXP=40000");
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    // Cai is not Aki's buddy: the reply keeps its form, and tells nothing of
    // Cai's presence or addresses.
    for (const std::string ipa : {"", "&IPA=10.0.0.7"}) {
        // Asked once without and once with an IPA from Aki; both forms must hide the same things.
        const std::string r = Command(kAki, "?MD=ADR&ACT=GET&UID=" + u + ipa + "&FID=810000000003");
        ASSERT_EQ(Tag(r, "RES"), "OK") << r;
        EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(r, "USR", "CNT")), 1);
        const std::string e = Tag(r, "USR1");
        EXPECT_EQ(Tag(e, "UID"), "810000000003");
        EXPECT_EQ(Tag(e, "NIC"), "Cai");
        EXPECT_EQ(Tag(e, "STS"), "0") << ipa;
        EXPECT_EQ(Tag(e, "LIP"), "");
        EXPECT_EQ(Tag(e, "GIP"), "");
        EXPECT_EQ(Tag(e, "TC1"), "0");
        EXPECT_EQ(Tag(e, "UD1"), "0");
    }
    // A call to any T-number still learns what the call needs.
    const std::string nat = Command(kAki, "?MD=NAT&ACT=ADRGET&UID=" + u + "&FID=810000000003");
    EXPECT_EQ(Tag(Tag(nat, "USR1"), "EXA"), "203.0.113.30");
    // Once Cai is a buddy, Aki sees the presence.
    Command(kAki, "?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000003&GNM=Work");
    const std::string buddy =
        Tag(Command(kAki, "?MD=ADR&ACT=GET&UID=" + u + "&FID=810000000003"), "USR1");
    // The query that told nothing before now gives real values: status 1 and the local address
    // from STS, and 5072 from the sign-in.
    EXPECT_EQ(Tag(buddy, "STS"), "1");
    EXPECT_EQ(Tag(buddy, "LIP"), "192.168.1.30");
    EXPECT_EQ(Tag(buddy, "UD1"), "5072");
}

// Small limits, so that a test reaches them.
class ServiceAbuseLimitTest : public ServiceBuddyAccountTest {
    // The history limit counts per user, the other two per source address.
    void Configure(service::ServiceConfig& c) override {
        c.historyPerUser = 5;
        c.registrationsPerMinute = 3;
        c.wrongPasswordsPerMinute = 3;
    }
};

TEST_F(ServiceAbuseLimitTest, HistoryKeepsTheNewestRowsOfEachUser) {
    SignIn(kAki, kAkiPwd);
    SignIn(kBen, kBenPwd);
    const std::string u = kAki;
    // Ben's row goes in first and is the oldest of all, so a limit on the whole table instead of
    // on each user would drop it.
    Command(kBen, "?MD=HIS&ACT=PUT&UID=" + std::string(kBen) + "&FID=" + u);
    // Eight rows, 10 to 17, against a limit of five: 10, 11 and 12 go, and 17 down to 13 stay,
    // newest first. Two-digit counters keep each number at twelve digits.
    for (int i = 10; i < 18; ++i)
        ASSERT_EQ(
            Tag(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=8100000000" + std::to_string(i)),
                "RES"),
            "OK");
    const std::string all = Command(kAki, "?MD=HIS&ACT=GET&UID=" + u);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(all, "HIS", "CNT")), 5);
    EXPECT_EQ(Tag(Tag(all, "HIS1"), "FID"), "810000000017");
    EXPECT_EQ(Tag(Tag(all, "HIS5"), "FID"), "810000000013");
    EXPECT_EQ(m_ctx->history.Count(), 6) << "Aki's five and Ben's one";
}

TEST_F(ServiceAbuseLimitTest, RegistrationsAndWrongPasswordsPerAddress) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Tag(Register("", "new" + std::to_string(i) + "@tovira.test", "New"), "RES"), "OK")
            << i;
    EXPECT_EQ(Err(Register("", "new9@tovira.test", "New")), 514);
    // The fixture's two accounts plus the three registered; the refused fourth left none.
    EXPECT_EQ(m_ctx->accounts.List().size(), 5u);

    // These give 481 and not 514 although the registration limit is already spent, so the two
    // limits are counted separately.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Err(SignIn(kAki, "guess" + std::to_string(i))), 481);
    // Spent: not even the right password is looked at from this address now.
    EXPECT_EQ(Err(SignIn(kAki, kAkiPwd)), 514);
    // Another address is not held up by this one.
    service::LobbyService lobby(*m_ctx);
    const std::string scrambled = lobbyscrambler::Scramble(kAki, kAkiPwd);
    // Query takes values already decoded, so nothing is URL-encoded here. Its second argument is
    // the source address that the limits go by; IPA is just a field of the request.
    const std::string r = lobby.Handle(service::Query({{"MD", "AUT"},
                                                       {"UID", kAki},
                                                       {"PWD", scrambled},
                                                       {"SID", "081TVN0001"},
                                                       {"IPA", "10.0.0.8"}},
                                                      "127.0.0.9"));
    EXPECT_EQ(Tag(r, "RES"), "OK") << r;
    // Registering from the second address works as well, though the first has used up its three.
    EXPECT_EQ(Tag(lobby.Handle(service::Query(
                      {{"MD", "ADD"},
                       {"SID", "081TVN0001"},
                       {"MIL", lobbyscrambler::Scramble(lobbyscrambler::RegistrationKey(),
                                                        "other@tovira.test")},
                       {"CCD", "81"},
                       {"NIC", "Other"}},
                      "127.0.0.9")),
                  "RES"),
              "OK");
}

}  // namespace
