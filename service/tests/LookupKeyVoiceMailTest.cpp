// Lookup, key and voice-mail list servers, and the PIN data, over HTTP.
#include <nettle/md5.h>

#include "httptext/TaggedText.h"
#include "service/tests/ServiceFixture.h"

namespace {

class ServiceLookupKeyVoiceMailTest : public ServiceFixture {
protected:
    std::string GenKey(const std::string& uid, const std::string& aid) {
        return Key("?MD=genkey&UID=" + uid + (aid.empty() ? "" : "&AID=" + aid));
    }
    std::string PinInfo(const std::string& uid, const std::string& aid) {
        return Lobby("?MD=pininfoe&UID=" + uid + (aid.empty() ? "" : "&AID=" + aid));
    }
    std::string Vmg(const std::string& uid, const std::string& aid) {
        return VoiceMail("?MD=VMG&UID=" + uid + (aid.empty() ? "" : "&AID=" + aid));
    }
};

// The client's deciphering: MD5PIN read as hex ("0"-"9", "a"-"f"; anything
// else counts 15), PIN = PINE XOR key up to the first zero byte, digest compared.
std::string DecipherLikeTheClient(const std::string& key, const std::string& pine,
                                  const std::string& md5pin) {
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 15;
    };
    unsigned char want[16] = {};
    for (size_t i = 0; i + 1 < md5pin.size() && i / 2 < 16; i += 2)
        want[i / 2] = static_cast<unsigned char>(nibble(md5pin[i]) * 16 + nibble(md5pin[i + 1]));
    std::string pin;
    for (size_t i = 0; i < pine.size() && i < key.size(); ++i) {
        const char c = static_cast<char>(pine[i] ^ key[i]);
        if (c == 0) break;
        pin.push_back(c);
    }
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, pin.size(), reinterpret_cast<const uint8_t*>(pin.data()));
    unsigned char got[16];
    md5_digest(&ctx, 16, got);
    return std::equal(got, got + 16, want) ? pin : std::string();
}

TEST_F(ServiceLookupKeyVoiceMailTest, GetsvrAnnouncesTheServers) {
    for (const std::string uid : {"0", kAki}) {
        const std::string r =
            Lookup("?MD=getsvr&SERVER=all&UID=" + uid + "&DOMAINNAME=tovira.test");
        EXPECT_EQ(Tag(r, "FARLINE"), "723@127.0.0.1:" + std::to_string(m_runner->GatewayPort()));
        EXPECT_EQ(Tag(r, "RPR"), "127.0.0.1:" + std::to_string(m_runner->RelayPort()));
        EXPECT_EQ(r.find("<SIPPROXY>"), std::string::npos) << "no proxy configured: no tag";
        const std::string stun = Tag(r, "STUN");
        EXPECT_EQ(Tag(stun, "NUM"), "2");
        EXPECT_EQ(Tag(stun, "STUN1"), "127.0.0.1");
        EXPECT_EQ(Tag(stun, "STUN2"), "127.0.0.2");
        // The call engine reads NUM and STUNn from the whole reply as well.
        EXPECT_EQ(Tag(r, "STUN2"), "127.0.0.2");
    }
    EXPECT_EQ(Tag(Lookup("?MD=getsvr&SERVER=all&UID=0&DOMAINNAME=elsewhere.test"), "RES"), "NG");
    EXPECT_EQ(Err(Lookup("?MD=getsvr&SERVER=all&UID=12&DOMAINNAME=tovira.test")), 451);
}

TEST_F(ServiceLookupKeyVoiceMailTest, LookupNamesTheLobbyAndTheKeyServer) {
    EXPECT_EQ(
        Tag(Lookup("?MD=LOOKUP_BS&TNUM=" + std::string(kAki) + "&DOMAINNAME=tovira.test"), "URL"),
        m_ctx->config.LobbyUrl());
    EXPECT_EQ(
        Tag(Lookup("?MD=getpinsvr&UID=" + std::string(kAki) + "&DOMAINNAME=tovira.test"), "URL"),
        m_ctx->config.KeyUrl());
    EXPECT_EQ(Err(Lookup("?MD=LOOKUP_BS&TNUM=abc&DOMAINNAME=tovira.test")), 451);
    EXPECT_EQ(Tag(Lookup("?MD=nothing&DOMAINNAME=tovira.test"), "RES"), "NG");
}

