/*
 * Extracts addresses, ports, tags, URIs and text from SIP messages, working on the header lines a
 * CSIPMessage has kept or directly on raw text. The functions hold no state between calls and
 * answer missing input with an empty string, 0, false or a default port, not with an error.
 * Finding the peer builds on the Via reader and falls back to the Contact, and port texts pass
 * through one range-checking helper.
 */
#include "siptext/SIPReader.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sipread {
namespace {
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A port text: its leading decimal number, or 0 when none.
int PortValue(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty() || t[0] < '0' || t[0] > '9') return 0;
    // strtol stops at the first non-digit and saturates on overflow, so "5060 x" gives 5060, while
    // 70000 or a far longer number falls outside the range and gives 0.
    const long v = std::strtol(t.c_str(), nullptr, 10);
    return v > 0 && v <= 65535 ? static_cast<int>(v) : 0;
}

int ContactPort(const std::string& contact) {
    const size_t sip = contact.find("sip:");
    if (sip == std::string::npos) return 0;
    std::string uri = contact.substr(sip + 4);
    uri = uri.substr(0, uri.find('>'));
    uri = uri.substr(0, uri.find(';'));
    const size_t colon = uri.find(':');
    return colon == std::string::npos ? 0 : PortValue(uri.substr(colon + 1));
}
}  // namespace

HostPort ViaAddress(const std::string& viaLine) {
    HostPort hp;
    // Replaces the default 5060, so that PeerAddress can tell a missing port from a stated one.
    hp.port = 0;
    const size_t at = viaLine.find("SIP/2.0/");
    if (at == std::string::npos) return hp;
    // The transport name, then blanks, then the sent-by.
    const size_t blank = viaLine.find_first_of(" \t", at + 8);
    if (blank == std::string::npos) return hp;
    const size_t sentBy = viaLine.find_first_not_of(" \t", blank);
    if (sentBy == std::string::npos) return hp;
    std::string sent = viaLine.substr(sentBy);
    sent = Trim(sent.substr(0, sent.find_first_of(";,")));
    const size_t colon = sent.find(':');
    hp.host = Trim(sent.substr(0, colon));
    if (colon != std::string::npos) hp.port = PortValue(sent.substr(colon + 1));
    return hp;
}

HostPort PeerAddress(const CSIPMessage& message) {
    HostPort hp;
    if (message.Vias().empty()) return hp;
    hp = ViaAddress(message.Vias().front());
    if (hp.port == 0) {
        // With several Via lines the top one was added by a proxy, so the Contact, which describes
        // the caller, says nothing about that hop's port.
        hp.port = message.Vias().size() >= 2 ? 5060 : ContactPort(message.Contact());
        if (hp.port == 0) hp.port = 5060;
    }
    return hp;
}

std::string HeaderValue(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

bool SameDialog(const std::string& callIdLine, const std::string& receivedCallIdLine) {
    const std::string value = HeaderValue(callIdLine);
    // Header names are stripped first, so "Call-ID: x" matches the compact "i: x". Two missing
    // lines do not count as the same dialog.
    return !value.empty() && value == HeaderValue(receivedCallIdLine);
}

// A tag inside the brackets belongs to the URI and is not counted: "<sip:a@b;tag=1>" has none,
// "<sip:a@b>;tag=1" has one.
bool HasTag(const std::string& line) {
    // Parameters follow the URI's closing ">" (or, without one, its ";").
    const size_t close = line.find('>');
    const std::string params = close == std::string::npos ? line : line.substr(close);
    for (size_t at = params.find(';'); at != std::string::npos; at = params.find(';', at + 1)) {
        const std::string p = Trim(params.substr(at + 1));
        if (p.size() >= 4 && strncasecmp(p.c_str(), "tag=", 4) == 0) return true;
    }
    return false;
}

std::string ContactUri(const std::string& contactLine) {
    std::string uri;
    const size_t open = contactLine.find('<');
    if (open != std::string::npos) {
        const size_t close = contactLine.find('>', open);
        if (close == std::string::npos) return {};
        uri = Trim(contactLine.substr(open + 1, close - open - 1));
    } else {
        uri = HeaderValue(contactLine);
        // Without brackets a ";" starts a parameter of the header, not of the URI; the bracketed
        // form above keeps its URI parameters.
        uri = Trim(uri.substr(0, uri.find(';')));
    }
    const bool sip =
        strncasecmp(uri.c_str(), "sip:", 4) == 0 || strncasecmp(uri.c_str(), "sips:", 5) == 0;
    return sip ? uri : std::string();
}

std::vector<std::string> RouteUris(const std::vector<std::string>& recordRoutes) {
    std::vector<std::string> out;
    for (const auto& element : recordRoutes) {
        const size_t open = element.find('<');
        // Passes npos on when there is no "<", so an element lacking either bracket is skipped.
        const size_t close = open == std::string::npos ? open : element.find('>', open);
        if (close != std::string::npos) out.push_back(element.substr(open, close - open + 1));
    }
    return out;
}

HostPort UriAddress(const std::string& uriText) {
    HostPort hp;
    std::string uri = Trim(uriText);
    if (!uri.empty() && uri[0] == '<') uri = uri.substr(1, uri.find('>') - 1);
    size_t at = 0;
    if (strncasecmp(uri.c_str(), "sip:", 4) == 0) {
        at = 4;
    } else if (strncasecmp(uri.c_str(), "sips:", 5) == 0) {
        at = 5;
    } else {
        hp.host.clear();
        return hp;
    }
    std::string rest = uri.substr(at);
    rest = rest.substr(0, rest.find_first_of(";?>"));
    // The last "@" ends the user part, leaving only host and port.
    const size_t user = rest.rfind('@');
    if (user != std::string::npos) rest = rest.substr(user + 1);
    const size_t colon = rest.find(':');
    hp.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
        const int port = PortValue(rest.substr(colon + 1));
        // An unusable port such as 0 or 70000 leaves the default 5060 in place.
        if (port > 0) hp.port = port;
    }
    return hp;
}

