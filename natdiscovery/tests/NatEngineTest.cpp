// The NAT engine on a private loopback against real stund and coturn: NAT
// type, mapped addresses, keep-alives seen on the wire, the registration
// limits and errors.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "natdiscovery/detection/NatEngine.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Tick.h"
#include "testkit/PrivateNetwork.h"

namespace {

// A UDP socket that lives as long as the object. Port 0 lets the system pick a free port, which
// Port() then reports; check bound before relying on a fixed port.
struct CUdp {
    explicit CUdp(const char* ip = "127.0.0.1", uint16_t port = 0) : fd(CreateUdpSocket()) {
        bound = fd != INVALID_SOCKET && BindSocket(fd, ip, port);
    }
    ~CUdp() { CloseSocket(fd); }
    uint16_t Port() const { return static_cast<uint16_t>(BoundPort(fd)); }
    int fd;
    bool bound;
};

// Counts and discards the datagrams already queued, without waiting for more. An empty datagram
// counts too, since recv returns 0 for it; the loop ends on the first error, normally an empty
// queue.
int Drain(int fd) {
    int count = 0;
    uint8_t buffer[2048];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
    return count;
}

NatEngineConfig LoopbackConfig() {
    NatEngineConfig config;
    config.primary = "127.0.0.1";
    config.secondary = "127.0.0.2";
    config.localIp = [](std::string& ip) {
        ip = "127.0.0.1";
        return 0;
    };
    return config;
}

// Runs an engine against one real server. The engine is declared after the server and is therefore
// destroyed first, while the server can still answer it.
class NatEngineOnLoopback : public ::testing::Test {
protected:
    void StartWith(testnet::StunKind kind) {
        server = std::make_unique<testnet::CStunServer>(kind);
        ASSERT_TRUE(server->Ready());
        engine = std::make_unique<CNatEngine>(LoopbackConfig());
        ASSERT_TRUE(engine->NatInitialize());
    }
    // Waits up to 15 s for detection to finish and also checks the reported address, which on
    // loopback must be the local one. A failure prints the engine's error code.
    int DetectedType() {
        int type = -1;
        char ip[100] = {};
        EXPECT_TRUE(engine->NatQueryNATType(type, ip, 15000)) << engine->NatGetLastError();
        EXPECT_STREQ(ip, "127.0.0.1");
        return type;
    }
    std::unique_ptr<testnet::CStunServer> server;
    std::unique_ptr<CNatEngine> engine;
};

}  // namespace

// Without NatInitialize a query with no wait fails at once with 1, while one with 300 ms must use
// up its time. The limit of 290 leaves room for coarse ticks. Registering and unregistering both
// report 2.
TEST(NatEngine, CallsBeforeInitialization) {
    CNatEngine engine(LoopbackConfig());
    int type = -1;
    EXPECT_FALSE(engine.NatQueryNATType(type, nullptr, 0));
    EXPECT_EQ(engine.NatGetLastError(), 1);
    const uint32_t start = GetTickCount();
    EXPECT_FALSE(engine.NatQueryNATType(type, nullptr, 300));
    EXPECT_GE(TickElapsed(start, GetTickCount()), 290u);
    int slot = -1;
    EXPECT_FALSE(engine.NatRegister(5, slot));
    EXPECT_EQ(engine.NatGetLastError(), 2);
    EXPECT_FALSE(engine.NatUnregister(0));
    EXPECT_EQ(engine.NatGetLastError(), 2);
}

