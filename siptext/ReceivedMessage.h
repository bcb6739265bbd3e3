#pragma once
#include <cstddef>
#include <string>

#include "siptext/SIPMessage.h"

// What a received text turned out to be, read once.
enum class ReceivedKind {
    TooShort,  // below sipread::kMinDatagram: a STUN keep-alive or its answer
    Ignored,   // not a SIP message this side handles
    Chat,      // a MESSAGE: Call-ID line and chat text, no lines parsed
    Invalid,   // a request or response whose lines would not parse
    Message,   // a request or response with its lines parsed
};

// One received datagram (or TCP-framed message): a single Read classifies it
// and gives its event, its parsed lines, its Call-ID line and, for a
// MESSAGE, its chat text, so no later step looks at the raw text again.
// Used by one thread at a time; Read reuses the object's storage.
class CReceivedMessage {
public:
    // Reads length bytes of text (NUL-terminated at text[length]).
    ReceivedKind Read(const char* text, size_t length);

    ReceivedKind Kind() const { return m_kind; }
    // ReceivedEvent of the text's start (SIP_UNKNOWN_EVENT when TooShort or
    // Ignored; SIP_CHAT_EVENT for Chat).
    int Event() const { return m_event; }
    // The parsed lines (Message and Invalid; empty otherwise). Non-const so
    // the state machine can swap them into its last-message slot.
    CSIPMessage& Lines() { return m_lines; }
    const CSIPMessage& Lines() const { return m_lines; }
    // The Call-ID line as received ("" when the text has none).
    const std::string& CallIdLine() const {
        return m_kind == ReceivedKind::Chat ? m_chatCallId : m_lines.CallId();
    }
    // Chat only: the text after the header, trailing blanks and line ends cut.
    const std::string& ChatText() const { return m_chatText; }

private:
    ReceivedKind m_kind = ReceivedKind::Ignored;
    int m_event = 0;
    CSIPMessage m_lines;
    std::string m_chatCallId;
    std::string m_chatText;
};
