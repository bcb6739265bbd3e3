// What the reader takes out of received texts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "siptext/SIPEvents.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace {

// The fields are filled by position, so a new one needs a value in every row. When valid is false,
// nothing after it is compared, and without a Via the peer host and port are not looked at either.
struct ReadCase {
    const char* name;
    std::string text;
    bool valid;
    std::string from, to, callId, contact;
    size_t vias;
    std::string peerHost;
    int peerPort;
    long contentLength;
    std::string sdpIp;
    int sdpPort;
    std::vector<std::string> routes;
    std::string slot31;
};

// Address and port must equal the sdpIp and sdpPort of the rows that append this body.
const std::string kSdpBody =
    "v=0\r\no=x 1 1 IN IP4 10.0.0.7\r\ns=-\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=audio 30000 RTP/AVP "
    "0\r\n";

// The peer's port follows a fixed order. A port in the top Via wins. A single Via without one
// takes the Contact's port, 5099 in the table, or 5060 if the Contact has none. With two Vias the
// Contact is not asked, since the top one belongs to a proxy: the row with Contact port 5099 and a
// second Via at 7000 still expects 5060.
std::vector<ReadCase> Cases() {
    // Expected lines are whole header lines, with the name as it was received, so "f:" and "FROM:"
    // are not normalised. One Record-Route line with two elements becomes two entries, each with
    // the header name in front. A last line without CR LF is dropped: the cut-off From is expected
    // to be empty while the message stays valid.
    return {
        {"long forms with SDP",
         "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7:5070;branch=z9\r\nFrom: "
         "\"A\"<sip:9@h>\r\n"
         "To: <sip:1@h>\r\nCall-ID: abc@h\r\nCSeq: 1 INVITE\r\nContact: <sip:9@10.0.0.7:5070>\r\n"
         "Content-Type: application/sdp\r\nContent-Length: 97\r\n\r\n" +
             kSdpBody,
         true,
         "From: \"A\"<sip:9@h>",
         "To: <sip:1@h>",
         "Call-ID: abc@h",
         "Contact: <sip:9@10.0.0.7:5070>",
         1,
         "10.0.0.7",
         5070,
         97,
         "10.0.0.7",
         30000,
         {},
         ""},
        {"compact forms",
         "INVITE sip:1@h SIP/2.0\r\nv: SIP/2.0/UDP 10.0.0.8:5080\r\nf: <sip:9@h>\r\nt: "
         "<sip:1@h>\r\n"
         "i: cmp@h\r\nm: <sip:9@10.0.0.8>\r\nc: application/sdp\r\nl: 97\r\n\r\n" +
             kSdpBody,
         true,
         "f: <sip:9@h>",
         "t: <sip:1@h>",
         "i: cmp@h",
         "m: <sip:9@10.0.0.8>",
         1,
         "10.0.0.8",
         5080,
         97,
         "10.0.0.7",
         30000,
         {},
         ""},
        {"Record-Route elements, then a Timestamp in the same slot",
         "SIP/2.0 200 OK\r\nRecord-Route: <sip:a;lr>,<sip:b;lr>\r\nRecord-Route: "
         "<sip:c>\r\nTimestamp: 54\r\n"
         "Call-ID: rr@h\r\n\r\n",
         true,
         "",
         "",
         "Call-ID: rr@h",
         "",
         0,
         "",
         5060,
         0,
         "",
         0,
         {"Record-Route: <sip:a;lr>", "Record-Route: <sip:b;lr>", "Record-Route: <sip:c>"},
         "Timestamp: 54"},
        {"SDP lines the engine does not use are skipped",
         "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7\r\nContent-Length: "
         "120\r\n\r\nv=0\r\ni=info\r\n"
         "c=IN IP4 10.0.0.7\r\nb=AS:64\r\nk=prompt\r\nm=audio 30000 RTP/AVP 0\r\na=x-unknown:1\r\n",
         true,
         "",
         "",
         "",
         "",
         1,
         "10.0.0.7",
         5060,
         120,
         "10.0.0.7",
         30000,
         {},
         ""},
        {"a body line that is no SDP line makes the message invalid",
         "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7\r\nContent-Length: "
         "20\r\n\r\nv=0\r\nhello there\r\n",
         false,
         "",
         "",
         "",
         "",
         1,
         "",
         0,
         20,
         "",
         0,
         {},
         ""},
        {"a TCP Via",
         "BYE sip:1@h SIP/2.0\r\nVia: SIP/2.0/TCP  10.0.0.4:5077;branch=z9hG4bK1\r\n\r\n",
         true,
         "",
         "",
         "",
         "",
         1,
         "10.0.0.4",
         5077,
         0,
         "",
         0,
         {},
         ""},
        {"a body is not read when Content-Length is 0",
         "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7\r\nContent-Length: "
         "0\r\n\r\ni=info\r\n",
         true,
         "",
         "",
         "",
         "",
         1,
         "10.0.0.7",
         5060,
         0,
         "",
         0,
         {},
         ""},
        {"one Via without port: the Contact's port",
         "BYE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nContact: "
         "<sip:9@10.0.0.9:5099;transport=udp>\r\n\r\n",
         true,
         "",
         "",
         "",
         "Contact: <sip:9@10.0.0.9:5099;transport=udp>",
         1,
         "10.0.0.9",
         5099,
         0,
         "",
         0,
         {},
         ""},
        {"one Via without port and none in the Contact: 5060",
         "BYE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=1\r\nContact: "
         "<sip:9@10.0.0.9>\r\n\r\n",
         true,
         "",
         "",
         "",
         "Contact: <sip:9@10.0.0.9>",
         1,
         "10.0.0.9",
         5060,
         0,
         "",
         0,
         {},
         ""},
        {"two Via lines, top without port: 5060",
         "BYE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9\r\nVia: SIP/2.0/UDP 10.0.0.1:7000\r\n"
         "Contact: <sip:9@10.0.0.9:5099>\r\n\r\n",
         true,
         "",
         "",
         "",
         "Contact: <sip:9@10.0.0.9:5099>",
         2,
         "10.0.0.9",
         5060,
         0,
         "",
         0,
         {},
         ""},
        {"header names compare without regard to case",
         "ack sip:1@h SIP/2.0\r\nFROM: <sip:9@h>\r\ncall-id: lc@h\r\n\r\n",
         true,
         "FROM: <sip:9@h>",
         "",
         "call-id: lc@h",
         "",
         0,
         "",
         5060,
         0,
         "",
         0,
         {},
         ""},
        {"unknown start line",
         "NOTIFY sip:1@h SIP/2.0\r\nCall-ID: n@h\r\n\r\n",
         false,
         "",
         "",
         "",
         "",
         0,
         "",
         5060,
         0,
         "",
         0,
         {},
         ""},
        {"a last piece without CR LF ends the parse",
         "BYE sip:1@h SIP/2.0\r\nCall-ID: cut@h\r\nFrom: <sip:9@h>",
         true,
         "",
         "",
         "Call-ID: cut@h",
         "",
         0,
         "",
         5060,
         0,
         "",
         0,
         {},
         ""},
    };
}

