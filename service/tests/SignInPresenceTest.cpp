// Sign-in, access IDs, status reports and keep-alives over HTTP.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/tests/ServiceFixture.h"

namespace {

// Runs on the fixture's configuration unchanged; the suites further down override Configure where
// they need short intervals or a costly digest.
class ServiceSignInTest : public ServiceFixture {};

TEST_F(ServiceSignInTest, SignInReplyCarriesWhatTheClientReads) {
    // The board is filled before signing in because the reply takes its NTF text from there.
    m_ctx->board.Set("notice", "Maintenance tonight");
    const std::string r = SignIn(kAki, kAkiPwd, "&TC1=5061&UD1=5062");
    EXPECT_EQ(Tag(r, "RES"), "OK");
    EXPECT_EQ(Tag(r, "AID").size(), 16u);
    EXPECT_EQ(Tag(r, "NIC"), "Aki");
    // MIL arrives scrambled with the user's own number as the key, so it has to be descrambled
    // with kAki before it can be compared.
    EXPECT_EQ(lobbyscrambler::Descramble(kAki, Tag(r, "MIL")), "aki@tovira.test");
    EXPECT_EQ(Tag(r, "NTF"), "Maintenance tonight");
    EXPECT_EQ(Tag(r, "IPA"), "127.0.0.1");
    // A list comes as a tag whose CNT attribute gives the number of entries, followed by numbered
    // tags: MIR with CNT 1 goes with MIR1, ADV with CNT 2 reaches ADV2.
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(r, "MIR", "CNT")), 1);
    EXPECT_EQ(Tag(r, "MIR1"), m_ctx->config.LobbyUrl());
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(r, "ADV", "CNT")), 2);
    EXPECT_FALSE(Tag(r, "ADV2").empty());
    // With no "vms" entry on the board, the reply names loopback and the port the runner really
    // listens on. The entry set next takes its place at the following sign-in, while the service
    // keeps running.
    EXPECT_EQ(Tag(r, "VMS"), "127.0.0.1:" + std::to_string(m_runner->VoiceMailSipPort()));
    m_ctx->board.Set("vms", "192.0.2.5:5090");
    m_ctx->board.Set("spg", "sip.tovira.test");
    const std::string again = SignIn(kAki, kAkiPwd);
    EXPECT_EQ(Tag(again, "VMS"), "192.0.2.5:5090");
    EXPECT_EQ(Tag(again, "SPG"), "sip.tovira.test");
    // SIPREGISTER reads OK here, after "spg" was put on the board; StatusReportsReachTheBuddyList
    // sets no such entry and expects NG.
    EXPECT_EQ(Tag(Command(kAki, "?MD=STS&ACT=ON&UID=" + std::string(kAki) + "&IPA=10.0.0.7"),
                  "SIPREGISTER"),
              "OK");
}

TEST_F(ServiceSignInTest, SignInRefusals) {
    // Correct password for kAki, reused by the later rows so that a refusal there comes from the
    // field under test and not from the password.
    const std::string good = httptext::UrlEncodeValue(lobbyscrambler::Scramble(kAki, kAkiPwd));
    // A wrong password, an unknown number and a wrong scrambling key share 481, so the answer
    // doesn't tell which numbers exist. The other rows break the form of one field: a UID of 11
    // digits instead of 12, a space in PWD, no SID, an address part of 700 (above 255), a port of
    // 70000 (above 65535). The short UID gets 451 although its password wouldn't match either,
    // which shows that its form is checked first.
    const struct {
        std::string query;
        int err;
    } cases[] = {
        {"?MD=AUT&UID=" + std::string(kAki) +
             "&PWD=" + httptext::UrlEncodeValue(lobbyscrambler::Scramble(kAki, "wrong1")) +
             "&SID=081TVN0001&IPA=10.0.0.7",
         481},
        {"?MD=AUT&UID=810000000099&PWD=" +
             httptext::UrlEncodeValue(lobbyscrambler::Scramble("810000000099", kAkiPwd)) +
             "&SID=081TVN0001&IPA=10.0.0.7",
         481},
        // Scrambled with another key.
        {"?MD=AUT&UID=" + std::string(kAki) +
             "&PWD=" + httptext::UrlEncodeValue(lobbyscrambler::Scramble("123456789012", kAkiPwd)) +
             "&SID=081TVN0001&IPA=10.0.0.7",
         481},
        {"?MD=AUT&UID=81000000001&PWD=" + good + "&SID=081TVN0001&IPA=10.0.0.7", 451},
        {"?MD=AUT&UID=" + std::string(kAki) + "&PWD=a%20b&SID=081TVN0001&IPA=10.0.0.7", 452},
        {"?MD=AUT&UID=" + std::string(kAki) + "&PWD=" + good + "&IPA=10.0.0.7", 455},
        {"?MD=AUT&UID=" + std::string(kAki) + "&PWD=" + good + "&SID=081TVN0001&IPA=10.0.0.700",
         471},
        {"?MD=AUT&UID=" + std::string(kAki) + "&PWD=" + good +
             "&SID=081TVN0001&IPA=10.0.0.7&TC1=70000",
         502},
    };
    for (const auto& c : cases) {
        const std::string r = Lobby(c.query);
        EXPECT_EQ(Tag(r, "RES"), "NG") << c.query;
        EXPECT_EQ(Err(r), c.err) << c.query;
        EXPECT_TRUE(Tag(r, "AID").empty()) << c.query;
    }
}

