/*
 * Handles the NAT side of a buddy call over the SIP link that the session already owns. ChoosePath
 * fills the per-call fields first, because DecidePath may call back into HelloProbe, which reads
 * them; only an accepted decision is written into the call. Incoming text enters through
 * OnDatagram, which sorts it by kind and checks its source before relay messages count. The
 * trigger ids collected by SendTrigger tie a relay answer to this call, and the resulting flags
 * steer OnInviteRetransmit. No locks are taken, so the methods have to run on one thread.
 */
#include "engine/nat/RelayClient.h"

#include <Brisca.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "engine/lookup/LookupResult.h"
#include "engine/nat/PathChoice.h"
#include "engine/nat/QMTSIPText.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace {

// inet_pton accepts only the full four-part form: a host name, or a shortened address such as
// "10.1", gives 0 and is refused.
bool IsDottedAddress(const std::string& host) {
    in_addr ip{};
    return !host.empty() && inet_pton(AF_INET, host.c_str(), &ip) == 1;
}

// The uid is filled in before the query, so it is there even when the lobby does not answer;
// ChoosePath keeps it in that case.
bool AskLobby(CBuddyNat& buddy) {
    buddy.uid = m_natbuddy.BuddyUID();
    return m_natbuddy.GetBuddyNATInformation(buddy.code, buddy.exa, buddy.exp) != 0;
}

}  // namespace

CRelayClient::CRelayClient(CSIPLink& link, const CLookupResult* lookup)
    : m_link(link),
      m_lookup(lookup),
      m_buddyQuery(AskLobby),
      m_sleep([](uint32_t ms) { Sleep(ms); }) {}

// The codes run one ahead of the types: type 2 gives "003". A negative type ends up at "009" as
// well.
std::string CRelayClient::NatCode(int natType) {
    if (natType >= 0 && natType <= 6) return "00" + std::to_string(natType + 1);
    return natType == 7 ? "008" : "009";
}

void CRelayClient::SetOwnNatType(int natType) {
    m_ownNatType = natType;
    m_ownNatCode = NatCode(natType);
}

bool CRelayClient::SendRegister(const std::string& exa, int exp) {
    return SendToRelay(qmtsip::Register(qmtsip::NewTransactionId(), m_ownUid, exa, exp));
}

// The relay server's address, resolved once; only a dotted address or a
// name that resolves counts.
bool CRelayClient::RelayAddress(std::string& host, int& port) {
    // The flag is set before the attempt, so a failure is remembered too. Without that, each send
    // and each source check would repeat the name lookup and could stall the SIP thread. After a
    // failure the host stays empty and RelayAddress keeps returning false.
    if (!m_relayResolved) {
        m_relayResolved = true;
        if (m_lookup && !m_lookup->relayServer.empty()) {
            const std::string& rpr = m_lookup->relayServer;
            const size_t colon = rpr.find(':');
            // "relay:5070" gives port 5070 and, below, the host "relay". A missing colon or a port
            // that is not a number gives 0, which the range check refuses before anything is
            // resolved.
            const int p = colon == std::string::npos ? 0 : std::atoi(rpr.c_str() + colon + 1);
            in_addr ip{};
            if (p >= 1 && p <= 65535 && ResolveIPv4(rpr.substr(0, colon), &ip)) {
                m_relayHost = AddressText(ip);
                m_relayPort = p;
            }
        }
    }
    host = m_relayHost;
    port = m_relayPort;
    return !host.empty();
}

bool CRelayClient::SendToRelay(const std::string& text) {
    std::string host;
    int port = 0;
    if (!RelayAddress(host, port)) return false;
    return m_link.SendTo(text.c_str(), static_cast<int>(text.size()), host, port) > 0;
}

// Host and port are compared as plain text and number, so the stored relay host must be the dotted
// form and not the configured name. With no known relay nothing matches.
bool CRelayClient::FromRelay(const std::string& host, int port) {
    std::string relayHost;
    int relayPort = 0;
    return RelayAddress(relayHost, relayPort) && host == relayHost && port == relayPort;
}

