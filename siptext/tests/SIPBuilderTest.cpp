// Golden wire texts of every message the engine writes.
#include <gtest/gtest.h>

#include <set>

#include "siptext/SIPBuilder.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace {

// These lines add up to 169 bytes with their CR LF pairs, the Content-Length the INVITE below must
// carry. The address and the audio port equal sdpIp and rtpPort in CallerCall, so a change to
// either side needs the other and the length changed too.
const char* const kSdp =
    "v=0\r\n"
    "o=Tovira 1997 3 IN IP4 10.0.0.1\r\n"
    "s=Tovira-call\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 20000 RTP/AVP 0 101\r\n"
    "a=rtpmap:0 pcmu/8000/1\r\n"
    "a=rtpmap:101 telephone-event/8000/1\r\n";

// A caller's call before any answer: no From, To or Call-ID line is stored yet, and there is no
// remote target or route set. Tests that need a dialog add those fields themselves.
CSIPCall CallerCall() {
    CSIPCall c;
    c.peerUser = "200000000002";
    c.peerHost = "10.0.0.2";
    c.peerPort = 5062;
    // The INVITE, the CANCEL and the ACK of a refusal are addressed to this host. peerHost and
    // peerPort show up in the URI only when a BYE has no Contact to go by.
    c.requestHost = "tovira.test";
    c.peerDisplay = "Bob";
    c.ownUser = "100000000001";
    c.ownDisplay = "Alice";
    c.ownDomain = "10.0.0.1";
    c.ownIp = "10.0.0.1";
    c.ownPort = 5060;
    c.sdpIp = "10.0.0.1";
    c.rtpPort = 20000;
    c.callId = "Call-1234@10.0.0.1";
    c.cseq = 1;
    // The value includes "tag=", so a builder puts only a semicolon before it.
    c.localTag = "tag=a1b2";
    // INVITE, CANCEL and the ACK of a refusal must all carry this branch, because SIP matches them
    // to one transaction by it. The ACK of a 200 OK, MESSAGE and BYE get a branch of their own as
    // an argument.
    c.inviteBranch = "z9hG4bKinv";
    return c;
}

// A failed parse is reported with its text, but the message is still returned: gtest's ASSERT
// macros work only in functions that return void, so the caller goes on with whatever was read.
CSIPMessage Parsed(const std::string& text) {
    CSIPMessage m;
    EXPECT_TRUE(m.Parse(text.c_str())) << text;
    return m;
}

// The callee's 200 OK with two Record-Route entries, as a caller receives it.
const char* const kOkWithRoutes =
    "SIP/2.0 200 OK\r\n"
    "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
    "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
    "Call-ID: Call-1234@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "User-Agent:Tovira/3.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKinv\r\n"
    "Record-Route: <sip:p1.test;lr>,<sip:p2.test;lr>\r\n"
    "Contact: <sip:10.0.0.2:5062>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// A request that has nothing in common with CallerCall, so a response that took a line from the
// call instead of the request would show. The second Via has neither port nor branch and must come
// back unchanged, and To has no tag yet.
const char* const kForeignInvite =
    "INVITE sip:100000000001@10.0.0.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
    "Via: SIP/2.0/UDP 10.8.8.8\r\n"
    "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
    "To: <sip:100000000001@10.0.0.1>\r\n"
    "Call-ID: other@10.9.9.9\r\n"
    "CSeq: 7 INVITE\r\n"
    "Record-Route: <sip:p9.test;lr>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// One call is carried through its life, and each text is built at the moment it is pushed, from