TEST(SIPReader, ReadsTheTable) {
    for (const ReadCase& c : Cases()) {
        CSIPMessage m;
        const bool valid = m.Parse(c.text.c_str());
        EXPECT_EQ(valid, c.valid) << c.name;
        // A refused message may hold lines read before the bad one, so they are not compared.
        if (!valid) continue;
        EXPECT_EQ(m.From(), c.from) << c.name;
        EXPECT_EQ(m.To(), c.to) << c.name;
        EXPECT_EQ(m.CallId(), c.callId) << c.name;
        EXPECT_EQ(m.Contact(), c.contact) << c.name;
        EXPECT_EQ(m.Vias().size(), c.vias) << c.name;
        // PeerAddress reads the top Via, so it is called only when there is one.
        if (c.vias) {
            const sipread::HostPort peer = sipread::PeerAddress(m);
            EXPECT_EQ(peer.host, c.peerHost) << c.name;
            EXPECT_EQ(peer.port, c.peerPort) << c.name;
        }
        EXPECT_EQ(m.ContentLength(), c.contentLength) << c.name;
        // Without an SDP body that is read, the address is empty and the port is 0.
        EXPECT_EQ(sipread::SdpAddress(m), c.sdpIp) << c.name;
        EXPECT_EQ(sipread::SdpPort(m), c.sdpPort) << c.name;
        EXPECT_EQ(m.RecordRoutes(), c.routes) << c.name;
        // Timestamp is stored in the same slot as Record-Route, so the later line replaces the
        // earlier one there, while RecordRoutes keeps its entries. A row that has routes but
        // leaves slot31 empty compares the slot with itself and so does not check it.
        EXPECT_EQ(m.Slot(HDR_RECORD_ROUTE),
                  c.slot31.empty() && !c.routes.empty() ? m.Slot(HDR_RECORD_ROUTE) : c.slot31)
            << c.name;
    }
}