TEST_F(ServiceSignInTest, AccessIdChangesWithEveryReplyAndStaleOnesAreRefused) {
    SignIn(kAki, kAkiPwd);
    // Saved now because the fixture moves on to the newer ID after the next Command; this one is
    // needed again at the end as the stale ID.
    const std::string first = Aid(kAki);
    const std::string r1 = Command(kAki, "?MD=ALV&UID=" + std::string(kAki) + "&IPA=10.0.0.7");
    EXPECT_EQ(Tag(r1, "RES"), "OK");
    EXPECT_NE(Aid(kAki), first);
    // Status, keep-alive and history threads of the client may send the
    // same recent ID at once: both go through.
    const std::string shared = Aid(kAki);
    // Each thread writes its own string, and both are read after the joins, so no lock is needed.
    // The threads call Lobby with the ID spelled out, since Command would use the fixture's
    // current one.
    std::string a, b;
    std::thread t1(
        [&] { a = Lobby("?MD=ALV&UID=" + std::string(kAki) + "&IPA=10.0.0.7&AID=" + shared); });
    std::thread t2([&] {
        b = Lobby("?MD=STS&ACT=ON&UID=" + std::string(kAki) + "&IPA=10.0.0.7&AID=" + shared);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(Tag(a, "RES"), "OK");
    EXPECT_EQ(Tag(b, "RES"), "OK");
    // Once enough newer IDs were handed out, the first one is stale.
    for (int i = 0; i < 10; ++i) Command(kAki, "?MD=ALV&UID=" + std::string(kAki));
    // By now thirteen replies have followed the sign-in that issued this ID: one keep-alive, the
    // two threads and the loop of ten. The test doesn't pin how many recent IDs stay valid, just
    // that this is too many.
    const std::string stale = Lobby("?MD=ALV&UID=" + std::string(kAki) + "&AID=" + first);
    EXPECT_EQ(Tag(stale, "RES"), "NG");
    EXPECT_EQ(Err(stale), 496);
    // A made-up one, a missing one, and one for another user.
    EXPECT_EQ(Err(Lobby("?MD=ALV&UID=" + std::string(kAki) + "&AID=AAAAAAAAAAAAAAAA")), 496);
    // A missing ID has its own code, 472. An ID that is valid for Aki but sent under Ben's number
    // gets 496, the same as an invented one.
    EXPECT_EQ(Err(Lobby("?MD=ALV&UID=" + std::string(kAki))), 472);
    EXPECT_EQ(Err(Lobby("?MD=ALV&UID=" + std::string(kBen) + "&AID=" + Aid(kAki))), 496);
}

TEST_F(ServiceSignInTest, SecondSignInElsewhereMakesTheFirstKeepAliveAnswer497) {
    SignIn(kAki, kAkiPwd);
    // Must be read before the second sign-in, which replaces the ID the fixture holds for kAki.
    const std::string firstAid = Aid(kAki);
    SignIn(kAki, kAkiPwd);  // the other computer
    const std::string r =
        Lobby("?MD=ALV&UID=" + std::string(kAki) + "&IPA=10.0.0.7&AID=" + firstAid);
    EXPECT_EQ(Tag(r, "RES"), "NG");
    // 497 tells the client that another sign-in took over, as opposed to 496 for an ID that is
    // merely stale or unknown.
    EXPECT_EQ(Err(r), 497);
    // The refused request from the old session must leave the new one working.
    EXPECT_EQ(Tag(Command(kAki, "?MD=ALV&UID=" + std::string(kAki)), "RES"), "OK");
}

TEST_F(ServiceSignInTest, StatusReportsReachTheBuddyList) {
    m_ctx->voiceMails.SetBoxOn(kBen, false);  // presence alone: offline reads 0
    SignIn(kAki, kAkiPwd);
    // The ports given at sign-in are expected back in Ben's buddy entry below, for instance TC2 as
    // 5071.
    SignIn(kBen, kBenPwd, "&TC1=5070&TC2=5071&UD1=5072&UD2=5073");
    // An unknown ACT (486) and a missing one (469) are told apart.
    EXPECT_EQ(Err(Command(kBen, "?MD=STS&ACT=XX&UID=" + std::string(kBen) + "&IPA=10.0.0.7")), 486);
    EXPECT_EQ(Err(Command(kBen, "?MD=STS&UID=" + std::string(kBen) + "&IPA=10.0.0.7")), 469);
    // OF has to stay last: signing out ends Ben's access IDs, so a further status report from him
    // in this loop would be refused.
    const struct {
        const char* act;
        const char* sts;
    } cases[] = {{"ON", "1"}, {"BS", "5"}, {"AW", "6"}, {"OF", "0"}};
    for (const auto& c : cases) {
        const std::string s = Command(kBen, "?MD=STS&ACT=" + std::string(c.act) +
                                                "&UID=" + std::string(kBen) + "&IPA=192.168.1.20");
        ASSERT_EQ(Tag(s, "RES"), "OK") << c.act;
        EXPECT_EQ(Tag(s, "SIPREGISTER"), "NG");
        const std::string list = Command(kAki, "?MD=ADR&ACT=LST&UID=" + std::string(kAki));
        ASSERT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(list, "USR", "CNT")), 1);
        const std::string entry = Tag(list, "USR1");
        EXPECT_EQ(Tag(entry, "UID"), kBen);
        EXPECT_EQ(Tag(entry, "GNM"), "Friends");
        EXPECT_EQ(Tag(entry, "NIC"), "Ben");
        EXPECT_EQ(Tag(entry, "STS"), c.sts) << c.act;
        const bool online = std::string(c.sts) != "0";
        // LIP is the address Ben reports in IPA, GIP the one his connection comes from, here
        // loopback. Once he is offline both are empty and the ports read 0, so the list gives no
        // stale contact data.
        EXPECT_EQ(Tag(entry, "LIP"), online ? "192.168.1.20" : "");
        EXPECT_EQ(Tag(entry, "GIP"), online ? "127.0.0.1" : "");
        EXPECT_EQ(Tag(entry, "TC2"), online ? "5071" : "0");
        EXPECT_EQ(Tag(entry, "UD2"), online ? "5073" : "0");
    }
}

