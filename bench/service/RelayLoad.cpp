// Load on the relay server: simulated clients keep their registrations
// alive (REGISTER every 30 s, staggered) while callers send triggers at a
// steady rate to random registered callees, which answer 220 PACKET SENT
// as the client does. Prints the forwarding latency (trigger sent to
// trigger received by the callee) p50/p99/max, the confirmation round
// trip, and checks that every registration is still bound at the end.
//
//   bench_relay_load [--clients N] [--seconds S] [--rate TRIGGERS_PER_S]
//                    [--p99-limit-ms L]
// (defaults 1000 clients, 60 s, 100 triggers a second, limit 5 ms).
// Exits non-zero when a registration is lost, a trigger or confirmation
// goes missing, or the forwarding p99 reaches the limit (0: no limit, for
// the short form CI runs on a loaded machine).
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "service/RelayServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Uid(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "83%010d", i);
    return buf;
}

struct Options {
    int clients = 1000;
    int seconds = 60;
    int rate = 100;
    int p99LimitMs = 5;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--clients")
            o.clients = std::max(2, v);
        else if (a == "--seconds")
            o.seconds = std::max(1, v);
        else if (a == "--rate")
            o.rate = std::max(1, v);
        else if (a == "--p99-limit-ms")
            o.p99LimitMs = std::max(0, v);
    }
    service::RelayServer relay(nullptr, service::RelayCore::Options{}, false);
    std::string error;
    if (!relay.Start("127.0.0.1", 0, &error)) {
        std::fprintf(stderr, "bench_relay_load: %s\n", error.c_str());
        return 1;
    }
    const sockaddr_in server =
        MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, static_cast<uint16_t>(relay.Port()));

    std::vector<int> fds(static_cast<size_t>(o.clients));
    const int ep = epoll_create1(0);
    for (int i = 0; i < o.clients; ++i) {
        fds[i] = CreateUdpSocket();
        BindSocket(fds[i], "127.0.0.1", 0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    }
    auto send = [&](int i, const std::string& text) {
        sendto(fds[i], text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof server);
    };
    auto registerText = [&](int i, long n) {
        return "QMTSIP 1.0: REGISTER\nTRANSACTIONID: R" + std::to_string(n) + "\nUID: " + Uid(i) +
               "\nEXA: 127.0.0.1\nEXP: " + std::to_string(BoundPort(fds[i])) + "\n";
    };

    // Trigger n is sent at sent[n]; its forward and confirmation times land
    // in the vectors below (the receiver thread writes, under the lock).
    const long triggers = static_cast<long>(o.rate) * o.seconds;
    std::vector<Clock::time_point> sent(static_cast<size_t>(triggers));
    std::vector<double> forwardMs, confirmMs;
    std::mutex lock;
    std::atomic<long> registered{0}, forwarded{0}, confirmed{0}, refused{0};
    std::atomic<bool> done{false};

    std::thread receiver([&] {
        epoll_event events[64];
        char buf[2048];
        while (!done) {
            const int n = epoll_wait(ep, events, 64, 50);
            for (int e = 0; e < n; ++e) {
                const int i = static_cast<int>(events[e].data.u32);
                for (;;) {
                    const ssize_t len = recv(fds[i], buf, sizeof buf - 1, MSG_DONTWAIT);
                    if (len <= 0) break;
                    const auto now = Clock::now();
                    const std::string text(buf, static_cast<size_t>(len));
                    const size_t id = text.find("TRANSACTIONID: T");
                    const long t = id == std::string::npos ? -1 : std::atol(text.c_str() + id + 16);
                    if (text.rfind("QMTSIP 1.0: 200 REGISTERED", 0) == 0) {
                        ++registered;
                    } else if (text.rfind("QMTSIP 1.0: RPRTRIGGER", 0) == 0 && t >= 0 &&
                               t < triggers) {
                        {
                            std::lock_guard g(lock);
                            forwardMs.push_back(Ms(now - sent[static_cast<size_t>(t)]));
                        }
                        ++forwarded;
                        // The callee confirms as the client does.
                        std::string answer = text;
                        answer.replace(0, 22, "QMTSIP 1.0: 220 PACKET SENT");
                        const size_t to = answer.find("\nTO: ");
                        if (to != std::string::npos) answer.replace(to, 5, "\nTo: ");
                        send(i, answer);
                    } else if (text.rfind("QMTSIP 1.0: 220 PACKET SENT", 0) == 0 && t >= 0 &&
                               t < triggers) {
                        std::lock_guard g(lock);
                        confirmMs.push_back(Ms(now - sent[static_cast<size_t>(t)]));
                        ++confirmed;
                    } else if (text.rfind("QMTSIP 1.0: 4", 0) == 0) {
                        ++refused;
                    }
                }
            }
        }
    });

    // Everyone registers first (1000 in 1 s), then renews every 30 s,
    // staggered, while the triggers flow.
    long regs = 0;
    const auto start = Clock::now();
    for (int i = 0; i < o.clients; ++i) {
        send(i, registerText(i, regs++));
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::mt19937 rng(7);
    const auto flowStart = Clock::now();
    const double renewPerMs = o.clients / 30000.0;
    double renewDue = 0;
    int nextRenew = 0;
    for (long t = 0; t < triggers; ++t) {
        const auto due = flowStart + std::chrono::microseconds(t * 1'000'000 / o.rate);
        std::this_thread::sleep_until(due);
        renewDue += renewPerMs * 1000.0 / o.rate;
        for (; renewDue >= 1; renewDue -= 1) {
            send(nextRenew, registerText(nextRenew, regs++));
            nextRenew = (nextRenew + 1) % o.clients;
        }
        const int caller = static_cast<int>(rng() % static_cast<unsigned>(o.clients));
        int callee = static_cast<int>(rng() % static_cast<unsigned>(o.clients - 1));
        if (callee >= caller) ++callee;
        sent[static_cast<size_t>(t)] = Clock::now();
        send(caller, "QMTSIP 1.0: RPRTRIGGER\nTRANSACTIONID: T" + std::to_string(t) +
                         "\nFROM: " + Uid(caller) + "\nTO: " + Uid(callee) +
                         "\nEXA: 127.0.0.1\nEXP: " + std::to_string(BoundPort(fds[caller])) + "\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    receiver.join();
    const size_t bound = relay.Core().BindingCount();
    relay.Stop();
    for (int fd : fds) CloseSocket(fd);
    close(ep);

    const double p50 = Percentile(forwardMs, 0.50), p99 = Percentile(forwardMs, 0.99);
    const double max =
        forwardMs.empty() ? 0 : *std::max_element(forwardMs.begin(), forwardMs.end());
    std::printf(
        "relay load: %d clients, %ld triggers in %d s (%d/s), %ld registrations sent over %.1f s\n",
        o.clients, triggers, o.seconds, o.rate, regs, Ms(Clock::now() - start) / 1000.0);
    std::printf("  registrations answered %ld of %ld, bound at the end %zu of %d\n",
                registered.load(), regs, bound, o.clients);
    std::printf("  triggers forwarded %ld, confirmed %ld, refused %ld\n", forwarded.load(),
                confirmed.load(), refused.load());
    std::printf("  forwarding latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", p50, p99, max);
    std::printf("  trigger-to-confirmation p50 %.3f ms, p99 %.3f ms\n", Percentile(confirmMs, 0.5),
                Percentile(confirmMs, 0.99));
    const bool ok = registered == regs && bound == static_cast<size_t>(o.clients) &&
                    forwarded == triggers && confirmed == triggers &&
                    (o.p99LimitMs == 0 || p99 < o.p99LimitMs);
    if (!ok) std::printf("  FAILED\n");
    return ok ? 0 : 1;
}
