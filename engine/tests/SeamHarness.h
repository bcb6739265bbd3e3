/*
 * Lets a test run the SIP state machine with no sockets, threads or real time. Incoming texts wait
 * in the fake link until a pass reads them, and what the machine sends, does to media or posts to
 * its owner is recorded for the test to inspect. Deliver, Request and Dial run a pass themselves,
 * so their effects can be checked on return. Timers move on only through Run or by advancing the
 * clock and making a pass.
 */
#pragma once
// Drives a SIP state machine by hand: datagrams in, texts out, requests
// queued as the facade queues them, and a clock that moves only when told.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/lookup/LookupResult.h"
#include "engine/nat/RelayClient.h"
#include "engine/sip/MediaLink.h"
#include "engine/sip/RequestQueue.h"
#include "engine/sip/SIPStateMachine.h"
#include "platform/RecordingTarget.h"
#include "platform/Tick.h"
#include "siptransport/SIPLink.h"

// Time stands still during a pass, so steps taken in one pass see the same tick however long the
// test really takes.
class CFakeClock : public CTickSource {
public:
    uint32_t Now() const override { return m_now; }
    void Advance(uint32_t ms) { m_now += ms; }
    uint32_t m_now = 100000;
};

struct CSentText {
    std::string text;
    std::string host;
    int port;
    bool sendTo;  // sent to an explicit address, not the destination
};

// Sending always succeeds and is only recorded. The destination is stored with a text at the
// moment it is sent, so a later SetDestination does not change earlier entries.
class CFakeLink : public CSIPLink {
public:
    void SetDestination(const std::string& host, int port) override {
        destHost = host;
        destPort = port;
    }
    // Takes the given host and port as the destination, without looking at the source address, and
    // counts the call so that a test can tell it from SetDestination.
    void UseLastSender(const std::string& host, int port) override {
        destHost = host;
        destPort = port;
        ++lastSenderUses;
    }
    // Recorded just as SendTo is, so the sendTo flag alone does not tell the two apart.
    int Reply(const char* text, int length, const std::string& host, int port) override {
        sent.push_back({std::string(text, length), host, port, true});
        return length;
    }
    bool Reliable() const override { return reliable; }
    int Send(const char* text, int length) override {
        sent.push_back({std::string(text, length), destHost, destPort, false});
        return length;
    }
    int SendTo(const char* text, int length, const std::string& host, int port) override {
        sent.push_back({std::string(text, length), host, port, true});
        return length;
    }
    int Receive(char* buffer, int capacity) override {
        // A set failRead comes before the queue, so waiting datagrams stay there until it is
        // cleared.
        if (failRead) return -1;
        if (inbound.empty()) return 0;
        std::string d = inbound.front();
        inbound.pop_front();
        // One byte is kept for the terminator: with a capacity of 1501, a 2000-byte text is cut to
        // 1500. The rest is lost, since the datagram has already left the queue. An empty datagram
        // returns 0 and looks like no input.
        const int n =
            static_cast<int>(d.size()) < capacity - 1 ? static_cast<int>(d.size()) : capacity - 1;
        d.copy(buffer, static_cast<size_t>(n));
        buffer[n] = '\0';
        return n;
    }
    bool LastSource(std::string& host, int& port) const override {
        host = sourceHost;
        port = sourcePort;
        return true;
    }
    std::string LocalAddress() override { return localIp; }
    int LocalPort() const override { return localPort; }
    std::string PublicAddress() const override { return publicIp; }
    int PublicPort() const override { return publicPort; }

    // Texts sent so far whose first line starts with prefix.
    std::vector<CSentText> SentStarting(const std::string& prefix) const {
        // The entries are copied, so the result stays valid when later sends grow the list. An
        // empty prefix matches every text.
        std::vector<CSentText> out;
        for (const auto& s : sent)
            if (s.text.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
        return out;
    }

    std::deque<std::string> inbound;
    std::vector<CSentText> sent;
    std::string destHost;
    int destPort = 0;
    std::string localIp = "192.168.1.5";
    int localPort = 5060;
    std::string publicIp = "203.0.113.7";
    int publicPort = 40001;
    bool failRead = false;
    bool reliable = false;
    int lastSenderUses = 0;
    // Where every inbound datagram seems to come from.
    std::string sourceHost = "192.168.1.9";
    int sourcePort = 5062;
};

// What happened to the media, kept outside the media object so that a test can still read it after
// the machine has destroyed that object. A port of -1 means that none was given yet.
struct CMediaLog {
    int created = 0;
    int ended = 0;
    std::string createdPeer;
    int createdPeerPort = -1;
    std::string signalAddress;
    std::string peerAddress;
    int peerPort = -1;
    int captureStarts = 0;
    int mode = 0;
    std::vector<std::string> tones;
};

class CFakeMedia : public CMediaLink {
public:
    CFakeMedia(CMediaLog& log, int localPort) : m_log(log), m_localPort(localPort) {}
    // Counting here makes ended follow the real lifetime: equal created and ended counts mean that
    // no media object is left.
    ~CFakeMedia() override { ++m_log.ended; }
    void SetPeerAddress(const std::string& a) override { m_log.peerAddress = a; }
    void SetPeerPort(int p) override { m_log.peerPort = p; }
    void SetSignalAddress(const std::string& a) override { m_log.signalAddress = a; }
    void StartCapture() override { ++m_log.captureStarts; }
    void SetMode(int mode) override { m_log.mode = mode; }
    int SendTones(const std::string& d) override {
        m_log.tones.push_back(d);
        return 0;
    }
    std::string LocalAddress() const override { return "192.168.1.5"; }
    int LocalPort() const override { return m_localPort; }
    std::string PublicAddress() const override { return "203.0.113.7"; }
    int PublicPort() const override { return 40002; }
    uint64_t BytesReceived() const override { return bytes; }
    uint64_t bytes = 0;

private:
    // A reference into the factory, which therefore has to outlive the media it creates.
    CMediaLog& m_log;
    int m_localPort;
};

class CFakeMediaFactory : public CMediaFactory {
public:
    std::unique_ptr<CMediaLink> Create(const std::string&, int localPort, const std::string& peer,
                                       int peerPort) override {
        // One log serves all media of this factory, so a second Create overwrites the peer noted
        // by the first while the counters go on.
        ++log.created;
        log.createdPeer = peer;
        log.createdPeerPort = peerPort;
        return std::make_unique<CFakeMedia>(log, localPort);
    }
    CMediaLog log;
};

class CSeamHarness {
public:
    // Sets the user before a test can make a pass, so the machine has its own identity from the
    // start.
    CSeamHarness() : machine(link, requests, &media, clock, &owner, relay) {
        CSessionUser user;
        user.userId = "100000000001";
        user.nickname = "Alice";
        machine.SetUser(user);
    }

