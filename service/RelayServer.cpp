/*
 * Moves datagrams between one UDP socket and the relay rules on a single thread. Start binds the
 * socket and launches Run; each pass of Run hands waiting datagrams to Handle and sends the
 * replies, sends what Expire returns, then sleeps in poll until traffic, a deadline or Stop ends
 * the wait. Stop wakes the thread through an eventfd.
 */
#include "service/RelayServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Socket.h"

namespace service {

RelayServer::RelayServer(PresenceTable* presence, RelayCore::Options options, bool logDecisions)
    : m_core(presence, options) {
    if (logDecisions)
        m_core.log = [](const std::string& line) {
            std::printf("tovira-service: relay %s\n", line.c_str());
            std::fflush(stdout);
        };
}

RelayServer::~RelayServer() { Stop(); }

bool RelayServer::Start(const std::string& address, int port, std::string* error) {
    m_fd = CreateUdpSocket();
    if (m_fd == INVALID_SOCKET || !BindSocket(m_fd, address, static_cast<uint16_t>(port))) {
        if (error)
            *error = "cannot listen on " + address + ":" + std::to_string(port) +
                     " (UDP) for the relay server";
        CloseSocket(m_fd);
        m_fd = -1;
        return false;
    }
    // Room for a burst of registrations while the thread is busy.
    const int size = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    m_port = BoundPort(m_fd);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Cleared before the thread exists; after an earlier Stop it would still be true and Run would
    // return at once.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Joins the thread before closing the descriptors, because Run uses both until it returns. A
// repeated call, such as the destructor's after an explicit Stop, finds nothing left to do.
void RelayServer::Stop() {
    if (m_thread.joinable()) {
        // Set before the write, so the woken thread sees it when it tests its loop condition.
        m_stop = true;
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) { /* the thread also wakes within its poll limit */
        }
        m_thread.join();
    }
    if (m_fd >= 0) CloseSocket(m_fd);
    if (m_wake >= 0) close(m_wake);
    m_fd = m_wake = -1;
}

void RelayServer::Send(const RelayCore::Datagram& d) {
    sendto(m_fd, d.text.data(), d.text.size(), 0, reinterpret_cast<const sockaddr*>(&d.peer),
           sizeof d.peer);
}

void RelayServer::Run() {
    char buf[4096];
    while (!m_stop) {
        // Up to 256 datagrams a pass, so the timers run under a flood too.
        for (int i = 0; i < 256 && !m_stop; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // MSG_TRUNC returns the datagram's full length even when buf received only part of it,
            // which the size test below relies on.
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            // A datagram longer than the buffer is no relay message.
            if (n > static_cast<ssize_t>(sizeof buf) || from.sin_family != AF_INET) continue;
            for (const auto& d : m_core.Handle(from, std::string_view(buf, static_cast<size_t>(n))))
                Send(d);
        }
        for (const auto& d : m_core.Expire()) Send(d);
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(m_core.NextDueInMs(500)));
    }
}

}  // namespace service