TEST(NatEngine, ServerListAndDatagramCheck) {
    CNatEngine engine(LoopbackConfig());
    // Blanks and letter case must not matter: the third call names the same server as this one, so
    // the list keeps two entries and only their order changes.
    EXPECT_TRUE(engine.NatSetSTUNServer(" Stun.Example.COM "));
    EXPECT_TRUE(engine.NatSetSTUNServer("127.0.0.1"));
    EXPECT_TRUE(engine.NatSetSTUNServer("stun.example.com"));  // moves to the front
    EXPECT_FALSE(engine.NatSetSTUNServer(nullptr));
    EXPECT_EQ(engine.NatGetLastError(), 1);
    const std::vector<std::string> expected = {"stun.example.com", "127.0.0.1"};
    EXPECT_EQ(engine.Servers().Snapshot(), expected);

    EXPECT_TRUE(engine.NatIsASTUNServer("  127.0.0.1"));
    EXPECT_TRUE(engine.NatIsASTUNServer("localhost"));  // resolved, then compared
    EXPECT_FALSE(engine.NatIsASTUNServer("127.0.0.2"));
    EXPECT_FALSE(engine.NatIsASTUNServer("   "));

    // A 20-byte header whose length field is 0x000c = 12, then one MAPPED-ADDRESS of 12 bytes for
    // port 0x04d2 = 1234 at 127.0.0.1. The literal also has a closing zero, so the length 32 is
    // passed by hand.
    const char answer[] =
        "\x01\x01\x00\x0c\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x01\x00\x08\x00\x01\x04\xd2\x7f\x00\x00\x01";
    EXPECT_TRUE(engine.NatIsValidSTUNDatagram("127.0.0.1", answer, 32));
    EXPECT_EQ(engine.NatGetLastError(), 0);
    EXPECT_FALSE(engine.NatIsValidSTUNDatagram("10.9.9.9", answer, 32)) << "not a listed server";
    EXPECT_EQ(engine.NatGetLastError(), 1);
    // 30 bytes leave 10 after the header: the attribute's own 4-byte header and only 6 of its 8
    // value bytes.
    EXPECT_FALSE(engine.NatIsValidSTUNDatagram("127.0.0.1", answer, 30)) << "cut short";
}

TEST_F(NatEngineOnLoopback, StundGivesOpen) {
    StartWith(testnet::StunKind::Stund);
    EXPECT_EQ(DetectedType(), 0);
}

TEST_F(NatEngineOnLoopback, CoturnGivesOpen) {
    StartWith(testnet::StunKind::Coturn);
    EXPECT_EQ(DetectedType(), 0);
}

TEST(NatEngine, SilentServerFailsAndDetectionRestarts) {
    // These sockets hold both server addresses on the STUN port and never answer, so requests
    // arrive and can be counted, but detection gets no reply.
    CUdp silent1("127.0.0.1", 3478), silent2("127.0.0.2", 3478);
    ASSERT_TRUE(silent1.bound && silent2.bound);
    CNatEngine engine(LoopbackConfig());
    ASSERT_TRUE(engine.NatInitialize());
    int type = -1;
    // Still testing: the wait ends on time with "pending".
    uint32_t start = GetTickCount();
    EXPECT_FALSE(engine.NatQueryNATType(type, nullptr, 500));
    EXPECT_EQ(engine.NatGetLastError(), 9);
    const uint32_t waited = TickElapsed(start, GetTickCount());
    EXPECT_GE(waited, 490u);
    EXPECT_LT(waited, 1000u);
    // The second query may wait 20 s but must return in under 15 s: the failed round has to end
    // the wait with 13, not the timeout.
    start = GetTickCount();
    EXPECT_FALSE(engine.NatQueryNATType(type, nullptr, 20000));
    EXPECT_EQ(engine.NatGetLastError(), 13);
    EXPECT_LT(TickElapsed(start, GetTickCount()), 15000u);
    int slot = -1;
    // Registration is refused while no NAT type has been found.
    EXPECT_FALSE(engine.NatRegister(7, slot));
    // A new round starts: test I goes out again.
    Drain(silent1.fd);
    // The queue was emptied just before, so what arrives now belongs to later sends. The first
    // retry delays are 300 ms, which 1500 ms covers amply.
    Sleep(1500);
    EXPECT_GT(Drain(silent1.fd), 0);
}

