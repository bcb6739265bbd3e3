/*
 * Serves one request from the connection's buffer and sends the answer to its socket, through TLS
 * when the connection has it. Reading only moves m_pos towards requestEnd and never waits; writing
 * may wait, but within one time limit per call. The first failed write sets m_failed, which makes
 * later writes fail at once and is_writable() false.
 */
#include "service/GateStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace service {
namespace {
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Gives 0 once the request is used up, which the library takes as the end of input. With
// requestEnd 100 and m_pos 90, a read of 4096 returns 10 bytes and the next one 0; bytes beyond
// requestEnd stay in the buffer untouched.
ssize_t GateStream::read(char* ptr, size_t size) {
    const size_t n = std::min(size, m_c.requestEnd - m_pos);
    std::memcpy(ptr, m_c.in.data() + m_pos, n);
    m_pos += n;
    return static_cast<ssize_t>(n);
}

// A hang-up or socket error counts as failure even when the wanted event is reported with it.
bool GateStream::WaitFor(short events, int64_t deadline) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{m_c.fd, events, 0};
    return poll(&p, 1, static_cast<int>(left)) > 0 &&
           (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

ssize_t GateStream::write(const char* ptr, size_t size) {
    if (m_failed) return -1;
    // One deadline covers the whole call, so a peer that takes a few bytes at a time does not
    // renew it. It is looked at only when the socket cannot go on.
    const int64_t deadline = NowMs() + m_writeTimeoutMs;
    size_t done = 0;
    while (done < size) {
        if (m_c.tls) {
            const int n = SSL_write(m_c.tls, ptr + done, static_cast<int>(size - done));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            // TLS may have to receive before it can send, hence the wait for either direction. The
            // retry passes the same pointer and length, as SSL_write requires, because done has
            // not moved.
            const int err = SSL_get_error(m_c.tls, n);
            if ((err == SSL_ERROR_WANT_WRITE && WaitFor(POLLOUT, deadline)) ||
                (err == SSL_ERROR_WANT_READ && WaitFor(POLLIN, deadline)))
                continue;
        } else {
            // MSG_DONTWAIT leaves the waiting to WaitFor and its deadline; MSG_NOSIGNAL turns a
            // closed peer into an error instead of a SIGPIPE that would end the process.
            const ssize_t n = send(m_c.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
                WaitFor(POLLOUT, deadline))
                continue;
        }
        m_failed = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

void GateStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = m_c.ip;
    port = m_c.port;
}

void GateStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    // The address stays empty and the port 0 for anything but IPv4.
    if (getsockname(m_c.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.ss_family != AF_INET)
        return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
}

socket_t GateStream::socket() const { return m_c.fd < FD_SETSIZE ? m_c.fd : -1; }

}  // namespace service
