/*
 * Resolves server texts to addresses, sends and receives single datagrams, and builds the STUN
 * test, the mapped-address query and the keep-alives from these steps. A request goes from a text
 * through ResolveStunServer to SendStunTest, which has the codec fill and encode a packet before
 * SendDatagram puts it on the wire. An answer takes the way back through RecvDatagram and
 * DecodeStunPacket. No state is kept between calls, and addresses change to network order only at
 * the socket calls.
 */
#include "natdiscovery/stun/StunTransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Socket.h"

namespace {

// False means a whole number out of range. With base 0, "0x1F90" gives 8080, "80" is refused, and
// "99x" falls back to the default port.
bool ParsePort(const char* text, uint16_t& port) {
    if (!*text) {
        port = STUN_DEFAULT_PORT;
        return true;
    }
    // strtol sets errno on overflow but never clears it, so an old ERANGE would turn a good number
    // into the default port.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != 0 || errno == ERANGE) {
        port = STUN_DEFAULT_PORT;  // not wholly a number
        return true;
    }
    if (value < 1025 || value > 64999) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

void FormatIPv4(uint32_t ip, char* text, size_t size) {
    in_addr a{};
    a.s_addr = htonl(ip);
    // inet_ntop fails when the text does not fit; the buffer then becomes an empty string, unless
    // its size is 0.
    if (!inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) && size) text[0] = 0;
}

bool ResolveStunServer(const char* text, StunAddr& addr) {
    if (!text || !*text) return false;
    std::string host = text;
    uint16_t port = STUN_DEFAULT_PORT;
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        if (!ParsePort(host.c_str() + colon + 1, port)) return false;
        host.resize(colon);
    }
    if (host.empty()) return false;
    in_addr ip{};
    if (host[0] >= '0' && host[0] <= '9') {
        if (inet_aton(host.c_str(), &ip) == 0) return false;
    } else if (!ResolveIPv4(host, &ip)) {
        return false;
    }
    addr = StunAddr{};
    addr.family = 1;
    addr.port = port;
    addr.addr = ntohl(ip.s_addr);
    return true;
}

// Port 0 together with address 0 means the socket is already connected and send is used. A pair
// with only one of them zero is refused.
bool SendDatagram(int socket, const void* data, size_t length, uint32_t ip, uint16_t port) {
    ssize_t sent;
    if (port != 0) {
        if (ip == 0) return false;
        in_addr a{};
        a.s_addr = htonl(ip);
        const sockaddr_in to = MakeAddress(a, port);
        sent = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to);
    } else {
        if (ip != 0) return false;
        sent = send(socket, data, length, MSG_NOSIGNAL);
    }
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

bool RecvDatagram(int socket, uint8_t* buffer, size_t capacity, size_t& length, uint32_t& srcIp,
                  uint16_t& srcPort) {
    if (!buffer || capacity < 2) return false;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // One byte short of the room for the zero: a datagram that fills it may
    // have been cut.
    const ssize_t n =
        recvfrom(socket, buffer, capacity - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // With a capacity of 1024, recvfrom may fill 1023 bytes, so 1022 is the longest datagram
    // accepted.
    if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
    buffer[n] = 0;
    length = static_cast<size_t>(n);
    srcIp = ntohl(from.sin_addr.s_addr);
    srcPort = ntohs(from.sin_port);
    return true;
}

bool SendStunTest(int socket, const StunAddr& server, const char* username, const char* password,
                  int testNo) {
    const uint32_t flags = StunTestFlags(testNo);
    StunPacket packet;
    BuildBindingRequest(packet, username, (flags & STUN_CHANGE_PORT) != 0,
                        (flags & STUN_CHANGE_IP) != 0, testNo);
    uint8_t buffer[STUN_ENCODE_CAPACITY];
    const size_t length = EncodeStunPacket(packet, buffer, sizeof buffer, password);
    return length > 0 && SendDatagram(socket, buffer, length, server.addr, server.port);
}

bool QueryMappedAddress(int socket, const char* serverText, StunAddr& mapped) {
    StunAddr server;
    if (!ResolveStunServer(serverText, server)) return false;
    SendStunTest(socket, server, "", "", 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int ready = WaitReadable(socket, 500);
        if (ready < 0) return false;
        if (ready == 0) {
            SendStunTest(socket, server, "", "", 1);
            continue;
        }
        uint8_t buffer[STUN_RECV_CAPACITY];
        size_t length = 0;
        uint32_t srcIp = 0;
        uint16_t srcPort = 0;
        StunPacket answer;
        if (!RecvDatagram(socket, buffer, sizeof buffer, length, srcIp, srcPort)) return false;
        if (!DecodeStunPacket(buffer, length, answer)) return false;
        mapped = answer.mappedAddress;
        return true;
    }
    return false;
}

bool SendServerKeepAlive(int socket, const char* serverText) {
    StunAddr server;
    if (!ResolveStunServer(serverText, server)) return false;
    SendDatagram(socket, STUN_KEEPALIVE_TEXT, STUN_KEEPALIVE_SIZE, server.addr, server.port);
    return true;
}

bool SendPeerKeepAlive(int socket, const char* peerIpText, uint16_t peerPort) {
    if (!peerIpText) return false;
    in_addr ip{};
    if (!ResolveIPv4(peerIpText, &ip)) return false;
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        // The send stands left of && so that a failed one does not keep the remaining ones from
        // going out.
        all = SendDatagram(socket, STUN_KEEPALIVE_TEXT, STUN_KEEPALIVE_SIZE, ntohl(ip.s_addr),
                           peerPort) &&
              all;
    }
    return all;
}
