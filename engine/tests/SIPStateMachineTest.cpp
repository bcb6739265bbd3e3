// The state machine on the seam: every transition row, the timers on a
// fake clock, and the texts it puts on the wire.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engine/tests/SeamHarness.h"
#include "platform/DebugOutput.h"

namespace {

constexpr unsigned kConnected = WM_SIP_CALL_CONNECTED;
constexpr unsigned kTimeout = WM_SIP_CALL_TIMEOUT;
constexpr unsigned kEnded = WM_SIP_CALL_ENDED;
constexpr unsigned kIncoming = WM_SIP_INCOMING_CALL;
constexpr unsigned kCalling = WM_SIP_CALLING;
constexpr unsigned kChat = WM_SIP_CHAT_MESSAGE;

using Codes = std::vector<unsigned>;

// Run moves the fake clock, so adding up its arguments gives the time since Dial. A timer fires
// once more than its interval has passed, and the clock is checked in steps of 20 ms: a 1000 ms
// timer shows its effect at 1020 ms and not yet at 1000.
TEST(SIPStateMachineCaller, InviteRetransmitsEverySecondUntilProvisionalThenTimesOutAt32s) {
    CSeamHarness h;
    h.Dial();
    ASSERT_EQ(h.machine.State(), SIP_STATE_CONN_ICT);
    // Comparing with the complete list also fails on an extra, missing or repeated notification,
    // which a count of one code would not show.
    EXPECT_EQ(h.Posted(), Codes{kCalling});
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u);
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    EXPECT_EQ(h.link.destPort, 5062);
    const std::string first = h.link.sent[0].text;

    h.Run(1000);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u) << "not before more than 1000 ms";
    h.Run(20);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 2u);
    EXPECT_EQ(h.link.sent.back().text, first) << "same Call-ID and CSeq";
    // The clock goes from 1020 to 3060 ms. Each resend starts a new wait of 1000 ms, so the sends
    // lie 1020 ms apart: 0, 1020, 2040 and 3060, four in all.
    h.Run(2040);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 4u) << "at 2040 and 3060 ms";

    // The provisional answer stops the resending but leaves the overall limit running, as the
    // timeout further down shows.
    h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
    h.Run(28000);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 4u) << "silence after the provisional answer";
    EXPECT_EQ(h.Count(kTimeout), 0);
    // More than 32 s after the first INVITE: 32020 ms.
    h.Run(940);
    EXPECT_EQ(h.Count(kTimeout), 0);
    // The clock stood at 3060 + 28000 + 940 = 32000 ms, which is the limit itself and not yet past
    // it. This step makes it 32020.
    h.Run(20);
    EXPECT_EQ(h.Count(kTimeout), 1);
    EXPECT_EQ(h.machine.State(), SIP_STATE_ERROR);
    h.Run(5000);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 4u);
}

TEST(SIPStateMachineCaller, AnsweredCallSendsAckStartsCaptureAndEndsWithBye) {
    CSeamHarness h;
    h.Dial();
    // The media session is created while dialling, before the peer has answered. Its final address
    // and port follow with the SDP of the 200.
    EXPECT_EQ(h.media.log.created, 1);
    EXPECT_EQ(h.media.log.createdPeer, "192.168.1.9");
    h.Deliver(PeerResponse(h.machine.Call(), "100 Trying"));
    h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    EXPECT_EQ(h.Posted(), (Codes{kCalling, kConnected}));
    ASSERT_EQ(h.link.SentStarting("ACK").size(), 1u);
    const std::string ack = h.link.SentStarting("ACK")[0].text;
    // The tag comes from the peer's 200. The ACK has to repeat it in the To line, because the two
    // tags and the Call-ID together name the dialog.
    EXPECT_NE(ack.find("To: \"Bob\"<sip:200000000002@tovira.test>;tag=99\r\n"), std::string::npos)
        << ack;
    EXPECT_NE(ack.find("CSeq: 1 ACK\r\n"), std::string::npos);
    EXPECT_EQ(h.media.log.peerAddress, "192.168.1.9");
    EXPECT_EQ(h.media.log.peerPort, 20400);
    EXPECT_EQ(h.media.log.captureStarts, 1);
    // 40 s goes past both the 1 s resend and the 32 s limit, so a timer that had survived the
    // answer would show up here.
    h.Run(40000);
    EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u) << "timers A and B cancelled";
    EXPECT_EQ(h.Count(kTimeout), 0);

    // A retransmitted 200 gets the same ACK again.
    h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
    // The caller must repeat the ACK because a second 200 means the first ACK may have been lost.
    // The call is not reported as connected again: the list of posted codes further down holds one
    // kConnected.
    ASSERT_EQ(h.link.SentStarting("ACK").size(), 2u);
    EXPECT_EQ(h.link.SentStarting("ACK")[1].text, ack);

    h.Request("DISCONNECT");
    ASSERT_EQ(h.link.SentStarting("BYE").size(), 1u);
    const std::string bye = h.link.SentStarting("BYE")[0].text;
    EXPECT_EQ(bye.find("BYE sip:192.168.1.9:5062 SIP/2.0\r\n"), 0u)
        << "to the remote target: " << bye;
    // The ACK keeps the INVITE's number 1, while the BYE is a new request within the dialog and
    // takes the next one, 2.
    EXPECT_NE(bye.find("CSeq: 2 BYE\r\n"), std::string::npos);
    EXPECT_EQ(bye.find("Route:"), std::string::npos);
    // Media ends as soon as the user hangs up. The kEnded notification waits for the answer to the
    // BYE.
    EXPECT_EQ(h.media.log.ended, 1);
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG_NICT) << "the socket stays open for the answer";
    // The last argument is the CSeq of the answer. It tells the BYE's 200 from the INVITE's 200,
    // which in the same call only led to another ACK.
    h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "", "2 BYE"));
    EXPECT_EQ(h.Posted(), (Codes{kCalling, kConnected, kEnded}));
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
}