TEST_F(ServiceSignInTest, NatInformationGoesToTheCaller) {
    SignIn(kAki, kAkiPwd);
    SignIn(kBen, kBenPwd);
    // Before Ben has reported anything, the lookup still succeeds, with an empty list rather than
    // an error.
    const std::string none =
        Command(kAki, "?MD=NAT&ACT=ADRGET&UID=" + std::string(kAki) + "&FID=" + kBen);
    EXPECT_EQ(Tag(none, "RES"), "OK");
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(none, "USR", "CNT")), 0);

    const std::string login = Command(kBen, "?MD=NAT&ACT=AUT&UID=" + std::string(kBen) +
                                                "&NAT=004&EXA=203.0.113.9&EXP=40000&VER=3.0");
    EXPECT_EQ(Tag(login, "RES"), "OK");
    const std::string r =
        Command(kAki, "?MD=NAT&ACT=ADRGET&UID=" + std::string(kAki) + "&FID=" + kBen);
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(r, "USR", "CNT")), 1);
    const std::string e = Tag(r, "USR1");
    EXPECT_EQ(Tag(e, "NAT"), "004");
    EXPECT_EQ(Tag(e, "EXA"), "203.0.113.9");
    EXPECT_EQ(Tag(e, "EXP"), "40000");
    // The public address reported now shows as the buddy's GIP.
    EXPECT_EQ(
        Tag(Command(kAki, "?MD=ADR&ACT=GET&UID=" + std::string(kAki) + "&FID=" + kBen), "GIP"),
        "203.0.113.9");

    // Each string spoils one field: a NAT of two digits, a port above 65535, an address that
    // decodes to "a<b", and a NAT that has three digits but is refused all the same.
    for (const std::string bad : {"&NAT=04&EXA=1.2.3.4&EXP=1", "&NAT=004&EXA=1.2.3.4&EXP=70000",
                                  "&NAT=004&EXA=a%3Cb&EXP=1", "&NAT=010&EXA=1.2.3.4&EXP=1"})
        EXPECT_EQ(Err(Command(kBen, "?MD=NAT&ACT=AUT&UID=" + std::string(kBen) + bad + "&VER=3.0")),
                  502)
            << bad;
    // An unknown number is an error, unlike the known buddy without a report above, who gives OK
    // and a count of 0.
    EXPECT_EQ(
        Err(Command(kAki, "?MD=NAT&ACT=ADRGET&UID=" + std::string(kAki) + "&FID=810000000099")),
        563);
}