    // One pass of the loop: the three steps until none acted.
    void Pass() {
        for (;;) {
            // The results are stored first so that all three steps run in each round, even when an
            // earlier one acted. A negative result counts as not having acted; otherwise a lasting
            // read error would keep the loop going for ever.
            const int u = machine.UserStep();
            const int n = machine.NetworkStep();
            const int t = machine.TimerStep();
            if (u <= 0 && n <= 0 && t <= 0) break;
        }
    }
    // Moves the clock in 20 ms passes.
    void Run(uint32_t ms) {
        // Rounds up to whole steps: Run(50) makes three passes and moves the clock 60 ms. Run(0)
        // does nothing.
        for (uint32_t t = 0; t < ms; t += 20) {
            clock.Advance(20);
            Pass();
        }
    }
    void Deliver(const std::string& datagram) {
        link.inbound.push_back(datagram);
        Pass();
    }
    void Request(const char* name, const std::string& text = "", const char* digits = "") {
        // Only name, text and digits are filled in; Dial sets the address fields that an INVITE
        // needs.
        CUserEvent* r = requests.Take();
        CopyField(r->name, name);
        r->text = text;
        CopyField(r->digits, digits);
        requests.Queue(r);
        Pass();
    }
    void Dial(int callType = 0, const std::string& host = "192.168.1.9", int port = 5062,
              const std::string& proxy = "") {
        CUserEvent* r = requests.Take();
        CopyField(r->name, "INVITE");
        CopyField(r->calleeUser, "200000000002");
        CopyField(r->calleeHost, host);
        CopyField(r->displayName, "Bob");
        r->calleePort = port;
        CopyField(r->ownUser, "100000000001");
        r->outboundProxy = proxy;
        r->calleeDomain = "tovira.test";
        r->ownDomain = "192.168.1.5";
        r->callType = callType;
        requests.Queue(r);
        Pass();
    }
    // Codes posted so far, in order.
    std::vector<unsigned> Posted() const {
        std::vector<unsigned> out;
        for (const auto& m : owner.All()) out.push_back(m.message);
        return out;
    }
    intptr_t LastParam(unsigned message) const {
        // A code that was never posted gives 0, the same as one posted with 0; Count tells them
        // apart.
        intptr_t p = 0;
        for (const auto& m : owner.All())
            if (m.message == message) p = m.lParam;
        return p;
    }
    int Count(unsigned message) const {
        int n = 0;
        for (const auto& m : owner.All()) n += m.message == message;
        return n;
    }

    // The order matters: relay is built from link and lookup, and machine from most of the others.
    // Being last, the machine is destroyed first, while the objects it was given still exist.
    CFakeClock clock;
    CFakeLink link;
    CFakeMediaFactory media;
    CRecordingTarget owner;
    CRequestQueue requests;
    CLookupResult lookup;  // relayServer empty: no relay server
    CRelayClient relay{link, &lookup};
    CSIPStateMachine machine;
};

// Texts a peer sends, built from the call the harness's machine holds.
std::string PeerResponse(const CSIPCall& call, const std::string& status,
                         const std::string& extra = "", const std::string& body = "",
                         const std::string& cseq = "1 INVITE");
// The defaults describe an ordinary peer; a test replaces a whole header line, name included, to
// try another.
std::string PeerInvite(const std::string& callId,
                       const std::string& userAgent = "User-Agent: Tovira/3.0",
                       const std::string& via = "Via: SIP/2.0/UDP 192.168.1.9:5062");
// The cseq text holds both number and method, as in "6 BYE", and must name the same method as the
// first argument to form a consistent request.
std::string PeerRequest(const std::string& method, const std::string& callId,
                        const std::string& cseq);