// The dialog's pieces: remote target, route set, where a URI points.
TEST(SIPReader, DialogReadings) {
    // Parameters inside the brackets belong to the URI and stay, transport=tcp among them;
    // expires=60 behind the bracket belongs to the header and goes.
    EXPECT_EQ(sipread::ContactUri("Contact: \"B\" <sip:b@10.0.0.2:5062;transport=tcp>;expires=60"),
              "sip:b@10.0.0.2:5062;transport=tcp");
    // Without brackets SIP counts all parameters as the header's, so ";ob" is cut off.
    EXPECT_EQ(sipread::ContactUri("m: sip:b@10.0.0.2;ob"), "sip:b@10.0.0.2");
    // The star and an unclosed bracket give an empty target, which makes a builder fall back on
    // the peer's host and port.
    EXPECT_EQ(sipread::ContactUri("Contact: *"), "");
    EXPECT_EQ(sipread::ContactUri("Contact: <sip:broken"), "");
    CSIPMessage m;
    ASSERT_TRUE(
        m.Parse("SIP/2.0 200 OK\r\nRecord-Route: <sip:a;lr>, <sip:b:5070;lr>\r\n"
                "Record-Route: <sip:c;transport=tcp;lr>\r\nCall-ID: x\r\n\r\n"));
    // Brackets and parameters stay, because the entries are written into Route lines as they are.
    // The blank after the comma is dropped, and the order runs on across lines; reversing it is
    // left to the caller's side.
    EXPECT_EQ(
        sipread::RouteUris(m.RecordRoutes()),
        (std::vector<std::string>{"<sip:a;lr>", "<sip:b:5070;lr>", "<sip:c;transport=tcp;lr>"}));
    // The user part has to be skipped before a port is looked for, or "u:pw@h:5061" would give a
    // port from "pw". A port that is no number falls back to 5060 and keeps the host, and a URI
    // that is not SIP gives an empty host.
    struct {
        const char* uri;
        const char* host;
        int port;
    } uris[] = {
        {"<sip:10.0.0.9;lr>", "10.0.0.9", 5060},
        {"sip:u@10.0.0.9:5070;transport=tcp", "10.0.0.9", 5070},
        {"<sip:p.test:5080;lr>", "p.test", 5080},
        {"sips:u:pw@h:5061", "h", 5061},
        {"tel:+123", "", 5060},
        {"<sip:10.0.0.9:x;lr>", "10.0.0.9", 5060},
    };
    for (const auto& u : uris) {
        const sipread::HostPort hp = sipread::UriAddress(u.uri);
        EXPECT_EQ(hp.host, u.host) << u.uri;
        EXPECT_EQ(hp.port, u.port) << u.uri;
    }
    EXPECT_EQ(sipread::CSeqMethod("CSeq: 2 BYE"), "BYE");
    // Any number of blanks may separate the parts, and the one at the end is not part of the
    // method.
    EXPECT_EQ(sipread::CSeqMethod("CSeq:  1  INVITE "), "INVITE");
    EXPECT_EQ(sipread::CSeqMethod("CSeq: 1"), "");
    // Only a tag parameter of the header counts, in any case and with blanks around the semicolon.
    // A "tag=" inside the brackets belongs to the URI, and "tagx" is another name.
    EXPECT_TRUE(sipread::HasTag("To: <sip:a@h>;tag=1"));
    EXPECT_TRUE(sipread::HasTag("t: sip:a@h ; TAG=1"));
    EXPECT_FALSE(sipread::HasTag("To: <sip:a@h;tag=inside>"));
    EXPECT_FALSE(sipread::HasTag("To: <sip:a@h>;tagx"));
    // A literal address can be used at once, while a host name needs a lookup first.
    EXPECT_TRUE(sipread::IsLiteralAddress("10.0.0.1"));
    EXPECT_FALSE(sipread::IsLiteralAddress("slow.example"));
}

