#pragma once
#include <httplib.h>

#include <memory>

#include "service/ConnectionGate.h"

namespace service {

// An HTTP server of the library whose connections go through a
// ConnectionGate: the library accepts and answers, the gate reads (and
// deciphers, with TLS) every request whole before a worker sees it.
class GatedServer : public httplib::Server {
public:
    GatedServer(const GateLimits& limits, std::shared_ptr<const TlsContext> tls);
    ~GatedServer() override;

private:
    // The library's hand-over of each accepted socket.
    bool process_and_close_socket(socket_t sock) override;

    ConnectionGate m_gate;
};

}  // namespace service
