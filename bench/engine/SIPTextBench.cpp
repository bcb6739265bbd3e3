// Parsing and building a typical INVITE, against libre parsing the same
// text in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/engine/LibreSipDecode.h"
#include "siptext/SIPBuilder.h"
#include "siptext/SIPMessage.h"

namespace {

// An INVITE as a desktop softphone sends it.
const std::string kInvite =
    "INVITE sip:200000000002@192.168.1.9:5062 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.5:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\"<sip:100000000001@tovira.test>;tag=1928301774\r\n"
    "To: \"Bob\"<sip:200000000002@tovira.test>\r\n"
    "Call-ID: a84b4c76e66710@192.168.1.5\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:100000000001@192.168.1.5:5060;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, MESSAGE\r\n"
    "Supported: replaces\r\n"
    "User-Agent: Tovira/3.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 175\r\n"
    "\r\n"
    "v=0\r\n"
    "o=Tovira 1997 3 IN IP4 192.168.1.5\r\n"
    "s=Tovira-call\r\n"
    "c=IN IP4 192.168.1.5\r\n"
    "t=0 0\r\n"
    "m=audio 20000 RTP/AVP 0 101\r\n"
    "a=rtpmap:0 pcmu/8000/1\r\n"
    "a=rtpmap:101 telephone-event/8000/1\r\n";

// One message object serves all iterations, so its construction is not timed, only Parse on the
// same text. DoNotOptimize keeps the compiler from dropping a result that nothing else uses.
void BM_ToviraParseInvite(benchmark::State& state) {
    CSIPMessage m;
    for (auto _ : state) {
        bool ok = m.Parse(kInvite.c_str());
        benchmark::DoNotOptimize(ok);
    }
    // One item is one INVITE, so the items per second of the benchmarks here read as messages per
    // second and can be compared directly.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToviraParseInvite);

void BM_LibreParseInvite(benchmark::State& state) {
    // The trial decode runs before timing starts. It proves that libre accepts the text, so the
    // loop does not time an early failure, and it also fills the decoder's reused buffer.
    // LibreInit has to succeed first.
    if (!LibreInit() || !LibreDecodeSip(kInvite.data(), kInvite.size())) {
        state.SkipWithError("libre does not decode the INVITE");
        return;
    }
    for (auto _ : state) {
        // The same pointer is passed each time, which is how the decoder knows its buffer already
        // holds this text and skips the copy.
        bool ok = LibreDecodeSip(kInvite.data(), kInvite.size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibreParseInvite);

// The call's fields are set once outside the loop, so the figure covers building the text alone.
void BM_ToviraBuildInvite(benchmark::State& state) {
    CSIPCall call;
    call.peerUser = "200000000002";
    call.peerHost = "192.168.1.9";
    call.requestHost = "tovira.test";
    call.peerDisplay = "Bob";
    call.ownUser = "100000000001";
    call.ownDisplay = "Alice";
    call.ownDomain = "tovira.test";
    call.ownIp = "192.168.1.5";
    call.ownPort = 5060;
    call.sdpIp = "192.168.1.5";
    call.rtpPort = 20000;
    call.callId = "Call-123456@192.168.1.5";
    for (auto _ : state) {
        // The string is created and destroyed within each iteration, so its memory handling is
        // part of the measured time.
        std::string text = sipbuild::Invite(call);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToviraBuildInvite);

}  // namespace

// Supplies main, which runs the benchmarks registered above and takes the library's usual options,
// such as --benchmark_filter to pick some of them.
BENCHMARK_MAIN();
