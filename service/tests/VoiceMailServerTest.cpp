// The voice-mail SIP server with the lobby it belongs to: a message left
// for an offline buddy (status 8) is listed as new with a hexadecimal VMID,
// played back by "V%08X" and then listed as heard.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "httptext/TaggedText.h"
#include "service/AdminCommand.h"
#include "service/SipCallServer.h"
#include "service/tests/ServiceFixture.h"
#include "service/tests/SipTestCall.h"

namespace {

// Accepts one to eight uppercase digits, so the value fits in 32 bits and in the eight places that
// Dialled pads to.
bool IsHexVmid(const std::string& s) {
    return !s.empty() && s.size() <= 8 &&
           s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Turns a listed VMID into the number to dial: "1" is read as hexadecimal and becomes "V00000001".
// Eight digits need ten bytes with the V and the final NUL.
std::string Dialled(const std::string& vmid) {
    char uri[16];
    std::snprintf(uri, sizeof uri, "V%08lX", std::strtoul(vmid.c_str(), nullptr, 16));
    return uri;
}

class VoiceMailServerTest : public ServiceFixture {
protected:
    int Port() { return m_runner->VoiceMailSipPort(); }
    service::SipCallServer& Server() { return m_runner->VoiceMailSip(); }
    std::string List(const char* uid) {
        return VoiceMail("?MD=VMG&UID=" + std::string(uid) + "&AID=" + Aid(uid));
    }
    // Polls for up to 250 times 20 ms, about 5 s, and returns early once enough calls have ended.
    // n counts the ended calls the server lists in total, not those since the last wait.
    bool WaitEnded(size_t n) {
        for (int i = 0; i < 250 && Server().EndedCalls().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Server().EndedCalls().size() >= n;
    }
};

TEST_F(VoiceMailServerTest, MessageIsRecordedListedPlayedBackAndMarkedHeard) {
    ASSERT_EQ(Tag(SignIn(kAki, kAkiPwd), "RES"), "OK");
    const std::string buddies = Command(kAki, "?MD=ADR&ACT=LST&UID=" + std::string(kAki));
    EXPECT_EQ(Tag(Tag(buddies, "USR1"), "STS"), "8") << "Ben is offline with his mailbox on";

    SipTestCall leave(Port(), "vm-leave@127.0.0.1");
    ASSERT_TRUE(leave.Dial(kBen, kAki)) << leave.Status();
    leave.Ack();
    // The greeting and the beep (1.5 s) are heard first.
    EXPECT_GT(leave.ReceivedLevel(1600), 1000.0);
    // Fifty packets 20 ms apart make about one second of sound. The SEC of "1" and the 40 packets
    // expected at playback both rest on this.
    for (int i = 0; i < 50; ++i) {
        leave.SendVoice(5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(leave.Request("BYE", 2).rfind("SIP/2.0 200 OK", 0), 0u);
    // The list is read only after the server counts the call as ended, since the answer to BYE
    // alone does not show that.
    ASSERT_TRUE(WaitEnded(1));

    ASSERT_EQ(Tag(SignIn(kBen, kBenPwd), "RES"), "OK");
    std::string list = List(kBen);
    ASSERT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(list, "VMD", "CNT")), 1) << list;
    const std::string mail = Tag(list, "VMD1");
    const std::string vmid = Tag(mail, "VMID");
    EXPECT_TRUE(IsHexVmid(vmid)) << vmid;
    EXPECT_EQ(Tag(mail, "FLG"), "0");
    EXPECT_EQ(Tag(mail, "NIC"), "Aki");
    EXPECT_EQ(Tag(mail, "SIP"), "sip:810000000001@127.0.0.1");
    EXPECT_EQ(Tag(mail, "SEC"), "1");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(Tag(mail, "DATE").c_str(), "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s),
              6);

    SipTestCall play(Port(), "vm-play@127.0.0.1");
    ASSERT_TRUE(play.Dial(Dialled(vmid), kBen)) << play.Status();
    play.Ack();
    // Asks for 40 of the 50 packets sent, so a few may be missing without failing the test.
    EXPECT_GE(play.PacketsAtLevel(5000.0, 500.0, 1300), 40) << "the message as it was said";
    EXPECT_TRUE(play.AnswerBye(3000)) << "the server hangs up after the message";
    // The list is fetched again because the earlier reply still holds FLG "0" from before
    // playback.
    EXPECT_EQ(Tag(Tag(List(kBen), "VMD1"), "FLG"), "1");
}

TEST_F(VoiceMailServerTest, OnlyTheOwnerHearsAMessageAndOnlyOpenMailboxesRecord) {
    ASSERT_EQ(Tag(SignIn(kAki, kAkiPwd), "RES"), "OK");
    ASSERT_EQ(Tag(SignIn(kBen, kBenPwd), "RES"), "OK");
    // This VMID belongs to an existing message, so the refusals that dial it below come from who
    // is calling and not from a missing message.
    const std::string akis = Tag(Tag(List(kAki), "VMD1"), "VMID");  // the demo's message from Ben
    ASSERT_TRUE(IsHexVmid(akis)) << akis;
    m_ctx->voiceMails.SetBoxOn(kBen, false);
    // Each row gives the dialled user, the calling identity and the status expected. Dialling one
    // message as Ben gives 404 and as an unknown number 403, so the two refusals stay distinct.
    const struct {
        std::string user, from;
        int status;
    } cases[] = {
        {Dialled(akis), kBen, 404},            // another's message
        {"V0000FFFF", kAki, 404},              // none
        {Dialled(akis), "819999999999", 403},  // not signed in
        {kBen, kAki, 404},                     // mailbox off
        {"hello", kAki, 404},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own second argument, "vm-refused-1@..." onwards, which
        // keeps the calls apart on the one server.
        SipTestCall call(Port(), "vm-refused-" + std::to_string(++n) + "@127.0.0.1");
        EXPECT_FALSE(call.Dial(c.user, c.from)) << c.user;
        EXPECT_EQ(call.Status(), c.status) << c.user << " from " << c.from;
    }
    // The message refused to Ben is now taken for Aki, which shows that the refusals above
    // depended on the caller.
    SipTestCall own(Port(), "vm-own@127.0.0.1");
    EXPECT_TRUE(own.Dial(Dialled(akis), kAki));
    own.Ack();
    EXPECT_TRUE(own.AnswerBye(3000)) << "a message without sound: quiet, then the server hangs up";
}

// Builds a database, puts it back into an older form and opens it again. The inner block matters:
// the first context has to be gone before the second opens the same file.
TEST(VoiceMailMigration, StoredVmidsBecomeHexadecimal) {
    const std::string dir = MakeTempDir();
    service::ServiceConfig config = service::ServiceConfig::Defaults();
    {
        service::ServiceContext ctx(config, dir + "/service.db");
        std::ostringstream out, err;
        ASSERT_EQ(service::AdminCommand(ctx, out, err).Run({"seed-demo"}), 0);  // Aki's one message
        ctx.db.Exec("UPDATE voicemails SET vmid = 'VMABCDEFGHIJKLMN'");
        ctx.db.Exec("DROP TABLE voicemail_boxes");
        // SQLite keeps user_version in the database file, so the lowered number is what the next
        // context finds on opening.
        ctx.db.Exec("PRAGMA user_version=1");
    }
    service::ServiceContext ctx(config, dir + "/service.db");
    const auto mails = ctx.voiceMails.List("810000000001");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].vmid, "1");
    // The padded eight-digit form must find the message that is listed as plain "1".
    EXPECT_TRUE(ctx.voiceMails.Find("810000000001", "00000001", nullptr));
    EXPECT_FALSE(ctx.voiceMails.BoxOn("810000000001"));
    // The error_code overload reports a failed removal without throwing, so cleanup cannot fail
    // the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
