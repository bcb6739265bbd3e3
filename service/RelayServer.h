#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "service/RelayCore.h"

namespace service {

// The relay server on one UDP socket: a thread reads every datagram, hands
// it to the relay rules (RelayCore) and sends what they answer; between
// datagrams it sends the answers time makes due.
class RelayServer {
public:
    RelayServer(PresenceTable* presence, RelayCore::Options options, bool logDecisions);
    ~RelayServer();

    // Binds address:port (0: a free port) and starts the thread; false with
    // a message in *error when the port cannot be bound.
    bool Start(const std::string& address, int port, std::string* error);
    void Stop();
    int Port() const { return m_port; }
    RelayCore& Core() { return m_core; }

private:
    void Run();
    void Send(const RelayCore::Datagram& d);

    RelayCore m_core;
    int m_fd = -1;
    int m_wake = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace service
