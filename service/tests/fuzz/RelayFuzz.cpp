// Fuzzes the relay server's rules with arbitrary datagrams from four
// senders. Each datagram may bring at most one answer to its sender and one
// datagram forwarded to a registration binding; nothing may crash.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/RelayCore.h"

namespace {

int64_t g_now = 0;

sockaddr_in Sender(uint8_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (n & 1));
    a.sin_port = htons(static_cast<uint16_t>(40000 + (n & 2)));
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static service::RelayCore core(nullptr, service::RelayCore::Options{}, [] { return g_now; });
    if (size == 0) return 0;
    // First byte: the sender and how far the clock moves (in 0.5 s steps).
    g_now += (data[0] >> 2) * 500;
    const sockaddr_in from = Sender(data[0]);
    const auto out =
        core.Handle(from, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    int toSender = 0;
    for (const auto& d : out)
        if (d.peer.sin_addr.s_addr == from.sin_addr.s_addr && d.peer.sin_port == from.sin_port)
            ++toSender;
    if (out.size() > 2 || toSender > 1) std::abort();
    core.Expire();
    return 0;
}
