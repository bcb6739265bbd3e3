// The relay client on the seam: the buddy call's chosen addresses on the
// wire, the HELLO probe, RPRTRIGGER with the INVITE retransmissions, the
// answers to relayed triggers and HELLOs, and what a forged datagram gets.
#include <gtest/gtest.h>

#include "engine/nat/QMTSIPText.h"
#include "engine/tests/SeamHarness.h"

namespace {

// Drives the relay client through a harness that records what is sent and delivers datagrams from
// any chosen source. The path tests dial a call and follow it from the lobby query through the
// HELLO probe to the addresses in the INVITE and the triggers that go with it. The answer tests
// deliver relay or buddy datagrams without a call and look at the replies. Sleeps in the probe are
// only added up and call time is moved on by Run, so timeouts are tested without waiting.
constexpr char kRelayHost[] = "198.51.100.1";
constexpr int kRelayPort = 5070;
constexpr char kOwnUid[] = "100000000001";
constexpr char kBuddyUid[] = "200000000002";

// A harness whose session sits behind NAT type natType and whose lobby
// answers the buddy query with code, exa and exp (or not at all).
struct RelayHarness : CSeamHarness {
    // With the defaults the lobby stays silent, since an empty code makes the query fail.
    explicit RelayHarness(int natType, const std::string& code = "", const std::string& exa = "",
                          int exp = 0) {
        lookup.relayServer = std::string(kRelayHost) + ":" + std::to_string(kRelayPort);
        relay.SetOwnNatType(natType);
        relay.SetOwnUid(kOwnUid);
        // Adds up the requested time instead of waiting.
        relay.SetSleeper([this](uint32_t ms) { slept += ms; });
        // Copies code, exa and exp because the constructor's parameters are gone by the time the
        // query runs; this is captured for the counter.
        relay.SetBuddyQuery([=, this](CBuddyNat& b) {
            ++queries;
            b.uid = kBuddyUid;
            if (code.empty()) return false;
            b.code = code;
            b.exa = exa;
            b.exp = exp;
            return true;
        });
    }
    void FromRelay(const std::string& text) { From(text, kRelayHost, kRelayPort); }
    // The source stays set on the link after the call, so a later delivery that doesn't set it
    // comes from the same place.
    void From(const std::string& text, const std::string& host, int port) {
        link.sourceHost = host;
        link.sourcePort = port;
        Deliver(text);
    }
    // Both host and port must match, so a trigger sent anywhere else is not counted.
    std::vector<CSentText> ToRelay(const std::string& prefix) const {
        std::vector<CSentText> out;
        for (const auto& s : link.SentStarting(prefix))
            if (s.host == kRelayHost && s.port == kRelayPort) out.push_back(s);
        return out;
    }
    // The first INVITE sent. With none, at() throws and the test fails instead of reading past the
    // end.
    std::string Invite() const { return link.SentStarting("INVITE").at(0).text; }
    uint32_t slept = 0;
    int queries = 0;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The link's own addresses: local 192.168.1.5:5060 and media 192.168.1.5;
// public 203.0.113.7:40001 and media 203.0.113.7:40002 (SeamHarness.h).
TEST(RelayClientPath, ConeCallerToRestrictedBuddyGoesToItsPublicAddressAndTriggersUntilConfirmed) {
    // Follows one triggered call to its confirmation: addresses first, then the order of trigger
    // and INVITE, the answers that must not stop the triggers, and the one that must.
    RelayHarness h(2, "004", "198.51.100.20", 41000);
    h.Dial(1);
    EXPECT_EQ(h.queries, 1);
    EXPECT_EQ(h.link.SentStarting("QMTSIP 1.0: HELLO").size(), 4u) << "the probe ran and failed";
    // Four HELLOs with no answer cost 400 ms in all, 100 ms for each.
    EXPECT_EQ(h.slept, 400u);
    EXPECT_EQ(h.link.destHost, "198.51.100.20");
    EXPECT_EQ(h.link.destPort, 41000);
    const std::string invite = h.Invite();
    // Position 0 means that the text starts with this request line.
    EXPECT_EQ(invite.find("INVITE sip:200000000002@198.51.100.20 SIP/2.0\r\n"), 0u) << invite;
    EXPECT_TRUE(Has(invite, "Via: SIP/2.0/UDP 203.0.113.7:40001")) << invite;
    EXPECT_TRUE(Has(invite, "c=IN IP4 203.0.113.7\r\n")) << invite;
    EXPECT_TRUE(Has(invite, "m=audio 40002 ")) << invite;
    EXPECT_TRUE(Has(invite, "From: \"Alice\"<sip:100000000001@203.0.113.7>")) << invite;

    // One trigger before the INVITE, naming both users and our public SIP address.
    auto triggers = h.ToRelay("QMTSIP 1.0: RPRTRIGGER");
    ASSERT_EQ(triggers.size(), 1u);
    const std::string& t = triggers[0].text;
    EXPECT_EQ(qmtsip::Field(t, "FROM"), kOwnUid);
    EXPECT_EQ(qmtsip::Field(t, "TO"), kBuddyUid);
    EXPECT_EQ(qmtsip::Field(t, "EXA"), "203.0.113.7");
    EXPECT_EQ(qmtsip::Field(t, "EXP"), "40001");
    // Positions are stored plus one, so that 0 can mean not found: a trigger at index 4 is kept as
    // 5. Should no INVITE go out, inviteAt stays 0 and the comparison fails.
    size_t triggerAt = 0, inviteAt = 0;
    for (size_t i = 0; i < h.link.sent.size(); ++i) {
        if (h.link.sent[i].text.rfind("QMTSIP 1.0: RPRTRIGGER", 0) == 0 && !triggerAt)
            triggerAt = i + 1;
        if (h.link.sent[i].text.rfind("INVITE", 0) == 0 && !inviteAt) inviteAt = i + 1;
    }
    EXPECT_LT(triggerAt, inviteAt);
    EXPECT_TRUE(h.relay.TriggerPending());

    // 100, 400 and 410 change nothing: each retransmission brings a new trigger.
    h.FromRelay("QMTSIP 1.0: 100 RPRTRIGGER FORWARDED\nTRANSACTIONID: " +
                qmtsip::Field(t, "TRANSACTIONID") + "\n");
    // The INVITE is repeated about once a second, so each run of 1020 ms brings one
    // retransmission. Two runs after the first INVITE make three INVITEs and three triggers.
    h.Run(1020);
    h.FromRelay("QMTSIP 1.0: 400 NON-REGISTERED T-NUMBER\nTRANSACTIONID: xxxxxxxxxxxxxxxx\n");
    h.Run(1020);
    h.FromRelay("QMTSIP 1.0: 410 PACKET NOT SENT\nTRANSACTIONID: xxxxxxxxxxxxxxxx\n");
    triggers = h.ToRelay("QMTSIP 1.0: RPRTRIGGER");
    ASSERT_EQ(triggers.size(), 3u);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 3u);
    // Every trigger needs its own id, or the receiving side would drop it as a replay.
    EXPECT_NE(qmtsip::Field(triggers[1].text, "TRANSACTIONID"),
              qmtsip::Field(triggers[2].text, "TRANSACTIONID"));

