#pragma once
#include <httplib.h>

#include "service/GateConnection.h"

namespace service {

// The HTTP library's view of one complete request of a gate connection:
// reads come from the bytes the gate already holds (never from the socket,
// so a slow client cannot hold the worker), writes go to the socket (or its
// TLS layer) with a time limit.
class GateStream : public httplib::Stream {
public:
    GateStream(GateConnection& c, int writeTimeoutMs) : m_c(c), m_writeTimeoutMs(writeTimeoutMs) {}

    bool is_readable() const override { return m_pos < m_c.requestEnd; }
    bool is_writable() const override { return !m_failed; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    // The library checks this against select()'s limit before serving; this
    // stream never uses select(), so a high descriptor reads as none.
    socket_t socket() const override;

    // True when the library read exactly the request, no more and no less.
    bool ReadWholeRequest() const { return m_pos == m_c.requestEnd; }

private:
    bool WaitFor(short events, int64_t deadline);

    GateConnection& m_c;
    int m_writeTimeoutMs;
    size_t m_pos = 0;
    bool m_failed = false;
};

}  // namespace service