// Every request the engine starts has a branch; the INVITE's own is kept by
// its retransmissions, its CANCEL and the ACK of a failure, while the ACK of
// a 2xx, the BYE and the MESSAGE each get a new one. Tags are random.
TEST(SIPStateMachineCaller, BranchesTagsAndMaxForwards) {
    // Returns the branch of the topmost Via: the search finds the first ";branch=", skips its 8
    // characters and takes the rest up to the line end. A text without a branch gives an empty
    // string.
    auto branchOf = [](const std::string& text) {
        const size_t at = text.find(";branch=");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 8, text.find("\r\n", at) - at - 8);
    };
    std::string firstTag;
    // The second round exists for the tag: a new harness dials again, and its tag must differ from
    // the one saved in the first round.
    for (int round = 0; round < 2; ++round) {
        CSeamHarness h;
        h.Dial();
        // Just past the 1 s resend, so that there are two INVITEs whose branches can be compared.
        h.Run(1020);
        h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
        const auto invites = h.link.SentStarting("INVITE");
        ASSERT_EQ(invites.size(), 2u);
        const std::string branch = branchOf(invites[0].text);
        // SIP reserves this prefix for branches that are unique to their transaction, so a
        // receiver may match messages by the branch alone.
        EXPECT_EQ(branch.compare(0, 7, "z9hG4bK"), 0) << invites[0].text;
        EXPECT_EQ(branchOf(invites[1].text), branch);
        const std::string tag = h.machine.Call().localTag;
        // The tag is looked for between a semicolon and the end of the From line, so localTag must
        // hold the whole parameter and not just a part of it.
        EXPECT_NE(invites[0].text.find(";" + tag + "\r\nTo:"), std::string::npos)
            << invites[0].text;
        if (round == 0)
            firstTag = tag;
        else
            EXPECT_NE(tag, firstTag);
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
        h.Request("MESSAGE", "hi");
        h.Request("DISCONNECT");
        // The set starts with the INVITE's branch. Each insert below then fails if a branch equals
        // that one or one of the requests checked before it.
        std::set<std::string> branches{branch};
        for (const char* m : {"ACK", "MESSAGE", "BYE"}) {
            ASSERT_EQ(h.link.SentStarting(m).size(), 1u) << m;
            const std::string text = h.link.SentStarting(m)[0].text;
            EXPECT_TRUE(branches.insert(branchOf(text)).second)
                << m << " has a branch of its own: " << text;
        }
        for (const auto& s : h.link.sent) {
            EXPECT_NE(s.text.find("\r\nMax-Forwards: 70\r\n"), std::string::npos) << s.text;
        }
    }
}

// The BYE is resent at 520 ms and given up just after 4 s. The checks stand at 520, 3920 and 4020
// ms, so the end is shown to fall between the last two. Here giving up counts as a normal end,
// kEnded and not kTimeout, since the user has already left the call.
TEST(SIPStateMachineCaller, ByeIsResentUntilAnsweredAndGivenUpAfter4s) {
    CSeamHarness h;
    h.Dial();
    h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
    h.Request("DISCONNECT");
    h.Run(520);
    ASSERT_EQ(h.link.SentStarting("BYE").size(), 2u);
    EXPECT_EQ(h.link.SentStarting("BYE")[1].text, h.link.SentStarting("BYE")[0].text)
        << "the same transaction";
    h.Run(3400);
    EXPECT_EQ(h.Count(kEnded), 0);
    h.Run(100);
    EXPECT_EQ(h.Count(kEnded), 1) << "the call is over even without an answer";
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    const size_t byes = h.link.SentStarting("BYE").size();
    // With a constant interval the resends fall at 520, 1040, 1560, 2080, 2600, 3120 and 3640 ms,
    // which makes eight with the first BYE. An interval that doubled each time would give about
    // four.
    EXPECT_GE(byes, 8u);
    h.Run(2000);
    EXPECT_EQ(h.link.SentStarting("BYE").size(), byes);
    // Over a reliable transport the BYE goes once.
    CSeamHarness t;
    // A reliable link delivers or fails by itself, so the resend timer for the BYE has no work
    // there. Over UDP the same 2000 ms would have brought three more copies.
    t.link.reliable = true;
    t.Dial();
    t.Deliver(PeerResponse(t.machine.Call(), "200 OK", "", "sdp"));
    t.Request("DISCONNECT");
    t.Run(2000);
    EXPECT_EQ(t.link.SentStarting("BYE").size(), 1u);
    EXPECT_EQ(t.link.SentStarting("INVITE").size(), 1u);
    t.Deliver(PeerResponse(t.machine.Call(), "200 OK", "", "", "2 BYE"));
    EXPECT_EQ(t.Count(kEnded), 1);
}

// Through a record-routing proxy: the ACK and the BYE go to the first
// route, with the Record-Route reversed as Route lines and the callee's
// Contact as Request-URI.
TEST(SIPStateMachineCaller, DialogFollowsTheRouteSet) {
    CSeamHarness h;
    h.Dial(2, "192.168.1.9", 5062, "10.0.0.1:5070");
    h.Deliver(PeerResponse(
        h.machine.Call(), "200 OK",
        "Record-Route: <sip:10.0.0.2:5080;lr>\r\nRecord-Route: <sip:10.0.0.1:5070;lr>\r\n", "sdp"));
    const std::string ack = h.link.SentStarting("ACK").at(0).text;
    EXPECT_EQ(ack.rfind("ACK sip:192.168.1.9:5062 SIP/2.0\r\n", 0), 0u) << ack;
    EXPECT_NE(ack.find("Route: <sip:10.0.0.1:5070;lr>\r\nRoute: <sip:10.0.0.2:5080;lr>\r\n"),
              std::string::npos)
        << ack;
    // The packet's destination and its Request-URI differ on purpose. With "lr" in the route, the
    // URI keeps naming the callee while the first Route entry says where to send.
    EXPECT_EQ(h.link.sent.back().host, "10.0.0.1");
    EXPECT_EQ(h.link.sent.back().port, 5070);
    h.Request("DISCONNECT");
    const CSentText bye = h.link.SentStarting("BYE").at(0);
    EXPECT_EQ(bye.host, "10.0.0.1");
    EXPECT_NE(bye.text.find("Route: <sip:10.0.0.1:5070;lr>\r\nRoute: <sip:10.0.0.2:5080;lr>\r\n"),
              std::string::npos);
}

// One pass per status, each with its own harness, since a refusal leaves the machine in its end
// state. Redirects such as 302 are treated like any other refusal: the new address is not dialled.
TEST(SIPStateMachineCaller, FinalRefusalsEndTheCallWithTheirCode) {
    for (const char* status : {"486 Busy Here", "603 Decline", "302 Moved", "404 Not Found"}) {
        CSeamHarness h;
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), status));
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE) << status;
        // The notification carries the status number as its parameter. atoi stops at the blank, so
        // "486 Busy Here" gives 486.
        EXPECT_EQ(h.LastParam(kEnded), std::atoi(status)) << status;
        // Acknowledged with the INVITE's URI and branch, again for each
        // retransmission of the final.
        ASSERT_EQ(h.link.SentStarting("ACK").size(), 1u) << status;
        const std::string ack = h.link.SentStarting("ACK")[0].text;
        // The ACK of a refusal belongs to the INVITE's own transaction and so repeats its
        // Request-URI. The ACK of a 200 differs: it goes to the callee's Contact under a new
        // branch.
        EXPECT_EQ(ack.rfind("ACK sip:200000000002@tovira.test SIP/2.0\r\n", 0), 0u) << ack;
        EXPECT_NE(ack.find(";branch=" + h.machine.Call().inviteBranch + "\r\n"), std::string::npos)
            << ack;
        EXPECT_NE(ack.find(";tag=99\r\n"), std::string::npos) << ack;
        // The repeated refusal arrives when the machine is already in SIP_STATE_TERMINATE. It must
        // still be acknowledged, or the peer would go on repeating it, but the owner is not told a
        // second time.
        h.Deliver(PeerResponse(h.machine.Call(), status));
        EXPECT_EQ(h.link.SentStarting("ACK").size(), 2u) << status;
        EXPECT_EQ(h.Count(kEnded), 1);
        // Long enough for two resends at 1020 and 2040 ms, had the refusal not stopped them.
        h.Run(3000);
        EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u) << status;
    }
}

