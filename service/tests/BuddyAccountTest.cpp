// Buddy list, history and account commands over HTTP.
#include <fstream>
#include <regex>
#include <sstream>

#include "ServiceFixture.h"
#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/AdminCommand.h"

namespace {

class ServiceBuddyAccountTest : public ServiceFixture {
protected:
    std::string AddUser(const std::string& uid, const std::string& pwd, const std::string& nick,
                        const std::string& mail) {
        std::ostringstream out, err;
        EXPECT_EQ(service::AdminCommand(*m_ctx, out, err).Run({"add-user", uid, pwd, nick, mail}), 0) << err.str();
        return out.str();
    }
    static std::string Enc(const std::string& s) { return httptext::UrlEncodeValue(s); }
    std::string Register(const std::string& uid, const std::string& mail, const std::string& nick) {
        return Lobby("?MD=ADD&SID=081TVN0001" + (uid.empty() ? std::string() : "&UID=" + uid) +
                     "&MIL=" + Enc(lobbyscrambler::Scramble(lobbyscrambler::RegistrationKey(), mail)) +
                     "&CCD=81&NIC=" + Enc(nick) + "&SEX=1&BTH=" + Enc("1990/04/01"));
    }
};

TEST_F(ServiceBuddyAccountTest, AddingBuddiesAndItsRefusals) {
    AddUser("810000000003", "cai2demo", "Cai", "cai@tovira.test");
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    const std::string added = Command(kAki, "?MD=ADR&ACT=ADD&UID=" + u + "&FID=810000000003&GNM=Work&NIC=" + Enc("C. A."));
    ASSERT_EQ(Tag(added, "RES"), "OK");
    EXPECT_EQ(Tag(Tag(added, "USR1"), "UID"), "810000000003");
    EXPECT_EQ(Tag(Tag(added, "USR1"), "NIC"), "C. A.");
    EXPECT_EQ(Tag(Tag(added, "USR1"), "STS"), "0");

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
    EXPECT_EQ(Err(Lobby("?MD=ADD&UID=AUTO&MIL=x&NIC=x")), 455);

    // The first password arrives by mail; with it the new user signs in.
    std::ifstream mail(m_dir + "/service.db.outbox/" + uid + ".eml");
    std::stringstream text;
    text << mail.rdbuf();
    std::smatch m;
    const std::string body = text.str();
    ASSERT_TRUE(std::regex_search(body, m, std::regex("Password: (\\S+)"))) << body;
    const std::string reply = SignIn(uid, m[1]);
    EXPECT_EQ(Tag(reply, "RES"), "OK");
    EXPECT_EQ(Tag(reply, "NIC"), "Newbie");
}

TEST_F(ServiceBuddyAccountTest, AccountDataEditAndPasswordChange) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    const std::string upd = Command(kAki, "?MD=UPD&UID=" + u + "&MIL=" +
                                              Enc(lobbyscrambler::Scramble(u, "aki.new@tovira.test")) +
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
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u + "&MIL=" + Enc(lobbyscrambler::Scramble(u, "ben@tovira.test")) +
                                     "&CCD=81&NIC=Aki3")),
              512);
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u + "&CCD=81&NIC=Aki3&BTH=" + Enc("2001/02/30"))), 462);
    EXPECT_EQ(Err(Command(kAki, "?MD=UPD&UID=" + u + "&CCD=81&NIC=" + Enc("<i>"))), 453);
    EXPECT_EQ(m_ctx->accounts.Find(u)->nic, "Aki2");

    const std::string pwd = Command(kAki, "?MD=UPD&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, "fresh99")));
    ASSERT_EQ(Tag(pwd, "RES"), "OK");
    EXPECT_EQ(Err(SignIn(kAki, kAkiPwd)), 481);
    EXPECT_EQ(Tag(SignIn(kAki, "fresh99"), "RES"), "OK");
}

TEST_F(ServiceBuddyAccountTest, DeletionNeedsThePasswordAndRemovesEverything) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    EXPECT_EQ(Err(Command(kAki, "?MD=DEL&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, "wrong1")))), 553);
    EXPECT_TRUE(m_ctx->accounts.Exists(u));
    EXPECT_EQ(Tag(Command(kAki, "?MD=DEL&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, kAkiPwd))), "RES"),
              "OK");
    EXPECT_FALSE(m_ctx->accounts.Exists(u));
    EXPECT_TRUE(m_ctx->buddies.List(kBen).empty());
    EXPECT_TRUE(m_ctx->voiceMails.List(u).empty());
    EXPECT_EQ(Err(SignIn(kAki, kAkiPwd)), 481);
}

TEST_F(ServiceBuddyAccountTest, HistoryIsStoredAndRead) {
    SignIn(kAki, kAkiPwd);
    const std::string u = kAki;
    EXPECT_EQ(Tag(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=" + kBen), "RES"), "OK");
    EXPECT_EQ(Tag(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=810000000003"), "RES"), "OK");
    EXPECT_EQ(Err(Command(kAki, "?MD=HIS&ACT=PUT&UID=" + u + "&FID=x")), 470);
    const std::string all = Command(kAki, "?MD=HIS&ACT=GET&UID=" + u);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(all, "HIS", "CNT")), 2);
    EXPECT_EQ(Tag(Tag(all, "HIS1"), "FID"), "810000000003");  // newest first
    const std::string one = Command(kAki, "?MD=HIS&ACT=GET&UID=" + u + "&FID=" + kBen);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(one, "HIS", "CNT")), 1);
    EXPECT_EQ(Tag(Tag(one, "HIS1"), "NIC"), "Ben");
}

}  // namespace
