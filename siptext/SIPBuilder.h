#pragma once
#include <string>

#include "siptext/CallId.h"
#include "siptext/SIPCall.h"
#include "siptext/SIPMessage.h"

// Own SIP and media addresses, local and public (STUN-mapped).
struct COwnAddresses {
    std::string localSip;
    int localSipPort = 0;
    std::string publicSip;
    int publicSipPort = -1;
    std::string localMedia;
    int localMediaPort = 0;
    std::string publicMedia;
    int publicMediaPort = 0;
};

// The texts the engine writes. Every line ends with CR LF; an empty line
// ends the header. Requests carry a Via branch and Max-Forwards; requests
// inside the dialog go to its remote target with one Route line per entry
// of its route set.
namespace sipbuild {

std::string Sdp(const CSIPCall& call);
// Also sets fromLine (with the own tag), toLine, callIdLine, empties
// viaList and routeList and marks the call as the caller's. Uses
// inviteBranch, so a retransmission is the same text.
std::string Invite(CSIPCall& call);
// The ACK of a 2xx, a transaction of its own (branch).
std::string Ack(const CSIPCall& call, const CSIPMessage& response, const std::string& branch);
// The ACK of a 3xx-6xx final: the INVITE's Request-URI, From and branch,
// the response's To.
std::string FailureAck(const CSIPCall& call, const CSIPMessage& response);
// Increments cseq first.
std::string Bye(CSIPCall& call, const std::string& branch);
std::string Cancel(const CSIPCall& call);
// May insert the own display name into toLine for a new peer.
std::string Message(CSIPCall& call, const std::string& text, const std::string& branch);
std::string Trying(const CSIPMessage& invite);
std::string Ringing(const CSIPCall& call);
// The callee's To line carries its tag already (see TagCalleeTo).
std::string InviteOk(CSIPCall& call);
std::string Decline(const CSIPCall& call);
// 487 to an INVITE whose CANCEL came.
std::string Terminated(const CSIPCall& call);
// To an INVITE of another call; tag is the To tag it gets.
std::string BusyHere(const CSIPMessage& invite, const std::string& tag);
// 400 to a request that cannot be handled (no Call-ID); reason in the line.
std::string BadRequest(const CSIPMessage& request, const std::string& reason);
std::string ByeOk(const CSIPMessage& bye);
std::string CancelOk(const CSIPCall& call, const CSIPMessage& cancel);
std::string OptionsOk(const CSIPMessage& options);

// Adds the callee's tag to toLine once.
void TagCalleeTo(CSIPCall& call);
// The callee's choice for its 200 OK: local addresses towards a private
// caller, public ones otherwise, stored in the call.
void ChooseCalleeAddresses(CSIPCall& call, const COwnAddresses& own);

}  // namespace sipbuild
