/*
 * Builds the SIP texts that a simulated peer sends to the state machine under test. Responses copy
 * the dialog lines out of the call the machine holds, while INVITEs and other requests use fixed
 * parties and take the Call-ID from the caller. Content-Length is computed from the body actually
 * attached, so the two always agree.
 */
#include "engine/tests/SeamHarness.h"

namespace {
const std::string kPeerSdp =
    "v=0\r\no=Tovira 1997 3 IN IP4 192.168.1.9\r\ns=Tovira-call\r\nc=IN IP4 192.168.1.9\r\nt=0 "
    "0\r\n"
    "m=audio 20400 RTP/AVP 0 101\r\na=rtpmap:0 pcmu/8000/1\r\n";
}

std::string PeerResponse(const CSIPCall& call, const std::string& status, const std::string& extra,
                         const std::string& body, const std::string& cseq) {
    // The word "sdp" selects the standard session description; other text is used as the body
    // unchanged, and an empty one gives Content-Length 0.
    const std::string sdp = body == "sdp" ? kPeerSdp : body;
    // The extra text sits directly before Contact, so its header lines must bring their own line
    // ends.
    return "SIP/2.0 " + status + "\r\n" + call.fromLine + "\r\n" + call.toLine + ";tag=99\r\n" +
           call.callIdLine + "\r\nCSeq: " + cseq +
           "\r\nUser-Agent: Tovira/3.0\r\nVia: SIP/2.0/UDP " + call.ownIp + ":" +
           std::to_string(call.ownPort) + "\r\n" + extra +
           "Contact: <sip:192.168.1.9:5062>\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

std::string PeerInvite(const std::string& callId, const std::string& userAgent,
                       const std::string& via) {
    // The userAgent and via arguments are whole header lines without line ends, which are added
    // here.
    return "INVITE sip:100000000001@192.168.1.5 SIP/2.0\r\n"
           "From: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
           "To: \"Alice\"<sip:100000000001@tovira.test>\r\n"
           "Call-ID: " +
           callId +
           "\r\n"
           "CSeq: 5 INVITE\r\n"
           "Contact: <sip:200000000002@192.168.1.9:5062;transport=udp>\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(kPeerSdp.size()) + "\r\n" + userAgent + "\r\n" + via +
           "\r\n"
           "Record-Route: <sip:p1.test;lr>,<sip:p2.test;lr>\r\n"
           "\r\n" +
           kPeerSdp;
}

std::string PeerRequest(const std::string& method, const std::string& callId,
                        const std::string& cseq) {
    return method +
           " sip:100000000001@192.168.1.5:5060 SIP/2.0\r\n"
           "From: \"Bob\"<sip:200000000002@192.168.1.9>\r\n"
           "To: \"Alice\"<sip:100000000001@tovira.test>;tag=1\r\n"
           "Call-ID: " +
           callId +
           "\r\n"
           "CSeq: " +
           cseq +
           "\r\n"
           "Via: SIP/2.0/UDP 192.168.1.9:5062\r\n"
           "Contact: <sip:200000000002@192.168.1.9:5062>\r\n"
           "Content-Length: 0\r\n\r\n";
}
