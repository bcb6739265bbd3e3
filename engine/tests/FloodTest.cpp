// A connected call under a flood of garbage and of foreign INVITEs: the
// call stays up, every foreign INVITE is answered 486, memory stays flat.
// CI runs 3 s; TOVIRA_FLOOD_SECONDS=30 gives the long run.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/tests/TestSessionEnvironment.h"
#include "platform/Socket.h"
#include "testkit/EngineDriver.h"

namespace {

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Datagrams the kernel dropped at the full receive queue of the UDP socket
// bound to this local port (the last column of /proc/net/udp).
long KernelDrops(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local;
        row >> slot >> local;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        std::string field, last;
        while (row >> field) last = field;
        return std::atol(last.c_str());
    }
    return 0;
}

std::string ForeignInvite(int n, int port) {
    const std::string id = "flood-" + std::to_string(n) + "@127.0.0.1";
    return "INVITE sip:200000000002@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(port) + ";branch=z9hG4bK" + std::to_string(n) +
           "\r\n"
           "From: <sip:666@127.0.0.1>;tag=f\r\nTo: <sip:200000000002@127.0.0.1>\r\n"
           "Call-ID: " +
           id + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

TEST(Flood, CallSurvivesGarbageAndForeignInvites) {
    const char* env = std::getenv("TOVIRA_FLOOD_SECONDS");
    const int seconds = env ? std::atoi(env) : 3;
    CTestSessionEnvironment environment;
    {
        const int portB = FreePort();
        CEngineDriver a, b;
        ASSERT_TRUE(a.Start("100000000001", FreePort()));
        ASSERT_TRUE(b.Start("200000000002", portB));
        ASSERT_EQ(a.Dial("200000000002", portB), 1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 3000));
        b.fsm.AnswerSIPInvite();
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 3000));

        const int flooder = CreateUdpSocket();
        ASSERT_TRUE(BindSocket(flooder, "127.0.0.1", 0));
        const int big = 4 << 20;
        setsockopt(flooder, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        const int floodPort = BoundPort(flooder);
        in_addr ip{};
        ResolveIPv4("127.0.0.1", &ip);
        const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(portB));
        const std::string garbage = std::string(300, 'G') + "\r\n\r\n";

        long rssAfterWarmUp = 0;
        int invites = 0, busy = 0, sent = 0;
        char buffer[2048];
        auto drain = [&] {
            for (;;) {
                const ssize_t n = recv(flooder, buffer, sizeof buffer - 1, MSG_DONTWAIT);
                if (n <= 0) break;
                buffer[n] = '\0';
                if (std::strncmp(buffer, "SIP/2.0 486 Busy Here\r\n", 23) == 0) ++busy;
            }
        };
        // 10,000 datagrams a second, every second one a foreign INVITE. The
        // thread sanitizer slows the SIP thread several times over: there the
        // flood is a fifth as dense, or the socket's queue overflows in the
        // kernel and INVITEs are lost before the session could see them.
#if defined(__SANITIZE_THREAD__)
        constexpr int kPerSecond = 2000;
#else
        constexpr int kPerSecond = 10000;
#endif
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < seconds * kPerSecond; ++tick) {
            const auto due = start + std::chrono::microseconds(1000000 / kPerSecond * tick);
            while (std::chrono::steady_clock::now() < due) drain();
            const std::string text = tick % 2 ? ForeignInvite(++invites, floodPort) : garbage;
            sendto(flooder, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            ++sent;
            if (tick == kPerSecond) rssAfterWarmUp = ResidentKb();
            if (tick % 1000 == 0) {
                a.PumpFor(0);
                b.PumpFor(0);
            }
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < 100 && busy < invites; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            drain();
        }
        CloseSocket(flooder);
        b.PumpFor(100);
        a.PumpFor(100);
        // Every INVITE that reached the session was answered: a loaded machine's
        // kernel may drop some at the session's full socket before it reads them.
        const int sessionDrops = KernelDrops(portB);
        EXPECT_GE(busy + sessionDrops, invites)
            << "every foreign INVITE gets its 486; kernel drops at the session's socket: "
            << sessionDrops << ", at ours: " << KernelDrops(floodPort);
        EXPECT_LE(busy, invites) << "one 486 for each INVITE, never more";
        EXPECT_LT(sessionDrops, invites / 100) << "the session keeps up with the flood";
        EXPECT_EQ(a.Count(WM_SIP_CALL_ENDED), 0);
        EXPECT_EQ(b.Count(WM_SIP_CALL_ENDED), 0);
        EXPECT_EQ(b.fsm.GetState(), CBriscaFSM::Connected);
        EXPECT_EQ(a.fsm.GetState(), CBriscaFSM::Connected);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        rssAfterWarmUp = 0;  // the sanitizers hold freed memory back on purpose
#endif
        if (rssAfterWarmUp) {
            EXPECT_LT(ResidentKb() - rssAfterWarmUp, 2048) << "memory stays flat";
        }
        std::printf("flood: %d datagrams in %.1f s (%.0f/s), %d foreign INVITEs, %d answered 486\n",
                    sent, elapsed, sent / elapsed, invites, busy);
        // The call still works: hanging up reaches the other side.
        a.fsm.HangUp();
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 3000));
    }
}

// Foreign INVITEs sent as fast as two threads can: the SIP thread, which
// answers each, never finds its socket empty. A stop must still end it.
TEST(Flood, StopEndsTheSessionWhileTheFloodGoesOn) {
    CTestSessionEnvironment environment;
    const int port = FreePort();
    CEngineDriver e;
    ASSERT_TRUE(e.Start("200000000002", port));
    std::atomic<bool> flooding{true};
    std::vector<std::thread> flooders;
    for (int t = 0; t < 2; ++t) {
        flooders.emplace_back([&, t] {
            const int s = CreateUdpSocket();
            BindSocket(s, "127.0.0.1", 0);
            in_addr ip{};
            ResolveIPv4("127.0.0.1", &ip);
            const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(port));
            const std::string invite = ForeignInvite(t, BoundPort(s));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (flooding && std::chrono::steady_clock::now() < end)
                sendto(s, invite.data(), invite.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
            CloseSocket(s);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e.fsm.ToviraOnLogout();  // stops the session, starts no other
    const bool stopped = e.PumpUntil(WM_SIP_THREAD_STOPPED, 5000);
    flooding = false;
    for (auto& f : flooders) f.join();
    EXPECT_TRUE(stopped) << "the stop waited for the flood to end";
}

}  // namespace
