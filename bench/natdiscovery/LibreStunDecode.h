#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// libre's STUN decoder over the same bytes (its own unit: its names clash
// with ours).
void RunLibreDecode(benchmark::State& state, const std::vector<uint8_t>& datagram);
