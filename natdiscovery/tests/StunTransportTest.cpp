// The datagram toolkit on a private loopback, against a real stund.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "natdiscovery/stun/StunTransport.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "testkit/PrivateNetwork.h"

namespace {

// A bound UDP socket on 127.0.0.1 that closes itself.
struct CUdp {
    // Port 0 lets the system pick a free port, which Port() then reads back. A failed socket or
    // bind shows only in bound, so a test that depends on a fixed port has to check it.
    CUdp(const char* ip = "127.0.0.1", uint16_t port = 0) : fd(CreateUdpSocket()) {
        bound = fd != INVALID_SOCKET && BindSocket(fd, ip, port);
    }
    ~CUdp() { CloseSocket(fd); }
    uint16_t Port() const { return static_cast<uint16_t>(BoundPort(fd)); }
    int fd;
    bool bound;
};

constexpr uint32_t kLoopback = 0x7f000001u;

// Counts the datagrams waiting on a socket, keeping the last one.
int Drain(int fd, std::vector<uint8_t>* last = nullptr, uint32_t waitMs = 0) {
    int count = 0;
    // The wait covers only the first datagram. After it the loop takes what is already queued, so
    // a burst needs a pause before the call.
    if (waitMs && WaitReadable(fd, waitMs) != 1) return 0;
    uint8_t buffer[2048];
    for (;;) {
        // An empty queue gives -1 and ends the loop, while an empty datagram gives 0 and is still
        // counted.
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) break;
        ++count;
        if (last) last->assign(buffer, buffer + n);
    }
    return count;
}

}  // namespace

TEST(StunTransport, RecvDatagramLimits) {
    CUdp receiver, sender;
    ASSERT_TRUE(receiver.bound && sender.bound);
    // The longest accepted datagram is 1022 bytes. An empty one is refused although it does make
    // the socket readable.
    struct {
        size_t size;
        bool accepted;
    } table[] = {{1, true}, {1022, true}, {1023, false}, {0, false}};
    for (auto t : table) {
        std::vector<uint8_t> data(t.size, 'x');
        ASSERT_TRUE(SendDatagram(sender.fd, data.data(), data.size(), kLoopback, receiver.Port()));
        ASSERT_EQ(WaitReadable(receiver.fd, 1000), 1);
        uint8_t buffer[STUN_RECV_CAPACITY + 8];
        // The filler makes writes visible: a zero at buffer[length] must come from RecvDatagram,
        // and a changed byte at the capacity would reveal an overrun.
        std::memset(buffer, 0x55, sizeof buffer);
        size_t length = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_EQ(RecvDatagram(receiver.fd, buffer, STUN_RECV_CAPACITY, length, ip, port),
                  t.accepted)
            << t.size;
        if (t.accepted) {
            EXPECT_EQ(length, t.size);
            EXPECT_EQ(buffer[length], 0) << "zero after the data";
            EXPECT_EQ(ip, kLoopback);
            EXPECT_EQ(port, sender.Port());
        }
        EXPECT_EQ(buffer[STUN_RECV_CAPACITY], 0x55) << "nothing written past the capacity";
    }
}

TEST(StunTransport, SendDatagramAddressRules) {
    CUdp receiver, sender;
    const char data[] = "abc";
    EXPECT_FALSE(SendDatagram(sender.fd, data, 3, 0, receiver.Port())) << "port without address";
    EXPECT_FALSE(SendDatagram(sender.fd, data, 3, kLoopback, 0)) << "address without port";
    // Both zero means "send to the connected peer", which fails until the connect below.
    EXPECT_FALSE(SendDatagram(sender.fd, data, 3, 0, 0)) << "not connected";
    in_addr lo{};
    lo.s_addr = htonl(kLoopback);
    const sockaddr_in to = MakeAddress(lo, receiver.Port());
    ASSERT_EQ(connect(sender.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(SendDatagram(sender.fd, data, 3, 0, 0));
    // Exactly one datagram also shows that the three refused calls sent nothing here.
    EXPECT_EQ(Drain(receiver.fd, nullptr, 1000), 1);
}

TEST(StunTransport, KeepAliveDatagrams) {
    // SendServerKeepAlive takes no port, so the receiver has to sit on the standard STUN port,
    // 3478.
    CUdp server("127.0.0.1", 3478), peer, sender;
    ASSERT_TRUE(server.bound);
    EXPECT_TRUE(SendServerKeepAlive(sender.fd, "127.0.0.1"));
    std::vector<uint8_t> last;
    EXPECT_EQ(Drain(server.fd, &last, 1000), 1);
    // Sixteen characters and the terminating zero, 17 bytes in all.
    const std::vector<uint8_t> expected = {'0', '1', '2', '3', '4', '5', '6', '7', '8',
                                           '9', 'a', 'b', 'c', 'd', 'e', 'f', 0};
    EXPECT_EQ(last, expected);
    EXPECT_TRUE(SendPeerKeepAlive(sender.fd, "127.0.0.1", peer.Port()));
    // One peer keep-alive is three datagrams, and the Drain below does not wait, so all of them
    // must have arrived by then.
    Sleep(100);
    EXPECT_EQ(Drain(peer.fd), 3);
    EXPECT_FALSE(SendServerKeepAlive(sender.fd, "127.0.0.1:80"));
}

TEST(StunTransport, QueryMappedAddressFromStund) {
    testnet::CStunServer stund(testnet::StunKind::Stund);
    ASSERT_TRUE(stund.Ready());
    CUdp client;
    StunAddr mapped;
    ASSERT_TRUE(QueryMappedAddress(client.fd, "127.0.0.1", mapped));
    // Nothing translates addresses on the loopback, so the mapped address is the client's own.
    EXPECT_EQ(mapped.addr, kLoopback);
    EXPECT_EQ(mapped.port, client.Port());
}

TEST(StunTransport, QueryMappedAddressGivesUpAfterNineRequests) {
    // This socket takes the requests without answering, and they stay queued until they are
    // counted at the end.
    CUdp silent("127.0.0.1", 3478), client;
    ASSERT_TRUE(silent.bound);
    const uint32_t start = GetTickCount();
    StunAddr mapped;
    EXPECT_FALSE(QueryMappedAddress(client.fd, "127.0.0.1", mapped));
    const uint32_t took = TickElapsed(start, GetTickCount());
    EXPECT_GE(took, 3900u);
    EXPECT_LE(took, 6000u);
    EXPECT_EQ(Drain(silent.fd), 9);
}

TEST(StunTransport, QueryMappedAddressFailsOnGarbage) {
    CUdp fake("127.0.0.1", 3478), client;
    // Something that is not STUN reaches the socket first.
    const char junk[] = "not stun";
    // Sent before the query starts, so it is first in the client's queue.
    ASSERT_TRUE(SendDatagram(fake.fd, junk, sizeof junk, kLoopback, client.Port()));
    StunAddr mapped;
    const uint32_t start = GetTickCount();
    EXPECT_FALSE(QueryMappedAddress(client.fd, "127.0.0.1", mapped));
    // Waiting through all the retries takes about four seconds, so a quick failure shows that the
    // bad datagram itself ended the query.
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1000u);
}
