/*
 * Gives a media test a plain UDP endpoint that it drives by hand. The constructor binds to port 0,
 * so the system picks a free port, and Port() hands that number out. Collecting and sending share
 * the one socket, so what is sent carries the same source port that answers arrive on.
 */
#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Socket.h"

// A plain UDP socket on a loopback address standing in for the far end: it
// records what arrives (with arrival times) and sends what the test says.
class CLoopbackPeer {
public:
    struct Datagram {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point arrival;
    };

    explicit CLoopbackPeer(const std::string& address = "127.0.0.1") {
        m_fd = CreateUdpSocket();
        BindSocket(m_fd, address, 0);
        m_port = BoundPort(m_fd);
    }
    ~CLoopbackPeer() { CloseSocket(m_fd); }
    int Port() const { return m_port; }

    // Everything that arrives within ms.
    std::vector<Datagram> Collect(uint32_t ms) {
        std::vector<Datagram> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The time left is worked out afresh on each pass, so datagrams and failed reads never
            // stretch the window: with ms at 200 and a datagram after 50, the next wait is about
            // 150.
            if (left.count() <= 0) break;
            if (WaitReadable(m_fd, static_cast<uint32_t>(left.count())) != 1) continue;
            // recv takes one datagram per call and drops what does not fit, so a record holds at
            // most 2048 bytes. An empty datagram gives n = 0 and is still recorded.
            uint8_t buf[2048];
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n < 0) continue;
            got.push_back({std::vector<uint8_t>(buf, buf + n), std::chrono::steady_clock::now()});
        }
        return got;
    }

    void SendTo(int port, const std::vector<uint8_t>& bytes, const std::string& to = "127.0.0.1") {
        in_addr ip{};
        ResolveIPv4(to, &ip);
        sockaddr_in a = MakeAddress(ip, static_cast<uint16_t>(port));
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};
