/*
 * Writes the SIP requests and answers of one dial-out call as text, sending nothing itself. The
 * caller fills in the gateway, PIN and address fields and calls Begin, whose identifiers Invite
 * then uses. The gateway's answer decides what follows: AckOk stores the dialog lines that Bye
 * repeats, so it must run before Bye, while AckRefusal closes the INVITE without touching them. Ok
 * needs no call state and answers from the request alone.
 */
#include "dialout/src/DialOutCall.h"

#include "siptext/CallId.h"
#include "siptext/SIPBuilder.h"
#include "siptext/SIPCall.h"
#include "siptext/SIPMessage.h"

namespace {
constexpr const char* kAgent = "User-Agent: Tovira/2.1";
constexpr const char* kMaxForwards = "Max-Forwards: 70";

void Line(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}
using sipbuild::NewBranch;
}  // namespace

// Clearing the dialog lines keeps those of an earlier call out of the new one.
void CDialOutCall::Begin() {
    callId = sipbuild::NewCallId(ownAddress);
    cseq = 1;
    fromTag = sipbuild::NewTag();
    inviteBranch = NewBranch();
    dialogFrom.clear();
    dialogTo.clear();
    dialogCallId.clear();
}

std::string CDialOutCall::Via(const std::string& branch) const {
    return std::string("Via: SIP/2.0/") + (tcp ? "TCP " : "UDP ") + ownAddress + ":" +
           std::to_string(viaPort) + ";branch=" + branch;
}

std::string CDialOutCall::Contact() const {
    return "Contact: <sip:" + pin + "@" + ownAddress + ":" + std::to_string(ownPort) +
           (tcp ? ";transport=tcp>" : ";transport=udp>");
}

std::string CDialOutCall::Invite() const {
    CSIPCall media;
    media.sdpIp = sdpAddress;
    media.rtpPort = sdpPort;
    // Built before the headers because Content-Length needs its size in bytes.
    const std::string sdp = sipbuild::Sdp(media);
    std::string out;
    Line(out, "INVITE sip:" + gatewayUser + "@" + gatewayHost + " SIP/2.0");
    Line(out,
         "From: sip:" + pin + "@" + ownAddress + ":" + std::to_string(ownPort) + ";" + fromTag);
    Line(out, "To: sip:" + gatewayUser + "@" + gatewayHost);
    Line(out, "Call-ID: " + callId);
    Line(out, "CSeq: " + std::to_string(cseq) + " INVITE");
    Line(out, Contact());
    Line(out, "Content-Type: application/sdp");
    Line(out, "Content-Length: " + std::to_string(sdp.size()));
    Line(out, kAgent);
    Line(out, Via(inviteBranch));
    Line(out, kMaxForwards);
    // The empty line ends the headers, and the body must follow it directly.
    Line(out, "");
    return out + sdp;
}

std::string CDialOutCall::AckOk(const CSIPMessage& ok) {
    // These are whole header lines, names included, and To now carries the gateway's tag.
    dialogFrom = ok.From();
    dialogTo = ok.To();
    dialogCallId = ok.CallId();
    std::string out;
    Line(out, "ACK sip:" + gatewayUser + "@" + gatewayHost + " SIP/2.0");
    Line(out, dialogFrom);
    Line(out, dialogTo);
    Line(out, dialogCallId);
    Line(out, "CSeq: " + std::to_string(cseq) + " ACK");
    Line(out, kAgent);
    // The ACK of a 200 is a transaction of its own and needs a new branch, but it keeps the
    // INVITE's CSeq number.
    Line(out, Via(NewBranch()));
    Line(out, kMaxForwards);
    Line(out, Contact());
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string CDialOutCall::AckRefusal(const CSIPMessage& refusal) const {
    std::string out;
    Line(out, "ACK sip:" + gatewayUser + "@" + gatewayHost + " SIP/2.0");
    Line(out,
         "From: sip:" + pin + "@" + ownAddress + ":" + std::to_string(ownPort) + ";" + fromTag);
    // To comes from the answer, with any tag the gateway added. The INVITE's branch below lets the
    // gateway match this ACK to its refusal.
    Line(out, refusal.To());
    Line(out, "Call-ID: " + callId);
    Line(out, "CSeq: " + std::to_string(cseq) + " ACK");
    Line(out, kAgent);
    Line(out, Via(inviteBranch));
    Line(out, kMaxForwards);
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string CDialOutCall::Bye() {
    // A new request in the dialog needs a higher number: after INVITE 1 comes BYE 2.
    ++cseq;
    std::string out;
    Line(out, "BYE sip:" + gatewayUser + "@" + gatewayHost + " SIP/2.0");
    Line(out, dialogFrom);
    Line(out, dialogTo);
    Line(out, dialogCallId);
    Line(out, "CSeq: " + std::to_string(cseq) + " BYE");
    Line(out, kAgent);
    Line(out, Via(NewBranch()));
    Line(out, kMaxForwards);
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string CDialOutCall::Ok(const CSIPMessage& request) {
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    Line(out, request.From());
    Line(out, request.To());
    Line(out, request.CallId());
    Line(out, request.CSeq());
    Line(out, kAgent);
    // All Vias go back in the order received, since the answer is routed by them.
    for (const std::string& via : request.Vias()) Line(out, via);
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}