TEST_F(NatEngineOnLoopback, RegistrationLimitsAndErrors) {
    StartWith(testnet::StunKind::Stund);
    ASSERT_EQ(DetectedType(), 0);
    std::vector<std::unique_ptr<CUdp>> sockets;
    // Ten sockets fill the slots 9 down to 0, and the eleventh has to be turned away.
    for (int i = 0; i < 11; ++i) sockets.push_back(std::make_unique<CUdp>());
    int slot = -1;
    ASSERT_TRUE(engine->NatRegister(sockets[0]->fd, slot));
    EXPECT_EQ(slot, 9) << "highest free slot first";
    // A socket that already has a slot gets error 10, not a second slot.
    EXPECT_FALSE(engine->NatRegister(sockets[0]->fd, slot));
    EXPECT_EQ(engine->NatGetLastError(), 10);
    for (int i = 1; i < 10; ++i) ASSERT_TRUE(engine->NatRegister(sockets[i]->fd, slot)) << i;
    EXPECT_EQ(slot, 0);
    EXPECT_FALSE(engine->NatRegister(sockets[10]->fd, slot));
    EXPECT_EQ(engine->NatGetLastError(), 11);

    // Holds a result together with the error it left. The braces below evaluate left to right, so
    // the error is read after the call it belongs to; function arguments would give no such order.
    struct {
        bool ok;
        int error;
    } r;
    r = {engine->NatAssociate(9, "127.0.0.1", 5000), engine->NatGetLastError()};
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 14) << "associate before mapping";
    // Slots run from 0 to 9, so 10 here and -1 below test both sides of the range.
    EXPECT_FALSE(engine->NatUnregister(10));
    EXPECT_EQ(engine->NatGetLastError(), 12);
    char ip[100];
    uint16_t port = 0;
    EXPECT_FALSE(engine->NatQueryMappedAddr(-1, ip, port, 1000));
    EXPECT_EQ(engine->NatGetLastError(), 12);

    ASSERT_TRUE(engine->NatQueryMappedAddr(9, ip, port, 10000)) << engine->NatGetLastError();
    EXPECT_STREQ(ip, "127.0.0.1");
    // No address translation happens on loopback, so the mapped port has to equal the socket's own
    // port.
    EXPECT_EQ(port, sockets[0]->Port());
    // State 4 is a mapped slot without peers; it becomes 5 with the first peer and returns to 4
    // when the last one is removed.
    EXPECT_EQ(engine->Slots().Copy(9).state, 4);

    // With no peers at all the error is 18; further down, with 50 peers of which none matches, it
    // is 12.
    EXPECT_FALSE(engine->NatDeassociate(9, "127.0.0.1", 5000));
    EXPECT_EQ(engine->NatGetLastError(), 18);
    // Ports 6000 to 6049 use up the 50 peers a slot can hold. The next one gets 11, the same code
    // as a full slot table.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(engine->NatAssociate(9, "127.0.0.1", static_cast<uint16_t>(6000 + i)));
    EXPECT_EQ(engine->Slots().Copy(9).state, 5);
    EXPECT_FALSE(engine->NatAssociate(9, "127.0.0.1", 7000));
    EXPECT_EQ(engine->NatGetLastError(), 11);
    EXPECT_FALSE(engine->NatDeassociate(9, "127.0.0.1", 7000));
    EXPECT_EQ(engine->NatGetLastError(), 12);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(engine->NatDeassociate(9, "127.0.0.1", static_cast<uint16_t>(6000 + i)));
    EXPECT_EQ(engine->Slots().Copy(9).state, 4) << "no peers left";

    EXPECT_TRUE(engine->NatUnregister(9));
    // Slot 9 is the only free one again, so the socket refused earlier now receives it.
    EXPECT_TRUE(engine->NatRegister(sockets[10]->fd, slot));
    EXPECT_EQ(slot, 9);
}

