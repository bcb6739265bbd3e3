// The SIP socket on real loopback sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "FixedNat.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "siptransport/SIPTransport.h"

namespace {

std::string Padded(const std::string& start) { return start + std::string(80, 'x'); }

// Receives with a time limit (the transport itself never waits).
int ReceiveWithin(CSIPTransport& t, char* buffer, int capacity, int ms = 2000) {
    for (int waited = 0; waited < ms; waited += 5) {
        const int n = t.Receive(buffer, capacity);
        if (n != 0) return n;
        Sleep(5);
    }
    return 0;
}

TEST(SIPTransportUdp, OpensOnTheLocalAddressAndExchangesDatagrams) {
    CFixedNat nat;
    nat.mapPublic = true;
    CSIPTransport a(nat), b(nat);
    ASSERT_EQ(a.Open(0, 0), 0);
    ASSERT_EQ(b.Open(0, 0), 0);
    EXPECT_GT(a.LocalPort(), 0);
    EXPECT_EQ(a.LocalAddress(), "127.0.0.1");
    EXPECT_EQ(a.PublicAddress(), "198.51.100.5");
    EXPECT_EQ(a.PublicPort(), 41000);

    std::string trace;
    SetDebugCapture([&](const std::string& s) { trace += s; });
    a.SetDestination("127.0.0.1", b.LocalPort());
    const std::string text = Padded("INVITE ");
    EXPECT_EQ(a.Send(text.c_str(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    char buffer[1501];
    EXPECT_EQ(ReceiveWithin(b, buffer, sizeof buffer), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer), text);
    SetDebugCapture({});
    EXPECT_NE(trace.find("************** UDP_SendPacket: 87 bytes\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("************** SIP UDP_ReadPacket: 87 bytes\n"), std::string::npos);

    // Short datagrams are dropped; oversized ones are lost whole.
    const std::string small = "12345";
    EXPECT_EQ(a.SendTo(small.c_str(), 5, "127.0.0.1", b.LocalPort()), 5);
    const std::string big(2000, 'y');
    a.SendTo(big.c_str(), static_cast<int>(big.size()), "127.0.0.1", b.LocalPort());
    a.SendTo(text.c_str(), static_cast<int>(text.size()), "localhost", b.LocalPort());
    EXPECT_EQ(ReceiveWithin(b, buffer, sizeof buffer), static_cast<int>(text.size()));
    EXPECT_EQ(b.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(a.SendTo(text.c_str(), 10, "no.such.host.invalid", 5060), -1);

    a.Close();
    EXPECT_EQ(nat.unregistered.load(), 1);
    EXPECT_EQ(a.Mode(), -1);
}

TEST(SIPTransportUdp, BindFailureIsAnError) {
    CFixedNat nat;
    CSIPTransport a(nat), b(nat);
    ASSERT_EQ(a.Open(0, 0), 0);
    EXPECT_EQ(b.Open(0, a.LocalPort()), -1);
    nat.localIp = "203.0.113.99";  // not an address of this machine
    EXPECT_EQ(b.Open(0, 0), -1);
}

class SIPTransportTcp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(t.Open(1, 0), 0);
        peer = CreateTcpSocket();
        in_addr ip{};
        ResolveIPv4("127.0.0.1", &ip);
        const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(t.LocalPort()));
        connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        WaitReadable(peer, 0);
        Sleep(20);
    }
    void TearDown() override { CloseSocket(peer); }
    void Write(const std::string& s) {
        ASSERT_EQ(send(peer, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
        Sleep(20);
    }
    CFixedNat nat;
    CSIPTransport t{nat};
    int peer = -1;
    char buffer[1501];
};

TEST_F(SIPTransportTcp, FramesMessagesByContentLength) {
    const std::string one = "BYE sip:a SIP/2.0\r\nContent-Length: 4\r\n\r\nbody";
    const std::string two = "ACK sip:a SIP/2.0\r\nl: 0\r\n\r\n";
    // Two messages in one segment, the second in two pieces.
    Write(one + two.substr(0, 10));
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(one.size()));
    EXPECT_EQ(std::string(buffer), one);
    EXPECT_EQ(t.Receive(buffer, sizeof buffer), 0) << "incomplete";
    Write(two.substr(10));
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(two.size()));
    EXPECT_EQ(std::string(buffer), two);
}

TEST_F(SIPTransportTcp, IncompleteOkIsPassedOnAndUnframableHeadersAreDropped) {
    const std::string ok = "SIP/2.0 200 OK\r\nContent-Length: 300\r\n\r\nv=0\r\n";
    Write(ok);
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(ok.size()));
    const std::string noLength = "OPTIONS sip:a SIP/2.0\r\nVia: x\r\n\r\n";
    const std::string next = "BYE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    Write(noLength + next);
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(next.size()));
    EXPECT_EQ(std::string(buffer), next);
}

TEST_F(SIPTransportTcp, TooLargeForTheCallerAndClosedConnection) {
    const std::string msg = "BYE sip:a SIP/2.0\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
    Write(msg);
    EXPECT_EQ(ReceiveWithin(t, buffer, 50), -1);
    CloseSocket(peer);
    peer = -1;
    Sleep(20);
    int r = 0;
    for (int i = 0; i < 10 && r == 0; ++i) r = t.Receive(buffer, sizeof buffer);
    EXPECT_EQ(r, -1);
}

TEST(SIPTransportTcpConnect, SendConnectsFirstAndRepliesComeBackOnTheConnection) {
    CFixedNat nat;
    CSIPTransport server(nat), client(nat);
    ASSERT_EQ(server.Open(1, 0), 0);
    ASSERT_EQ(client.Open(1, 0), 0);
    EXPECT_EQ(client.SendTo("x", 1, "127.0.0.1", server.LocalPort()), -1) << "no SendTo over TCP";
    client.SetDestination("127.0.0.1", server.LocalPort());
    const std::string invite = "INVITE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client.Send(invite.c_str(), static_cast<int>(invite.size())), static_cast<int>(invite.size()));
    char buffer[1501];
    EXPECT_EQ(ReceiveWithin(server, buffer, sizeof buffer), static_cast<int>(invite.size()));
    const std::string ok = "SIP/2.0 100 Trying\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(server.Send(ok.c_str(), static_cast<int>(ok.size())), static_cast<int>(ok.size()));
    EXPECT_EQ(ReceiveWithin(client, buffer, sizeof buffer), static_cast<int>(ok.size()));
    CSIPTransport lonely(nat);
    ASSERT_EQ(lonely.Open(1, 0), 0);
    lonely.SetDestination("127.0.0.1", FreePort());
    EXPECT_EQ(lonely.Send(invite.c_str(), 5), -1) << "refused connection";
}

}  // namespace
