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
    }
    sipread::ChatText(text.c_str());

    // The same bytes reach a machine that is idle, ringing and connected.
    for (int stage = 0; stage < 3; ++stage) {
        CSeamHarness h;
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