TEST_F(ServiceLookupKeyVoiceMailTest, PinNeedsTheSessionsAccessIdAndAFreshKey) {
    const std::string u = kAki;
    SignIn(kAki, kAkiPwd);
    SignIn(kBen, kBenPwd);
    // Another local process, from the same address, knows the T-number only.
    EXPECT_EQ(Err(GenKey(u, "")), 472);
    EXPECT_EQ(Err(PinInfo(u, "")), 472);
    EXPECT_EQ(Err(GenKey(u, Aid(kBen))), 496);
    EXPECT_EQ(Err(PinInfo(u, Aid(kBen))), 496);
    EXPECT_EQ(Err(GenKey(u, "AAAAAAAAAAAAAAAA")), 496);

    // The client: a key for its session, then the PIN under that key, once.
    const std::string key = Tag(GenKey(u, Aid(kAki)), "KEY");
    ASSERT_EQ(key.size(), 32u);
    const std::string r = PinInfo(u, Aid(kAki));
    ASSERT_EQ(Tag(r, "RES"), "OK") << r;
    EXPECT_EQ(DecipherLikeTheClient(key, Tag(r, "PINE"), Tag(r, "MD5PIN")), "81000001");
    EXPECT_TRUE(Tag(r, "AID").empty()) << "the lobby client's own access ID stays the newest";
    // The same key does not serve a second answer: a client holding it (its
    // cached key) finds no PIN and asks for a fresh key, as it does when a
    // cached key fails.
    const std::string again = PinInfo(u, Aid(kAki));
    EXPECT_EQ(Tag(again, "RES"), "NG");
    EXPECT_FALSE(Tag(again, "MD5PIN").empty());
    EXPECT_EQ(DecipherLikeTheClient(key, Tag(again, "PINE"), Tag(again, "MD5PIN")), "");
    const std::string key2 = Tag(GenKey(u, Aid(kAki)), "KEY");
    EXPECT_NE(key2, key);
    const std::string r2 = PinInfo(u, Aid(kAki));
    EXPECT_EQ(DecipherLikeTheClient(key2, Tag(r2, "PINE"), Tag(r2, "MD5PIN")), "81000001");

    // Ben's key is his session's; it never opens Aki's PIN.
    const std::string benKey = Tag(GenKey(kBen, Aid(kBen)), "KEY");
    Tag(GenKey(u, Aid(kAki)), "KEY");
    const std::string ra = PinInfo(u, Aid(kAki));
    EXPECT_EQ(DecipherLikeTheClient(benKey, Tag(ra, "PINE"), Tag(ra, "MD5PIN")), "");
    const std::string rb = PinInfo(kBen, Aid(kBen));
    EXPECT_EQ(DecipherLikeTheClient(benKey, Tag(rb, "PINE"), Tag(rb, "MD5PIN")), "81000002");

    // A key handed out before a sign-out serves nothing after it.
    Tag(GenKey(u, Aid(kAki)), "KEY");
    const std::string aid = Aid(kAki);
    Command(kAki, "?MD=STS&ACT=OF&UID=" + u + "&IPA=10.0.0.7");
    SignIn(kAki, kAkiPwd);
    const std::string after = PinInfo(u, Aid(kAki));
    EXPECT_TRUE(Tag(after, "PINE").empty());
    EXPECT_EQ(Err(PinInfo(u, aid)), 496);
}

TEST_F(ServiceLookupKeyVoiceMailTest, VoiceMailListForTheSignedInUser) {
    SignIn(kAki, kAkiPwd);
    SignIn(kBen, kBenPwd);
    // Another local process, from the same address, knows the T-number only.
    EXPECT_EQ(Err(Vmg(kAki, "")), 472);
    EXPECT_EQ(Err(Vmg(kAki, Aid(kBen))), 496);
    const std::string r = Vmg(kAki, Aid(kAki));
    ASSERT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(r, "VMD", "CNT")), 1) << r;
    const std::string e = Tag(r, "VMD1");
    EXPECT_FALSE(Tag(e, "VMID").empty());
    EXPECT_EQ(Tag(e, "NIC"), "Ben");
    EXPECT_EQ(Tag(e, "SIP"), "sip:810000000002@127.0.0.1");
    EXPECT_EQ(Tag(e, "FLG"), "0");
    EXPECT_EQ(Tag(e, "SEC"), "12");
    EXPECT_EQ(Tag(e, "DATE").size(), 19u);
    ASSERT_TRUE(m_ctx->voiceMails.SetFlag(Tag(e, "VMID"), 1));
    EXPECT_TRUE(Tag(r, "AID").empty()) << "the lobby client's own access ID stays the newest";
    EXPECT_EQ(Tag(Tag(Vmg(kAki, Aid(kAki)), "VMD1"), "FLG"), "1");
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(Vmg(kBen, Aid(kBen)), "VMD", "CNT")), 0);
}

}  // namespace
