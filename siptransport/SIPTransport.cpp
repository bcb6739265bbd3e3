#include "siptransport/SIPTransport.h"

#include <errno.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace {
constexpr uint32_t kMappingLimitMs = 10000;
constexpr int kConnectLimitMs = 10000;
constexpr size_t kMinDatagram = 60;
// Relay answers may be shorter ("200 REGISTERED" with its id is 59 bytes);
// they pass, while keep-alives and the hole-opening datagram stay out.
constexpr char kRelayPrefix[] = "QMTSIP 1.0: ";

void Trace(const char* what, const char* text, int length) {
    DebugPrintf("************** %s: %d bytes\n", what, length);
    OutputDebugString(std::string(text, static_cast<size_t>(length)).c_str());
}

bool LineStartsNoCase(const char* line, const char* prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

CSIPTransport::CSIPTransport(CNatAccess& nat) : m_nat(nat) {}

CSIPTransport::~CSIPTransport() { Close(); }

int CSIPTransport::Open(int mode, int port, std::function<bool()> shouldStop) {
    Close();
    return mode == 0 ? OpenUdp(port, shouldStop) : OpenTcp(port);
}

int CSIPTransport::OpenUdp(int port, const std::function<bool()>& shouldStop) {
    m_udp = CreateUdpSocket();
    if (m_udp == INVALID_SOCKET) return -1;
    std::string ip;
    while (m_nat.GetMyLocalIP(ip) != 0) {
        if (shouldStop && shouldStop()) break;
        Sleep(300);
    }
    if (ip.empty() || !BindSocket(m_udp, ip, static_cast<uint16_t>(port))) {
        CloseSocket(m_udp);
        m_udp = -1;
        return -1;
    }
    m_localAddress = ip;
    m_localPort = BoundPort(m_udp);
    m_mode = 0;
    int slot = -1;
    if (m_nat.Register(m_udp, slot)) {
        m_natSlot = slot;
        std::string mapped;
        uint16_t mappedPort = 0;
        if (m_nat.QueryMappedAddr(slot, mapped, mappedPort, kMappingLimitMs)) {
            m_publicAddress = mapped;
            m_publicPort = mappedPort;
        }
    }
    return 0;
}

int CSIPTransport::OpenTcp(int port) {
    m_listener = CreateTcpSocket();
    if (m_listener == INVALID_SOCKET) return -1;
    const int yes = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (!BindSocket(m_listener, "", static_cast<uint16_t>(port)) || listen(m_listener, 1) != 0) {
        CloseSocket(m_listener);
        m_listener = -1;
        return -1;
    }
    m_localPort = BoundPort(m_listener);
    std::string ip;
    if (m_nat.GetMyLocalIP(ip) == 0) m_localAddress = ip;
    m_mode = 1;
    return 0;
}

void CSIPTransport::Close() {
    if (m_udp >= 0) {
        if (m_natSlot >= 0) m_nat.Unregister(m_natSlot);
        CloseSocket(m_udp);
    }
    if (m_tcp >= 0) CloseTcpGracefully();
    if (m_listener >= 0) CloseSocket(m_listener);
    m_udp = m_tcp = m_listener = m_natSlot = -1;
    m_connected = false;
    m_tcpFill = 0;
    m_mode = -1;
}

// Closing with unread data, or before the peer's last answer is in, makes
// the kernel reset the connection. Say we are done, read out what is still
// coming (briefly), then close.
void CSIPTransport::CloseTcpGracefully() {
    shutdown(m_tcp, SHUT_WR);
    char sink[512];
    for (int waited = 0; waited < kCloseDrainMs; waited += 10) {
        if (WaitReadable(m_tcp, 10) != 1) continue;
        const ssize_t n = recv(m_tcp, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    CloseSocket(m_tcp);
}

void CSIPTransport::SetDestination(const std::string& host, int port) {
    m_destHost = host;
    m_destPort = port;
}

int CSIPTransport::Send(const char* text, int length) {
    if (m_mode == 0) return SendUdp(text, length, m_destHost, m_destPort);
    if (m_mode == 1) return SendTcp(text, length);
    return -1;
}

int CSIPTransport::SendTo(const char* text, int length, const std::string& host, int port) {
    return m_mode == 0 ? SendUdp(text, length, host, port) : -1;
}

int CSIPTransport::SendUdp(const char* text, int length, const std::string& host, int port) {
    if (IsWritable(m_udp) != 1) return 0;
    in_addr ip{};
    if (port <= 0 || port > 65535 || !ResolveIPv4(host, &ip)) return -1;
    const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(port));
    const ssize_t n =
        sendto(m_udp, text, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return -1;
    Trace("UDP_SendPacket", text, length);
    return static_cast<int>(n);
}

bool CSIPTransport::ConnectTcp() {
    in_addr ip{};
    if (m_destPort <= 0 || m_destPort > 65535 || !ResolveIPv4(m_destHost, &ip)) return false;
    m_tcp = CreateTcpSocket();
    if (m_tcp == INVALID_SOCKET) return false;
    const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(m_destPort));
    if (connect(m_tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        CloseSocket(m_tcp);
        m_tcp = -1;
        return false;
    }
    pollfd p{m_tcp, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, kConnectLimitMs) != 1 || getsockopt(m_tcp, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        CloseSocket(m_tcp);
        m_tcp = -1;
        return false;
    }
    m_connected = true;
    m_tcpLocalPort = BoundPort(m_tcp);
    return true;
}

int CSIPTransport::SendTcp(const char* text, int length) {
    if (!m_connected && !ConnectTcp()) return -1;
    if (IsWritable(m_tcp) != 1) return 0;
    int sent = 0;
    while (sent < length) {
        const ssize_t n = send(m_tcp, text + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            pollfd p{m_tcp, POLLOUT, 0};
            if (poll(&p, 1, kConnectLimitMs) != 1) return -1;
            continue;
        }
        sent += static_cast<int>(n);
    }
    Trace("TCP_SendPacket", text, length);
    return sent;
}

int CSIPTransport::Receive(char* buffer, int capacity) {
    if (m_mode == 0) return ReceiveUdp(buffer, capacity);
    if (m_mode == 1) return ReceiveTcp(buffer, capacity);
    return -1;
}

int CSIPTransport::ReceiveUdp(char* buffer, int capacity) {
    const int ready = IsReadable(m_udp);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(m_udp, buffer, static_cast<size_t>(capacity - 1), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0 || n > capacity - 1) return 0;  // errors, empty and oversized datagrams are lost
    buffer[n] = '\0';
    if (static_cast<size_t>(n) < kMinDatagram && std::strncmp(buffer, kRelayPrefix, sizeof kRelayPrefix - 1) != 0) {
        m_nat.IsASTUNServer(AddressText(from.sin_addr));
        return 0;
    }
    m_lastSourceHost = AddressText(from.sin_addr);
    m_lastSourcePort = ntohs(from.sin_port);
    Trace("SIP UDP_ReadPacket", buffer, static_cast<int>(n));
    return static_cast<int>(n);
}

bool CSIPTransport::LastSource(std::string& host, int& port) const {
    host = m_mode == 0 ? m_lastSourceHost : std::string();
    port = m_mode == 0 ? m_lastSourcePort : 0;
    return !host.empty();
}

int CSIPTransport::ReceiveTcp(char* buffer, int capacity) {
    if (!m_connected) {
        if (m_listener < 0 || IsReadable(m_listener) != 1) return 0;
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0) return 0;
        SetNonBlocking(fd);
        m_tcp = fd;
        m_connected = true;
        m_tcpLocalPort = BoundPort(fd);
    }
    const int ready = IsReadable(m_tcp);
    if (ready < 0) return -1;
    if (ready == 1 && m_tcpFill < kTcpBufferSize) {
        const ssize_t n = recv(m_tcp, m_tcpBuffer + m_tcpFill, static_cast<size_t>(kTcpBufferSize - m_tcpFill), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        if (n > 0) {
            Trace("TCP_ReadPacket", m_tcpBuffer + m_tcpFill, static_cast<int>(n));
            m_tcpFill += static_cast<int>(n);
        }
    }
    return CutTcpMessage(buffer, capacity);
}

int CSIPTransport::CutTcpMessage(char* buffer, int capacity) {
    if (m_tcpFill == 0) return 0;
    const std::string data(m_tcpBuffer, static_cast<size_t>(m_tcpFill));
    const size_t headerEnd = data.find("\r\n\r\n");
    long bodyLength = -1;
    if (headerEnd != std::string::npos) {
        size_t line = 0;
        while (line < headerEnd) {
            const char* l = data.c_str() + line;
            if (LineStartsNoCase(l, "Content-Length:") || LineStartsNoCase(l, "l:")) {
                bodyLength = std::strtol(std::strchr(l, ':') + 1, nullptr, 10);
                break;
            }
            line = data.find("\r\n", line) + 2;
        }
    }
    auto take = [&](size_t length) {
        if (static_cast<int>(length) > capacity - 1) return -1;
        std::memcpy(buffer, m_tcpBuffer, length);
        buffer[length] = '\0';
        std::memmove(m_tcpBuffer, m_tcpBuffer + length, static_cast<size_t>(m_tcpFill) - length);
        m_tcpFill -= static_cast<int>(length);
        return static_cast<int>(length);
    };
    if (headerEnd != std::string::npos && bodyLength >= 0) {
        const size_t total = headerEnd + 4 + static_cast<size_t>(bodyLength);
        if (total <= data.size()) return take(total);
    }
    if (data.compare(0, 16, "SIP/2.0 200 OK\r\n") == 0 && (headerEnd == std::string::npos || bodyLength >= 0)) {
        return take(data.size());
    }
    if (headerEnd != std::string::npos && bodyLength < 0) {
        // A header without a length can never be framed: drop it rather
        // than let it block the connection.
        std::memmove(m_tcpBuffer, m_tcpBuffer + headerEnd + 4, data.size() - headerEnd - 4);
        m_tcpFill -= static_cast<int>(headerEnd + 4);
    } else if (m_tcpFill == kTcpBufferSize) {
        m_tcpFill = 0;  // a message larger than the buffer: lost
    }
    return 0;
}

std::string CSIPTransport::LocalAddress() {
    std::string ip;
    if (m_nat.GetMyLocalIP(ip) == 0) return ip;
    return m_localAddress;
}

int CSIPTransport::LocalPort() const { return m_localPort; }

int CSIPTransport::WaitHandle() const {
    if (m_mode == 0) return m_udp;
    if (m_mode == 1) return m_connected ? m_tcp : m_listener;
    return -1;
}
