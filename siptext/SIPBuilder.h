#pragma once
#include <string>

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
// ends the header. `last` is the last received message of this call.
namespace sipbuild {

std::string Sdp(const CSIPCall& call);
// Also sets fromLine, toLine, callIdLine, empties viaList and routeList and
// marks the call as the caller's.
std::string Invite(CSIPCall& call);
std::string Ack(const CSIPCall& call, const CSIPMessage& response);
// Increments cseq first.
std::string Bye(CSIPCall& call, const CSIPMessage& last);
std::string Cancel(const CSIPCall& call);
// May insert the own display name into toLine for a new peer.
std::string Message(CSIPCall& call, const std::string& text);
std::string Trying(const CSIPMessage& invite);
std::string Ringing(const CSIPCall& call);
// Adds the tag to toLine once.
std::string InviteOk(CSIPCall& call);
std::string Decline(const CSIPCall& call);
std::string BusyHere(const CSIPMessage& invite);
std::string ByeOk(const CSIPMessage& bye);
std::string CancelOk(const CSIPCall& call, const CSIPMessage& cancel);
std::string OptionsOk(const CSIPCall& call, const CSIPMessage& options);

// The callee's choice for its 200 OK: local addresses towards a private
// caller, public ones otherwise, stored in the call.
void ChooseCalleeAddresses(CSIPCall& call, const COwnAddresses& own);

}  // namespace sipbuild