TEST(SIPStateMachineCaller, CancelFollowsAProvisionalAndWaitsForTheFinal) {
    {
        // Ringing, then the CANCEL; its 200, then the 487, which is ACKed.
        CSeamHarness h;
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
        h.Request("DISCONNECT");
        // The machine does not end yet. It has to stay able to receive both the answer to the
        // CANCEL and the final answer to the INVITE.
        EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG_NICT);
        ASSERT_EQ(h.link.SentStarting("CANCEL").size(), 1u);
        const std::string cancel = h.link.SentStarting("CANCEL")[0].text;
        // A CANCEL is matched to the request it cancels by the branch, so a new one here would
        // cancel nothing at the peer.
        EXPECT_NE(cancel.find(";branch=" + h.machine.Call().inviteBranch + "\r\n"),
                  std::string::npos)
            << cancel;
        // The CANCEL shares the INVITE's number 1, and only the method in the CSeq tells the two
        // answers apart.
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "", "1 CANCEL"));
        EXPECT_EQ(h.Count(kEnded), 0) << "waits for the INVITE's final";
        h.Deliver(PeerResponse(h.machine.Call(), "487 Request Terminated"));
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
        EXPECT_EQ(h.Posted(), (Codes{kCalling, kEnded}));
        ASSERT_EQ(h.link.SentStarting("ACK").size(), 1u);
        // 2000 ms passes both the 500 ms resend and the 1 s limit of the CANCEL, which shows that
        // its answers have cancelled these timers.
        h.Run(2000);
        EXPECT_EQ(h.link.SentStarting("CANCEL").size(), 1u);
        EXPECT_EQ(h.Count(kTimeout), 0);
    }
    {
        // A peer that sends no 487 (the engine's older dialect): ended 500
        // ms after the CANCEL's 200.
        CSeamHarness h;
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), "100 Trying"));
        h.Request("DISCONNECT");
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "", "1 CANCEL"));
        h.Run(480);
        EXPECT_EQ(h.Count(kEnded), 0);
        // The clock moves from 480 to 520 ms after the CANCEL's 200. The call then ends as a
        // normal hang-up with kEnded, not as a timeout.
        h.Run(40);
        EXPECT_EQ(h.Posted(), (Codes{kCalling, kEnded}));
    }
    {
        // No answer to the CANCEL: resent at 500 ms, given up at 1 s.
        CSeamHarness h;
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
        h.Request("DISCONNECT");
        h.Run(500);
        EXPECT_EQ(h.link.SentStarting("CANCEL").size(), 1u);
        // 500 ms is not yet more than the interval, 520 ms is. The same holds for the limit below:
        // nothing at 1000 ms, the timeout at 1020 ms.
        h.Run(20);
        EXPECT_EQ(h.link.SentStarting("CANCEL").size(), 2u) << "resent after 500 ms";
        h.Run(480);
        EXPECT_EQ(h.Count(kTimeout), 0);
        h.Run(20);
        EXPECT_EQ(h.Count(kTimeout), 1) << "given up after 1 s";
        // An unanswered CANCEL ends in the error state with kTimeout, unlike an unanswered BYE,
        // which ends in SIP_STATE_TERMINATE with kEnded.
        EXPECT_EQ(h.machine.State(), SIP_STATE_ERROR);
        h.Run(2000);
        EXPECT_EQ(h.link.SentStarting("CANCEL").size(), 2u);
        EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u)
            << "the CANCEL also ended INVITE retransmission";
    }
    {
        // Hung up before any provisional: no CANCEL yet, no more INVITEs;
        // the 180 then lets the CANCEL go.
        CSeamHarness h;
        h.Dial();
        h.Request("DISCONNECT");
        h.Run(400);
        // SIP lets a CANCEL go out only after a provisional answer. Before that the peer may not
        // have seen the INVITE, and there would be nothing for it to cancel. The wish to hang up
        // is therefore remembered until the 180 comes.
        EXPECT_TRUE(h.link.SentStarting("CANCEL").empty());
        EXPECT_EQ(h.link.SentStarting("INVITE").size(), 1u);
        h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
        EXPECT_EQ(h.link.SentStarting("CANCEL").size(), 1u);
    }
    {
        // ... and when nothing ever answers, it ends at 1 s.
        CSeamHarness h;
        h.Dial();
        h.Request("DISCONNECT");
        // The 1 s limit runs from the hang-up even though no CANCEL was sent, so a silent peer
        // cannot hold the machine for the INVITE's full 32 s.
        h.Run(1040);
        EXPECT_EQ(h.Count(kTimeout), 1);
        EXPECT_TRUE(h.link.SentStarting("CANCEL").empty());
    }
    {
        // Answered while the CANCEL was on its way: ACK, then BYE.
        CSeamHarness h;
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
        h.Request("DISCONNECT");
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
        EXPECT_EQ(h.link.SentStarting("ACK").size(), 1u);
        // The 200 has created a dialog, which a CANCEL can no longer undo. It must be acknowledged
        // like any other 200 and then closed with a BYE.
        EXPECT_EQ(h.link.SentStarting("BYE").size(), 1u);
        // The user had hung up before the answer came, so the call is never reported as connected,
        // and the final list goes straight from kCalling to kEnded.
        EXPECT_EQ(h.Count(kConnected), 0);
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "", "2 BYE"));
        EXPECT_EQ(h.Posted(), (Codes{kCalling, kEnded}));
    }
}

