// ulmo_natprobe: runs the NAT engine on this host (inside a NAT lab home
// namespace) and prints what it finds, for the lab's checks and by hand.
//
//   ulmo_natprobe detect --server IP --local IP [--expect TYPE] [--timeout MS]
//   [--test10-change-port] ulmo_natprobe map    --server IP --local IP [--expect-ip IP] [--peer
//   IP:PORT --hold MS]
//
// detect prints "type N error E ms T"; map prints "mapped IP:PORT local PORT".
// Exit status 0 when the result is the expected one (or none was given).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "natdiscovery/detection/NatEngine.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace {

struct Options {
    std::string mode, server, local, expectIp, peer;
    int expect = -1;
    uint32_t timeoutMs = 30000;
    uint32_t holdMs = 0;
    bool changePort = false;
};

bool Parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--server")
            o.server = next();
        else if (a == "--local")
            o.local = next();
        else if (a == "--expect")
            o.expect = std::atoi(next().c_str());
        else if (a == "--expect-ip")
            o.expectIp = next();
        else if (a == "--timeout")
            o.timeoutMs = static_cast<uint32_t>(std::atol(next().c_str()));
        else if (a == "--peer")
            o.peer = next();
        else if (a == "--hold")
            o.holdMs = static_cast<uint32_t>(std::atol(next().c_str()));
        else if (a == "--test10-change-port")
            o.changePort = true;
        else
            return false;
    }
    return !o.server.empty() && !o.local.empty() && (o.mode == "detect" || o.mode == "map");
}

NatEngineConfig Config(const Options& o) {
    NatEngineConfig c;
    c.primary = o.server;
    c.secondary = o.server;
    const std::string local = o.local;
    c.localIp = [local](std::string& ip) {
        ip = local;
        return 0;
    };
    c.test10ChangePort = o.changePort;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: ulmo_natprobe detect|map --server IP --local IP [options]\n");
        return 2;
    }
    CNatEngine engine(Config(o));
    // Only the lab's server is asked, so no other address opens a filter.
    engine.NatSetSTUNServer(o.server.c_str());
    if (!engine.NatInitialize()) return 3;

    const uint32_t start = GetTickCount();
    int type = 7;
    char mappedIp[100] = {};
    const bool known = engine.NatQueryNATType(type, mappedIp, o.timeoutMs);
    const uint32_t took = TickElapsed(start, GetTickCount());
    std::printf("type %d error %d ms %u mapped %s\n", known ? type : 7,
                known ? 0 : engine.NatGetLastError(), took, mappedIp);
    std::fflush(stdout);
    if (o.mode == "detect") return (o.expect < 0 || (known && type == o.expect)) ? 0 : 1;

    const int s = CreateUdpSocket();
    if (s == INVALID_SOCKET || !BindSocket(s, o.local, 0)) return 4;
    int slot = -1;
    if (!engine.NatRegister(s, slot)) {
        std::printf("register failed error %d\n", engine.NatGetLastError());
        return o.expectIp.empty() ? 0 : 1;
    }
    char ip[100] = {};
    uint16_t port = 0;
    if (!engine.NatQueryMappedAddr(slot, ip, port, 10000)) {
        std::printf("mapping failed error %d\n", engine.NatGetLastError());
        return 1;
    }
    std::printf("mapped %s:%u local %d\n", ip, port, BoundPort(s));
    std::fflush(stdout);
    if (!o.peer.empty()) {
        const size_t colon = o.peer.find(':');
        engine.NatAssociate(slot, o.peer.substr(0, colon).c_str(),
                            static_cast<uint16_t>(std::atoi(o.peer.c_str() + colon + 1)));
    }
    if (o.holdMs) Sleep(o.holdMs);
    CloseSocket(s);
    return (o.expectIp.empty() || o.expectIp == ip) ? 0 : 1;
}
