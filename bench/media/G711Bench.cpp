// G.711 u-law coding, ours against spandsp's in the same run. Each
// benchmark codes one second of sound (8000 samples); time_per_sample is the
// figure to compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
// spandsp's headers need this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
// clang-format on
}

#include "media/G711.h"

namespace {

constexpr int kSamples = 8000;

std::vector<int16_t> Speechlike() {
    std::vector<int16_t> s(kSamples);
    uint32_t seed = 12345;
    for (auto& v : s) {
        // The unsigned multiply and add wrap modulo 2^32, so the fixed seed gives the same samples
        // on every run and both encoders work on identical input.
        seed = seed * 1664525u + 1013904223u;
        // Shifting the signed 32-bit value right by 18 keeps its top 14 bits with their sign, so
        // samples run from -8192 to 8191.
        v = static_cast<int16_t>(static_cast<int32_t>(seed) >> 18);  // wide spread of levels
    }
    return s;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kSamples);
    // The rate flag multiplies the samples by the iterations and divides by the measured time; the
    // invert flag turns that into seconds per sample. 1000 iterations in 8 ms are 8,000,000
    // samples at 1e9 a second, shown as 1 ns.
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EncodeULaw_Ours(benchmark::State& state) {
    auto in = Speechlike();
    std::vector<uint8_t> out(kSamples);
    for (auto _ : state) {
        EncodeULaw(in.data(), out.data(), kSamples);
        // Giving away the pointer and then clobbering memory makes the compiler assume the output
        // bytes are read; without the pair it could drop the stores being timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}

void BM_EncodeULaw_Spandsp(benchmark::State& state) {
    auto in = Speechlike();
    std::vector<uint8_t> out(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) out[i] = linear_to_ulaw(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}

void BM_DecodeULaw_Ours(benchmark::State& state) {
    std::vector<uint8_t> in(kSamples);
    // 37 is odd, so any 256 consecutive inputs hold each byte value once, in scattered order: i =
    // 7 gives 259, stored as 3.
    for (int i = 0; i < kSamples; ++i) in[i] = static_cast<uint8_t>(i * 37);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        DecodeULaw(in.data(), out.data(), kSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}

void BM_DecodeULaw_Spandsp(benchmark::State& state) {
    std::vector<uint8_t> in(kSamples);
    for (int i = 0; i < kSamples; ++i) in[i] = static_cast<uint8_t>(i * 37);
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) out[i] = ulaw_to_linear(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}

}  // namespace

BENCHMARK(BM_EncodeULaw_Ours);
BENCHMARK(BM_EncodeULaw_Spandsp);
BENCHMARK(BM_DecodeULaw_Ours);
BENCHMARK(BM_DecodeULaw_Spandsp);
BENCHMARK_MAIN();
