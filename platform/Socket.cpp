/*
 * Wraps IPv4 socket calls for code that polls instead of blocking. Both creators go through
 * CreateSocket, and the readiness tests share PollFor, differing only in event and time-out.
 * Addresses pass between the functions in network byte order and ports in host order, with
 * MakeAddress converting the port. Name resolution is the exception to non-blocking use:
 * ResolveIPv4 waits for the lookup to finish.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {
int CreateSocket(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return INVALID_SOCKET;
    if (!SetNonBlocking(fd)) {
        close(fd);
        return INVALID_SOCKET;
    }
    return fd;
}

int PollFor(int fd, short events, int timeoutMs) {
    // poll ignores negative descriptors and would simply wait out the time, so they are rejected
    // first.
    if (fd < 0) return -1;
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, timeoutMs);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    // An error or hang-up counts as ready so the following call reports it.
    return 1;
}
}  // namespace

int CreateUdpSocket() { return CreateSocket(SOCK_DGRAM); }
int CreateTcpSocket() { return CreateSocket(SOCK_STREAM); }

void CloseSocket(int fd) {
    if (fd >= 0) close(fd);
}

bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int IsReadable(int fd) { return PollFor(fd, POLLIN, 0); }
int IsWritable(int fd) { return PollFor(fd, POLLOUT, 0); }
int WaitReadable(int fd, uint32_t timeoutMs) {
    // 0xFFFFFFFF becomes -1 here, which poll takes as no time limit.
    return PollFor(fd, POLLIN, static_cast<int>(timeoutMs));
}

bool ResolveIPv4(const std::string& host, in_addr* out) {
    if (host.empty()) return false;
    // A dotted address is settled here without a lookup.
    if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
    addrinfo hints{};
    // Restricting the family to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    *out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

sockaddr_in MakeAddress(const in_addr& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = ip;
    a.sin_port = htons(port);
    return a;
}

bool BindSocket(int fd, const std::string& address, uint16_t port) {
    in_addr ip{};
    ip.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && address != "0.0.0.0" && !ResolveIPv4(address, &ip)) return false;
    sockaddr_in a = MakeAddress(ip, port);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// After a bind to port 0 this tells which port the system chose.
int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

std::string AddressText(const in_addr& ip) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, text, sizeof text);
    return text;
}