std::string CSeqMethod(const std::string& cseqLine) {
    const std::string value = HeaderValue(cseqLine);
    const size_t blank = value.find_first_of(" \t");
    return blank == std::string::npos ? std::string() : Trim(value.substr(blank));
}

bool IsLiteralAddress(const std::string& host) {
    in_addr ip{};
    return inet_pton(AF_INET, host.c_str(), &ip) == 1;
}

bool TooShortForSip(const char* text, size_t length) {
    const size_t prefix = sizeof kRelayTextPrefix - 1;
    // The length is tested before strncmp, which could otherwise read past a datagram shorter than
    // the prefix.
    return length < kMinDatagram &&
           (length < prefix || std::strncmp(text, kRelayTextPrefix, prefix) != 0);
}

std::string HeaderLine(const char* text, const char* longName, const char* compactName) {
    const char* end = std::strstr(text, "\r\n\r\n");
    // The + 2 keeps the CR LF of the last header line, which the loop needs to find that line's
    // end. Without an empty line the whole text is searched, and a last piece without CR LF is
    // ignored.
    const std::string header = end ? std::string(text, end - text + 2) : std::string(text);
    size_t at = header.find("\r\n");
    while (at != std::string::npos) {
        // The search begins after the first CR LF, so the start line is never compared.
        const size_t start = at + 2;
        at = header.find("\r\n", start);
        if (at == std::string::npos) break;
        const std::string line = header.substr(start, at - start);
        for (const char* name : {longName, compactName}) {
            const size_t n = std::strlen(name);
            // Names are compared as prefixes, so callers need to include the colon; a bare "t"
            // would also match "Timestamp:".
            if (line.size() >= n && strncasecmp(line.c_str(), name, n) == 0) return line;
        }
    }
    return {};
}

std::string ChatText(const char* text) {
    const char* body = std::strstr(text, "\r\n\r\n");
    if (!body) return {};
    std::string t(body + 4);
    // Only the tail is trimmed; leading blanks stay part of the text. A body of nothing but blanks
    // and line ends gives "".
    const size_t e = t.find_last_not_of(" \t\r\n");
    return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

std::string SdpAddress(const CSIPMessage& message) {
    const std::string& c = message.ConnectionLine();
    // An IPv6 line ("c=IN IP6 ...") fails this comparison and counts as absent.
    return c.compare(0, 9, "c=IN IP4 ") == 0 ? Trim(c.substr(9)) : std::string();
}

int SdpPort(const CSIPMessage& message) {
    const std::string& m = message.MediaLine();
    // "m=audio " takes 8 characters and PortValue stops after the number, so "m=audio 4000 RTP/AVP
    // 0" gives 4000.
    return m.size() > 8 ? PortValue(m.substr(8)) : 0;
}

int CSeqNumber(const std::string& cseqLine) {
    const size_t colon = cseqLine.find(':');
    if (colon == std::string::npos) return 0;
    const size_t invite = cseqLine.find("INVITE", colon);
    // For another method the rest of the line is taken and atoi stops at the blank: "CSeq: 8 BYE"
    // gives 8.
    const std::string n = Trim(cseqLine.substr(
        colon + 1, invite == std::string::npos ? std::string::npos : invite - colon - 1));
    return std::atoi(n.c_str());
}

std::string UriUser(const std::string& line) {
    const size_t sip = line.find("sip:");
    if (sip == std::string::npos) return {};
    const size_t at = line.find('@', sip + 4);
    return at == std::string::npos ? std::string() : line.substr(sip + 4, at - sip - 4);
}

std::string QuotedDisplay(const std::string& line) {
    const size_t open = line.find('"');
    if (open == std::string::npos) return {};
    const size_t close = line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

std::string AgentText(const std::string& userAgentLine) {
    return userAgentLine.size() > 11 ? userAgentLine.substr(11) : std::string();
}

bool IsNewPeer(const std::string& agentText) {
    return std::strncmp(agentText.c_str(), "Tovira/2", 8) >= 0;
}

bool IsPrivateAddress(const std::string& address) {
    unsigned a[4];
    char tail;
    // The fifth conversion succeeds only when something follows the last number, so demanding
    // exactly 4 rejects both trailing text and incomplete addresses.
    if (std::sscanf(address.c_str(), "%3u.%3u.%3u.%3u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4)
        return false;
    for (unsigned v : a)
        if (v > 255) return false;
    // sscanf also accepts blanks and signs before a number; this pass rejects those forms.
    for (char ch : address)
        if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
    if (a[0] == 10) return true;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
    if (a[0] == 192 && a[1] == 168) return true;
    return a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1;
}

int StatusCode(const std::string& statusLine) {
    // Eight characters of prefix and three digits make 11; a shorter line gives 0. The prefix
    // itself is not compared here.
    if (statusLine.size() < 11) return 0;
    return std::atoi(statusLine.substr(8, 3).c_str());
}

}  // namespace sipread
