#include "siptext/SIPMessage.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {
struct HeaderForm {
    int code;
    const char* longForm;
    const char* compactForm;  // nullptr: none
};

// Searched in this order, long form first then compact form.
const HeaderForm kHeaders[] = {
    {HDR_FROM, "From:", "f:"},
    {HDR_TO, "To:", "t:"},
    {HDR_CALL_ID, "Call-ID:", "i:"},
    {HDR_CSEQ, "CSeq:", nullptr},
    {HDR_VIA, "Via:", "v:"},
    {HDR_MAX_FORWARDS, "Max-Forwards:", nullptr},
    {HDR_RECORD_ROUTE, "Record-Route:", nullptr},
    {HDR_CONTACT, "Contact:", "m:"},
    {HDR_CONTENT_TYPE, "Content-Type:", "c:"},
    {HDR_CONTENT_LENGTH, "Content-Length:", "l:"},
    {HDR_DATE, "Date:", nullptr},
    {HDR_USER_AGENT, "User-Agent:", nullptr},
    {HDR_ALLOW, "Allow:", nullptr},
    {HDR_ACCEPT_LANGUAGE, "Accept-Language:", nullptr},
    {HDR_SUPPORTED, "Supported:", "k:"},
    {HDR_EVENT, "Event:", "o:"},
    {HDR_ALLOW_EVENTS, "Allow-Events:", "u:"},
    {HDR_REFER_TO, "Refer-To:", "r:"},
    {HDR_REFERRED_BY, "Referred-By:", "b:"},
    {HDR_ACCEPT_CONTACT, "Accept-Contact:", "a:"},
    {HDR_SERVER, "Server:", nullptr},
    {HDR_RECORD_ROUTE, "Timestamp:", nullptr},
};

const char* const kStartWords[] = {"REGISTER", "INVITE",  "ACK",    "CANCEL",
                                   "BYE",      "OPTIONS", "SIP/2.0"};

bool StartsNoCase(const std::string& line, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return line.size() >= n && strncasecmp(line.c_str(), prefix, n) == 0;
}

// The next CR LF terminated line at pos; false when only a piece without
// CR LF (or nothing) is left.
bool NextLine(const char* text, size_t& pos, std::string& line) {
    const char* start = text + pos;
    const char* end = std::strstr(start, "\r\n");
    if (!end) return false;
    line.assign(start, end - start);
    pos += (end - start) + 2;
    return true;
}
}  // namespace

void CSIPMessage::Clear() {
    m_startLine.clear();
    for (auto& s : m_slots) s.clear();
    m_vias.clear();
    m_recordRoutes.clear();
    m_contentLength = 0;
    m_cLine.clear();
    m_mLine.clear();
}

bool CSIPMessage::Parse(const char* text) {
    Clear();
    size_t pos = 0;
    std::string line;
    if (!NextLine(text, pos, line)) return true;  // nothing complete: an empty, valid parse
    bool known = false;
    for (const char* w : kStartWords) known = known || StartsNoCase(line, w);
    if (!known) return false;
    m_startLine = line;

    while (NextLine(text, pos, line)) {
        if (line.empty()) {
            if (m_contentLength == 0) return true;
            // Lines of the SDP the engine does not use ("i=", "b=", "k=",
            // unknown "a=") are skipped; only text that is no SDP line at
            // all ("x=" form) makes the message invalid.
            while (NextLine(text, pos, line)) {
                if (line.empty()) return true;
                if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
                    return false;
                if (line.compare(0, 2, "c=") == 0) m_cLine = line;
                if (line.compare(0, 7, "m=audio") == 0) m_mLine = line;
            }
            return true;
        }
        TakeHeader(line);
    }
    return true;
}

int CSIPMessage::HeaderCode(const std::string& line) {
    for (const HeaderForm& h : kHeaders) {
        if (StartsNoCase(line, h.longForm) || (h.compactForm && StartsNoCase(line, h.compactForm)))
            return h.code;
    }
    return -1;
}

void CSIPMessage::TakeHeader(const std::string& line) {
    for (const HeaderForm& h : kHeaders) {
        if (!StartsNoCase(line, h.longForm) &&
            !(h.compactForm && StartsNoCase(line, h.compactForm)))
            continue;
        m_slots[h.code] = line;
        if (h.code == HDR_VIA) m_vias.push_back(line);
        if (h.code == HDR_RECORD_ROUTE) TakeRecordRoutes(line);
        if (h.code == HDR_CONTENT_LENGTH) {
            const size_t colon = line.find(':');
            long n = std::strtol(line.c_str() + colon + 1, nullptr, 10);
            m_contentLength = n;
        }
        return;
    }
}

// Elements run from "<" to ">"; each following one starts two characters
// after the previous ">" (past the separating comma).
void CSIPMessage::TakeRecordRoutes(const std::string& line) {
    size_t start = line.find('<');
    while (start != std::string::npos && start < line.size()) {
        const size_t close = line.find('>', start);
        if (close == std::string::npos) return;
        m_recordRoutes.push_back("Record-Route: " + line.substr(start, close - start + 1));
        start = close + 2;
    }
}
