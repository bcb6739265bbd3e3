#pragma once
#include <cstddef>
#include <cstdint>

#include "natdiscovery/stun/StunCodec.h"

// The datagram toolkit around the codec. Stateless: the sockets belong to
// the callers. Addresses and ports are in host byte order.

inline constexpr uint16_t STUN_DEFAULT_PORT = 3478;
inline constexpr size_t STUN_RECV_CAPACITY = 1024;
inline constexpr size_t STUN_ENCODE_CAPACITY = 2048;

// The keep-alive datagram: not STUN, it only keeps NAT bindings open.
inline constexpr char STUN_KEEPALIVE_TEXT[] = "0123456789abcdef";
inline constexpr size_t STUN_KEEPALIVE_SIZE = 17;  // the text and its zero

// "host" or "host:port" to an address. The port is read in C notation and
// must lie in 1025..64999; a port text that is not wholly a number gives the
// default port. False for an empty text, a refused port or a host that does
// not resolve.
bool ResolveStunServer(const char* text, StunAddr& addr);

bool SendDatagram(int socket, const void* data, size_t length, uint32_t ip, uint16_t port);
// One datagram; a zero byte is written after it. False on a socket error,
// an empty datagram, or one that (with its zero) may not have fitted.
bool RecvDatagram(int socket, uint8_t* buffer, size_t capacity, size_t& length, uint32_t& srcIp,
                  uint16_t& srcPort);

// A Binding Request with the flags of testNo.
bool SendStunTest(int socket, const StunAddr& server, const char* username, const char* password,
                  int testNo);
// Blocking (about 4 s at most) query of the socket's public address.
bool QueryMappedAddress(int socket, const char* serverText, StunAddr& mapped);

bool SendServerKeepAlive(int socket, const char* serverText);
bool SendPeerKeepAlive(int socket, const char* peerIpText, uint16_t peerPort);

// Dotted text of a host-order address.
void FormatIPv4(uint32_t ip, char* text, size_t size);
