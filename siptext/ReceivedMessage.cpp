/*
 * Sorts a received text by length, then by the event at its start, and parses the lines only when
 * neither settles the matter.
 */
#include "siptext/ReceivedMessage.h"

#include <cstring>

#include "siptext/SIPEvents.h"
#include "siptext/SIPReader.h"

ReceivedKind CReceivedMessage::Read(const char* text, size_t length) {
    // Clearing comes before any return, so a rejected text cannot show lines or chat text from the
    // previous Read.
    m_lines.Clear();
    m_chatCallId.clear();
    m_chatText.clear();
    m_event = SIP_UNKNOWN_EVENT;
    if (sipread::TooShortForSip(text, length)) return m_kind = ReceivedKind::TooShort;
    const int event = ReceivedEvent(text);
    if (event == SIP_UNKNOWN_EVENT) return m_kind = ReceivedKind::Ignored;
    // An ACK that names MESSAGE anywhere is taken for a stray chat answer.
    if (event == RCV_REQACK && std::strstr(text, "MESSAGE")) return m_kind = ReceivedKind::Ignored;
    m_event = event;
    if (event == SIP_CHAT_EVENT) {
        m_chatCallId = sipread::HeaderLine(text, "Call-ID:", "i:");
        m_chatText = sipread::ChatText(text);
        return m_kind = ReceivedKind::Chat;
    }
    return m_kind = m_lines.Parse(text) ? ReceivedKind::Message : ReceivedKind::Invalid;
}