TEST(SIPReader, ClassifiesByFirstCharacters) {
    // The match is on exact capitals, so "invite sip:" is unknown here, although Parse accepts
    // "ack" in the table above. Statuses go by their first digit: 3 to 6 share one event and 7 has
    // none. The last two texts end before a status or method could be read.
    struct {
        const char* text;
        int event;
    } cases[] = {
        {"INVITE sip:", RCV_REQINVITE},           {"ACK sip:", RCV_REQACK},
        {"CANCEL sip:", RCV_REQCANCEL},           {"BYE sip:", RCV_REQBYE},
        {"OPTIONS sip:", RCV_REQOPTIONS},         {"REGISTER sip:", RCV_REQREGISTER},
        {"SIP/2.0 100 Trying", RCV_STATUS_1XX},   {"SIP/2.0 200 OK", RCV_STATUS_2XX},
        {"SIP/2.0 302 Moved", RCV_STATUS_3456XX}, {"SIP/2.0 603 Decline", RCV_STATUS_3456XX},
        {"SIP/2.0 700 Odd", SIP_UNKNOWN_EVENT},   {"MESSAGE sip:", SIP_CHAT_EVENT},
        {"invite sip:", SIP_UNKNOWN_EVENT},       {"QMTSIP 1.0: HELLO", SIP_UNKNOWN_EVENT},
        {"SIP/2.0", SIP_UNKNOWN_EVENT},           {"", SIP_UNKNOWN_EVENT},
    };
    for (const auto& c : cases) EXPECT_EQ(ReceivedEvent(c.text), c.event) << c.text;
}