TEST_F(NatEngineOnLoopback, FailedMappingReturnsSlotAndCanBeAskedAgain) {
    StartWith(testnet::StunKind::Stund);
    ASSERT_EQ(DetectedType(), 0);
    CUdp socket;
    int slot = -1;
    ASSERT_TRUE(engine->NatRegister(socket.fd, slot));
    // Detection has finished by now, so only the mapping request meets the missing server.
    server.reset();  // the server goes away
    char ip[100];
    uint16_t port = 0;
    uint32_t start = GetTickCount();
    EXPECT_FALSE(engine->NatQueryMappedAddr(slot, ip, port, 1000));
    EXPECT_EQ(engine->NatGetLastError(), 13) << "not done within the time";
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1500u);
    // The request stays pending; asking again collects its failure.
    EXPECT_FALSE(engine->NatQueryMappedAddr(slot, ip, port, 10000));
    EXPECT_EQ(engine->NatGetLastError(), 19);
    // The start is that of the first call, so both waits together must stay under 6 s. The second
    // call thus returns on the request's failure, well before its own 10 s are over.
    EXPECT_LT(TickElapsed(start, GetTickCount()), 6000u);
    // State 0 means the slot is still registered but has no request running, so the query below
    // can start a new one without another NatRegister.
    EXPECT_EQ(engine->Slots().Copy(slot).state, 0);

    server = std::make_unique<testnet::CStunServer>(testnet::StunKind::Stund);
    ASSERT_TRUE(server->Ready());
    ASSERT_TRUE(engine->NatQueryMappedAddr(slot, ip, port, 10000)) << engine->NatGetLastError();
    EXPECT_EQ(port, socket.Port());
}

TEST_F(NatEngineOnLoopback, MappingTimesOutAndStaysPending) {
    StartWith(testnet::StunKind::Stund);
    ASSERT_EQ(DetectedType(), 0);
    CUdp socket;
    int slot = -1;
    ASSERT_TRUE(engine->NatRegister(socket.fd, slot));
    char ip[100];
    uint16_t port = 0;
    // Too little time for the answer: timed out, the request stays.
    EXPECT_FALSE(engine->NatQueryMappedAddr(slot, ip, port, 0));
    EXPECT_EQ(engine->NatGetLastError(), 13);
    // State 1 is a request still under way. The next call takes up its answer.
    EXPECT_EQ(engine->Slots().Copy(slot).state, 1);
    ASSERT_TRUE(engine->NatQueryMappedAddr(slot, ip, port, 5000));
    EXPECT_EQ(port, socket.Port());
}

TEST_F(NatEngineOnLoopback, KeepAlivesOnTheWire) {
    StartWith(testnet::StunKind::Stund);
    ASSERT_EQ(DetectedType(), 0);
    CUdp socket, peer;
    int slot = -1;
    ASSERT_TRUE(engine->NatRegister(socket.fd, slot));
    char ip[100];
    uint16_t port = 0;
    ASSERT_TRUE(engine->NatQueryMappedAddr(slot, ip, port, 10000));
    // Taken after the query returns, thus slightly later than the mapping itself. This is why the
    // first keep-alive is checked against 9500 ms and not the full 10000.
    const uint32_t mappedAt = GetTickCount();
    ASSERT_TRUE(engine->NatAssociate(slot, "127.0.0.1", peer.Port()));
    // Keep-alives go to the first STUN name: make it a listener of ours.
    CUdp stunName("127.0.0.3", 3478);
    ASSERT_TRUE(stunName.bound);
    engine->NatSetSTUNServer("127.0.0.3");

    ASSERT_EQ(WaitReadable(peer.fd, 14000), 1);
    const uint32_t firstAt = TickElapsed(mappedAt, GetTickCount());
    EXPECT_GE(firstAt, 9500u) << "every 10 s, not sooner";
    // WaitReadable returns on the first datagram; the pause lets the rest of the burst arrive
    // before it is counted.
    Sleep(200);
    EXPECT_EQ(Drain(peer.fd), 3) << "three to each peer";
    EXPECT_EQ(Drain(stunName.fd), 1) << "one to the STUN server";
    // Nothing more until the next period.
    Sleep(2000);
    // Two seconds are far less than the 10 s period, so a datagram here would mean that the burst
    // was repeated too early.
    EXPECT_EQ(Drain(peer.fd), 0);
}

