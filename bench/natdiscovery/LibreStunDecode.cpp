/*
 * Times libre decoding one STUN datagram, copied once into a buffer that every iteration shares,
 * with a new message decoded and released each time.
 */
#include "bench/natdiscovery/LibreStunDecode.h"

extern "C" {
#include <re.h>
}

void RunLibreDecode(benchmark::State& state, const std::vector<uint8_t>& datagram) {
    mbuf* mb = mbuf_alloc(datagram.size());
    mbuf_write_mem(mb, datagram.data(), datagram.size());
    for (auto _ : state) {
        // Writing and decoding move the position, so each pass must start again at byte 0.
        mbuf_set_pos(mb, 0);
        stun_msg* msg = nullptr;
        if (stun_msg_decode(&msg, mb, nullptr) != 0) {
            state.SkipWithError("libre decode failed");
            break;
        }
        benchmark::DoNotOptimize(stun_msg_attr(msg, STUN_ATTR_MAPPED_ADDR));
        mem_deref(msg);
    }
    mem_deref(mb);
}