TEST(SIPReader, SmallReadings) {
    // The length says 4, but all five letters of "hello" are expected: the text runs to the end of
    // the body, less the blanks and line ends there. Without an empty line after the headers there
    // is no body and the result is empty.
    EXPECT_EQ(sipread::ChatText("MESSAGE sip:1@h SIP/2.0\r\nl:4\r\n\r\nhello \r\n\r\n"), "hello");
    EXPECT_EQ(sipread::ChatText("MESSAGE sip:1@h SIP/2.0\r\n"), "");
    EXPECT_EQ(sipread::CSeqNumber("CSeq: 314 INVITE"), 314);
    EXPECT_EQ(sipread::UriUser("From: \"A B\"<sip:100000000001@h>;tag=1"), "100000000001");
    EXPECT_EQ(sipread::QuotedDisplay("From: \"A B\"<sip:100000000001@h>"), "A B");
    // Only the value is compared, so the compact "i:" matches the long name, with or without a
    // blank after the colon.
    EXPECT_TRUE(sipread::SameDialog("Call-ID: Call-5@10.0.0.1", "i:Call-5@10.0.0.1"));
    EXPECT_FALSE(sipread::SameDialog("Call-ID: Call-5@10.0.0.1", "Call-ID: Call-6@10.0.0.1"));
    // The whole value, never a part of it, and never an empty one.
    EXPECT_FALSE(sipread::SameDialog("Call-ID: Call-5@10.0.0.1", "Call-ID: xCall-5@10.0.0.1y"));
    EXPECT_FALSE(sipread::SameDialog("Call-ID: Call-5@10.0.0.1", "Call-ID: Call-5"));
    EXPECT_FALSE(sipread::SameDialog("Call-ID: ", "Call-ID: "));
    EXPECT_FALSE(sipread::SameDialog("Call-ID: Call-5@10.0.0.1", ""));
    EXPECT_EQ(sipread::StatusCode("SIP/2.0 486 Busy Here"), 486);
    // Agent text keeps the blank after the colon; such a peer counts as old.
    EXPECT_FALSE(sipread::IsNewPeer(sipread::AgentText("User-Agent: Tovira/3.0")));
    EXPECT_TRUE(sipread::IsNewPeer(sipread::AgentText("User-Agent:Tovira/3.0")));
    // The limit lies between 1.9 and 2.0, and an empty agent text counts as old.
    EXPECT_TRUE(sipread::IsNewPeer(sipread::AgentText("User-Agent:Tovira/2.0")));
    EXPECT_FALSE(sipread::IsNewPeer(sipread::AgentText("User-Agent:Tovira/1.9")));
    EXPECT_FALSE(sipread::IsNewPeer(""));
    for (const char* a : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "127.0.0.1"})
        EXPECT_TRUE(sipread::IsPrivateAddress(a)) << a;
    // Anything that is not exactly four numbers up to 255 is not private: 256, three or five
    // parts, a letter at the end, a host name or an empty text.
    for (const char* a : {"", "172.15.0.1", "172.32.0.1", "127.0.0.2", "8.8.8.8", "10.0.0.256",
                          "10.0.0", "host.lan", "10.0.0.1x", "10.0.0.1.2"})
        EXPECT_FALSE(sipread::IsPrivateAddress(a)) << a;
}

// Every RFC 4475 torture message, whole, cut short and without its ends,
// parses or is refused without harm.
TEST(SIPReader, SurvivesTheTortureMessages) {
    const char* source = std::getenv("TOVIRA_SOURCE_DIR");
    // ASSERT ends the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    const std::string dir = std::string(source) + "/siptext/tests/data/torture";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int files = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The size is tested first because "." and ".." are listed too: for them size() - 4 would
        // wrap around and substr would throw. A file named just ".dat" is skipped as well.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".dat") continue;
        // Binary mode keeps CR LF and unusual bytes as they are in the file.
        std::ifstream in(dir + "/" + name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // 61 bytes is just above the 60-byte rule of a received text, and 0 gives the empty text.
        // For a file shorter than 61 bytes substr simply returns all of it.
        for (size_t cut : {text.size(), text.size() / 2, size_t{61}, size_t{0}}) {
            const std::string piece = text.substr(0, cut);
            CSIPMessage m;
            // c_str hands over a C string, so a message with a zero byte inside is read only up to
            // that byte.
            if (m.Parse(piece.c_str()) && !m.Vias().empty()) sipread::PeerAddress(m);
            ReceivedEvent(piece.c_str());
            sipread::ChatText(piece.c_str());
            // These readers run even when Parse has refused the piece, so they must cope with a
            // message that is only partly filled. No result is compared; the test passes if every
            // call returns.
            sipread::SdpAddress(m);
            sipread::SdpPort(m);
            sipread::CSeqNumber(m.CSeq());
        }
        ++files;
    }
    closedir(d);
    // Without a minimum, a directory with no .dat files would pass without testing anything.
    EXPECT_GE(files, 40);
}

}  // namespace
