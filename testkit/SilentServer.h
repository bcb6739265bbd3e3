#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/Socket.h"

// An HTTP server on loopback that takes connections and never answers: a
// lookup or lobby server that hangs. Tests of giving up on it share it.
class SilentServer {
public:
    SilentServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (BindSocket(m_listener, "127.0.0.1", 0) && listen(m_listener, 64) == 0)
            m_port = BoundPort(m_listener);
    }
    ~SilentServer() { close(m_listener); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // 0 when no port could be had.
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/index.php"; }

private:
    int m_listener = -1;
    int m_port = 0;
};
