// STUN codec figures: decoding a real Binding Response (stund's answer, with
// MAPPED-, SOURCE-, CHANGED- and XOR-MAPPED-ADDRESS and SOFTWARE, every one
// of them decoded) and encoding a request, beside libre decoding the same
// bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/natdiscovery/LibreStunDecode.h"
#include "natdiscovery/stun/StunCodec.h"
#include "natdiscovery/stun/StunTransport.h"

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// stund 0.97's answer to test I.
const std::vector<uint8_t> kResponse =
    Hex("01010044014ef9998a15a479bebb85bab5821ba80001000800018c527f0000010004000800010d967f00000100"
        "0500080001"
        "0d977f0000020020000800018d1c7e4ef99880220010566f766964612e6f726720302e393700");

void OursDecodeResponse(benchmark::State& state) {
    StunPacket packet;
    for (auto _ : state) {
        const bool ok = DecodeStunPacket(kResponse.data(), kResponse.size(), packet);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(packet.mappedAddress.port);
        benchmark::DoNotOptimize(packet.xorMappedAddress.port);
        benchmark::DoNotOptimize(packet.software.length);
        if (!ok || !packet.hasXorMappedAddress || !packet.hasSoftware)
            state.SkipWithError("decode failed");
    }
}
BENCHMARK(OursDecodeResponse);

void LibreDecodeResponse(benchmark::State& state) { RunLibreDecode(state, kResponse); }
BENCHMARK(LibreDecodeResponse);

void OursEncodeRequest(benchmark::State& state) {
    uint8_t buffer[STUN_ENCODE_CAPACITY];
    for (auto _ : state) {
        StunPacket packet;
        BuildBindingRequest(packet, "", true, true, 2);
        const size_t n = EncodeStunPacket(packet, buffer, sizeof buffer, "");
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer[4]);
    }
}
BENCHMARK(OursEncodeRequest);

void OursCheckResponse(benchmark::State& state) {
    for (auto _ : state) {
        const bool ok = CheckStunDatagram(kResponse.data(), kResponse.size());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(OursCheckResponse);

}  // namespace

BENCHMARK_MAIN();
