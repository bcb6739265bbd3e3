// One read of a received text: its kind, event, lines, Call-ID and chat.
#include <gtest/gtest.h>

#include <string>

#include "siptext/ReceivedMessage.h"
#include "siptext/SIPEvents.h"

namespace {

// Pads a text with blank lines up to n bytes, so the 60-byte rule alone
// decides whether it is read.
std::string Padded(std::string text, size_t n) {
    while (text.size() < n) text += "\r\n";
    // The loop can overshoot by one byte, and this cuts it back. 25 bytes reach 59 with exactly 17
    // CR LF pairs; 39 bytes grow to 61 and are cut to 60, which leaves a lone CR at the end.
    return text.substr(0, n);
}

TEST(ReceivedMessage, EachKindOfTextIsReadOnce) {
    const std::string invite =
        "INVITE sip:1@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7:5070;branch=z9\r\nFrom: "
        "<sip:9@h>;tag=a\r\n"
        "To: <sip:1@h>\r\nCall-ID: abc@h\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    // The length has to change along with the body, because a body under Content-Length 0 is not
    // read. The 9 is "not SDP" plus CR LF.
    std::string invalid = invite;
    invalid.replace(invalid.find("Content-Length: 0"), 17, "Content-Length: 9");
    invalid += "not SDP\r\n";
    // The length 7 counts "hello" and two blanks, yet the expected chat text is "hello": blanks
    // and line ends after it are dropped.
    const std::string chat =
        "MESSAGE sip:1@h SIP/2.0\r\nCall-ID: chat-1@h\r\nl:7\r\n\r\nhello  \r\n" +
        std::string(20, ' ');
    // The relay answer has only 48 bytes and is still expected as Ignored, not TooShort, so the
    // 60-byte rule must not catch it first.
    struct {
        const char* name;
        std::string text;
        ReceivedKind kind;
        int event;
        std::string callId;
        std::string chatText;
    } cases[] = {
        {"59 bytes of a request", Padded("OPTIONS sip:1@h SIP/2.0\r\n", 59), ReceivedKind::TooShort,
         SIP_UNKNOWN_EVENT, "", ""},
        {"60 bytes of a request", Padded("OPTIONS sip:1@h SIP/2.0\r\nCall-ID: o@h\r\n", 60),
         ReceivedKind::Message, RCV_REQOPTIONS, "Call-ID: o@h", ""},
        {"a short relay answer", "QMTSIP 1.0: 200 REGISTERED\nID: abcdefghijklmnop\n",
         ReceivedKind::Ignored, SIP_UNKNOWN_EVENT, "", ""},
        {"the relay's hole opener", "This is a packet to open RPR NAT!", ReceivedKind::TooShort,
         SIP_UNKNOWN_EVENT, "", ""},
        {"an unknown method", Padded("NOTIFY sip:1@h SIP/2.0\r\nCall-ID: n@h\r\n", 80),
         ReceivedKind::Ignored, SIP_UNKNOWN_EVENT, "", ""},
        {"an ACK naming MESSAGE", Padded("ACK sip:1@h SIP/2.0\r\nCSeq: 2 MESSAGE\r\n", 80),
         ReceivedKind::Ignored, SIP_UNKNOWN_EVENT, "", ""},
        {"a chat", chat, ReceivedKind::Chat, SIP_CHAT_EVENT, "Call-ID: chat-1@h", "hello"},
        {"an INVITE", invite, ReceivedKind::Message, RCV_REQINVITE, "Call-ID: abc@h", ""},
        {"a response", Padded("SIP/2.0 486 Busy Here\r\ni: r@h\r\nCSeq: 1 INVITE\r\n", 70),
         ReceivedKind::Message, RCV_STATUS_3456XX, "i: r@h", ""},
        {"an INVITE with a body line that is no SDP line", invalid, ReceivedKind::Invalid,
         RCV_REQINVITE, "", ""},
    };
    // The order of the rows matters: the INVITE follows the chat and must find no chat text left
    // over.
    CReceivedMessage received;  // one object for all, as on the SIP thread
    for (const auto& c : cases) {
        EXPECT_EQ(received.Read(c.text.c_str(), c.text.size()), c.kind) << c.name;
        EXPECT_EQ(received.Kind(), c.kind) << c.name;
        EXPECT_EQ(received.Event(), c.event) << c.name;
        // An Invalid row leaves its Call-ID unchecked, so its empty callId is only a filler.
        if (c.kind != ReceivedKind::Invalid) {
            EXPECT_EQ(received.CallIdLine(), c.callId) << c.name;
        }
        EXPECT_EQ(received.ChatText(), c.chatText) << c.name;
        // A chat reports its Call-ID but keeps no start line. Only Message and Invalid may leave
        // lines behind.
        if (c.kind != ReceivedKind::Message && c.kind != ReceivedKind::Invalid) {
            EXPECT_TRUE(received.Lines().StartLine().empty())
                << c.name << ": nothing left of the text before";
        }
    }
}

}  // namespace