// the state the call has then. Moving a push across one of the assignments to call changes what it
// should produce. The comparison waits until the end.
TEST(SIPBuilder, CallerSideGoldenTexts) {
    CSIPCall call = CallerCall();
    struct Case {
        const char* name;
        std::string built;
        std::string expected;
    };
    std::vector<Case> cases;
    // The INVITE comes first because Invite takes the call by reference and may change it, as
    // InviteResetsCalleeLists shows. Its To line has no tag, since the peer hands one out only in
    // its answer.
    cases.push_back({"INVITE", sipbuild::Invite(call),
                     std::string("INVITE sip:200000000002@tovira.test SIP/2.0\r\n"
                                 "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                                 "To: \"Bob\"<sip:200000000002@tovira.test>\r\n"
                                 "Call-ID: Call-1234@10.0.0.1\r\n"
                                 "CSeq: 1 INVITE\r\n"
                                 "Contact: <sip:100000000001@10.0.0.1:5060;transport=udp>\r\n"
                                 "Content-Type: application/sdp\r\n"
                                 "Content-Length: 169\r\n"
                                 "User-Agent: Tovira/3.0\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKinv\r\n"
                                 "Max-Forwards: 70\r\n"
                                 "\r\n") +
                         kSdp});
    // A CANCEL must repeat the INVITE's URI, branch, From, To and CSeq number so that the peer can
    // find the request it ends. Only the method in CSeq differs, and To stays without a tag.
    cases.push_back({"CANCEL", sipbuild::Cancel(call),
                     "CANCEL sip:200000000002@tovira.test SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKinv\r\n"
                     "Max-Forwards: 70\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 1 CANCEL\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    const CSIPMessage ok = Parsed(kOkWithRoutes);
    // The answer passed here is a 200 OK, which is enough because only its lines matter. To must
    // come from it, since it holds the tag 1a2b that the INVITE's own To lacked. The call has no
    // remote target yet, and this ACK does not need one.
    cases.push_back({"ACK of a refusal: the INVITE's URI, From and branch, the answer's To",
                     sipbuild::FailureAck(call, ok),
                     "ACK sip:200000000002@tovira.test SIP/2.0\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 1 ACK\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKinv\r\n"
                     "Max-Forwards: 70\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // From here on the call is an established dialog. The stored lines carry both tags, and the
    // texts below repeat them as they stand instead of building them from the user and display
    // fields.
    call.fromLine = ok.From();
    call.toLine = ok.To();
    call.callIdLine = ok.CallId();
    // There is no blank before the name, as in the answer's "User-Agent:Tovira/3.0". That marks a
    // new peer, which gets the compact MESSAGE below.
    call.peerAgent = "Tovira/3.0";
    call.remoteTarget = sipread::ContactUri(ok.Contact());
    const auto routes = sipread::RouteUris(ok.RecordRoutes());
    // A caller walks the Record-Route list backwards: the answer names p1 and then p2, so the
    // route set is p2, p1. Copied in the received order, its requests would visit the proxies the
    // wrong way round.
    call.routeSet.assign(routes.rbegin(), routes.rend());
    // In SIP the ACK of a 200 OK is a transaction of its own, hence the fresh branch, but it keeps
    // the INVITE's number 1 in CSeq. Its URI is now the peer's Contact, no longer tovira.test.
    cases.push_back({"ACK to the remote target along the reversed Record-Route",
                     sipbuild::Ack(call, ok, "z9hG4bKack"),
                     "ACK sip:10.0.0.2:5062 SIP/2.0\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 1 ACK\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKack\r\n"
                     "Max-Forwards: 70\r\n"
                     "Route: <sip:p2.test;lr>\r\n"
                     "Route: <sip:p1.test;lr>\r\n"
                     "Contact: <sip:100000000001@10.0.0.1:5060;transport=udp>\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // The length 8 counts "hi there" without the CR LF written after it. Only Content-Type,
    // Content-Length and Via are shortened; From, To, Call-ID and CSeq keep their long names
    // because they come from the stored lines or are always needed in this form by the expected
    // text.
    cases.push_back({"MESSAGE to a new peer: compact forms",
                     sipbuild::Message(call, "hi there", "z9hG4bKm1"),
                     "MESSAGE sip:10.0.0.2:5062 SIP/2.0\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
                     "c:text/plain\r\n"
                     "l:8\r\n"
                     "v: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKm1\r\n"
                     "Max-Forwards: 70\r\n"
                     "Route: <sip:p2.test;lr>\r\n"
                     "Route: <sip:p1.test;lr>\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 1 MESSAGE\r\n"
                     "\r\n"
                     "hi there\r\n"});
    // The version stays the same; the leading blank alone turns the peer into an old one. It is
    // what remains of "User-Agent: Tovira/3.0" when the text after the colon is kept as it is.
    call.peerAgent = " Tovira/3.0";
    cases.push_back({"MESSAGE to an old peer: long forms",
                     sipbuild::Message(call, "hi", "z9hG4bKm2"),
                     "MESSAGE sip:10.0.0.2:5062 SIP/2.0\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
                     "Content-Type:text/plain\r\n"
                     "Content-Length:2\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKm2\r\n"
                     "Max-Forwards: 70\r\n"
                     "Route: <sip:p2.test;lr>\r\n"
                     "Route: <sip:p1.test;lr>\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 1 MESSAGE\r\n"
                     "\r\n"
                     "hi\r\n"});
    // A BYE is a new request within the dialog, so its number must be above the INVITE's: cseq is
    // 1 and the BYE carries 2. An ACK or CANCEL keeps the 1.
    cases.push_back({"caller's BYE: CSeq 2, to the remote target along the route set",
                     sipbuild::Bye(call, "z9hG4bKbye"),
                     "BYE sip:10.0.0.2:5062 SIP/2.0\r\n"
                     "From: \"Alice\"<sip:100000000001@10.0.0.1>;tag=a1b2\r\n"
                     "To: \"Bob\"<sip:200000000002@tovira.test>;tag=1a2b\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKbye\r\n"
                     "Max-Forwards: 70\r\n"
                     "Route: <sip:p2.test;lr>\r\n"
                     "Route: <sip:p1.test;lr>\r\n"
                     "Call-ID: Call-1234@10.0.0.1\r\n"
                     "CSeq: 2 BYE\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // Without a Contact from the peer, the old form of the URI.
    call.remoteTarget.clear();
    call.routeSet.clear();
    call.peerUser.clear();
    cases.push_back({"BYE without a peer user or Contact", sipbuild::Bye(call, "").substr(0, 33),
                     "BYE sip:10.0.0.2:5062 SIP/2.0\r\nFr"});

    const CSIPMessage invite = Parsed(kForeignInvite);
    // BusyHere needs no call, so a second caller can be turned away without touching the call in
    // progress. Both Vias go back in their order, as the response finds its way by them, and the
    // tag is added because the INVITE's To has none.
    cases.push_back({"486 Busy Here from the INVITE's own lines, with a To tag",
                     sipbuild::BusyHere(invite, "tag=b5"),
                     "SIP/2.0 486 Busy Here\r\n"
                     "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
                     "Via: SIP/2.0/UDP 10.8.8.8\r\n"
                     "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
                     "To: <sip:100000000001@10.0.0.1>;tag=b5\r\n"
                     "Call-ID: other@10.9.9.9\r\n"
                     "CSeq: 7 INVITE\r\n"
                     "Record-Route: <sip:p9.test;lr>\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // Unlike the 486, this response takes no tag: To goes back as it was received, and the
    // Record-Route line is left out.
    cases.push_back({"100 Trying", sipbuild::Trying(invite),
                     "SIP/2.0 100 Trying\r\n"
                     "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
                     "To: <sip:100000000001@10.0.0.1>\r\n"
                     "Call-ID: other@10.9.9.9\r\n"
                     "CSeq: 7 INVITE\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
                     "Via: SIP/2.0/UDP 10.8.8.8\r\n"
                     "Content-Type: application/sdp\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // The request passed is an INVITE, so the expected CSeq reads "7 INVITE". This shows that the
    // line is copied from the request; a real BYE brings its own method along.
    cases.push_back({"200 OK to BYE", sipbuild::ByeOk(invite),
                     "SIP/2.0 200 OK\r\n"
                     "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
                     "To: <sip:100000000001@10.0.0.1>\r\n"
                     "Call-ID: other@10.9.9.9\r\n"
                     "CSeq: 7 INVITE\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
                     "Via: SIP/2.0/UDP 10.8.8.8\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // The number is raised from 1 to agree with the request's 7. CancelOk takes both the call and
    // the INVITE, and must write CANCEL as the method although the request at hand says INVITE.
    call.cseq = 7;
    cases.push_back({"200 OK to CANCEL: own CSeq number, no User-Agent",
                     sipbuild::CancelOk(call, invite),
                     "SIP/2.0 200 OK\r\n"
                     "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
                     "Via: SIP/2.0/UDP 10.8.8.8\r\n"
                     "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
                     "To: <sip:100000000001@10.0.0.1>\r\n"
                     "Call-ID: other@10.9.9.9\r\n"
                     "CSeq: 7 CANCEL\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // The expected text equals the one for BYE. OPTIONS can arrive outside any call, so the
    // request alone has to supply every dialog line.
    cases.push_back({"200 OK to OPTIONS: along the request's Vias", sipbuild::OptionsOk(invite),
                     "SIP/2.0 200 OK\r\n"
                     "From: <sip:300000000003@10.9.9.9>;tag=x\r\n"
                     "To: <sip:100000000001@10.0.0.1>\r\n"
                     "Call-ID: other@10.9.9.9\r\n"
                     "CSeq: 7 INVITE\r\n"
                     "User-Agent: Tovira/3.0\r\n"
                     "Via: SIP/2.0/UDP 10.9.9.9:5099;branch=z9hG4bK1\r\n"
                     "Via: SIP/2.0/UDP 10.8.8.8\r\n"
                     "Content-Length: 0\r\n"
                     "\r\n"});
    // EXPECT lets the loop go on after a mismatch, so one run names every text that changed.
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// The callee's dialog from a received INVITE through a proxy: its tag in To
// from the start, its BYE to the caller's Contact along the Record-Route
// as received, its requests with its own identity in From.
TEST(SIPBuilder, CalleeSideGoldenTexts) {
    // The request has passed one proxy, so it holds two Vias and one Record-Route. The Contact at
    // port 5062 differs from the proxy at 5060, which shows whether a request is addressed to the
    // peer or to the hop in between.
    const CSIPMessage invite = Parsed(
        "INVITE sip:100000000001@10.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 10.0.0.9:5060;branch=z9hG4bKp\r\n"
        "Via: SIP/2.0/TCP 10.0.0.2:5062;branch=z9hG4bKc\r\n"
        "Record-Route: <sip:10.0.0.9;transport=tcp;lr>\r\n"
        "From: <sip:bob@10.0.0.2>;tag=c1\r\n"
        "To: <sip:100000000001@10.0.0.1>\r\n"
        "Call-ID: abc\r\n"
        "CSeq: 5 INVITE\r\n"
        "Contact: <sip:bob@10.0.0.2:5062;transport=tcp>\r\n"
        "Content-Length: 0\r\n\r\n");
    // The fields are filled by hand from the parsed INVITE. User, display and domain stay empty,
    // so the callee's own identity can come only from the received To line.
    CSIPCall call;
    call.isCallee = 1;
    call.transport = "TCP";
    call.fromLine = invite.From();
    call.toLine = invite.To();
    call.callIdLine = invite.CallId();
    call.inviteCSeqLine = invite.CSeq();
    call.cseq = 5;
    call.viaList = invite.Vias();
    // routeList keeps whole header lines, to be repeated in responses; routeSet below keeps only
    // the bracketed URIs, for the Route lines of the callee's own requests. It is not reversed, as
    // a callee uses the received order.
    call.routeList = invite.RecordRoutes();
    call.routeSet = sipread::RouteUris(invite.RecordRoutes());
    call.remoteTarget = sipread::ContactUri(invite.Contact());
    call.ownIp = "10.0.0.1";
    call.ownPort = 5070;
    call.localTag = "tag=e5";
    // The second call must change nothing. A To line with two tags would no longer match the
    // dialog the peer knows.
    sipbuild::TagCalleeTo(call);
    sipbuild::TagCalleeTo(call);
    EXPECT_EQ(call.toLine, "To: <sip:100000000001@10.0.0.1>;tag=e5") << "tagged once";
    // 180 and 487 differ only in their start line. From and To keep the direction of the INVITE
    // here, with the caller in From, while the BYE further down swaps them.
    const std::string responseTail =
        "Via: SIP/2.0/TCP 10.0.0.9:5060;branch=z9hG4bKp\r\n"
        "Via: SIP/2.0/TCP 10.0.0.2:5062;branch=z9hG4bKc\r\n"
        "From: <sip:bob@10.0.0.2>;tag=c1\r\n"
        "To: <sip:100000000001@10.0.0.1>;tag=e5\r\n"
        "Call-ID: abc\r\n"
        "CSeq: 5 INVITE\r\n"
        "Record-Route: <sip:10.0.0.9;transport=tcp;lr>\r\n"
        "User-Agent: Tovira/3.0\r\n"
        "Content-Length: 0\r\n"
        "\r\n";
    EXPECT_EQ(sipbuild::Ringing(call), "SIP/2.0 180 Ringing\r\n" + responseTail);
    EXPECT_EQ(sipbuild::Terminated(call), "SIP/2.0 487 Request Terminated\r\n" + responseTail);
    // Only two lines of the 200 OK are checked. The CR LF at both ends of each search text makes
    // it match a whole line, never a part of a longer one.
    const std::string ok = sipbuild::InviteOk(call);
    EXPECT_NE(ok.find("\r\nTo: <sip:100000000001@10.0.0.1>;tag=e5\r\n"), std::string::npos) << ok;
    // The Contact must name the callee's own port 5070 and its transport, or the caller would send
    // its ACK and BYE to the wrong place or over UDP.
    EXPECT_NE(ok.find("\r\nContact: <sip:10.0.0.1:5070;transport=tcp>\r\n"), std::string::npos)
        << ok;
    // The callee is now the sender, so the stored To line with tag e5 becomes From, and the
    // caller's From becomes To. The number is 6, one above the INVITE's 5.
    EXPECT_EQ(sipbuild::Bye(call, "z9hG4bKb"),
              "BYE sip:bob@10.0.0.2:5062;transport=tcp SIP/2.0\r\n"
              "From: <sip:100000000001@10.0.0.1>;tag=e5\r\n"
              "To: <sip:bob@10.0.0.2>;tag=c1\r\n"
              "Via: SIP/2.0/TCP 10.0.0.1:5070;branch=z9hG4bKb\r\n"
              "Max-Forwards: 70\r\n"
              "Route: <sip:10.0.0.9;transport=tcp;lr>\r\n"
              "Call-ID: abc\r\n"
              "CSeq: 6 BYE\r\n"
              "User-Agent: Tovira/3.0\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
    // The comparison stops at Content-Type. No agent is known for this peer, so it counts as old
    // and gets the long names; with compact ones the search would find nothing, substr would
    // return the whole text, and the test would fail.
    const std::string message = sipbuild::Message(call, "hi", "z9hG4bKm");
    EXPECT_EQ(message.substr(0, message.find("Content-Type")),
              "MESSAGE sip:bob@10.0.0.2:5062;transport=tcp SIP/2.0\r\n"
              "From: <sip:100000000001@10.0.0.1>;tag=e5\r\n"
              "To: <sip:bob@10.0.0.2>;tag=c1\r\n");

    // A request without Call-ID still parses, so it can be answered. The refusal leaves the line
    // out instead of writing an empty one, and takes the reason phrase from the argument.
    const CSIPMessage noCallId = Parsed(
        "BYE sip:a@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx\r\n"
        "From: <sip:b@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(sipbuild::BadRequest(noCallId, "Missing Call-ID"),
              "SIP/2.0 400 Missing Call-ID\r\n"
              "From: <sip:b@h>;tag=1\r\n"
              "To: <sip:a@h>;tag=2\r\n"
              "CSeq: 2 BYE\r\n"
              "User-Agent: Tovira/3.0\r\n"
              "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
}

// Tags and branches: the magic cookie, 64 random bits, never the same.
TEST(SIPBuilder, TagsAndBranchesAreRandom) {
    // Tags and branches can share one set because their prefixes keep them apart. With 64 random
    // bits, a chance repeat among 200 values is far too rare to make the test unstable.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string tag = sipbuild::NewTag();
        const std::string branch = sipbuild::NewBranch();
        // The 64 bits fill 16 characters, four bits in each, after a prefix of 4 characters for a
        // tag and 7 for a branch. A shorter value would mean that leading zeros were lost.
        ASSERT_EQ(tag.size(), 4u + 16u) << tag;
        ASSERT_EQ(tag.compare(0, 4, "tag="), 0) << tag;
        ASSERT_EQ(branch.size(), 7u + 16u) << branch;
        ASSERT_EQ(branch.compare(0, 7, "z9hG4bK"), 0) << branch;
        // insert reports false in second when the value was already there.
        EXPECT_TRUE(seen.insert(tag).second);
        EXPECT_TRUE(seen.insert(branch).second);
    }
}

TEST(SIPBuilder, InviteResetsCalleeLists) {
    CSIPCall call = CallerCall();
    call.viaList = {"Via: x"};
    call.routeList = {"Record-Route: <y>"};
    call.isCallee = 1;
    // The call still carries a callee's lists, as when an object is used again for an outgoing
    // call. Invite has to clear them, or old Via and Record-Route lines could reach later
    // messages.
    const std::string first = sipbuild::Invite(call);
    EXPECT_TRUE(call.viaList.empty());
    EXPECT_TRUE(call.routeList.empty());
    EXPECT_EQ(call.isCallee, 0);
    // A second build must not renew the branch or raise CSeq: the peer would take the repeat for a
    // new request.
    EXPECT_EQ(sipbuild::Invite(call), first) << "a retransmission is the same text";
}

TEST(SIPBuilder, NewPeerMessageNamesOwnDisplayInToWithoutQuotes) {
    CSIPCall call = CallerCall();
    // The display name is put in only for a new peer, so the agent text must be set without a
    // leading blank.
    call.peerAgent = "Tovira/3.0";
    // From and ownDisplay both say Alice, so this test does not tell which of the two supplies the
    // name.
    call.fromLine = "From: \"Alice\"<sip:100000000001@10.0.0.1>";
    struct {
        const char* toLine;
        const char* expected;
    } cases[] = {
        {"t:<sip:2@h>;tag=1", "t:\"Alice\"<sip:2@h>;tag=1"},
        {"To: <sip:2@h>;tag=1", "To: \"Alice\"<sip:2@h>;tag=1"},
        {"To: \"Bob\"<sip:2@h>", "To: \"Bob\"<sip:2@h>"},
    };
    for (const auto& c : cases) {
        call.toLine = c.toLine;
        // The returned text is not used; what counts is the change Message makes to the stored To
        // line. The header name, long or compact, and the tag stay in place, and a To line that
        // already has a quoted name is left alone.
        sipbuild::Message(call, "x", "z9hG4bK1");
        EXPECT_EQ(call.toLine, c.expected);
        // After the first call the line has a quoted name, which is what keeps the second from
        // inserting another.
        sipbuild::Message(call, "x", "z9hG4bK2");
        EXPECT_EQ(call.toLine, c.expected) << "inserted once";
    }
}

TEST(SIPBuilder, CalleeAddressChoice) {
    // Each of the four pairs has its own address or port, so a mix of signalling and media or of
    // local and public values shows up in the checks.
    COwnAddresses own;
    own.localSip = "192.168.1.5";
    own.localSipPort = 5060;
    own.publicSip = "203.0.113.7";
    own.publicSipPort = 40001;
    own.localMedia = "192.168.1.5";
    own.localMediaPort = 20010;
    own.publicMedia = "203.0.113.7";
    own.publicMediaPort = 40002;
    struct {
        const char* sdp;
        const char* via;
        const char* ownIp;
        int ownPort;
        const char* sdpIp;
        int rtpPort;
    } cases[] = {
        {"10.1.1.1", "172.16.0.9", "192.168.1.5", 5060, "192.168.1.5", 20010},
        {"198.51.100.1", "198.51.100.1", "203.0.113.7", 40001, "203.0.113.7", 40002},
        {"127.0.0.1", "127.0.0.2", "203.0.113.7", 40001, "192.168.1.5", 20010},
        {"", "172.32.0.1", "203.0.113.7", 40001, "203.0.113.7", 40002},
    };
    for (const auto& c : cases) {
        CSIPCall call;
        call.inviteSdpIp = c.sdp;
        call.inviteViaHost = c.via;
        sipbuild::ChooseCalleeAddresses(call, own);
        EXPECT_EQ(call.ownIp, c.ownIp) << c.sdp << " " << c.via;
        EXPECT_EQ(call.ownPort, c.ownPort) << c.via;
        EXPECT_EQ(call.sdpIp, c.sdpIp) << c.sdp;
        EXPECT_EQ(call.rtpPort, c.rtpPort) << c.sdp;
    }
    // Without a STUN mapping the local addresses are the only usable ones.
    own.publicSip.clear();
    own.publicSipPort = -1;
    own.publicMedia.clear();
    own.publicMediaPort = 0;
    CSIPCall call;
    // The same caller as in the second row, which got the public addresses there.
    call.inviteSdpIp = "198.51.100.1";
    call.inviteViaHost = "198.51.100.1";
    sipbuild::ChooseCalleeAddresses(call, own);
    EXPECT_EQ(call.ownIp, "192.168.1.5");
    EXPECT_EQ(call.sdpIp, "192.168.1.5");
}

}  // namespace