void CRelayClient::OnDatagram(const char* text, const std::string& sourceHost, int sourcePort) {
    const qmtsip::Kind kind = qmtsip::Classify(text);
    if (kind == qmtsip::Kind::kNone || kind == qmtsip::Kind::kOther) return;
    // A HELLO comes from the buddy and not from the relay server, so it must branch off before the
    // relay check; AnswerHello checks the source in its own way.
    if (kind == qmtsip::Kind::kHello) {
        AnswerHello(text, sourceHost, sourcePort);
        return;
    }
    // HelloProbe reads the acknowledgements it waits for directly from the link, so one that
    // arrives here is too late to matter.
    if (kind == qmtsip::Kind::kHelloAck || kind == qmtsip::Kind::kRegister) return;
    if (!FromRelay(sourceHost, sourcePort)) {
        DebugPrintf("QMTSIP message from %s:%d ignored: not the relay server\n", sourceHost.c_str(),
                    sourcePort);
        return;
    }
    switch (kind) {
        case qmtsip::Kind::kRegistered:
            m_registered = true;
            break;
        case qmtsip::Kind::kTrigger:
            AnswerTrigger(text);
            break;
        case qmtsip::Kind::kPacketSent: {
            // Only the answer to one of this call's triggers confirms it.
            const std::string id = qmtsip::Field(text, "TRANSACTIONID");
            if (std::find(m_triggerIds.begin(), m_triggerIds.end(), id) == m_triggerIds.end())
                break;
            // This must read m_triggerConfirmed before the next line sets it. The first answer
            // yields true; an answer to a repeated trigger yields false, so the early INVITE is
            // prompted only once.
            m_justConfirmed = !m_triggerConfirmed;
            m_triggerConfirmed = true;
            m_triggerPending = false;
            break;
        }
        default:
            break;  // 100, 400 and 410 change nothing: the INVITE goes on
    }
}

// The id is remembered only after the recipient and address checks have passed, so a trigger they
// refuse takes no place in the list and drives out no older id.
void CRelayClient::AnswerTrigger(const std::string& text) {
    const std::string from = qmtsip::Field(text, "FROM");
    const std::string to = qmtsip::Field(text, "TO");
    const std::string exa = qmtsip::Field(text, "EXA");
    const int exp = qmtsip::PortField(text, "EXP");
    const std::string id = qmtsip::Field(text, "TRANSACTIONID");
    if (!m_ownUid.empty() && to != m_ownUid) return;  // meant for someone else
    // The hole is opened only towards an address, never a name to resolve.
    if (!IsDottedAddress(exa)) return;
    if (std::find(m_answered.begin(), m_answered.end(), id) != m_answered.end()) return;
    // The oldest id goes first: with 16 kept, the 17th answered trigger pushes out the first.
    if (m_answered.size() >= kAnsweredKept) m_answered.erase(m_answered.begin());
    m_answered.push_back(id);
    const std::string hole = qmtsip::kHoleOpener;
    // The opener goes out before PacketSent reports it, so the other side is not told of a hole
    // before the attempt to open it. 65535 replaces an unusable port for this send only; the
    // report carries exp as it was read.
    m_link.SendTo(hole.c_str(), static_cast<int>(hole.size()), exa, exp > 0 ? exp : 65535);
    SendToRelay(qmtsip::PacketSent(id, from, to, exa, exp));
}

// LOA and LOP are the sender's own view of its address. If a NAT rewrote the source on the way,
// they differ from what the socket saw and no answer goes out, so an acknowledgement tells the
// sender that its local address is reachable directly.
void CRelayClient::AnswerHello(const std::string& text, const std::string& sourceHost,
                               int sourcePort) {
    const std::string from = qmtsip::Field(text, "FROM");
    const std::string to = qmtsip::Field(text, "TO");
    const std::string id = qmtsip::Field(text, "TRANSACTIONID");
    const std::string loa = qmtsip::Field(text, "LOA");
    const int lop = qmtsip::PortField(text, "LOP");
    if (!m_ownUid.empty() && to != m_ownUid) return;
    // The answer goes only where the HELLO came from.
    if (loa != sourceHost || lop != sourcePort) return;
    const std::string ack = qmtsip::HelloAck(id, from, to);
    m_link.SendTo(ack.c_str(), static_cast<int>(ack.size()), loa, lop);
}

// Each trigger gets a new id, while the earlier ones stay in m_triggerIds, so a late answer to the
// first still confirms after the second was sent. Address and port both come from the public pair
// or both from the local one, never mixed.
void CRelayClient::SendTrigger() {
    m_lastTransaction = qmtsip::NewTransactionId();
    m_triggerIds.push_back(m_lastTransaction);
    const std::string exa = m_ownPublicSip.empty() ? m_ownLocalSip : m_ownPublicSip;
    const int exp = m_ownPublicSip.empty() ? m_ownLocalSipPort : m_ownPublicSipPort;
    SendToRelay(qmtsip::Trigger(m_lastTransaction, m_ownUid, m_buddy.uid, exa, exp));
}

void CRelayClient::OnInviteRetransmit() {
    if (m_triggerPending && !m_triggerConfirmed) SendTrigger();
}

// Behind the same NAT the buddy shows our own public address.
bool CRelayClient::SameNat() const { return !m_buddy.exa.empty() && m_buddy.exa == m_ownPublicSip; }