    // A 220 from elsewhere, or for a trigger we never sent, confirms nothing.
    const std::string id = qmtsip::Field(triggers[2].text, "TRANSACTIONID");
    // The id here is genuine and only the host is wrong; the next one has the right source and an
    // id we never used. Each check can thus fail by itself.
    h.From(qmtsip::PacketSent(id, kOwnUid, kBuddyUid, "203.0.113.7", 40001), "198.51.100.66",
           kRelayPort);
    h.FromRelay(qmtsip::PacketSent("NotOursNotOursNo", kOwnUid, kBuddyUid, "203.0.113.7", 40001));
    EXPECT_FALSE(h.relay.TriggerConfirmed());
    h.FromRelay(qmtsip::PacketSent(id, kOwnUid, kBuddyUid, "203.0.113.7", 40001));
    EXPECT_TRUE(h.relay.TriggerConfirmed());
    EXPECT_FALSE(h.relay.TriggerPending());
    // Three so far plus one sent straight on the confirmation, without waiting for the next
    // retransmission.
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 4u) << "the open NAT gets the INVITE at once";
    h.FromRelay(qmtsip::PacketSent(id, kOwnUid, kBuddyUid, "203.0.113.7", 40001));
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 4u) << "once";
    // Three more seconds add three INVITEs to the four, giving seven, while the triggers stay at
    // three.
    h.Run(3100);
    EXPECT_EQ(h.ToRelay("QMTSIP 1.0: RPRTRIGGER").size(), 3u)
        << "no trigger after the confirmation";
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 7u) << "the INVITE itself goes on";
}

