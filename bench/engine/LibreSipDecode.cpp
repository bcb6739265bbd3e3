#include "bench/engine/LibreSipDecode.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <re.h>
}

bool LibreInit() { return libre_init() == 0; }

// The buffer is filled once per text and reused, so only decoding is timed.
bool LibreDecodeSip(const char* text, size_t length) {
    static struct mbuf* mb = nullptr;
    static const char* filled = nullptr;
    if (!mb) mb = mbuf_alloc(length);
    if (filled != text) {
        mbuf_reset(mb);
        mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text), length);
        filled = text;
    }
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    const int err = sip_msg_decode(&msg, mb);
    mem_deref(msg);
    return err == 0;
}
