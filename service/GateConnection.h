#pragma once
#include <openssl/ssl.h>

#include <cstdint>
#include <list>
#include <string>

namespace service {

// One client connection of a ConnectionGate. The gate's reader thread owns
// it; while a request is served (Busy) only the worker serving it touches
// it, and hands it back when done.
struct GateConnection {
    int fd = -1;
    std::string ip;  // the peer's address
    int port = 0;
    SSL* tls = nullptr;  // null on a plain connection
    bool handshaken = false;
    bool tlsWantsWrite = false;  // the TLS layer waits for the socket to take bytes

    std::string in;         // bytes received, decrypted, not yet served
    size_t requestEnd = 0;  // length of the complete request at the front of in
    bool busy = false;
    int64_t deadline = 0;     // when a waiting connection is closed (monotonic ms)
    bool started = false;     // a byte of the next request has come
    int served = 0;           // requests answered on this connection
    bool closeAfter = false;  // set by the worker: close instead of waiting again

    std::list<GateConnection*>::iterator inAll, inAddress;  // places in the gate's lists
};

}  // namespace service
