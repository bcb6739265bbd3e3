// Datagrams into the relay client as if they came from the relay server and
// from a buddy, while a triggered buddy call waits for its answer: whatever
// arrives is read or ignored without harm, and no datagram makes the client
// send more than a hole-opening datagram and one answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/nat/QMTSIPText.h"
#include "engine/tests/SeamHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qmtsip::Classify(text.c_str());
    for (const char* name : {"TRANSACTIONID", "FROM", "TO", "To", "EXA", "EXP", "LOA", "LOP"}) {
        qmtsip::Field(text, name);
        qmtsip::PortField(text, name);
    }
    for (int from = 0; from < 2; ++from) {
        CSeamHarness h;
        h.lookup.relayServer = "198.51.100.1:5070";
        h.relay.SetOwnNatType(2);
        h.relay.SetOwnUid("100000000001");
        h.relay.SetSleeper([](uint32_t) {});
        h.relay.SetBuddyQuery([](CBuddyNat& b) {
            b.uid = "200000000002";
            b.code = "004";
            b.exa = "198.51.100.20";
            b.exp = 41000;
            return true;
        });
        h.Dial(1);
        const size_t before = h.link.sent.size();
        h.link.sourceHost = from == 0 ? "198.51.100.1" : "192.168.1.9";
        h.link.sourcePort = from == 0 ? 5070 : 5062;
        h.Deliver(text);
        if (h.link.sent.size() > before + 3) std::abort();  // a hole, an answer, an INVITE at most
    }
    return 0;
}
