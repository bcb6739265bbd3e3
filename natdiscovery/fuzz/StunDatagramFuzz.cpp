// Fuzz target: the STUN decoder, the lighter datagram check and the server
// text parser. The input sits in a buffer of exactly its size, so any read
// past a datagram's end is caught by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "natdiscovery/stun/StunCodec.h"
#include "natdiscovery/stun/StunTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> exact(data, data + size);
    const uint8_t* bytes = exact.empty() ? nullptr : exact.data();

    StunPacket packet;
    const bool decoded = DecodeStunPacket(bytes, size, packet);
    const bool checked = CheckStunDatagram(bytes, size);
    // What decodes in full always passes the lighter check.
    if (decoded && !checked) std::abort();
    if (decoded) {
        uint8_t buffer[STUN_ENCODE_CAPACITY];
        const size_t n = EncodeStunPacket(packet, buffer, sizeof buffer, "");
        StunPacket again;
        if (n == 0 || !DecodeStunPacket(buffer, n, again)) std::abort();
        if (again.mappedAddress.addr != packet.mappedAddress.addr ||
            again.mappedAddress.port != packet.mappedAddress.port || again.id[0] != packet.id[0]) {
            std::abort();
        }
    }

    // Server texts; only numeric hosts, so no name lookups run.
    std::string text(reinterpret_cast<const char*>(data), size < 128 ? size : 128);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        StunAddr addr;
        if (ResolveStunServer(text.c_str(), addr) && (addr.port < 1025 || addr.port > 64999))
            std::abort();
    }
    return 0;
}
