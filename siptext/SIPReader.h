#pragma once
#include <string>
#include <vector>

#include "siptext/SIPMessage.h"

// What the engine reads out of received messages.
namespace sipread {

struct HostPort {
    std::string host;
    int port = 5060;
};

// Shorter datagrams are not SIP (STUN keep-alives and their answers, and the
// relay's hole-opening datagram, share the socket): they are dropped before
// they are classified. Relay texts, which begin with kRelayTextPrefix, pass
// whatever their length ("200 REGISTERED" with its id is 59 bytes).
constexpr size_t kMinDatagram = 60;
constexpr char kRelayTextPrefix[] = "QMTSIP 1.0: ";
// The one rule, for the transport's UDP read and for the reader: text holds
// length bytes.
bool TooShortForSip(const char* text, size_t length);

// The other side's address from a request's top Via; a Via without a port
// takes 5060 when there are two or more Via lines, else the Contact's port.
HostPort PeerAddress(const CSIPMessage& message);
// The host and port of a Via line, whatever its transport (port 0 when it
// names none).
HostPort ViaAddress(const std::string& viaLine);
// The value of a header line: the text after its first ":", trimmed.
std::string HeaderValue(const std::string& line);
// True when both Call-ID lines carry the same, non-empty value.
bool SameDialog(const std::string& callIdLine, const std::string& receivedCallIdLine);
// True when a From or To line carries a tag parameter.
bool HasTag(const std::string& line);
// The URI of a Contact line ("<...>" or a bare URI up to its first ";");
// "" when it names no sip or sips URI.
std::string ContactUri(const std::string& contactLine);
// Each Record-Route element as "<uri>", in the order received.
std::vector<std::string> RouteUris(const std::vector<std::string>& recordRoutes);
// The host and port a SIP URI names ("<sip:user@host:port;...>" or bare);
// port 5060 when it names none, host "" when it is not a SIP URI.
HostPort UriAddress(const std::string& uri);
// The method of a CSeq line ("INVITE" from "CSeq: 1 INVITE").
std::string CSeqMethod(const std::string& cseqLine);
// True for a dotted IPv4 address (no name to resolve).
bool IsLiteralAddress(const std::string& host);
// The first header line of text named by longName or compactName (without
// regard to case), CR LF removed; "" when the header has none.
std::string HeaderLine(const char* text, const char* longName, const char* compactName);
// The text of a MESSAGE after its header, trailing blanks and line ends cut.
std::string ChatText(const char* text);
// "c=IN IP4 <addr>" and "m=audio <port> ..."; empty and 0 when absent.
std::string SdpAddress(const CSIPMessage& message);
int SdpPort(const CSIPMessage& message);
// The number between the first ":" and "INVITE" of a CSeq line.
int CSeqNumber(const std::string& cseqLine);
// The user part of a From line's URI (between "sip:" and "@").
std::string UriUser(const std::string& line);
// The text inside the first pair of double quotes.
std::string QuotedDisplay(const std::string& line);
// The User-Agent line less its first 11 characters.
std::string AgentText(const std::string& userAgentLine);
// A peer whose agent text compares not less than "Tovira/2" on 8 bytes.
bool IsNewPeer(const std::string& agentText);
// Four decimal numbers 0-255 inside 10/8, 172.16/12, 192.168/16, or
// exactly 127.0.0.1.
bool IsPrivateAddress(const std::string& address);
// The three digits after "SIP/2.0 ".
int StatusCode(const std::string& statusLine);

}  // namespace sipread