// Here the CANCEL comes from the called side, against the usual direction. The caller answers it
// with 200 and ends at once, without waiting for a final answer to its INVITE.
TEST(SIPStateMachineCaller, CalleeDeclinesWithCancel) {
    CSeamHarness h;
    h.Dial();
    const CSIPCall& call = h.machine.Call();
    // The request is built from the machine's own From, To and Call-ID lines, so it belongs to the
    // call just dialled.
    h.Deliver(
        "CANCEL sip:100000000001@192.168.1.5 SIP/2.0\r\nVia: SIP/2.0/UDP 192.168.1.9:5062\r\n" +
        call.toLine + "\r\n" + call.fromLine + "\r\n" + call.callIdLine +
        "\r\nCSeq: 5 CANCEL\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    ASSERT_EQ(h.link.SentStarting("SIP/2.0 200 OK").size(), 1u);
    EXPECT_NE(h.link.sent.back().text.find("CSeq: 1 CANCEL\r\n"), std::string::npos);
    EXPECT_EQ(h.Posted(), (Codes{kCalling, kEnded}));
}

TEST(SIPStateMachineCaller, OwnAddressesOfTheOffer) {
    struct {
        int callType;
        const char* host;
        const char* proxy;
        const char* ownIp;
        const char* sdpIp;
        const char* destHost;
    } cases[] = {
        {0, "192.168.1.9", "", "192.168.1.5", "192.168.1.5", "192.168.1.9"},
        {0, "198.51.100.20", "", "203.0.113.7", "203.0.113.7", "198.51.100.20"},
        {0, "198.51.100.20", "10.0.0.1:5070", "192.168.1.5", "192.168.1.5", "10.0.0.1"},
        {2, "192.168.1.9", "", "203.0.113.7", "203.0.113.7", "192.168.1.9"},
        // A buddy call whose lobby does not answer: the dialled address, local addresses.
        {1, "192.168.1.9", "", "192.168.1.5", "192.168.1.5", "192.168.1.9"},
    };
    for (const auto& c : cases) {
        CSeamHarness h;
        h.Dial(c.callType, c.host, 5062, c.proxy);
        const std::string invite = h.link.sent.at(0).text;
        EXPECT_EQ(h.machine.Call().ownIp, c.ownIp) << c.callType << " " << c.host;
        EXPECT_EQ(h.machine.Call().sdpIp, c.sdpIp) << c.callType << " " << c.host;
        // The c= line is where the peer will send its audio, so the address must be right in the
        // text sent and not just in the call record.
        EXPECT_NE(invite.find(std::string("c=IN IP4 ") + c.sdpIp + "\r\n"), std::string::npos)
            << invite;
        EXPECT_EQ(h.link.destHost, c.destHost);
    }
    {
        // Through the proxy without a STUN mapping: the local addresses,
        // never an empty host and port -1.
        CSeamHarness h;
        // Type 2 uses the mapped address when there is one, as the table above shows. Taking it
        // away before Dial forces the fallback.
        h.link.publicIp.clear();
        h.link.publicPort = -1;
        h.Dial(2, "192.168.1.9", 5062);
        const std::string invite = h.link.sent.at(0).text;
        EXPECT_NE(invite.find("Via: SIP/2.0/UDP 192.168.1.5:5060;branch="), std::string::npos)
            << invite;
        EXPECT_NE(invite.find("c=IN IP4 192.168.1.5\r\n"), std::string::npos) << invite;
    }
    {
        // Over TCP the transport is named in Via and Contact.
        CSeamHarness h;
        // Must be set before Dial, because the INVITE is composed there with the transport's name
        // in it.
        h.link.reliable = true;
        h.Dial();
        const std::string invite = h.link.sent.at(0).text;
        EXPECT_NE(invite.find("Via: SIP/2.0/TCP 192.168.1.5:5060;branch="), std::string::npos)
            << invite;
        EXPECT_NE(invite.find(";transport=tcp>\r\n"), std::string::npos) << invite;
    }
    CSeamHarness h;
    // The two ports are independent: 5070 belongs to the proxy the packet goes to, while the
    // peer's missing port becomes SIP's default.
    h.Dial(0, "192.168.1.9", 0, "10.0.0.1:5070");
    EXPECT_EQ(h.link.destPort, 5070);
    EXPECT_EQ(h.machine.Call().peerPort, 5060) << "port 0 means 5060";
}

// Two calls started in the same millisecond from one address get different
// Call-IDs of the form "Call-<64-bit decimal>@<own address>"; a callee would
// otherwise take the second INVITE for a retransmission of the first.
TEST(SIPStateMachineCaller, CallsInTheSameMillisecondGetDifferentRandomCallIds) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits, hence the upper limit. The
    // dots of the address are escaped so that they match nothing but dots.
    const std::regex form("Call-([0-9]{1,20})@192\\.168\\.1\\.5");
    std::set<std::string> seen;
    bool wide = false;
    for (int i = 0; i < 8; ++i) {
        CSeamHarness h;  // every harness's clock stands at the same tick
        h.Dial();
        const std::string id = h.machine.Call().callId;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, form)) << id;
        EXPECT_NE(h.link.sent.at(0).text.find("Call-ID: " + id + "\r\n"), std::string::npos);
        // This tells a full 64-bit draw from one that fills just the lower half. A single good
        // draw stays below 2^32 once in 2^32 cases, so eight in a row will not happen by chance. A
        // number beyond 64 bits would make stoull throw and fail the test too.
        wide = wide || std::stoull(m[1].str()) > 0xffffffffull;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_TRUE(wide) << "eight draws of 64 bits all below 2^32";
}