// Real time, so the intervals are short and the margins wide.
class ServiceKeepAliveTimeoutTest : public ServiceFixture {
    // Two missed intervals of one second put the limit near 2 s of silence. The test loop lasts at
    // least 7 x 500 ms = 3.5 s, which leaves over a second for the service to notice.
    void Configure(service::ServiceConfig& c) override {
        c.keepAliveSeconds = 1;
        c.missedKeepAlives = 2;
    }
};

TEST_F(ServiceKeepAliveTimeoutTest, SilentUserGoesOfflineAndItsLateKeepAliveIsRefused) {
    m_ctx->voiceMails.SetBoxOn(kBen, false);  // presence alone: offline reads 0
    SignIn(kAki, kAkiPwd);
    SignIn(kBen, kBenPwd);
    Command(kBen, "?MD=STS&ACT=ON&UID=" + std::string(kBen) + "&IPA=10.0.0.8");
    // Aki keeps sending keep-alives; Ben falls silent.
    for (int i = 0; i < 7; ++i) {
        // Half the keep-alive interval, so Aki stays signed in while Ben's last request, the
        // status report above, grows older than the limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(Tag(Command(kAki, "?MD=ALV&UID=" + std::string(kAki) + "&IPA=10.0.0.7"), "RES"),
                  "OK");
    }
    const std::string list = Command(kAki, "?MD=ADR&ACT=LST&UID=" + std::string(kAki));
    EXPECT_EQ(Tag(Tag(list, "USR1"), "STS"), "0");
    EXPECT_EQ(Tag(Tag(list, "USR1"), "LIP"), "");
    // The timed-out session answers 498, not the 496 that follows a sign-out.
    EXPECT_EQ(Err(Command(kBen, "?MD=ALV&UID=" + std::string(kBen) + "&IPA=10.0.0.8")), 498);
}

}  // namespace

// A costly digest, so that the difference an attacker would time is large
// against the noise of a loaded machine.
class ServiceSignInTimingTest : public ServiceFixture {
    void Configure(service::ServiceConfig& c) override { c.passwordIterations = 40000; }
};

TEST_F(ServiceSignInTimingTest, UnknownAndKnownTNumbersTakeTheSameTimeToRefuse) {
    // The demo accounts were seeded with this cost too.
    auto refusalMs = [&](const std::string& uid) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Err(SignIn(uid, "wrong-pass1")), 481);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> unknown, known;
    // The two kinds alternate so that a change in machine load during the run falls on both alike.
    for (int i = 0; i < 9; ++i) {
        unknown.push_back(refusalMs("810000000099"));
        known.push_back(refusalMs(kAki));
    }
    // The fastest of each: what the work costs, without a loaded machine's
    // delays (an attacker times the same way).
    const double u = *std::min_element(unknown.begin(), unknown.end());
    const double k = *std::min_element(known.begin(), known.end());
    // Checked in both directions, so neither may take 2.5 times as long as the other or more. If
    // known takes 50 ms, unknown must lie between 20 and 125 ms. Refusing an unknown number
    // without computing a digest would drop it to little more than the round trip and fail here.
    EXPECT_GT(u, 0.4 * k) << "unknown " << u << " ms, known " << k << " ms";
    EXPECT_GT(k, 0.4 * u) << "unknown " << u << " ms, known " << k << " ms";
}
