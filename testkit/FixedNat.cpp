/*
 * Lets the system pick a UDP port and tries the same number for TCP, starting over until both can
 * be bound.
 */
#include "testkit/FixedNat.h"

#include "platform/Socket.h"

int FreePort() {
    for (;;) {
        const int u = CreateUdpSocket();
        BindSocket(u, "127.0.0.1", 0);
        const int port = BoundPort(u);
        const int t = CreateTcpSocket();
        const bool tcpFree = BindSocket(t, "", static_cast<uint16_t>(port));
        CloseSocket(u);
        CloseSocket(t);
        if (tcpFree) return port;
    }
}
