// Received datagrams into the reader and the state machine: whatever arrives
// must be parsed or refused without harm, in any call state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/tests/SeamHarness.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"
#include "siptransport/SIPTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSIPMessage m;
    if (m.Parse(text.c_str())) {
        sipread::PeerAddress(m);
        sipread::SdpAddress(m);
        sipread::SdpPort(m);
        sipread::CSeqNumber(m.CSeq());
        sipread::UriUser(m.From());
        sipread::QuotedDisplay(m.From());
        sipread::StatusCode(m.StartLine());
        // The dialog's pieces: remote target, route set, where each points.
        sipread::UriAddress(sipread::ContactUri(m.Contact()));
        for (const std::string& route : sipread::RouteUris(m.RecordRoutes()))
            sipread::UriAddress(route);
        sipread::CSeqMethod(m.CSeq());
        sipread::HasTag(m.To());
    }
    sipread::ChatText(text.c_str());

    // The same bytes reach a machine that is idle, ringing and connected,
    // and a caller that waits for its answer (whose route set they may give).
    for (int stage = 0; stage < 4; ++stage) {
        CSeamHarness h;
        if (stage == 3) {
            // "CALLID" stands for the call's own (random) Call-ID, so an
            // answer can belong to the call.
            h.Dial();
            std::string answer = text;
            for (size_t at = answer.find("CALLID"); at != std::string::npos;
                 at = answer.find("CALLID", at + 1))
                answer.replace(at, 6, h.machine.Call().callId);
            h.Deliver(answer);
            h.Request("MESSAGE", "x");
            h.Request("DISCONNECT");
            h.Run(600);
            continue;
        }
        if (stage >= 1) h.Deliver(PeerInvite("fuzz@h"));
        if (stage >= 2) {
            h.Request("SIP/2.0 2");
            h.Deliver(PeerRequest("ACK", "fuzz@h", "5 ACK"));
        }
        h.Deliver(text);
        h.Request("SIP/2.0 2");
        h.Request("MESSAGE", "x");
        h.Request("DISCONNECT");
        h.Run(600);
    }
    return 0;
}
