// What an access ID still opens once its session is over (the PIN, its key,
// the voice-mail list, the account), and what a password change needs.
#include <thread>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/tests/ServiceFixture.h"

namespace {

std::string Enc(const std::string& s) { return httptext::UrlEncodeValue(s); }

class ServiceSessionBindingTest : public ServiceFixture {
protected:
    // Every request the old session's access ID must no longer open.
    void ExpectEveryDoorShut(const std::string& aid, int err) {
        const std::string u = kAki;
        const std::string pwd = "&PWD=" + Enc(lobbyscrambler::Scramble(u, "taken99"));
        for (const std::string& q :
             {"?MD=SLF&UID=" + u, "?MD=UPD&UID=" + u + pwd, "?MD=ALV&UID=" + u,
              "?MD=ADR&ACT=LST&UID=" + u, "?MD=pininfoe&UID=" + u}) {
            const std::string r = Lobby(q + "&AID=" + aid);
            EXPECT_EQ(Tag(r, "RES"), "NG") << q;
            EXPECT_EQ(Err(r), err) << q;
            EXPECT_TRUE(Tag(r, "AID").empty()) << q;
        }
        EXPECT_EQ(Err(Key("?MD=genkey&UID=" + u + "&AID=" + aid)), err);
        EXPECT_EQ(Err(VoiceMail("?MD=VMG&UID=" + u + "&AID=" + aid)), err);
        EXPECT_EQ(Err(SignIn(kAki, "taken99")), 481) << "the password did not change";
    }
};

TEST_F(ServiceSessionBindingTest, SignOutEndsEveryAccessIdOfTheSession) {
    SignIn(kAki, kAkiPwd);
    const std::string early = Aid(kAki);
    Command(kAki, "?MD=ALV&UID=" + std::string(kAki));
    const std::string latest = Aid(kAki);
    const std::string bye =
        Command(kAki, "?MD=STS&ACT=OF&UID=" + std::string(kAki) + "&IPA=10.0.0.7");
    EXPECT_EQ(Tag(bye, "RES"), "OK");
    EXPECT_TRUE(Tag(bye, "AID").empty()) << "nothing to go on with";
    for (const std::string& aid : {early, latest}) ExpectEveryDoorShut(aid, 496);
    // Buddies see the user offline at once.
    SignIn(kBen, kBenPwd);
    EXPECT_EQ(Tag(Tag(Command(kBen, "?MD=ADR&ACT=LST&UID=" + std::string(kBen)), "USR1"), "STS"),
              "0");
}

TEST_F(ServiceSessionBindingTest, SignInElsewhereEndsTheFirstSessionsAccessIds) {
    SignIn(kAki, kAkiPwd);
    const std::string first = Aid(kAki);
    SignIn(kAki, kAkiPwd);
    ExpectEveryDoorShut(first, 497);
    EXPECT_EQ(Tag(Command(kAki, "?MD=SLF&UID=" + std::string(kAki)), "NIC"), "Aki");
}

// The client's password change sends only the new password; it is taken
// right after a sign-in, or later with the old password (OPW) beside it.
class ServicePasswordChangeTest : public ServiceFixture {
    void Configure(service::ServiceConfig& c) override { c.passwordChangeSeconds = 1; }
};

TEST_F(ServicePasswordChangeTest, NeedsAFreshSignInOrTheOldPassword) {
    const std::string u = kAki;
    auto change = [&](const std::string& to, const std::string& extra) {
        return Command(kAki,
                       "?MD=UPD&UID=" + u + "&PWD=" + Enc(lobbyscrambler::Scramble(u, to)) + extra);
    };
    SignIn(kAki, kAkiPwd);
    ASSERT_EQ(Tag(change("fresh99", ""), "RES"), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Err(change("stolen1", "")), 498);
    EXPECT_EQ(Err(change("stolen1", "&OPW=" + Enc(lobbyscrambler::Scramble(u, "wrong77")))), 553);
    EXPECT_EQ(Err(change("stolen1", "&OPW=")), 553);
    EXPECT_EQ(Err(SignIn(kAki, "stolen1")), 481);
    EXPECT_EQ(Tag(SignIn(kAki, "fresh99"), "RES"), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(Tag(change("later42", "&OPW=" + Enc(lobbyscrambler::Scramble(u, "fresh99"))), "RES"),
              "OK");
    EXPECT_EQ(Tag(SignIn(kAki, "later42"), "RES"), "OK");
}

}  // namespace