TEST(NatEngine, ThreadExitLines) {
    std::vector<std::string> lines;
    std::mutex lock;
    // The engine's threads write these lines, so the vector needs the lock. The lambda refers to
    // locals of this test and must be removed before they go out of scope.
    SetDebugCapture([&](const std::string& line) {
        std::lock_guard g(lock);
        lines.push_back(line);
    });
    {
        CNatEngine engine(LoopbackConfig());
        ASSERT_TRUE(engine.NatInitialize());
        // Gives both threads time to start before they are told to stop.
        Sleep(100);
        EXPECT_EQ(engine.StopDetection(5000), 0);
        EXPECT_EQ(engine.StopMapping(5000), 0);
    }
    SetDebugCapture({});
    int detect = 0, bind = 0;
    for (const std::string& l : lines) {
        // rfind with position 0 tests for a prefix. The thread number after 0x differs between
        // runs, so only the text on either side of it is compared.
        if (l.rfind("STUNDetect Thread 0x", 0) == 0 &&
            l.find(" exit with no error\n") != std::string::npos)
            ++detect;
        if (l.rfind("STUNBind Thread 0x", 0) == 0 &&
            l.find(" exit with no error\n") != std::string::npos)
            ++bind;
    }
    // Exactly one line each: destroying the engine after the explicit stops must not report an
    // exit again.
    EXPECT_EQ(detect, 1);
    EXPECT_EQ(bind, 1);
}

TEST(NatEngine, DetectionBacksOffAsRoundsKeepFailing) {
    // Pairs of failed rounds and delay in ms. The delay stays at 60000 from round 7 on, and 1000
    // rounds show that it neither grows further nor overflows.
    const std::pair<int, uint32_t> schedule[] = {{0, 300},   {1, 300},     {2, 1000},  {3, 2000},
                                                 {4, 5000},  {5, 10000},   {6, 30000}, {7, 60000},
                                                 {8, 60000}, {1000, 60000}};
    for (const auto& [rounds, ms] : schedule)
        EXPECT_EQ(CStunDetectThread::RetryDelayMs(rounds), ms) << rounds;
}

TEST(NatEngine, MappingThreadSleepsUntilTheNextKeepAliveOrARequest) {
    // The tick wraps 4096 ms after this value, so the keep-alive due in 6001 ms lies beyond the
    // wrap and a plain comparison of ticks would fail.
    const uint32_t now = 0xFFFFF000u;  // across the tick's wrap
    const uint32_t kInf = CManualResetEvent::kInfinite;
    NatSlotWork mapped{0, 5, NatSlot::MAPPED, false, now - 4000, {}};
    NatSlotWork late{1, 6, NatSlot::MAPPED_WITH_PEERS, false, now - 10001, {}};
    NatSlotWork requested{2, 7, NatSlot::REQUESTED, false, 0, {}};
    NatSlotWork collected{3, 8, NatSlot::REQUESTED, true, 0, {}};
    NatSlotWork registered{4, 9, NatSlot::REGISTERED, false, 0, {}};
    EXPECT_EQ(CStunBindThread::NextDueInMs({}, now), kInf);
    // A registered slot and a request with its flag set give the thread nothing to do, so it may
    // sleep as long as with an empty list.
    EXPECT_EQ(CStunBindThread::NextDueInMs({registered, collected}, now), kInf);
    // A keep-alive is due once more than 10000 ms have passed: 10001 - 4000 = 6001. The late slot,
    // at exactly 10001, is due now.
    EXPECT_EQ(CStunBindThread::NextDueInMs({mapped}, now), 6001u);
    EXPECT_EQ(CStunBindThread::NextDueInMs({mapped, late}, now), 0u);
    // The nearest due time wins: an open request gives 0 despite the 6001 of the mapped slot.
    EXPECT_EQ(CStunBindThread::NextDueInMs({mapped, requested}, now), 0u);
}
