// The dial-out pieces that need no peer: the PIN cipher and its digest
// check, the lookup server's gateway values, the texts the stack sends and
// its reader's rules.
#include <gtest/gtest.h>

#include "dialout/src/DialOutCall.h"
#include "dialout/src/DialOutReader.h"
#include "dialout/src/GatewayValue.h"
#include "dialout/src/PinCipher.h"

namespace {

// Enciphers the way Decipher must undo: XOR applied twice gives the text back. With these values
// '8' (0x38) and 'q' (0x71) give 0x49. The key must be at least as long as the PIN, since it is
// not repeated.
std::string Xor(const std::string& pin, const std::string& key) {
    std::string out;
    for (size_t i = 0; i < pin.size(); ++i) out += static_cast<char>(pin[i] ^ key[i]);
    return out;
}

// Changes only a to f, the letters a hexadecimal digest can contain.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(PinCipher, DeciphersOnlyWhatItsDigestConfirms) {
    const std::string key = "qwertyuiopasdfghjklzxcvbnmqwerty";
    const std::string pin = "81000001";
    const std::string pine = Xor(pin, key);
    const std::string md5 = pincipher::Md5Hex(pin);
    ASSERT_EQ(md5.size(), 32u);
    // Each case changes one input of a set that works, and an empty pin means refused. The cut key
    // covers 4 of the 8 enciphered bytes. In the last case 11 bytes are deciphered, but the digest
    // is that of the 8 before the zero byte, and just those are returned.
    struct {
        const char* name;
        std::string key, pine, md5, pin;
    } cases[] = {
        {"the PIN", key, pine, md5, pin},
        {"a digest in capitals decodes to 15s", key, pine, Upper(md5),
         md5 == Upper(md5) ? pin : ""},
        {"another key", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", pine, md5, ""},
        {"a key shorter than PINE", key.substr(0, 4), pine, md5, ""},
        {"the server's 'no key' answer", key, "", std::string(32, '0'), ""},
        {"a digest too short", key, pine, md5.substr(0, 30), ""},
        {"the PIN ends at a zero byte", key, Xor(pin + std::string(1, '\0') + "99", key), md5, pin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pincipher::Decipher(c.key, c.pine, c.md5), c.pin) << c.name;

    // "F" decodes as 15 like "f"; "A" to "E" do not decode as "a" to "e".
    EXPECT_EQ(pincipher::HexValue('F'), 15);
    EXPECT_EQ(pincipher::HexValue('f'), 15);
    EXPECT_EQ(pincipher::HexValue('A'), 15);
    EXPECT_EQ(pincipher::HexValue('a'), 10);
    // There is no error value: 'g' gives 15 just as 'F' does, so a caller cannot tell a bad digit
    // from a real f.
    EXPECT_EQ(pincipher::HexValue('g'), 15);
    EXPECT_EQ(pincipher::HexValue('7'), 7);
}

TEST(GatewayValue, ReadsUserHostAndPort) {
    struct {
        const char* value;
        const char* user;
        const char* host;
        int port;
    } cases[] = {
        {"723@gw.example:5070", "723", "gw.example", 5070},
        {"@", "723", "builtin", 0},
        {"", "723", "builtin", 0},
        {"800@gw.example", "800", "gw.example", 0},  // no port: the SIP default
        {"@gw.example:", "723", "gw.example", 0},
        {"gw.example:5071", "723", "builtin", 5071},
        {"5072", "723", "builtin", 0},
        {"9@h:99999", "9", "h", 0},  // no such port
        {"9@h:5060;transport=tcp", "9", "h", 5060},
    };
    for (const auto& c : cases) {
        // Each part falls back alone: a missing user becomes 723, a missing host the second
        // argument, a missing or impossible port 0. Without an @ the text before the colon is not
        // taken as host, yet its port counts, so gw.example:5071 gives builtin and 5071. A bare
        // 5072 has no colon and sets nothing. Reading of the port stops at the semicolon, and
        // 99999 is above 65535.
        const CGatewayAddress g = CGatewayAddress::Parse(c.value, "builtin");
        EXPECT_EQ(g.user, c.user) << c.value;
        EXPECT_EQ(g.host, c.host) << c.value;
        EXPECT_EQ(g.port, c.port) << c.value;
    }
    // Only the host is kept; a port after the colon is dropped.
    EXPECT_EQ(StunHostOf("stun.example:3478"), "stun.example");
    EXPECT_EQ(StunHostOf("stun.example"), "stun.example");
    EXPECT_EQ(StunHostOf(""), "");
}

// Fills in what a session would have found out about its addresses, then calls Begin. Two calls
// made here differ in Call-ID, tag and branch, and in nothing else.
CDialOutCall SampleCall(bool tcp) {
    CDialOutCall call;
    call.gatewayUser = "723";
    call.gatewayHost = "192.0.2.9";
    call.pin = "81000001";
    call.tcp = tcp;
    call.ownAddress = "198.51.100.4";
    call.ownPort = call.viaPort = 5068;
    call.sdpAddress = "198.51.100.4";
    call.sdpPort = 40000;
    call.Begin();
    return call;
}

// Splits at CR LF and keeps empty lines, so the blank line between headers and body has its own
// index: "a", blank, "b" gives three entries. Text after the last line end would be lost, which
// the check at the end catches.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(text.substr(pos, end - pos));
    EXPECT_EQ(pos, text.size()) << "every line ends with CR LF";
    return lines;
}

TEST(DialOutCall, SpeaksTheGatewaysDialectWithWhatStandardSipNeeds) {
    CDialOutCall call = SampleCall(false);
    const std::vector<std::string> invite = Lines(call.Invite());
    ASSERT_GE(invite.size(), 20u);
    EXPECT_EQ(invite[0], "INVITE sip:723@192.0.2.9 SIP/2.0");
    // The fromTag field already holds its "tag=" prefix, so only the semicolon stands between the
    // address and it.
    EXPECT_EQ(invite[1], "From: sip:81000001@198.51.100.4:5068;" + call.fromTag);
    EXPECT_EQ(call.fromTag.rfind("tag=", 0), 0u);
    // No tag yet: it is the gateway that adds one in its answer.
    EXPECT_EQ(invite[2], "To: sip:723@192.0.2.9");
    EXPECT_EQ(invite[3], "Call-ID: " + call.callId);
    EXPECT_EQ(invite[4], "CSeq: 1 INVITE");
    EXPECT_EQ(invite[5], "Contact: <sip:81000001@198.51.100.4:5068;transport=udp>");
    EXPECT_EQ(invite[6], "Content-Type: application/sdp");
    EXPECT_EQ(invite[8], "User-Agent: Tovira/2.1");
    EXPECT_EQ(invite[9], "Via: SIP/2.0/UDP 198.51.100.4:5068;branch=" + call.inviteBranch);
    // This prefix marks a branch as unique under RFC 3261, which lets the other side match
    // transactions by the branch alone.
    EXPECT_EQ(call.inviteBranch.rfind("z9hG4bK", 0), 0u);
    EXPECT_EQ(invite[10], "Max-Forwards: 70");
    EXPECT_EQ(invite[11], "");
    EXPECT_EQ(invite[12], "v=0");
    // Payload type 0 is PCMU voice, and 101 is the type used for the telephone events.
    EXPECT_EQ(invite[17], "m=audio 40000 RTP/AVP 0 101");
    // The 4 skips the two line ends that close the headers. Content-Length must count exactly the
    // bytes after them, or a TCP reader would lose its place in the stream.
    const std::string sdp = call.Invite().substr(call.Invite().find("\r\n\r\n") + 4);
    EXPECT_EQ(invite[7], "Content-Length: " + std::to_string(sdp.size()));
    EXPECT_EQ(call.Invite(), call.Invite()) << "a retransmission is the same text";

    CDialOutCall second = SampleCall(false);
    // If these were shared, a late answer to one call could be taken for an answer to the next.
    EXPECT_NE(second.callId, call.callId);
    EXPECT_NE(second.fromTag, call.fromTag);
    EXPECT_NE(second.inviteBranch, call.inviteBranch);

    CDialOutCall overTcp = SampleCall(true);
    const std::string tcpInvite = overTcp.Invite();
    EXPECT_NE(tcpInvite.find("\r\nVia: SIP/2.0/TCP 198.51.100.4:5068;branch="), std::string::npos);
    EXPECT_NE(tcpInvite.find(";transport=tcp>"), std::string::npos);
}

TEST(DialOutCall, AcksByesAndAnswers) {
    CDialOutCall call = SampleCall(false);
    CSIPMessage ok;
    dialoutread::Read(
        ("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 198.51.100.4:5068;branch=" + call.inviteBranch +
         "\r\nFrom: sip:81000001@198.51.100.4:5068;" + call.fromTag +
         "\r\nTo: <sip:723@192.0.2.9>;tag=gw1\r\nCall-ID: " + call.callId +
         "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n")
            .c_str(),
        ok);
    // AckOk also makes the call remember the answer's To line with the gateway's tag. Bye takes no
    // argument and relies on that, so the ACK has to be built first.
    const std::vector<std::string> ack = Lines(call.AckOk(ok));
    EXPECT_EQ(ack[0], "ACK sip:723@192.0.2.9 SIP/2.0");
    EXPECT_EQ(ack[2], "To: <sip:723@192.0.2.9>;tag=gw1");
    // An ACK repeats the number of the INVITE it confirms, while the BYE below is a new request
    // and takes the next one.
    EXPECT_EQ(ack[4], "CSeq: 1 ACK");
    EXPECT_EQ(ack[6].find(call.inviteBranch), std::string::npos)
        << "the ACK of a 2xx is a new transaction";

    const std::vector<std::string> bye = Lines(call.Bye());
    EXPECT_EQ(bye[0], "BYE sip:723@192.0.2.9 SIP/2.0");
    EXPECT_EQ(bye[2], "To: <sip:723@192.0.2.9>;tag=gw1") << "the dialog's lines";
    EXPECT_EQ(bye[4], "CSeq: 2 BYE");

    // A second call, because a refused INVITE never becomes a dialog and its ACK follows other
    // rules.
    CDialOutCall refused = SampleCall(false);
    CSIPMessage busy;
    dialoutread::Read(("SIP/2.0 486 Busy Here\r\nTo: <sip:723@192.0.2.9>;tag=b1\r\nCall-ID: " +
                       refused.callId + "\r\n\r\n")
                          .c_str(),
                      busy);
    // The answer above has no Via at all, so the branch in this ACK can only come from the call's
    // own INVITE. The To line, however, must be the answer's, with its tag.
    const std::string ackBusy = refused.AckRefusal(busy);
    EXPECT_NE(ackBusy.find("Via: SIP/2.0/UDP 198.51.100.4:5068;branch=" + refused.inviteBranch),
              std::string::npos)
        << "the INVITE's transaction";
    EXPECT_NE(ackBusy.find("\r\nTo: <sip:723@192.0.2.9>;tag=b1\r\n"), std::string::npos);

    CSIPMessage options;
    dialoutread::Read(
        "OPTIONS sip:81000001@198.51.100.4 SIP/2.0\r\nVia: SIP/2.0/UDP "
        "192.0.2.9:5060;branch=z9hG4bKp\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bKq\r\nFrom: <sip:723@192.0.2.9>;tag=o\r\n"
        "To: <sip:81000001@198.51.100.4>\r\nCall-ID: x\r\nCSeq: 7 OPTIONS\r\n\r\n",
        options);
    // Static, because the answer is built from the request alone and no call is needed. Both Vias
    // must come back in their order, since the answer travels along them.
    const std::string answer = CDialOutCall::Ok(options);
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(answer.find("Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKp\r\nVia: SIP/2.0/UDP "
                          "192.0.2.10;branch=z9hG4bKq\r\n"),
              std::string::npos)
        << "the request's Vias, so the gateway matches the answer";
    EXPECT_NE(answer.find("CSeq: 7 OPTIONS\r\n"), std::string::npos);
}

TEST(DialOutReader, StopsWhereTheGatewaysDialectEnds) {
    // The head holds only headers the reader knows, so in each case the line added after it
    // decides how far the reading gets.
    const std::string head = "SIP/2.0 200 OK\r\nFrom: a\r\nTo: b\r\n";
    // The body has 49 bytes while the cases announce 40. The port lies within the first 40 either
    // way: 25 bytes come before the m= line and its number ends 12 further on.
    const std::string body = "v=0\r\nc=IN IP4 192.0.2.9\r\nm=audio 7078 RTP/AVP 0\r\n";
    struct {
        const char* name;
        std::string text;
        bool callId;
        int mediaPort;
    } cases[] = {
        {"a plain answer", head + "Call-ID: c1\r\nContent-Length: 40\r\n\r\n" + body, true, 7078},
        {"Record-Route ends the reading",
         head + "Record-Route: <sip:p>\r\nCall-ID: c1\r\n\r\n" + body, false, 0},
        {"an unknown header before Call-ID",
         head + "P-Asserted-Identity: x\r\nCall-ID: c1\r\n\r\n" + body, false, 0},
        {"a b= line ends the body",
         head + "Call-ID: c1\r\nContent-Length: 40\r\n\r\nv=0\r\nb=AS:64\r\nm=audio 7078 RTP/AVP "
                "0\r\n",
         true, 0},
        {"compact forms count", "SIP/2.0 200 OK\r\ni: c1\r\nl: 40\r\n\r\n" + body, true, 7078},
    };
    for (const auto& c : cases) {
        CSIPMessage m;
        dialoutread::Read(c.text.c_str(), m);
        EXPECT_EQ(!m.CallId().empty(), c.callId) << c.name;
        // Skips the 8 characters of "m=audio "; atoi then reads 7078 and stops at the space. A
        // missing media line counts as port 0.
        EXPECT_EQ(m.MediaLine().empty() ? 0 : std::atoi(m.MediaLine().c_str() + 8), c.mediaPort)
            << c.name;
    }
    // Nothing of one message survives into the next.
    CSIPMessage m;
    dialoutread::Read((head + "Call-ID: c1\r\n\r\n").c_str(), m);
    // Read into the same object on purpose, and without a Call-ID, so a leftover c1 from the first
    // message would show.
    dialoutread::Read("BYE sip:x SIP/2.0\r\nFrom: a\r\n\r\n", m);
    EXPECT_EQ(m.CallId(), "") << "a BYE without Call-ID matches no call";
}

}  // namespace
