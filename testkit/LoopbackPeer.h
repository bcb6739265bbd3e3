#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Socket.h"

// A plain UDP socket on a loopback address standing in for the far end: it
// records what arrives (with arrival times) and sends what the test says.
class CLoopbackPeer {
public:
    struct Datagram {
        std::vector<uint8_t> bytes;
        std::chrono::nanoseconds arrival;  // kernel receive time (real-time clock)
    };

    explicit CLoopbackPeer(const std::string& address = "127.0.0.1") {
        m_fd = CreateUdpSocket();
        BindSocket(m_fd, address, 0);
        m_port = BoundPort(m_fd);
        // Arrival times from the kernel, so a busy test thread does not bunch them.
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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
            if (left.count() <= 0) break;
            if (WaitReadable(m_fd, static_cast<uint32_t>(left.count())) != 1) continue;
            uint8_t buf[2048];
            char control[128];
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(m_fd, &msg, 0);
            if (n < 0) continue;
            Datagram d{std::vector<uint8_t>(buf, buf + n), std::chrono::nanoseconds(0)};
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    d.arrival =
                        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
                }
            }
            got.push_back(std::move(d));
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