TEST(RelayClientPath, SilentRelayEndsTheTriggeredCallByTimeoutB) {
    RelayHarness h(3, "003", "198.51.100.20", 41000);
    h.Dial(1);
    // Just past 32 seconds, which is 64 times the usual 500 ms T1 of SIP.
    h.Run(32020);
    EXPECT_EQ(h.Count(WM_SIP_CALL_TIMEOUT), 1);
    EXPECT_EQ(h.machine.State(), SIP_STATE_ERROR);
    // One before the first INVITE and one with each of its 31 retransmissions.
    EXPECT_EQ(h.ToRelay("QMTSIP 1.0: RPRTRIGGER").size(), 32u);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 32u);
}

TEST(RelayClientPath, SymmetricCallerToAnotherNetworkIsRefusedButTheInviteGoesOutOnce) {
    // Type 4 with buddy code 003 and a failed probe gives -3, the result PathChoiceTest lists for
    // own codes 005 and 006.
    RelayHarness h(4, "003", "198.51.100.20", 41000);
    h.Dial(1);
    // The order matters: the refusal is posted first, and the dial still goes on to report that it
    // is calling.
    EXPECT_EQ(h.Posted(), (std::vector<unsigned>{WM_SIP_CALL_ENDED, WM_SIP_CALLING}));
    EXPECT_EQ(h.LastParam(WM_SIP_CALL_ENDED), -3);
    EXPECT_EQ(h.link.SentStarting("QMTSIP 1.0: HELLO").size(), 4u);
    EXPECT_TRUE(h.ToRelay("QMTSIP 1.0: RPRTRIGGER").empty());
    ASSERT_EQ(h.link.SentStarting("INVITE").size(), 1u);
    // Nothing of the choice was written: the dialled address and local addresses.
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    EXPECT_TRUE(Has(h.Invite(), "c=IN IP4 192.168.1.5\r\n")) << h.Invite();
}

TEST(RelayClientPath, BehindTheSameNatTheProbeSucceedsWithoutAnAnswerAndLocalAddressesAreUsed) {
    RelayHarness h(3, "004", "203.0.113.7", 40010);  // the buddy's EXA is our own public address
    h.Dial(1);
    // All four HELLOs go out even though the public addresses are equal, so that comparison
    // doesn't cut the probe short.
    EXPECT_EQ(h.link.SentStarting("QMTSIP 1.0: HELLO").size(), 4u);
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    EXPECT_EQ(h.link.destPort, 5062);
    const std::string invite = h.Invite();
    EXPECT_TRUE(Has(invite, "Via: SIP/2.0/UDP 192.168.1.5:5060")) << invite;
    EXPECT_TRUE(Has(invite, "c=IN IP4 192.168.1.5\r\n")) << invite;
    EXPECT_TRUE(h.ToRelay("QMTSIP 1.0: RPRTRIGGER").empty());
}

TEST(RelayClientPath, OverTcpTheProbeNeitherSendsNorReads) {
    RelayHarness h(3, "004", "203.0.113.7", 40010);  // behind our own NAT
    // Marks the link as TCP. There a read during the probe could take bytes that belong to the SIP
    // stream.
    h.link.reliable = true;
    // Waits on the link as bait: a probe that reads would swallow it.
    h.link.inbound.push_back(PeerInvite("stray@x"));
    h.Dial(1);
    EXPECT_TRUE(h.link.SentStarting("QMTSIP 1.0: HELLO").empty());
    EXPECT_EQ(h.slept, 0u);
    EXPECT_EQ(h.link.destHost, "192.168.1.9") << "the same-NAT rule still holds";
    // 486 is SIP's Busy Here, the answer to a second call while ours is being set up. It proves
    // that the queued INVITE reached the state machine.
    EXPECT_FALSE(h.link.SentStarting("SIP/2.0 486").empty()) << "the INVITE was left for SIP";
}

