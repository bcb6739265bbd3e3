#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "siptext/SIPBuilder.h"
#include "siptext/SIPCall.h"
#include "siptransport/SIPLink.h"

struct CLookupResult;

// A buddy's NAT facts as the lobby gave them.
struct CBuddyNat {
    std::string uid;  // the buddy's T-number
    std::string code = "000";
    std::string exa;  // public SIP address
    int exp = -1;     // public SIP port
};

// The relay side of one session, on the SIP thread only: the own NAT code,
// the registration that keeps the NAT binding towards the relay server
// open, the path choice of a buddy call with its HELLO probe and
// RPRTRIGGER, and the answers to the relay messages that reach the SIP
// socket. Messages that claim to come from the relay server count only
// when they do; a HELLO is answered only at the address it came from.
class CRelayClient {
public:
    static constexpr int kProbeAttempts = 4;
    static constexpr uint32_t kProbeWaitMs = 100;
    static constexpr int kProbeCapacity = 2049;  // 2048 bytes and a NUL
    // Trigger ids already answered, so a replayed trigger opens no second hole.
    static constexpr size_t kAnsweredKept = 16;

    // Asks the lobby for the buddy of the next call; false when it did not answer.
    using BuddyQuery = std::function<bool(CBuddyNat&)>;
    using Sleeper = std::function<void(uint32_t ms)>;

    // lookup names the relay server ("RPR"); without it nothing reaches the relay.
    explicit CRelayClient(CSIPLink& link, const CLookupResult* lookup = nullptr);

    // "001".."007" for NAT types 0..6, "008" for 7, "009" above.
    static std::string NatCode(int natType);

    void SetOwnNatType(int natType);
    void SetOwnUid(const std::string& uid) { m_ownUid = uid; }
    const std::string& OwnNatCode() const { return m_ownNatCode; }
    // NAT types 2 and 3 keep a registration at the relay server.
    bool NeedsRegistration() const { return m_ownNatType == 2 || m_ownNatType == 3; }
    bool Registered() const { return m_registered; }
    bool TriggerPending() const { return m_triggerPending; }
    bool TriggerConfirmed() const { return m_triggerConfirmed; }
    // True once after the datagram that confirmed this call's trigger.
    bool TakeConfirmation() { return std::exchange(m_justConfirmed, false); }

    // Test seams: the lobby query (default: m_natbuddy) and the probe's sleep.
    void SetBuddyQuery(BuddyQuery query) { m_buddyQuery = std::move(query); }
    void SetSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

    // Sends REGISTER with the own public SIP address and port.
    bool SendRegister(const std::string& exa, int exp);
    // Sends text to the lookup result's relay server ("host:port"); false
    // when no relay server is known or the send failed.
    bool SendToRelay(const std::string& text);

    // Every received datagram is offered here first, with its source.
    void OnDatagram(const char* text, const std::string& sourceHost, int sourcePort);

    // The buddy call's path: 0 with the chosen addresses written into call
    // and the destination, or a negative reason with nothing written.
    int ChoosePath(CSIPCall& call, const COwnAddresses& own, std::string& destHost, int& destPort);
    // Before each INVITE retransmission: a new RPRTRIGGER while the trigger
    // is pending and not confirmed.
    void OnInviteRetransmit();

private:
    bool FromRelay(const std::string& host, int port);
    bool RelayAddress(std::string& host, int& port);
    void AnswerTrigger(const std::string& text);
    void AnswerHello(const std::string& text, const std::string& sourceHost, int sourcePort);
    void SendTrigger();
    bool HelloProbe();
    bool SameNat() const;

    CSIPLink& m_link;
    const CLookupResult* m_lookup;
    BuddyQuery m_buddyQuery;
    Sleeper m_sleep;
    int m_ownNatType = 7;
    std::string m_ownNatCode = "008";
    std::string m_ownUid;
    bool m_registered = false;

    // The current buddy call.
    CBuddyNat m_buddy;
    std::string m_givenHost;
    int m_givenPort = 0;
    std::string m_ownPublicSip;
    int m_ownPublicSipPort = -1;
    std::string m_ownLocalSip;
    int m_ownLocalSipPort = 0;
    std::string m_lastTransaction;
    std::vector<std::string> m_triggerIds;  // of this call's triggers
    bool m_triggerPending = false;
    bool m_triggerConfirmed = false;
    bool m_justConfirmed = false;

    std::vector<std::string> m_answered;
    bool m_relayResolved = false;
    std::string m_relayHost;  // dotted
    int m_relayPort = 0;
};
