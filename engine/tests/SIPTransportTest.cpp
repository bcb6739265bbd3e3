// The SIP socket on real loopback sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "siptransport/SIPTransport.h"
#include "testkit/FixedNat.h"

namespace {

// Adds 80 bytes so that a test text is long enough not to be dropped as a short datagram. "INVITE
// " has 7 characters, so its padded form is the 87 bytes that the first test looks for in the
// trace.
std::string Padded(const std::string& start) { return start + std::string(80, 'x'); }

// Sends on a raw peer socket and then waits 20 ms, so that the bytes have crossed the loopback
// before the test calls the non-waiting Receive. MSG_NOSIGNAL turns a write to a closed connection
// into a failed assertion instead of a SIGPIPE that would end the test program. The assertion
// leaves only this helper, so the calling test goes on after a failure.
void Write(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    Sleep(20);
}

// Receives with a time limit (the transport itself never waits).
int ReceiveWithin(CSIPTransport& t, char* buffer, int capacity, int ms = 2000) {
    // The limit counts the sleeps asked for, not measured time: the default of 2000 ms gives 400
    // tries. A negative result ends the wait as a positive one does, so an error reaches the
    // caller at once and 0 means that nothing came.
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
    // The lambda holds a reference to the local trace, so the capture must be taken off before
    // trace goes out of scope. Only EXPECT checks stand between here and the reset, as a failing
    // ASSERT would return with the capture still set.
    SetDebugCapture([&](const std::string& s) { trace += s; });
    a.SetDestination("127.0.0.1", b.LocalPort());
    const std::string text = Padded("INVITE ");
    EXPECT_EQ(a.Send(text.c_str(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    // The tests read received text as a C string, which relies on Receive putting a terminator
    // after the bytes.
    char buffer[1501];
    EXPECT_EQ(ReceiveWithin(b, buffer, sizeof buffer), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer), text);
    SetDebugCapture({});
    EXPECT_NE(trace.find("************** UDP_SendPacket: 87 bytes\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("************** SIP UDP_ReadPacket: 87 bytes\n"), std::string::npos);

    // Short datagrams are dropped; oversized ones are lost whole.
    const std::string small = "12345";
    // The sender reports 5 bytes sent, since the drop happens at the receiver. The 2000-byte
    // datagram exceeds the 1501-byte buffer and must not turn up cut short. The good text goes
    // last, so getting it first and then 0 shows that neither of the others was handed over.
    EXPECT_EQ(a.SendTo(small.c_str(), 5, "127.0.0.1", b.LocalPort()), 5);
    const std::string big(2000, 'y');
    a.SendTo(big.c_str(), static_cast<int>(big.size()), "127.0.0.1", b.LocalPort());
    a.SendTo(text.c_str(), static_cast<int>(text.size()), "localhost", b.LocalPort());
    EXPECT_EQ(ReceiveWithin(b, buffer, sizeof buffer), static_cast<int>(text.size()));
    EXPECT_EQ(b.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(a.SendTo(text.c_str(), 10, "no.such.host.invalid", 5060), -1);

    a.Close();
    // Closing takes the socket's registration back from the NAT object exactly once, and the mode
    // then reads -1.
    EXPECT_EQ(nat.unregistered.load(), 1);
    EXPECT_EQ(a.Mode(), -1);
}

// Datagrams up to the largest UDP size arrive whole; an answer to a Via
// that names a host goes to the datagram's source at the Via port, with no
// name resolved.
TEST(SIPTransportUdp, LargeDatagramsAndAnswersWithoutNameResolution) {
    CFixedNat nat;
    CSIPTransport a(nat), b(nat);
    ASSERT_EQ(a.Open(0, 0), 0);
    ASSERT_EQ(b.Open(0, 0), 0);
    std::vector<char> big(CSIPTransport::kTcpBufferSize);
    // This makes 87 + 4000 = 4087 bytes, far more than the 1501-byte buffer of the test above
    // could hold.
    const std::string invite = Padded("INVITE ") + std::string(4000, 'i');
    EXPECT_EQ(a.SendTo(invite.c_str(), static_cast<int>(invite.size()), "127.0.0.1", b.LocalPort()),
              static_cast<int>(invite.size()));
    // This receive has to come before the answers: it gives b the source address that Reply and
    // UseLastSender fall back on.
    EXPECT_EQ(ReceiveWithin(b, big.data(), static_cast<int>(big.size())),
              static_cast<int>(invite.size()));
    const std::string answer = Padded("SIP/2.0 100 Trying\r\n");
    // The clock covers both ways of answering, Reply and then UseLastSender with Send. Names under
    // .invalid never resolve, so an answer can arrive only by way of the datagram's source, and
    // the 500 ms bound catches a lookup that blocks the caller.
    const uint32_t before = GetTickCount();
    EXPECT_EQ(b.Reply(answer.c_str(), static_cast<int>(answer.size()), "slow.name.invalid",
                      a.LocalPort()),
              static_cast<int>(answer.size()));
    b.UseLastSender("slow.name.invalid", a.LocalPort());
    EXPECT_EQ(b.Send(answer.c_str(), static_cast<int>(answer.size())),
              static_cast<int>(answer.size()));
    EXPECT_LT(TickElapsed(before, GetTickCount()), 500u);
    // Two receives, one for the Reply and one for the Send; both answers have 20 + 80 = 100 bytes.
    EXPECT_EQ(ReceiveWithin(a, big.data(), static_cast<int>(big.size())),
              static_cast<int>(answer.size()));
    EXPECT_EQ(ReceiveWithin(a, big.data(), static_cast<int>(big.size())),
              static_cast<int>(answer.size()));
}

// A destination named by a host name is resolved off the caller's thread:
// Send returns at once, keeps the message, and the transport sends it once
// the answer is in (on its next Receive, which the answer's wake-up
// handle brings about). A name that does not resolve loses what was held.
TEST(SIPTransportUdp, DestinationNamesAreResolvedOffTheThread) {
    CFixedNat nat;
    CSIPTransport a(nat), b(nat);
    ASSERT_EQ(a.Open(0, 0), 0);
    ASSERT_EQ(b.Open(0, 0), 0);
    const std::string text = Padded("INVITE ");
    a.SetDestination("localhost", b.LocalPort());
    EXPECT_EQ(a.Send(text.c_str(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    char buffer[1501];
    // Both transports share the buffer, so the order matters: b is asked first, and once it has
    // the text the loop ends before a's Receive can overwrite it. Without a's passes the held
    // message would never leave.
    for (int i = 0; i < 200 && b.Receive(buffer, sizeof buffer) == 0; ++i) {
        a.Receive(buffer, sizeof buffer);  // the SIP thread's pass
        Sleep(5);
    }
    EXPECT_EQ(std::string(buffer), text);
    int handles[4];
    EXPECT_EQ(a.WaitHandles(handles, 4), 2) << "the socket and the resolver's wake-up";
    a.SetDestination("no.such.host.invalid", b.LocalPort());
    a.Send(text.c_str(), static_cast<int>(text.size()));
    // About half a second of passes gives the lookup time to fail and lets a drop the held text.
    // The failure is remembered, so the later Send is refused at once with -1 where the first one
    // was still held.
    for (int i = 0; i < 100; ++i) {
        a.Receive(buffer, sizeof buffer);
        Sleep(5);
    }
    EXPECT_EQ(b.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(a.Send(text.c_str(), static_cast<int>(text.size())), -1) << "known not to resolve";
}

// Two separate causes of failure: first a port that a already holds, then an address this machine
// lacks. The second try asks for port 0, so the port cannot be what makes it fail.
TEST(SIPTransportUdp, BindFailureIsAnError) {
    CFixedNat nat;
    CSIPTransport a(nat), b(nat);
    ASSERT_EQ(a.Open(0, 0), 0);
    EXPECT_EQ(b.Open(0, a.LocalPort()), -1);
    nat.localIp = "203.0.113.99";  // not an address of this machine
    EXPECT_EQ(b.Open(0, 0), -1);
}

// Gives each test a transport listening in mode 1, TCP, and one plain socket connected to it as
// the peer.
class SIPTransportTcp : public ::testing::Test {
protected:
    // One test calls this a second time to get a new peer, so Open must also succeed on a
    // transport that is already open.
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
    // Hides the free Write inside the fixture's tests, so they write to the current peer without
    // naming a descriptor.
    void Write(const std::string& s) {
        ASSERT_EQ(send(peer, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
        Sleep(20);
    }
    // Must stay above t, which is built from it: members are constructed in this order and
    // destroyed in reverse, so nat exists for the whole life of t.
    CFixedNat nat;
    CSIPTransport t{nat};
    int peer = -1;
    char buffer[1501];
};

TEST_F(SIPTransportTcp, FramesMessagesByContentLength) {
    // The first message has 44 bytes and the second 27. The first write carries 44 + 10, so one
    // Receive must return exactly 44 and keep "ACK sip:a " until the other 17 bytes arrive. The
    // second message uses l, the compact form of Content-Length.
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
    // The header promises 300 body bytes but only 5 follow, and the 44 bytes at hand are still
    // delivered. The missing 295 must not be taken from later data, or they would swallow the
    // messages written next.
    const std::string ok = "SIP/2.0 200 OK\r\nContent-Length: 300\r\n\r\nv=0\r\n";
    Write(ok);
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(ok.size()));
    // Without a Content-Length the end of the body is unknown, so this header is discarded.
    // Reading resumes right behind its blank line, which is why the BYE in the same write comes
    // out whole.
    const std::string noLength = "OPTIONS sip:a SIP/2.0\r\nVia: x\r\n\r\n";
    const std::string next = "BYE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    Write(noLength + next);
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(next.size()));
    EXPECT_EQ(std::string(buffer), next);
}

// Any message up to the buffer's size is framed whole; one larger than the
// buffer can never be, and its connection goes.
TEST_F(SIPTransportTcp, TakesEveryMessageUpToTheBufferSize) {
    std::vector<char> big(CSIPTransport::kTcpBufferSize);
    // The sizes go past the 1501 bytes used elsewhere up to 60047 with the header. They share one
    // connection, so each later message also needs the one before it to have been removed
    // completely.
    for (size_t body : {1600u, 4000u, 60000u}) {
        const std::string msg = "INVITE sip:a SIP/2.0\r\nContent-Length: " + std::to_string(body) +
                                "\r\n\r\n" + std::string(body, 'b');
        Write(msg);
        EXPECT_EQ(ReceiveWithin(t, big.data(), static_cast<int>(big.size())),
                  static_cast<int>(msg.size()))
            << body;
    }
    // Only the header is written: the announced 70000 bytes are enough for the connection to be
    // given up, with no body sent.
    const std::string huge = "INVITE sip:a SIP/2.0\r\nContent-Length: 70000\r\n\r\n";
    Write(huge);
    EXPECT_EQ(ReceiveWithin(t, big.data(), static_cast<int>(big.size()), 300), 0)
        << "not the dialog's: no error";
    EXPECT_EQ(t.TcpConnectionCount(), 0);
}

// The end of a connection that no dialog uses is no error; the end of the
// dialog's own connection is.
TEST_F(SIPTransportTcp, OnlyTheDialogsConnectionEndingIsAnError) {
    CloseSocket(peer);
    // Keeps TearDown from closing the old descriptor number again, which could by then belong to
    // another socket.
    peer = -1;
    Sleep(20);
    int r = 0;
    for (int i = 0; i < 10 && r == 0; ++i) r = t.Receive(buffer, sizeof buffer);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(t.TcpConnectionCount(), 0);

    SetUp();
    const std::string invite = "INVITE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    Write(invite);
    ASSERT_GT(ReceiveWithin(t, buffer, sizeof buffer), 0);
    // Ties the dialog to the connection that the INVITE came in on. This one call makes the same
    // peer close count as an error, and it needs the successful Receive before it.
    t.UseLastSender("127.0.0.1", 5060);
    CloseSocket(peer);
    peer = -1;
    Sleep(20);
    // Starts with r still 0 from the first half and stops at the first result that is not 0, so a
    // later pass cannot hide the error.
    for (int i = 0; i < 10 && r == 0; ++i) r = t.Receive(buffer, sizeof buffer);
    EXPECT_EQ(r, -1);
}

// Several peers at once: an idle connection holds nobody up, and goes after
// the idle time-out; the listener takes only the local address.
TEST(SIPTransportTcpServer, SeveralConnectionsAndIdleTimeOut) {
    CFixedNat nat;
    CSIPTransport t(nat);
    ASSERT_EQ(t.Open(1, 0), 0);
    t.SetTcpIdleTimeout(300);
    auto connectTo = [&](const char* address) {
        const int fd = CreateTcpSocket();
        in_addr ip{};
        ResolveIPv4(address, &ip);
        const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(t.LocalPort()));
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // A connect may still be under way when it returns. The socket becomes writable once the
        // attempt has ended either way, and SO_ERROR then tells whether it succeeded.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            CloseSocket(fd);
            return -1;
        }
        return fd;
    };
    // On Linux the whole 127 block is loopback, so a listener bound to every interface would have
    // accepted this connection.
    EXPECT_EQ(connectTo("127.0.0.2"), -1) << "not listening on every interface";
    const int idle = connectTo("127.0.0.1");
    ASSERT_GE(idle, 0);
    Write(idle, "INVITE sip:a SIP/2.0\r\nContent-");  // half a message, then silence
    char buffer[2048];
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer, 100), 0);
    const int second = connectTo("127.0.0.1");
    ASSERT_GE(second, 0);
    const std::string invite = "INVITE sip:b SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    Write(second, invite);
    EXPECT_EQ(ReceiveWithin(t, buffer, sizeof buffer), static_cast<int>(invite.size()));
    EXPECT_EQ(std::string(buffer), invite);
    // The answer goes back on the second connection.
    const std::string trying = "SIP/2.0 100 Trying\r\nContent-Length: 0\r\n\r\n";
    // Port 5060 is not the second peer's port, so the answer can reach that peer only over the
    // connection its request came on.
    EXPECT_EQ(t.Reply(trying.c_str(), static_cast<int>(trying.size()), "127.0.0.1", 5060),
              static_cast<int>(trying.size()));
    ASSERT_EQ(WaitReadable(second, 1000), 1);
    EXPECT_EQ(recv(second, buffer, sizeof buffer, 0), static_cast<ssize_t>(trying.size()));
    // Both connections must still be open here. The fixed waits since the half message add up to
    // 20 + 100 + 20 = 140 ms, under the 300 ms time-out; longer sleeps or a shorter time-out would
    // upset this count.
    EXPECT_EQ(t.TcpConnectionCount(), 2);
    // Idle beyond the time-out: closed, the peer sees the end.
    for (int i = 0; i < 100 && t.TcpConnectionCount() > 0; ++i) {
        t.Receive(buffer, sizeof buffer);
        Sleep(20);
    }
    EXPECT_EQ(t.TcpConnectionCount(), 0);
    ASSERT_EQ(WaitReadable(idle, 1000), 1);
    // A recv of 0 is the orderly end of the stream, so the peer learns of the close.
    EXPECT_EQ(recv(idle, buffer, sizeof buffer, 0), 0);
    CloseSocket(idle);
    CloseSocket(second);
}

// The client listens too, yet its Send opens a connection of its own to the server. The server
// answers with a plain Send and no destination set, so its text can only go back on the connection
// the INVITE used.
TEST(SIPTransportTcpConnect, SendConnectsFirstAndRepliesComeBackOnTheConnection) {
    CFixedNat nat;
    CSIPTransport server(nat), client(nat);
    ASSERT_EQ(server.Open(1, 0), 0);
    ASSERT_EQ(client.Open(1, 0), 0);
    EXPECT_EQ(client.SendTo("x", 1, "127.0.0.1", server.LocalPort()), -1) << "no SendTo over TCP";
    client.SetDestination("127.0.0.1", server.LocalPort());
    const std::string invite = "INVITE sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client.Send(invite.c_str(), static_cast<int>(invite.size())),
              static_cast<int>(invite.size()));
    char buffer[1501];
    EXPECT_EQ(ReceiveWithin(server, buffer, sizeof buffer), static_cast<int>(invite.size()));
    const std::string ok = "SIP/2.0 100 Trying\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(server.Send(ok.c_str(), static_cast<int>(ok.size())), static_cast<int>(ok.size()));
    EXPECT_EQ(ReceiveWithin(client, buffer, sizeof buffer), static_cast<int>(ok.size()));
    CSIPTransport lonely(nat);
    ASSERT_EQ(lonely.Open(1, 0), 0);
    // Nothing listens on the port from FreePort, so the connect is refused and Send reports -1.
    lonely.SetDestination("127.0.0.1", FreePort());
    EXPECT_EQ(lonely.Send(invite.c_str(), 5), -1) << "refused connection";
}

}  // namespace