TEST(RelayClientPath, AHelloAckEndsTheProbeAndDatagramsReadMeanwhileAreNotPassedOn) {
    RelayHarness h(2, "002", "198.51.100.20", 41000);
    // The ACK answers whatever HELLO went out first; it is queued before
    // the dial, so the probe reads a stray INVITE first, then the ACK.
    h.link.inbound.push_back(PeerInvite("stray@x"));
    h.link.sourceHost = "192.168.1.9";
    // Replaces the harness's sleeper, so h.slept is not counted here. The ACK is queued only after
    // the second HELLO but carries the id of the first, which shows that a late answer to an
    // earlier HELLO still counts.
    h.relay.SetSleeper([&](uint32_t) {
        const auto hellos = h.link.SentStarting("QMTSIP 1.0: HELLO");
        if (hellos.size() == 2)
            h.link.inbound.push_back(qmtsip::HelloAck(
                qmtsip::Field(hellos[0].text, "TRANSACTIONID"), kOwnUid, kBuddyUid));
    });
    h.Dial(1);
    const auto hellos = h.link.SentStarting("QMTSIP 1.0: HELLO");
    // Two of the possible four: the ACK stops the rest.
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(hellos[0].host, "192.168.1.9");
    EXPECT_EQ(hellos[0].port, 5062);
    EXPECT_EQ(qmtsip::Field(hellos[0].text, "LOA"), "192.168.1.5");
    EXPECT_EQ(qmtsip::Field(hellos[0].text, "LOP"), "5060");
    EXPECT_EQ(h.link.destHost, "192.168.1.9") << "rule 10: the given address, local addresses";
    EXPECT_TRUE(Has(h.Invite(), "c=IN IP4 192.168.1.5\r\n"));
    // Over UDP the probe reads whatever arrives and drops what isn't its answer, the opposite of
    // the TCP case above.
    EXPECT_TRUE(h.link.SentStarting("SIP/2.0 486").empty()) << "the stray INVITE was not handled";
}

TEST(RelayClientPath, SilentLobbyLeavesTheBuddyUnknownAndTheDialledAddressStands) {
    RelayHarness h(1);  // full cone, no lobby answer: rule 3
    h.Dial(1);
    EXPECT_EQ(h.queries, 1);
    // The short prefix covers HELLO and RPRTRIGGER alike, so neither a probe nor a trigger went
    // out.
    EXPECT_TRUE(h.link.SentStarting("QMTSIP").empty());
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    EXPECT_EQ(h.link.destPort, 5062);
    EXPECT_TRUE(Has(h.Invite(), "c=IN IP4 192.168.1.5\r\n"));
    // No WM_SIP_CALL_ENDED: an unknown buddy is no reason to refuse the call.
    EXPECT_EQ(h.Posted(), (std::vector<unsigned>{WM_SIP_CALLING}));
}

TEST(RelayClientAnswers, RelayedTriggerOpensOneHoleAndIsConfirmedOnce) {
    RelayHarness h(3);
    const std::string trigger =
        qmtsip::Trigger("TrigTrigTrigTrig", kBuddyUid, kOwnUid, "198.51.100.30", 42000);
    h.FromRelay(trigger);
    // Order is checked as well: the hole opener goes to the address named in the trigger, and only
    // then is the relay told that it was sent.
    ASSERT_EQ(h.link.sent.size(), 2u);
    EXPECT_EQ(h.link.sent[0].text, "This is a packet to open RPR NAT!");
    EXPECT_EQ(h.link.sent[0].host, "198.51.100.30");
    EXPECT_EQ(h.link.sent[0].port, 42000);
    EXPECT_EQ(h.link.sent[1].text,
              qmtsip::PacketSent("TrigTrigTrigTrig", kBuddyUid, kOwnUid, "198.51.100.30", 42000));
    EXPECT_EQ(h.link.sent[1].host, kRelayHost);
    EXPECT_EQ(h.link.sent[1].port, kRelayPort);

    // The same text has the same transaction id, which is what marks it as a replay.
    h.FromRelay(trigger);
    EXPECT_EQ(h.link.sent.size(), 2u) << "a replayed trigger opens no second hole";

    // An EXP outside 1..65535 is answered with -1 and the hole goes to 65535.
    h.FromRelay(qmtsip::Trigger("SecondSecondSeco", kBuddyUid, kOwnUid, "198.51.100.30", 0));
    ASSERT_EQ(h.link.sent.size(), 4u);
    EXPECT_EQ(h.link.sent[2].port, 65535);
    EXPECT_TRUE(Has(h.link.sent[3].text, "\nEXP: -1\n"));
}

