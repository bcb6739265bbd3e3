#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

// POSIX sockets as the protocol code uses them: non-blocking, tested for
// readiness with a zero time-out, names resolved to their first IPv4 address.
constexpr int INVALID_SOCKET = -1;

// A non-blocking UDP or TCP socket, or INVALID_SOCKET.
int CreateUdpSocket();
int CreateTcpSocket();
void CloseSocket(int fd);
bool SetNonBlocking(int fd);

// Readiness without waiting: 1 ready, 0 not ready, -1 error.
int IsReadable(int fd);
int IsWritable(int fd);
// Waits up to timeoutMs for readability: 1, 0 on time-out, -1 on error.
int WaitReadable(int fd, uint32_t timeoutMs);

// A dotted address or a host name to an IPv4 address (network byte order in
// *out). False when neither works.
bool ResolveIPv4(const std::string& host, in_addr* out);
sockaddr_in MakeAddress(const in_addr& ip, uint16_t port);
// Binds to address (empty or "0.0.0.0": any) and port (0: any).
bool BindSocket(int fd, const std::string& address, uint16_t port);
// The bound port of a socket, or -1.
int BoundPort(int fd);
std::string AddressText(const in_addr& ip);
