#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

// A UDP socket on a free loopback port standing in for a client.
class UdpTestPeer {
public:
    UdpTestPeer();
    ~UdpTestPeer();
    UdpTestPeer(const UdpTestPeer&) = delete;
    UdpTestPeer& operator=(const UdpTestPeer&) = delete;

    int Port() const;
    void SendTo(int port, const void* data, size_t n) const;
    void SendTo(int port, const std::string& text) const { SendTo(port, text.data(), text.size()); }
    // The next datagram within waitMs ("" when none came), and its sender.
    std::string Receive(uint32_t waitMs = 2000, sockaddr_in* from = nullptr) const;
    // The next datagram that starts with prefix within waitMs, others skipped.
    std::string ReceiveStarting(const std::string& prefix, uint32_t waitMs) const;
    static sockaddr_in Loopback(int port);

private:
    int m_fd = -1;
};
