/*
 * Writes SIP requests and responses as text, from a CSIPCall or from the received message being
 * answered. The call object carries state from one step to the next: Invite stores the From, To
 * and Call-ID lines that FailureAck, Cancel and Bye repeat, Bye raises the CSeq number, and
 * TagCalleeTo adds the callee's tag once. For an incoming call, ChooseCalleeAddresses has to run
 * before InviteOk for its choice to reach the SDP and the Contact. The functions only return
 * strings; sending is left to the caller.
 */
#include "siptext/SIPBuilder.h"

#include <strings.h>

#include "siptext/CallId.h"
#include "siptext/SIPReader.h"

namespace sipbuild {
namespace {
// Has its own line end and is therefore appended directly. Passed through Line it would be
// followed by an empty line, which ends a SIP header early.
constexpr const char* kAgent = "User-Agent: Tovira/3.0\r\n";

void Line(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}

std::string Num(int n) { return std::to_string(n); }

// The header name is a parameter so that Message can write the compact "v:". An empty branch
// leaves the parameter out altogether.
std::string ViaWith(const CSIPCall& call, const char* name, const std::string& branch) {
    std::string via = std::string(name) + " SIP/2.0/" + call.transport + " " + call.ownIp + ":" +
                      Num(call.ownPort);
    if (!branch.empty()) via += ";branch=" + branch;
    return via;
}

std::string OwnVia(const CSIPCall& call, const std::string& branch) {
    return ViaWith(call, "Via:", branch);
}

std::string LowerTransport(const CSIPCall& call) { return call.transport == "TCP" ? "tcp" : "udp"; }

std::string OwnContact(const CSIPCall& call) {
    return "Contact: <sip:" + call.ownUser + "@" + call.ownIp + ":" + Num(call.ownPort) +
           ";transport=" + LowerTransport(call) + ">";
}

void MaxForwards(std::string& out) { out += "Max-Forwards: 70\r\n"; }

// The entries of routeSet are bare values and get their header name here, unlike those of
// routeList, which are written as whole lines.
void Routes(std::string& out, const CSIPCall& call) {
    for (const auto& route : call.routeSet) Line(out, "Route: " + route);
}

// Renames the header of a From or To line; the compact forms are renamed
// too, so a dialog begun with "f:"/"t:" still gets one From and one To.
std::string Rename(const std::string& line, const char* longFrom, const char* compactFrom,
                   const char* to) {
    // Only the start of the line is compared, without regard to case. "t: <sip:b@h>;tag=1" renamed
    // to "From:" loses two characters and becomes "From: <sip:b@h>;tag=1"; a line with neither
    // name is returned unchanged.
    for (const char* name : {longFrom, compactFrom}) {
        const size_t n = std::string(name).size();
        if (line.size() >= n && strncasecmp(line.c_str(), name, n) == 0) return to + line.substr(n);
    }
    return line;
}

// The own identity first: the callee's requests carry the caller's
// identity as To and its own (tagged) one as From.
void FromAndTo(std::string& out, const CSIPCall& call) {
    if (call.isCallee) {
        Line(out, Rename(call.toLine, "To:", "t:", "From:"));
        Line(out, Rename(call.fromLine, "From:", "f:", "To:"));
    } else {
        Line(out, call.fromLine);
        Line(out, call.toLine);
    }
}

// Ringing, Decline and 487 share everything but the status line.
std::string RingingLike(const CSIPCall& call, const char* status) {
    // The To line is written as it stands, so it has a tag only if the received line had one or
    // TagCalleeTo ran before. The CSeq is the stored line of the INVITE, which a later change of
    // call.cseq does not touch.
    std::string out;
    Line(out, status);
    for (const auto& via : call.viaList) Line(out, via);
    Line(out, call.fromLine);
    Line(out, call.toLine);
    Line(out, call.callIdLine);
    Line(out, call.inviteCSeqLine);
    for (const auto& route : call.routeList) Line(out, route);
    out += kAgent;
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

// A response that echoes the request's From, To, Call-ID, CSeq and Vias.
std::string Echo(const CSIPMessage& request, const char* status, const std::string& to) {
    std::string out;
    Line(out, status);
    Line(out, request.From());
    Line(out, to);
    // An empty Call-ID is left out, because writing it would produce a blank line and end the
    // header there.
    if (!request.CallId().empty()) Line(out, request.CallId());
    Line(out, request.CSeq());
    out += kAgent;
    for (const auto& via : request.Vias()) Line(out, via);
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}
}  // namespace

std::string Sdp(const CSIPCall& call) {
    std::string out;
    Line(out, "v=0");
    Line(out, "o=Tovira 1997 3 IN IP4 " + call.sdpIp);
    Line(out, "s=Tovira-call");
    Line(out, "c=IN IP4 " + call.sdpIp);
    Line(out, "t=0 0");
    // Offers payload type 0, which is PCMU, and 101 for telephone events. The address and port
    // come from sdpIp and rtpPort, which must be set before.
    Line(out, "m=audio " + Num(call.rtpPort) + " RTP/AVP 0 101");
    Line(out, "a=rtpmap:0 pcmu/8000/1");
    Line(out, "a=rtpmap:101 telephone-event/8000/1");
    return out;
}

std::string Invite(CSIPCall& call) {
    // The body is built first because its size in bytes has to stand in the header before it.
    const std::string sdp = Sdp(call);
    call.fromLine =
        "From: \"" + call.ownDisplay + "\"<sip:" + call.ownUser + "@" + call.ownDomain + ">";
    // localTag already includes "tag=", as NewTag returns it, so only the semicolon is added.
    if (!call.localTag.empty()) call.fromLine += ";" + call.localTag;
    call.toLine =
        "To: \"" + call.peerDisplay + "\"<sip:" + call.peerUser + "@" + call.requestHost + ">";
    call.callIdLine = "Call-ID: " + call.callId;
    // Drops Vias and routes left from an earlier incoming call. With isCallee at 0, FromAndTo
    // later writes the two lines unswapped.
    call.viaList.clear();
    call.routeList.clear();
    call.isCallee = 0;
    std::string out;
    Line(out, "INVITE sip:" + call.peerUser + "@" + call.requestHost + " SIP/2.0");
    Line(out, call.fromLine);
    Line(out, call.toLine);
    Line(out, call.callIdLine);
    Line(out, "CSeq: " + Num(call.cseq) + " INVITE");
    Line(out, OwnContact(call));
    Line(out, "Content-Type: application/sdp");
    Line(out, "Content-Length: " + Num(static_cast<int>(sdp.size())));
    out += kAgent;
    Line(out, OwnVia(call, call.inviteBranch));
    MaxForwards(out);
    Line(out, "");
    out += sdp;
    return out;
}

// Acknowledges a successful answer. From and To are taken from the response, so the peer's tag is
// included, and the request goes to remoteTarget when one is known. The number must be that of the
// INVITE, so this has to be built before Bye raises call.cseq.
std::string Ack(const CSIPCall& call, const CSIPMessage& response, const std::string& branch) {
    std::string out;
    const std::string uri = call.remoteTarget.empty() ? "sip:" + call.peerUser + "@" + call.peerHost
                                                      : call.remoteTarget;
    Line(out, "ACK " + uri + " SIP/2.0");
    Line(out, response.From());
    Line(out, response.To());
    Line(out, response.CallId());
    Line(out, "CSeq: " + Num(call.cseq) + " ACK");
    out += kAgent;
    Line(out, OwnVia(call, branch));
    MaxForwards(out);
    Routes(out, call);
    Line(out, OwnContact(call));
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

// The ACK for a failure belongs to the INVITE's own transaction, so it repeats that request's URI
// and branch. Only the To line comes from the response, for the tag the other side added.
std::string FailureAck(const CSIPCall& call, const CSIPMessage& response) {
    std::string out;
    Line(out, "ACK sip:" + call.peerUser + "@" + call.requestHost + " SIP/2.0");
    Line(out, call.fromLine);
    Line(out, response.To());
    Line(out, call.callIdLine);
    Line(out, "CSeq: " + Num(call.cseq) + " ACK");
    out += kAgent;
    Line(out, OwnVia(call, call.inviteBranch));
    MaxForwards(out);
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string Bye(CSIPCall& call, const std::string& branch) {
    std::string out;
    if (!call.remoteTarget.empty()) {
        // The address is chosen in three steps: remoteTarget if known, else the peer's host and
        // port alone when there is no user, else user, host and port. The middle case avoids a URI
        // with nothing before the "@".
        Line(out, "BYE " + call.remoteTarget + " SIP/2.0");
    } else if (call.peerUser.empty()) {
        Line(out, "BYE sip:" + call.peerHost + ":" + Num(call.peerPort) + " SIP/2.0");
    } else {
        Line(out, "BYE sip:" + call.peerUser + "@" + call.peerHost + ":" + Num(call.peerPort) +
                      " SIP/2.0");
    }
    FromAndTo(out, call);
    Line(out, OwnVia(call, branch));
    MaxForwards(out);
    Routes(out, call);
    Line(out, call.callIdLine);
    // A new request in a dialog needs a higher number: after an INVITE with 1, the BYE carries 2.
    // The increase stays in the call, so a repeat of the same BYE must resend the string and not
    // build another.
    ++call.cseq;
    Line(out, "CSeq: " + Num(call.cseq) + " BYE");
    out += kAgent;
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

// A CANCEL is matched to its INVITE by URI, branch and number, so all three are repeated. It has
// to be built while call.cseq and inviteBranch are still those of the INVITE.
std::string Cancel(const CSIPCall& call) {
    std::string out;
    Line(out, "CANCEL sip:" + call.peerUser + "@" + call.requestHost + " SIP/2.0");
    Line(out, OwnVia(call, call.inviteBranch));
    MaxForwards(out);
    Line(out, call.fromLine);
    Line(out, call.toLine);
    Line(out, call.callIdLine);
    Line(out, "CSeq: " + Num(call.cseq) + " CANCEL");
    out += kAgent;
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string Message(CSIPCall& call, const std::string& text, const std::string& branch) {
    // Decides between the compact header names and the long ones, and whether a display name is
    // put into the To line.
    const bool newPeer = sipread::IsNewPeer(call.peerAgent);
    std::string out;
    const std::string uri = call.remoteTarget.empty() ? "sip:" + call.peerUser + "@" + call.peerHost
                                                      : call.remoteTarget;
    Line(out, "MESSAGE " + uri + " SIP/2.0");
    if (newPeer && call.toLine.find('"') == std::string::npos) {
        // Right after the header name and its blank ("t:" or "To: ").
        size_t at = call.toLine.find(':');
        // In "To: <sip:b@h>" the colon is at 2, so at becomes 3 and then 4 past the blank, and the
        // quoted name lands before "<". The change stays in call.toLine, where the quote found
        // next time prevents a second insertion.
        at = at == std::string::npos ? 0 : at + 1;
        if (at < call.toLine.size() && call.toLine[at] == ' ') ++at;
        call.toLine.insert(at, "\"" + call.ownDisplay + "\"");
    }
    FromAndTo(out, call);
    const std::string length = Num(static_cast<int>(text.size()));
    if (newPeer) {
        Line(out, "c:text/plain");
        Line(out, "l:" + length);
        Line(out, ViaWith(call, "v:", branch));
    } else {
        Line(out, "Content-Type:text/plain");
        Line(out, "Content-Length:" + length);
        Line(out, OwnVia(call, branch));
    }
    MaxForwards(out);
    Routes(out, call);
    Line(out, call.callIdLine);
    Line(out, "CSeq: 1 MESSAGE");
    Line(out, "");
    out += text;
    out += "\r\n";
    return out;
}

// Works from the INVITE alone, so it can be built before any CSIPCall is filled in; the To line
// goes back without a tag being added.
std::string Trying(const CSIPMessage& invite) {
    std::string out;
    Line(out, "SIP/2.0 100 Trying");
    Line(out, invite.From());
    Line(out, invite.To());
    Line(out, invite.CallId());
    Line(out, invite.CSeq());
    out += kAgent;
    for (const auto& via : invite.Vias()) Line(out, via);
    Line(out, "Content-Type: application/sdp");
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string Ringing(const CSIPCall& call) { return RingingLike(call, "SIP/2.0 180 Ringing"); }

std::string Decline(const CSIPCall& call) { return RingingLike(call, "SIP/2.0 603 Decline"); }

// Answers the cancelled INVITE and not the CANCEL, which gets its own 200 from CancelOk.
std::string Terminated(const CSIPCall& call) {
    return RingingLike(call, "SIP/2.0 487 Request Terminated");
}

void TagCalleeTo(CSIPCall& call) {
    // An empty localTag returns without setting toTagged, so a later call can still add the tag
    // once there is one. After that, further calls change nothing, and a To line never gets a
    // second tag from here.
    if (call.toTagged || call.localTag.empty()) return;
    if (sipread::HasTag(call.toLine)) {
        call.toTagged = true;  // tagged already (a request inside a dialog)
        return;
    }
    call.toLine += ";" + call.localTag;
    call.toTagged = true;
}

std::string InviteOk(CSIPCall& call) {
    const std::string sdp = Sdp(call);
    // Must come before toLine is written. The tag stays in the call, so a later BYE carries the
    // same one in its From line.
    TagCalleeTo(call);
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    Line(out, call.fromLine);
    Line(out, call.toLine);
    Line(out, call.callIdLine);
    Line(out, "CSeq: " + Num(call.cseq) + " INVITE");
    out += kAgent;
    for (const auto& via : call.viaList) Line(out, via);
    for (const auto& route : call.routeList) Line(out, route);
    // UDP is what a sip address means by default, so only TCP has to be named.
    if (call.transport == "TCP") {
        Line(out, "Contact: <sip:" + call.ownIp + ":" + Num(call.ownPort) + ";transport=tcp>");
    } else {
        Line(out, "Contact: <sip:" + call.ownIp + ":" + Num(call.ownPort) + ">");
    }
    Line(out, "Content-Type: application/sdp");
    Line(out, "Content-Length: " + Num(static_cast<int>(sdp.size())));
    Line(out, "");
    out += sdp;
    return out;
}

// Takes the INVITE and a tag instead of a CSIPCall, so refusing a second caller leaves a running
// call's state untouched.
std::string BusyHere(const CSIPMessage& invite, const std::string& tag) {
    std::string out;
    Line(out, "SIP/2.0 486 Busy Here");
    for (const auto& via : invite.Vias()) Line(out, via);
    Line(out, invite.From());
    // The tag is added only when the To line has none and the given one is not empty.
    Line(out, sipread::HasTag(invite.To()) || tag.empty() ? invite.To() : invite.To() + ";" + tag);
    Line(out, invite.CallId());
    Line(out, invite.CSeq());
    for (const auto& route : invite.RecordRoutes()) Line(out, route);
    out += kAgent;
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

std::string ByeOk(const CSIPMessage& bye) { return Echo(bye, "SIP/2.0 200 OK", bye.To()); }

// reason becomes part of the status line, so it must not contain a line break.
std::string BadRequest(const CSIPMessage& request, const std::string& reason) {
    return Echo(request, ("SIP/2.0 400 " + reason).c_str(), request.To());
}

std::string CancelOk(const CSIPCall& call, const CSIPMessage& cancel) {
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    for (const auto& via : cancel.Vias()) Line(out, via);
    Line(out, cancel.From());
    Line(out, cancel.To());
    Line(out, cancel.CallId());
    // A CANCEL repeats the number of its INVITE, so call.cseq must still hold that number here.
    Line(out, "CSeq: " + Num(call.cseq) + " CANCEL");
    Line(out, "Content-Length: 0");
    Line(out, "");
    return out;
}

// Answered along the request's own Vias, so a proxy can match it.
std::string OptionsOk(const CSIPMessage& options) {
    return Echo(options, "SIP/2.0 200 OK", options.To());
}

// Media and signalling are decided separately. A caller with a private address in its SDP but a
// public one in its Via gets the local media address and the public SIP address.
void ChooseCalleeAddresses(CSIPCall& call, const COwnAddresses& own) {
    // Without a STUN mapping there is no public address to offer; the local
    // one is then the only address that can work.
    const bool publicMedia = !own.publicMedia.empty() && own.publicMediaPort > 0;
    const bool publicSip = !own.publicSip.empty() && own.publicSipPort > 0;
    if (sipread::IsPrivateAddress(call.inviteSdpIp) || !publicMedia) {
        call.sdpIp = own.localMedia;
        call.rtpPort = own.localMediaPort;
    } else {
        call.sdpIp = own.publicMedia;
        call.rtpPort = own.publicMediaPort;
    }
    if (sipread::IsPrivateAddress(call.inviteViaHost) || !publicSip) {
        call.ownIp = own.localSip;
        call.ownPort = own.localSipPort;
    } else {
        call.ownIp = own.publicSip;
        call.ownPort = own.publicSipPort;
    }
}

}  // namespace sipbuild
