/*
 * Wraps one loopback UDP socket that stays open for the life of the object. Binding to port 0 lets
 * the kernel pick a free port, which Port reads back, so peers can run side by side.
 */
#include "service/tests/UdpTestPeer.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/Socket.h"

UdpTestPeer::UdpTestPeer() {
    m_fd = CreateUdpSocket();
    BindSocket(m_fd, "127.0.0.1", 0);
}

UdpTestPeer::~UdpTestPeer() { CloseSocket(m_fd); }

int UdpTestPeer::Port() const { return BoundPort(m_fd); }

void UdpTestPeer::SendTo(int port, const void* data, size_t n) const {
    const sockaddr_in to = Loopback(port);
    sendto(m_fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::string UdpTestPeer::Receive(uint32_t waitMs, sockaddr_in* from) const {
    if (WaitReadable(m_fd, waitMs) != 1) return {};
    char buf[4096];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (from) *from = a;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The deadline is checked only between waits of up to 100 ms, so a call can overrun waitMs by
// about that much. Datagrams with another start are dropped, not kept for a later Receive.
std::string UdpTestPeer::ReceiveStarting(const std::string& prefix, uint32_t waitMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string m = Receive(100);
        if (m.rfind(prefix, 0) == 0) return m;
    }
    return {};
}

sockaddr_in UdpTestPeer::Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