// Follows an incoming call from INVITE to BYE and compares complete texts. A change to the order
// of headers, the spacing or a line end in any of these messages therefore shows up here first.
TEST(SIPStateMachineCallee, RingsAnswersRetransmitsOkWithOneTagAndEndsWithSwappedBye) {
    CSeamHarness h;
    // The two Via lines are there to show that answers repeat all of them in the order received,
    // which is how a response finds its way back through proxies.
    h.Deliver(PeerInvite(
        "in-1@192.168.1.9", "User-Agent: Tovira/3.0",
        "Via: SIP/2.0/UDP 192.168.1.9:5062;branch=z1\r\nVia: SIP/2.0/UDP 10.1.1.1:5060"));
    ASSERT_EQ(h.machine.State(), SIP_STATE_CONN_IST);
    EXPECT_EQ(h.Posted(), Codes{kIncoming});
    EXPECT_EQ(h.machine.RemoteUser(), "200000000002");
    EXPECT_EQ(h.machine.RemoteDisplay(), "Bob");
    // As for the caller, media is prepared before the call is answered. Here the peer's port is
    // already known from the SDP in its INVITE.
    EXPECT_EQ(h.media.log.created, 1);
    EXPECT_EQ(h.media.log.createdPeer, "192.168.1.9");
    EXPECT_EQ(h.media.log.createdPeerPort, 20400);
    ASSERT_EQ(h.link.sent.size(), 2u);
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    EXPECT_EQ(h.link.destPort, 5062);
    // The 100 has no tag on its To line, as it opens no dialog. The tag first appears in the 180.
    EXPECT_EQ(h.link.sent[0].text,
              "SIP/2.0 100 Trying\r\n"
              "From: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
              "To: \"Alice\"<sip:100000000001@tovira.test>\r\n"
              "Call-ID: in-1@192.168.1.9\r\n"
              "CSeq: 5 INVITE\r\n"
              "User-Agent: Tovira/3.0\r\n"
              "Via: SIP/2.0/UDP 192.168.1.9:5062;branch=z1\r\n"
              "Via: SIP/2.0/UDP 10.1.1.1:5060\r\n"
              "Content-Type: application/sdp\r\n"
              "Content-Length: 0\r\n\r\n");
    const std::string tag = h.machine.Call().localTag;
    ASSERT_EQ(tag.size(), 20u) << tag;
    EXPECT_EQ(h.link.sent[1].text,
              "SIP/2.0 180 Ringing\r\n"
              "Via: SIP/2.0/UDP 192.168.1.9:5062;branch=z1\r\n"
              "Via: SIP/2.0/UDP 10.1.1.1:5060\r\n"
              "From: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
              "To: \"Alice\"<sip:100000000001@tovira.test>;" +
                  tag +
                  "\r\n"
                  "Call-ID: in-1@192.168.1.9\r\n"
                  "CSeq: 5 INVITE\r\n"
                  "Record-Route: <sip:p1.test;lr>\r\n"
                  "Record-Route: <sip:p2.test;lr>\r\n"
                  "User-Agent: Tovira/3.0\r\n"
                  "Content-Length: 0\r\n\r\n");
    h.Run(2000);
    EXPECT_EQ(h.link.sent.size(), 2u) << "180 Ringing goes out once";

    h.Request("SIP/2.0 2");
    // The 200 must carry the same tag as the 180, or the caller would take it for a second dialog.
    // Content-Length 175 is the sum of the SDP lines with their line ends: 5 + 36 + 15 + 22 + 7 +
    // 29 + 24 + 37.
    const std::string expectedOk =
        "SIP/2.0 200 OK\r\n"
        "From: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
        "To: \"Alice\"<sip:100000000001@tovira.test>;" +
        tag +
        "\r\n"
        "Call-ID: in-1@192.168.1.9\r\n"
        "CSeq: 5 INVITE\r\n"
        "User-Agent: Tovira/3.0\r\n"
        "Via: SIP/2.0/UDP 192.168.1.9:5062;branch=z1\r\n"
        "Via: SIP/2.0/UDP 10.1.1.1:5060\r\n"
        "Record-Route: <sip:p1.test;lr>\r\n"
        "Record-Route: <sip:p2.test;lr>\r\n"
        "Contact: <sip:192.168.1.5:5060>\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 175\r\n\r\n"
        "v=0\r\no=Tovira 1997 3 IN IP4 192.168.1.5\r\ns=Tovira-call\r\nc=IN IP4 192.168.1.5\r\nt=0 "
        "0\r\n"
        "m=audio 20000 RTP/AVP 0 101\r\na=rtpmap:0 pcmu/8000/1\r\na=rtpmap:101 "
        "telephone-event/8000/1\r\n";
    ASSERT_EQ(h.link.SentStarting("SIP/2.0 200 OK").size(), 1u);
    EXPECT_EQ(h.link.SentStarting("SIP/2.0 200 OK")[0].text, expectedOk);
    // Three intervals of 520 ms, which with the first 200 makes four. The copies must be
    // identical, since a retransmission belongs to the same transaction.
    h.Run(1560);
    const auto oks = h.link.SentStarting("SIP/2.0 200 OK");
    ASSERT_EQ(oks.size(), 4u) << "resent every 500 ms until ACK";
    for (const auto& ok : oks) EXPECT_EQ(ok.text, expectedOk);

    // The ACK is what completes the call for the callee: until it arrives there is no kConnected
    // and no capture.
    h.Deliver(PeerRequest("ACK", "in-1@192.168.1.9", "5 ACK"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    EXPECT_EQ(h.Posted(), (Codes{kIncoming, kConnected}));
    EXPECT_EQ(h.media.log.captureStarts, 1);
    EXPECT_EQ(h.media.log.peerPort, 20400);
    h.Run(40000);
    EXPECT_EQ(h.link.SentStarting("SIP/2.0 200 OK").size(), 4u)
        << "H ends with the ACK, I is consumed";
    EXPECT_EQ(h.Count(kTimeout), 0);

    // The BYE: to the caller's Contact along the Record-Route as received,
    // sent to its first entry.
    h.Request("DISCONNECT");
    ASSERT_EQ(h.link.SentStarting("BYE").size(), 1u);
    const std::string bye = h.link.SentStarting("BYE")[0].text;
    // The branch is random, so it is taken from the message itself. Its 23 characters are part of
    // the check: with another length the comparison below would fail at the line end that follows
    // it.
    const std::string branch = bye.substr(bye.find(";branch=") + 8, 23);
    // The callee now sends a request of its own, so its identity with the tag moves to From and
    // the caller's goes to To. The number is the INVITE's 5 plus one. The routes keep their order
    // here, whereas the caller has to reverse them.
    EXPECT_EQ(bye,
              "BYE sip:200000000002@192.168.1.9:5062;transport=udp SIP/2.0\r\n"
              "From: \"Alice\"<sip:100000000001@tovira.test>;" +
                  tag +
                  "\r\n"
                  "To: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
                  "Via: SIP/2.0/UDP 192.168.1.5:5060;branch=" +
                  branch +
                  "\r\n"
                  "Max-Forwards: 70\r\n"
                  "Route: <sip:p1.test;lr>\r\n"
                  "Route: <sip:p2.test;lr>\r\n"
                  "Call-ID: in-1@192.168.1.9\r\n"
                  "CSeq: 6 BYE\r\n"
                  "User-Agent: Tovira/3.0\r\n"
                  "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(h.link.SentStarting("BYE")[0].host, "p1.test");
    EXPECT_EQ(h.media.log.ended, 1);
    // The answer repeats the BYE's branch and CSeq, as a SIP response must. The peer's 200 is
    // written out here because it answers a request from the callee.
    h.Deliver("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.168.1.5:5060;branch=" + branch +
              "\r\nCall-ID: in-1@192.168.1.9\r\nCSeq: 6 BYE\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(h.Posted(), (Codes{kIncoming, kConnected, kEnded}));
}

TEST(SIPStateMachineCallee, UnansweredOrUnacknowledgedCallTimesOutAt32s) {
    // The first pass leaves the call ringing, the second answers it but never gets an ACK. Both
    // end at the same limit: nothing at 31980 ms, the timeout by 32020 ms.
    for (bool answer : {false, true}) {
        CSeamHarness h;
        h.Deliver(PeerInvite("in-2@h"));
        if (answer) h.Request("SIP/2.0 2");
        h.Run(31980);
        EXPECT_EQ(h.Count(kTimeout), 0);
        h.Run(40);
        EXPECT_EQ(h.Count(kTimeout), 1);
        EXPECT_EQ(h.machine.State(), SIP_STATE_ERROR);
        // In the unanswered pass this count is 0 and must stay 0. In the other it holds the 200s
        // sent so far, and none may follow after the timeout.
        const size_t oks = h.link.SentStarting("SIP/2.0 200 OK").size();
        h.Run(2000);
        EXPECT_EQ(h.link.SentStarting("SIP/2.0 200 OK").size(), oks)
            << "200 OK retransmission stopped";
    }
}

// The peer's age is read from one blank in its User-Agent line. With the blank it gets a 603 and
// the call ends at once. Without it a CANCEL is sent, and the call ends when that is answered. The
// two header strings differ in nothing else, so this blank must be kept when editing them.
TEST(SIPStateMachineCallee, DeclineDependsOnThePeersVersion) {
    {
        CSeamHarness h;  // blank after the colon: an old peer
        h.Deliver(PeerInvite("in-3@h", "User-Agent: Tovira/3.0"));
        h.Request("DISCONNECT");
        ASSERT_EQ(h.link.SentStarting("SIP/2.0 603 Decline").size(), 1u);
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
        EXPECT_EQ(h.Posted(), (Codes{kIncoming, kEnded}));
    }
    {
        CSeamHarness h;
        h.Deliver(PeerInvite("in-4@h", "User-Agent:Tovira/3.0"));
        h.Request("DISCONNECT");
        EXPECT_EQ(h.link.SentStarting("SIP/2.0 603").size(), 0u);
        ASSERT_EQ(h.link.SentStarting("CANCEL").size(), 1u);
        EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG_NICT);
        // The CANCEL carries the INVITE's number, which is the peer's 5 here and not a number
        // counted by this side.
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "", "5 CANCEL"));
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    }
}

TEST(SIPStateMachineCallee, CancelByeAndOptionsWhileRinging) {
    CSeamHarness h;
    h.Deliver(PeerInvite("in-5@h"));
    h.Deliver(PeerRequest("BYE", "in-5@h", "6 BYE"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_CONN_IST) << "BYE while ringing is ignored";
    h.Deliver(PeerRequest("OPTIONS", "in-5@h", "7 OPTIONS"));
    // The two messages are the 100 and the 180 from the INVITE. An unchanged count shows that
    // neither the BYE nor the OPTIONS was answered.
    EXPECT_EQ(h.link.sent.size(), 2u) << "OPTIONS is answered only in a call";
    h.Deliver(PeerRequest("CANCEL", "in-5@h", "5 CANCEL"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    // Two transactions are open and each needs its own answer: the 200 is for the CANCEL, the 487
    // for the INVITE. The 487 goes last, which is why it is found at the back of the list.
    ASSERT_EQ(h.link.SentStarting("SIP/2.0 200 OK").size(), 1u);
    EXPECT_NE(h.link.SentStarting("SIP/2.0 200 OK")[0].text.find("CSeq: 5 CANCEL\r\n"),
              std::string::npos);
    // The cancelled INVITE is answered with 487, tagged like the 180.
    ASSERT_EQ(h.link.SentStarting("SIP/2.0 487 Request Terminated\r\n").size(), 1u);
    const std::string terminated = h.link.sent.back().text;
    EXPECT_NE(terminated.find("CSeq: 5 INVITE\r\n"), std::string::npos) << terminated;
    EXPECT_NE(terminated.find(h.machine.Call().localTag), std::string::npos) << terminated;
    EXPECT_EQ(h.Posted(), (Codes{kIncoming, kEnded}));
}

// Takes one established call through the things a dialog handles besides hanging up: OPTIONS, chat
// in both directions and tones. The complete list of notifications at the end shows that OPTIONS
// and tones tell the owner nothing.
TEST(SIPStateMachineDialog, PeerByeOptionsChatAndKeys) {
    CSeamHarness h;
    h.Deliver(PeerInvite("in-6@h"));
    h.Request("SIP/2.0 2");
    h.Deliver(PeerRequest("ACK", "in-6@h", "5 ACK"));
    ASSERT_EQ(h.machine.State(), SIP_STATE_DIALOG);

    h.Deliver(PeerRequest("OPTIONS", "in-6@h", "9 OPTIONS"));
    EXPECT_EQ(h.link.sent.back().text.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(h.link.sent.back().text.find(
                  "CSeq: 9 OPTIONS\r\nUser-Agent: Tovira/3.0\r\nVia: SIP/2.0/UDP "
                  "192.168.1.9:5062\r\n"),
              std::string::npos)
        << "along the request's Via";

    h.Deliver(
        "MESSAGE sip:100000000001@192.168.1.5 SIP/2.0\r\nCall-ID: in-6@h\r\nl:5\r\n\r\nhello  "
        "\r\n");
    EXPECT_EQ(h.Count(kChat), 1);
    // "l" is the short form of Content-Length. Its value 5 cuts the text after "hello", so the two
    // blanks and the line end behind it are not part of the message.
    EXPECT_EQ(h.machine.ChatMessage(), "hello");
    // Text from outside this call, or naming no call, is not shown.
    h.Deliver(
        "MESSAGE sip:100000000001@192.168.1.5 SIP/2.0\r\nCall-ID: other@h\r\nl:4\r\n\r\nfake\r\n" +
        std::string(20, ' '));
    h.Deliver("MESSAGE sip:100000000001@192.168.1.5 SIP/2.0\r\nl:4\r\n\r\nfake\r\n" +
              std::string(40, ' '));
    EXPECT_EQ(h.Count(kChat), 1);
    // The refused texts must not replace the stored one either. Checking the count alone would
    // miss a message that is kept but not announced.
    EXPECT_EQ(h.machine.ChatMessage(), "hello");
    h.Request("MESSAGE", "hi back");
    ASSERT_EQ(h.link.SentStarting("MESSAGE").size(), 1u);
    EXPECT_NE(h.link.sent.back().text.find("\r\n\r\nhi back\r\n"), std::string::npos);

    h.Request("SendDTMFString", "", "12#");
    h.Request("SendDTMFDigit", "", "95");
    // A string request passes its keys on as one piece, while a digit request takes the first
    // character, so "95" becomes "9".
    EXPECT_EQ(h.media.log.tones, (std::vector<std::string>{"12#", "9"}));

    h.Deliver(PeerRequest("BYE", "in-6@h", "6 BYE"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    EXPECT_NE(h.link.sent.back().text.find("CSeq: 6 BYE\r\n"), std::string::npos);
    EXPECT_EQ(h.link.sent.back().text.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(h.media.log.ended, 1);
    EXPECT_EQ(h.Posted(), (Codes{kIncoming, kConnected, kChat, kEnded}));
}

// Each input up to the checks must leave no trace: nothing sent, nothing posted, no tone, no
// change of state. They share one harness, so a failure does not tell by itself which input caused
// it.
TEST(SIPStateMachineIdle, WhatIdleIgnoresAndAccepts) {
    CSeamHarness h;
    h.Deliver(PeerRequest("OPTIONS", "x@h", "1 OPTIONS"));
    h.Deliver(
        "MESSAGE sip:1@h SIP/2.0\r\nCall-ID: x@h\r\nl:5\r\nContent-Type: "
        "text/plain\r\n\r\nhello\r\n");
    h.Deliver("INVITE");  // 6 bytes
    h.Request("MESSAGE", "nobody to talk to");
    h.Request("SendDTMFString", "", "1");
    h.Request("SIP/2.0 2");
    h.Request("no such request");
    EXPECT_TRUE(h.link.sent.empty());
    EXPECT_TRUE(h.owner.All().empty());
    EXPECT_TRUE(h.media.log.tones.empty());
    EXPECT_EQ(h.machine.State(), SIP_STATE_IDLE);

    // A body that is no SDP: invalid, dropped, no answer.
    std::string bad = PeerInvite("bad@h");
    // Both strings are 13 characters long, so the Content-Length stays right and the body is
    // refused for its form, not for its length.
    bad.replace(bad.find("s=Tovira-call"), 13, "Tovira-call:x");
    h.Deliver(bad);
    EXPECT_EQ(h.machine.State(), SIP_STATE_IDLE);
    EXPECT_TRUE(h.link.sent.empty());

    // Hanging up without a call still ends the machine and tells the owner, so whoever waits for
    // kEnded is not left waiting.
    h.Request("DISCONNECT");
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    EXPECT_EQ(h.Posted(), Codes{kEnded});
}

TEST(SIPStateMachineDialog, ForeignInviteGetsBusyAtItsOwnViaAndLeavesTheCallAlone) {
    CSeamHarness h;
    h.Dial();
    h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
    ASSERT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    // A copy, not a reference, since the check below compares it with the machine's record after
    // the foreign INVITE.
    const CSIPCall before = h.machine.Call();
    const size_t sent = h.link.sent.size();
    h.Deliver(
        PeerInvite("intruder@h", "User-Agent: x", "Via: SIP/2.0/UDP 10.66.0.1:5999;branch=q"));
    ASSERT_EQ(h.link.sent.size(), sent + 1);
    // This refers to an element of the list of sent messages, so it is read before anything more
    // is sent.
    const CSentText& busy = h.link.sent.back();
    EXPECT_EQ(
        busy.text.rfind("SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 10.66.0.1:5999;branch=q\r\n", 0),
        0u);
    // The refusal goes to an address given for this one message. The link's own destination stays
    // with the peer, as checked below, otherwise the next BYE would go to the stranger.
    EXPECT_TRUE(busy.sendTo);
    EXPECT_EQ(busy.host, "10.66.0.1");
    EXPECT_EQ(busy.port, 5999);
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    EXPECT_EQ(h.machine.Call().callIdLine, before.callIdLine);
    EXPECT_EQ(h.link.destHost, "192.168.1.9");
    // Foreign BYE, responses and garbage change nothing either.
    h.Deliver(PeerRequest("BYE", "intruder@h", "2 BYE"));
    h.Deliver(std::string(200, 'x'));
    h.Deliver("SIP/2.0 200 OK\r\nCall-ID: intruder@h\r\n\r\n" + std::string(60, ' '));
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    EXPECT_EQ(h.link.sent.size(), sent + 1);
    h.Request("DISCONNECT");
    // The BYE still names the first call, which shows that the foreign INVITE did not overwrite
    // the stored headers.
    EXPECT_NE(h.link.sent.back().text.find(before.callIdLine), std::string::npos);
}

// A request without a Call-ID is refused with 400 and opens no call; in a
// call only the whole Call-ID value matches, never a part of it.
TEST(SIPStateMachineNetwork, CallIdIsRequiredAndMatchedWhole) {
    CSeamHarness h;
    std::string noCallId = PeerInvite("x");
    // "Call-ID: x" and its line end are 12 characters, so exactly this line goes and the rest of
    // the INVITE stays valid.
    noCallId.erase(noCallId.find("Call-ID: x\r\n"), 12);
    h.Deliver(noCallId);
    EXPECT_EQ(h.machine.State(), SIP_STATE_IDLE);
    ASSERT_EQ(h.link.sent.size(), 1u);
    EXPECT_EQ(h.link.sent[0].text.rfind("SIP/2.0 400 Missing Call-ID\r\n", 0), 0u)
        << h.link.sent[0].text;
    // With no call open, the answer's address has to come from the request itself. It matches the
    // peer's Via.
    EXPECT_EQ(h.link.sent[0].host, "192.168.1.9");
    EXPECT_EQ(h.link.sent[0].port, 5062);
    std::string emptyCallId = PeerInvite("");
    h.Deliver(emptyCallId);
    EXPECT_EQ(h.machine.State(), SIP_STATE_IDLE) << "an empty value is none";
    EXPECT_EQ(h.link.sent.size(), 2u);
    EXPECT_TRUE(h.owner.All().empty());

    // The same machine takes a proper INVITE afterwards, so the two refusals have left nothing
    // behind.
    h.Deliver(PeerInvite("in-9@h"));
    h.Request("SIP/2.0 2");
    h.Deliver(PeerRequest("ACK", "in-9@h", "5 ACK"));
    ASSERT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    // The three strangers are the real value with something added behind, with something added in
    // front, and cut short. A search for a substring or a comparison of the beginning would let at
    // least one of them through.
    for (const char* stranger : {"in-9@h.evil", "xin-9@h", "in-9"}) {
        h.Deliver(PeerRequest("BYE", stranger, "6 BYE"));
        h.Deliver("MESSAGE sip:1@h SIP/2.0\r\nCall-ID: " + std::string(stranger) +
                  "\r\nl:4\r\n\r\nfake\r\n" + std::string(40, ' '));
    }
    EXPECT_EQ(h.machine.State(), SIP_STATE_DIALOG);
    EXPECT_EQ(h.Count(kChat), 0);
    // The same BYE with the exact value ends the call, so the refusals above were due to the
    // Call-ID alone.
    h.Deliver(PeerRequest("BYE", "in-9@h", "6 BYE"));
    EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
}

// Media is also played from where a direct peer's SIP came from; through a
// proxy that address is the proxy's and is not taken.
TEST(SIPStateMachineNetwork, SignalAddressForMediaOnlyFromADirectPeer) {
    {
        CSeamHarness h;
        h.link.sourceHost = "198.51.100.9";
        h.Deliver(PeerInvite("d-1@h"));
        EXPECT_EQ(h.media.log.signalAddress, "198.51.100.9");
    }
    {
        CSeamHarness h;
        // Two Via lines mean that the request passed through a proxy, whereas a direct peer adds
        // just its own.
        h.Deliver(PeerInvite(
            "d-2@h", "User-Agent: x",
            "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKp\r\nVia: SIP/2.0/UDP 192.168.1.9:5062"));
        EXPECT_EQ(h.media.log.signalAddress, "");
    }
    {
        CSeamHarness h;
        h.link.sourceHost = "198.51.100.9";
        h.Dial();
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
        EXPECT_EQ(h.media.log.signalAddress, "198.51.100.9");
    }
    {
        CSeamHarness h;
        // For an outgoing call the proxy given to Dial decides, as there is no Via from the peer
        // to count.
        h.Dial(0, "192.168.1.9", 5062, "10.0.0.1:5070");
        h.Deliver(PeerResponse(h.machine.Call(), "200 OK", "", "sdp"));
        EXPECT_EQ(h.media.log.signalAddress, "");
    }
}

// The engine's older dialect, as its messages were recorded: no branch, no
// From tag, no Max-Forwards, a 180 without To tag, an ACK that copies the
// 200's Via, a callee's BYE to the Via address with swapped From and To.
// Calls both ways set up and end.
TEST(SIPStateMachineOldDialect, RecordedOldPeerCallsAndAnswers) {
    {
        CSeamHarness h;  // the old peer calls
        const std::string from = "From: \"Bob\"<sip:200000000002@192.168.1.9>";
        const std::string to = "To: \"Alice\"<sip:100000000001@tovira.test>";
        h.Deliver(PeerInvite("Call-77@192.168.1.9"));
        h.Request("SIP/2.0 2");
        const std::string ok = h.link.SentStarting("SIP/2.0 200 OK").at(0).text;
        EXPECT_NE(ok.find("\r\n" + from + "\r\n"), std::string::npos)
            << "its From as it was: " << ok;
        h.Deliver("ACK sip:100000000001@192.168.1.5 SIP/2.0\r\n" + from + "\r\n" + to + ";" +
                  h.machine.Call().localTag +
                  "\r\nCall-ID: Call-77@192.168.1.9\r\nCSeq: 5 ACK\r\nUser-Agent: Tovira/3.0\r\n"
                  "Via: SIP/2.0/UDP 192.168.1.9:5062\r\nRoute:<sip:192.168.1.5:5060>\r\n"
                  "Contact: <sip:200000000002@192.168.1.9:5062;transport=udp>\r\nContent-Length: "
                  "0\r\n\r\n");
        ASSERT_EQ(h.machine.State(), SIP_STATE_DIALOG);
        // The old peer's BYE has number 2, lower than the 5 of its INVITE, and must still end the
        // call. A check for rising numbers would break calls with such peers.
        h.Deliver("BYE sip:100000000001@192.168.1.5:5060 SIP/2.0\r\n" + from + "\r\n" + to + ";" +
                  h.machine.Call().localTag +
                  "\r\nVia: SIP/2.0/UDP 192.168.1.9:5062\r\nCall-ID: Call-77@192.168.1.9\r\nCSeq: "
                  "2 BYE\r\n"
                  "User-Agent: Tovira/3.0\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
        EXPECT_EQ(h.link.sent.back().text.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    }
    {
        CSeamHarness h;  // the old peer answers, then hangs up
        h.Dial();
        const CSIPCall& call = h.machine.Call();
        // Taken before the 200 arrives, so the To line has no tag yet, which is how the old peer
        // writes its 100 and 180.
        const std::string old = call.fromLine + "\r\n" + call.toLine;
        h.Deliver("SIP/2.0 100 Trying\r\n" + old + "\r\n" + call.callIdLine +
                  "\r\nCSeq: 1 INVITE\r\nUser-Agent: Tovira/3.0\r\nVia: SIP/2.0/UDP "
                  "192.168.1.5:5060;branch=" +
                  call.inviteBranch +
                  "\r\nContent-Type: application/sdp\r\nContent-Length: 0\r\n\r\n");
        h.Deliver("SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.168.1.5:5060;branch=" +
                  call.inviteBranch + "\r\n" + old + "\r\n" + call.callIdLine +
                  "\r\nCSeq: 1 INVITE\r\nUser-Agent: Tovira/3.0\r\nContent-Length: 0\r\n\r\n");
        h.Deliver(PeerResponse(call, "200 OK", "", "sdp"));
        ASSERT_EQ(h.machine.State(), SIP_STATE_DIALOG);
        // Read again after the 200, when the To line holds the peer's tag. The BYE below needs
        // this later form.
        const std::string tagged = h.machine.Call().toLine;
        // From and To change places because the callee is now the sender. substr(5) and substr(3)
        // drop the old names "From:" and "To:" and keep the rest of each line, tag included.
        h.Deliver("BYE sip:100000000001@192.168.1.5:5060 SIP/2.0\r\n" + std::string("To:") +
                  call.fromLine.substr(5) + "\r\nFrom:" + tagged.substr(3) +
                  "\r\nVia: SIP/2.0/UDP 192.168.1.9:5062\r\n" + call.callIdLine +
                  "\r\nCSeq: 2 BYE\r\nUser-Agent: Tovira/3.0\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
        EXPECT_EQ(h.Count(kEnded), 1);
    }
}

TEST(SIPStateMachineEnded, RequestsAfterTheEndReturnToThePool) {
    CSeamHarness h;
    h.Request("DISCONNECT");
    ASSERT_EQ(h.machine.State(), SIP_STATE_TERMINATE);
    // 40 requests are more than the 16 the pool holds, so if an ended machine kept the ones it
    // ignores, the pool would run dry partway through. All 16 must be free at the end.
    for (int i = 0; i < 40; ++i) h.Request(i % 2 ? "INVITE" : "DISCONNECT");
    EXPECT_EQ(h.requests.FreeCount(), 16u);
    EXPECT_EQ(h.Posted(), Codes{kEnded});
}

TEST(SIPStateMachineNetwork, ReadErrorIsReportedOnce) {
    CSeamHarness h;
    h.Dial();
    h.link.failRead = true;
    // One step is called directly to see its return value. The Run below goes on with the read
    // still failing, and the owner must not be told again on each step.
    EXPECT_EQ(h.machine.NetworkStep(), -1);
    h.Run(200);
    EXPECT_EQ(h.Count(kEnded), 1);
    EXPECT_TRUE(h.machine.ReadFailed());
}

TEST(SIPStateMachineTrace, TransitionsAreTraced) {
    std::string trace;
    // The callback refers to the local string, so it has to be removed again before the string
    // goes out of scope. The removal stands ahead of the checks for that reason as well.
    SetDebugCapture([&](const std::string& s) { trace += s; });
    CSeamHarness h;
    h.Dial();
    h.Deliver(PeerResponse(h.machine.Call(), "180 Ringing"));
    SetDebugCapture({});
    EXPECT_NE(trace.find("************UserEvent: SIP_STATE_IDLE   SND_REQINVITE************\r\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(
        trace.find("************NetEvent: SIP_STATE_CONN_ICT   RCV_STATUS_1XX************\r\n"),
        std::string::npos);
    // Numbers outside the range, above or below, give a fixed text and not a read past the end of
    // a table.
    EXPECT_STREQ(SIPStateName(9), "Unknown State");
    EXPECT_STREQ(SIPEventName(-1), "Unknown Event");
}

TEST(SIPStateMachineRate, RateFollowsTheMediaSession) {
    CSeamHarness h;
    // The start value is one that no real rate can have, so an untouched result can be told from a
    // rate of 0.
    double kbps = -1;
    EXPECT_FALSE(h.machine.GetRate(&kbps));
    EXPECT_EQ(kbps, -1) << "untouched without a media session";
    h.Dial();
    EXPECT_TRUE(h.machine.GetRate(&kbps));
    // The clock has not moved since Dial, so a rate over the elapsed time has nothing to divide
    // by. The defined result is 0 with a return value of true.
    EXPECT_EQ(kbps, 0.0) << "no time elapsed";
    EXPECT_TRUE(h.machine.SetMediaMode(1));
    EXPECT_EQ(h.media.log.mode, 1);
}

TEST(SIPStateMachineCallee, RingingTimerResendsUntilAnswered) {
    // Nothing arms G; armed by hand it resends 180 every 500 ms.
    CSeamHarness h;
    h.Deliver(PeerInvite("in-7@h"));
    // Shows that the handler for this timer works and arms itself again, although ringing alone
    // sends a single 180. Two intervals of 520 ms fit into 1040 ms, which with the first 180 makes
    // three.
    h.machine.Timers().Arm(500, TIMEOUT_G);
    h.Run(1040);
    EXPECT_EQ(h.link.SentStarting("SIP/2.0 180").size(), 3u);
    // Answering must stop the timer. A 180 after the 200 would tell the caller that the phone is
    // still ringing.
    h.Request("SIP/2.0 2");
    h.Run(1040);
    EXPECT_EQ(h.link.SentStarting("SIP/2.0 180").size(), 3u) << "answering cancels it";
}

}  // namespace
