// Slow and idle connections beside a normal client: the normal client's
// requests are answered at once all the same, and the slow ones are cut off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "httptext/TaggedText.h"
#include "service/tests/ServiceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection within ms.
bool ClosedWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

class ServiceSlowClientTest : public ServiceFixture {
    void Configure(service::ServiceConfig& c) override {
        c.requestSeconds = 2;
        c.connectionsPerAddress = 128;
    }
};

TEST_F(ServiceSlowClientTest, NormalRequestsGoThroughWhileSlowAndIdleClientsHoldConnections) {
    const int lookup = m_runner->LookupPort();
    const int lobby = m_runner->LobbyPort();
    // From the same address as the normal client, as every local process
    // is: far more dripping connections than either server has workers,
    // and idle ones beside them.
    std::vector<int> drippers, idle;
    for (int i = 0; i < 48; ++i) drippers.push_back(Connect(i % 2 ? lookup : lobby));
    for (int i = 0; i < 60; ++i) idle.push_back(Connect(i % 2 ? lookup : lobby));
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        const char* request =
            "GET /index.php?MD=getsvr&UID=0&DOMAINNAME=tovira.test HTTP/1.1\r\nHost: x\r\n\r\n";
        for (size_t i = 0; !stop && request[i]; ++i) {
            for (int fd : drippers) send(fd, request + i, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    auto normalRequests = [&](const char* what) {
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            const std::string r = i % 2
                                      ? Lookup("?MD=getsvr&SERVER=all&UID=0&DOMAINNAME=tovira.test")
                                      : SignIn(kAki, kAkiPwd);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            EXPECT_EQ(Tag(r, "RES"), "OK") << what << " " << i;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("normal requests %s: median %.2f ms, max %.2f ms\n", what, ms[ms.size() / 2],
                    ms.back());
        EXPECT_LT(ms.back(), 1000.0)
            << "a normal request waited behind the slow clients (" << what << ")";
    };
    normalRequests("beside 48 dripping and 60 idle connections");
    // The drippers never finish their request in time: cut off, two
    // seconds after their first byte.
    for (int fd : drippers) EXPECT_TRUE(ClosedWithin(fd, 4000));
    // More idle connections than an address may hold: the oldest waiting
    // ones make room, the server goes on answering.
    std::vector<int> flood;
    for (int i = 0; i < 400; ++i) flood.push_back(Connect(i % 2 ? lookup : lobby));
    normalRequests("beside 400 more idle connections");
    for (int fd : flood) close(fd);

    stop = true;
    drip.join();
    for (int fd : drippers) close(fd);
    for (int fd : idle) close(fd);
}

TEST_F(ServiceSlowClientTest, OverlongHeadsAndBodiesAreRefused) {
    const int fd = Connect(m_runner->LookupPort());
    const std::string head =
        "GET /?MD=getsvr HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedWithin(fd, 2000));
    close(fd);
    const int body = Connect(m_runner->LookupPort());
    const std::string big = "GET /?MD=getsvr HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
    send(body, big.data(), big.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedWithin(body, 2000));
    close(body);
    // Two requests in one write are both answered, in order.
    const int pipe = Connect(m_runner->LookupPort());
    const std::string two =
        "GET /?MD=getpinsvr&UID=810000000001&DOMAINNAME=tovira.test HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /?MD=LOOKUP_BS&TNUM=810000000001&DOMAINNAME=tovira.test HTTP/1.1\r\nHost: "
        "x\r\nConnection: close\r\n\r\n";
    send(pipe, two.data(), two.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (pollfd p{pipe, POLLIN, 0}; poll(&p, 1, 2000) > 0;) {
        const ssize_t n = recv(pipe, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find(m_ctx->config.KeyUrl()), std::string::npos) << got;
    EXPECT_NE(got.find(m_ctx->config.LobbyUrl()), std::string::npos) << got;
    close(pipe);
}

}  // namespace
