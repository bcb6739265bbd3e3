/*
 * Passes each accepted socket to the gate, whose callback returns to the library's process_request
 * with a stream to serve.
 */
#include "service/GatedServer.h"

namespace service {

GatedServer::GatedServer(const GateLimits& limits, std::shared_ptr<const TlsContext> tls)
    : m_gate(
          limits,
          [this](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
              return process_request(strm, closeConnection, connectionClosed, nullptr);
          },
          std::move(tls)) {
    // Accepted sockets only pass through the library's own pool.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
}

// The gate stops first, while the object its callback uses is still whole.
GatedServer::~GatedServer() { m_gate.Stop(); }

bool GatedServer::process_and_close_socket(socket_t sock) {
    m_gate.Adopt(sock);
    return true;
}

}  // namespace service
