#pragma once
#include <string>

#include "siptext/SIPBuilder.h"
#include "siptext/SIPCall.h"
#include "siptransport/SIPLink.h"

struct CLookupResult;

// The relay side of a session: the own NAT code, the registration that
// keeps the NAT binding towards the relay server open, and the path choice
// of a buddy call. The buddy path choice and the trigger exchange come with
// the relay signalling work; until then a buddy call makes no address
// choice and relay messages other than "200 REGISTERED" are not acted on.
class CRelayClient {
public:
    // "001".."007" for NAT types 0..6, "008" for 7, "009" above.
    static std::string NatCode(int natType);

    void SetOwnNatType(int natType);
    const std::string& OwnNatCode() const { return m_ownNatCode; }
    // NAT types 2 and 3 keep a registration at the relay server.
    bool NeedsRegistration() const { return m_ownNatType == 2 || m_ownNatType == 3; }
    bool Registered() const { return m_registered; }

    // "QMTSIP 1.0: REGISTER" with a fresh transaction id.
    std::string BuildRegister(const std::string& uid, const std::string& exa, int exp);
    // Sends text to the lookup result's relay server ("host:port"); false
    // when no relay server is known or the send failed.
    bool SendToRelay(CSIPLink& link, const CLookupResult* lookup, const std::string& text);
    // Every received datagram is offered here first.
    void OnDatagram(const char* text);

    // The buddy call's path: 0, or a negative reason. Makes no choice yet.
    int ChoosePath(CSIPCall& call, const COwnAddresses& own);
    // Before each INVITE retransmission.
    void OnInviteRetransmit(CSIPLink& link, const CLookupResult* lookup);

private:
    int m_ownNatType = 7;
    std::string m_ownNatCode = "008";
    bool m_registered = false;
};