// Blocks the SIP thread for up to 4 x 100 ms when nobody answers. A matching acknowledgement ends
// it early with true; otherwise the comparison of public addresses decides.
bool CRelayClient::HelloProbe() {
    // Relay datagrams go over UDP only; a TCP socket's reads are SIP's.
    if (m_link.Reliable()) return SameNat();
    char buffer[kProbeCapacity];
    std::vector<std::string> ids;  // a late answer to an earlier attempt counts too
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        m_lastTransaction = qmtsip::NewTransactionId();
        ids.push_back(m_lastTransaction);
        const std::string hello = qmtsip::Hello(m_lastTransaction, m_ownUid, m_buddy.uid,
                                                m_ownLocalSip, m_ownLocalSipPort);
        m_link.SendTo(hello.c_str(), static_cast<int>(hello.size()), m_givenHost, m_givenPort);
        m_sleep(kProbeWaitMs);
        // Whatever arrives meanwhile is read here and not passed on.
        const int n = m_link.Receive(buffer, kProbeCapacity);
        if (n <= 0) continue;
        // A read that fills the buffer (n = 2049) loses its last byte to the NUL at index 2048; a
        // shorter one is ended right after its text.
        buffer[n < kProbeCapacity ? n : kProbeCapacity - 1] = '\0';
        if (qmtsip::Classify(buffer) != qmtsip::Kind::kHelloAck) continue;
        const std::string id = qmtsip::Field(buffer, "TRANSACTIONID");
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return SameNat();
}

int CRelayClient::ChoosePath(CSIPCall& call, const COwnAddresses& own, std::string& destHost,
                             int& destPort) {
    // The given address is copied now because call.peerHost and call.peerPort are overwritten
    // further down, while the probe and the decision still need the original.
    m_givenHost = call.peerHost;
    m_givenPort = call.peerPort;
    m_ownLocalSip = own.localSip;
    m_ownLocalSipPort = own.localSipPort;
    // A public part the mapping never learnt is no address to offer.
    const bool publicSipKnown = !own.publicSip.empty() && own.publicSipPort > 0;
    const bool publicMediaKnown = !own.publicMedia.empty() && own.publicMediaPort > 0;
    // An incomplete pair is stored as empty and -1. The empty host is what makes SendTrigger fall
    // back to the local address.
    m_ownPublicSip = publicSipKnown ? own.publicSip : std::string();
    m_ownPublicSipPort = publicSipKnown ? own.publicSipPort : -1;

    m_buddy = CBuddyNat{};
    if (!m_buddyQuery || !m_buddyQuery(m_buddy)) {
        const std::string uid = m_buddy.uid;
        // A failed query may have filled some fields already. All but the uid are dropped, so the
        // decision sees the defaults, such as code "000", and no half answer.
        m_buddy = CBuddyNat{};
        m_buddy.uid = uid;
    }
    // The default of -1, or a value like 70000, is replaced by the given port, so a path to the
    // buddy's public address has a port in range.
    if (m_buddy.exp < 1 || m_buddy.exp > 65535) m_buddy.exp = m_givenPort;
    if (m_buddy.uid.empty()) m_buddy.uid = call.peerUser;

    CPathFacts facts;
    facts.ownCode = m_ownNatCode;
    facts.buddyCode = m_buddy.code;
    facts.ownPublicSip = own.publicSip;
    facts.ownLocalSip = own.localSip;
    facts.buddyExa = m_buddy.exa;
    facts.givenHost = m_givenHost;
    const CPathDecision d = DecidePath(facts, [this] { return HelloProbe(); });
    DebugPrintf("NAT path: own %s buddy %s exa %s:%d given %s:%d -> rule %d result %d\n",
                m_ownNatCode.c_str(), m_buddy.code.c_str(), m_buddy.exa.c_str(), m_buddy.exp,
                m_givenHost.c_str(), m_givenPort, d.rule, d.result);
    // Leaving here keeps call, destHost and destPort as the caller set them, which lets the caller
    // still send its INVITE.
    if (d.result != 0) return d.result;

    const bool toPublic = d.peer == CPathPeer::kBuddyPublic;
    const std::string peerHost = toPublic ? m_buddy.exa : m_givenHost;
    const int peerPort = toPublic ? m_buddy.exp : m_givenPort;
    const bool ownPublic = d.own == CPathOwn::kPublic;
    call.peerHost = peerHost;
    call.requestHost = peerHost;
    call.peerPort = peerPort;
    // Signalling and media fall back separately: with a known public SIP pair but no public media
    // pair, ownIp is public while sdpIp stays local.
    call.ownIp = ownPublic && publicSipKnown ? own.publicSip : own.localSip;
    call.ownDomain = call.ownIp;
    call.ownPort = ownPublic && publicSipKnown ? own.publicSipPort : own.localSipPort;
    call.sdpIp = ownPublic && publicMediaKnown ? own.publicMedia : own.localMedia;
    call.rtpPort = ownPublic && publicMediaKnown ? own.publicMediaPort : own.localMediaPort;
    destHost = peerHost;
    destPort = peerPort;

    if (d.trigger) {
        SendTrigger();
        // Pending makes OnInviteRetransmit repeat the trigger until the relay confirms one; a
        // confirmation that is already in needs no repeats.
        if (!m_triggerConfirmed) m_triggerPending = true;
    }
    return 0;
}