// Each trigger or HELLO here breaks a single rule: source host, source port, addressee, numeric
// address, or an LOA or LOP that differs from the sender's. The REGISTER is a request this client
// doesn't answer at all. Every id is different, so no case is silent merely because it repeats
// another.
TEST(RelayClientAnswers, ForgedOrMisaddressedDatagramsGetNothing) {
    RelayHarness h(3);
    struct Case {
        const char* what;
        std::string text;
        std::string host;
        int port;
    };
    const std::vector<Case> cases = {
        {"trigger from another host",
         qmtsip::Trigger("AAAAAAAAAAAAAAAA", kBuddyUid, kOwnUid, "198.51.100.30", 42000),
         "198.51.100.99", kRelayPort},
        {"trigger from another port",
         qmtsip::Trigger("AAAAAAAAAAAAAAAB", kBuddyUid, kOwnUid, "198.51.100.30", 42000),
         kRelayHost, 5071},
        {"trigger for someone else",
         qmtsip::Trigger("AAAAAAAAAAAAAAAC", kBuddyUid, "300000000003", "198.51.100.30", 1),
         kRelayHost, kRelayPort},
        {"trigger naming a host to resolve",
         qmtsip::Trigger("AAAAAAAAAAAAAAAD", kBuddyUid, kOwnUid, "victim.test", 1), kRelayHost,
         kRelayPort},
        {"HELLO whose LOA is not its source",
         qmtsip::Hello("AAAAAAAAAAAAAAAE", kBuddyUid, kOwnUid, "10.9.9.9", 5062), "192.168.1.9",
         5062},
        {"HELLO whose LOP is not its source",
         qmtsip::Hello("AAAAAAAAAAAAAAAF", kBuddyUid, kOwnUid, "192.168.1.9", 5063), "192.168.1.9",
         5062},
        {"HELLO for someone else",
         qmtsip::Hello("AAAAAAAAAAAAAAAG", kBuddyUid, "300000000003", "192.168.1.9", 5062),
         "192.168.1.9", 5062},
        {"REGISTER", qmtsip::Register("AAAAAAAAAAAAAAAH", kBuddyUid, "1.2.3.4", 5), kRelayHost,
         kRelayPort},
    };
    for (const Case& c : cases) {
        h.From(c.text, c.host, c.port);
        EXPECT_TRUE(h.link.sent.empty()) << c.what;
        // Keeps one failing case from making the following ones fail too.
        h.link.sent.clear();
    }
    // The same text is delivered twice, first from a foreign host and then from the relay; only
    // the source differs, so it alone decides.
    h.From("QMTSIP 1.0: 200 REGISTERED\nTRANSACTIONID: AAAAAAAAAAAAAAAA\n", "198.51.100.99",
           kRelayPort);
    EXPECT_FALSE(h.relay.Registered()) << "only the relay server registers us";
    h.FromRelay("QMTSIP 1.0: 200 REGISTERED\nTRANSACTIONID: AAAAAAAAAAAAAAAA\n");
    EXPECT_TRUE(h.relay.Registered());
    // None of the datagrams may have reached the SIP state machine as a message.
    EXPECT_EQ(h.machine.State(), SIP_STATE_IDLE) << "relay texts are no SIP";
}

TEST(RelayClientAnswers, HelloIsAnsweredAtTheAddressItCameFrom) {
    RelayHarness h(3);
    // LOA and LOP equal the real source and the addressee is our own user, so all the conditions
    // tried in the test above are met.
    h.From(qmtsip::Hello("HelloHelloHelloH", kBuddyUid, kOwnUid, "192.168.1.9", 5062),
           "192.168.1.9", 5062);
    ASSERT_EQ(h.link.sent.size(), 1u);
    // The ACK keeps the HELLO's id and its FROM and TO as they were; they are not swapped for the
    // reply.
    EXPECT_EQ(h.link.sent[0].text, qmtsip::HelloAck("HelloHelloHelloH", kBuddyUid, kOwnUid));
    EXPECT_EQ(h.link.sent[0].host, "192.168.1.9");
    EXPECT_EQ(h.link.sent[0].port, 5062);
}

TEST(RelayClientAnswers, WithoutARelayServerNothingIsSentToOne) {
    RelayHarness h(2, "004", "198.51.100.20", 41000);
    // Clears what the constructor set, before the dial. Own type and buddy are those of the first
    // path test, where a trigger does go out, so the empty server is the only difference.
    h.lookup.relayServer.clear();
    h.Dial(1);
    // Long enough for two retransmissions, which with the first INVITE make the three below: the
    // call goes on without its triggers.
    h.Run(2040);
    EXPECT_TRUE(h.link.SentStarting("QMTSIP 1.0: RPRTRIGGER").empty());
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 3u);
    // Registering reports failure by its return value when there is no server to send to.
    EXPECT_FALSE(h.relay.SendRegister("203.0.113.7", 40001));
}

}  // namespace
