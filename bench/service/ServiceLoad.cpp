// Load on the development service: simulated clients sign in, then send
// keep-alives, status reports and history entries concurrently, each over a
// fresh HTTP connection as the client does. Prints throughput and latency
// percentiles, the error count, and checks that no write was lost.
//
//   bench_service_load [--clients N] [--seconds S] [--interval-ms I]
// (defaults 1000 clients, 60 s, one request per client every 1000 ms).
// Exits non-zero on errors, lost writes or a p99 above 50 ms.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/PasswordHasher.h"
#include "service/ServiceContext.h"
#include "service/ServiceRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

// Defaults for a run without flags. Values given on the command line are raised to at least 1 in
// main.
struct Options {
    int clients = 1000;
    int seconds = 60;
    int intervalMs = 1000;
};

// Shared by all client threads. The lock guards only the latency vector, while the two counters
// are atomic and are changed without it.
struct Stats {
    std::mutex lock;
    std::vector<double> latenciesMs;
    std::atomic<long> errors{0};
    std::atomic<long> historyPuts{0};
};

// Two fixed digits and ten padded ones make 12 characters, so 7 gives 820000000007 and the buffer
// has room for the NUL.
std::string Uid(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "82%010d", i);
    return buf;
}

// Parallel arrays: the text sent at index i must be stored by the service as the number at index
// i, so BS is expected back as 5. Keep both in the same order and length.
const char* const kStatus[] = {"ON", "BS", "AW"};
const int kStatusNumber[] = {1, 5, 6};

class SimulatedClient {
public:
    // Holds a reference to stats, which must outlive the client. The timeouts are in seconds and
    // turn a service that hangs into a counted error instead of a stuck thread.
    SimulatedClient(int index, int port, Stats& stats)
        : m_uid(Uid(index)), m_http("127.0.0.1", port), m_stats(stats) {
        m_http.set_keep_alive(false);
        m_http.set_connection_timeout(5);
        m_http.set_read_timeout(10);
    }

    // One request; false (and an error counted) when it failed or was refused.
    bool Send(const std::string& query, std::string* reply = nullptr) {
        const auto start = Clock::now();
        auto res = m_http.Get(("/lobby.php" + query).c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // A missing reply tests false first, so its status is never read. A 200 whose RES tag is
        // not OK still counts as refused.
        bool ok = res && res->status == 200 && httptext::GetTagValue(res->body, "RES") == "OK";
        if (ok) {
            const std::string aid = httptext::GetTagValue(res->body, "AID");
            // A reply without an AID leaves the current one in place for later requests. No lock
            // is needed, since main joins the sign-in threads before any Run starts and so each
            // client is used by one thread at a time.
            if (!aid.empty()) m_aid = aid;
            if (reply) *reply = res->body;
        } else {
            m_stats.errors++;
            if (m_stats.errors < 5)
                std::fprintf(stderr, "refused: %s -> %s\n", query.c_str(),
                             res ? res->body.c_str() : "no reply");
        }
        // Failed requests record their time too, so timeouts show in the percentiles. The lock is
        // taken after the request is over and adds nothing to the measured time.
        std::lock_guard g(m_stats.lock);
        m_stats.latenciesMs.push_back(ms);
        return ok;
    }

    // Must come before Run, because the AID that Send keeps from the reply goes into each later
    // query. The scrambled password is URL-encoded so that its characters cannot break the query
    // string.
    bool SignIn() {
        return Send("?MD=AUT&UID=" + m_uid + "&PWD=" +
                    httptext::UrlEncodeValue(lobbyscrambler::Scramble(m_uid, "load4pass")) +
                    "&SID=081TVN0001&IPA=10.1.0.1&TC1=5060");
    }

    void Run(Clock::time_point end, int intervalMs, unsigned seed) {
        std::mt19937 rng(seed);
        // The pause is between half and one and a half intervals, so 1000 gives 500 to 1500 ms and
        // averages the interval. The request's own time comes on top.
        std::uniform_int_distribution<int> jitter(intervalMs / 2, intervalMs * 3 / 2);
        // A random first wait below one interval spreads the clients out, so they don't all send
        // in the same instant.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % std::max(1, intervalMs)));
        while (Clock::now() < end) {
            // Of the ten values, 0 to 4 send a keep-alive, 5 to 8 a status report and 9 a history
            // entry: 50, 40 and 10 percent.
            const int what = static_cast<int>(rng() % 10);
            if (what < 5) {
                Send("?MD=ALV&UID=" + m_uid + "&AID=" + m_aid + "&IPA=10.1.0.1");
            } else if (what < 9) {
                m_lastStatus = static_cast<int>(rng() % 3);
                Send("?MD=STS&ACT=" + std::string(kStatus[m_lastStatus]) + "&UID=" + m_uid +
                     "&IPA=10.1.0.1&AID=" + m_aid);
            } else if (Send("?MD=HIS&ACT=PUT&UID=" + m_uid + "&FID=" + Uid(0) + "&AID=" + m_aid)) {
                // Counted only after an OK reply, because main compares this number with the rows
                // stored.
                m_stats.historyPuts++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(jitter(rng)));
        }
        // The last report, which the service must show afterwards.
        m_lastStatus = static_cast<int>(rng() % 3);
        m_finalSent = Send("?MD=STS&ACT=" + std::string(kStatus[m_lastStatus]) + "&UID=" + m_uid +
                           "&IPA=10.1.0.1&AID=" + m_aid);
    }

    const std::string& UidText() const { return m_uid; }
    // -1 means the final report was not acknowledged. There is then no known value to compare, and
    // Send has already counted the error.
    int ExpectedStatus() const { return m_finalSent ? kStatusNumber[m_lastStatus] : -1; }

private:
    std::string m_uid;
    std::string m_aid;
    httplib::Client m_http;
    Stats& m_stats;
    int m_lastStatus = 0;
    bool m_finalSent = false;
};

// Picks the element at index p times the size, capped at the last one: with 10 samples, 0.50 gives
// index 5 and 0.99 gives index 9. It reorders v but keeps its contents, so it can be called again
// on the same vector. An empty vector gives 0.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark", 0) == 0) continue;  // flags meant for Google Benchmark runs
        // Each remaining option needs a value, so a last argument standing alone is ignored. Text
        // that is not a number reads as 0 and becomes 1.
        if (i + 1 >= argc) break;
        if (a == "--clients")
            o.clients = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds")
            o.seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--interval-ms")
            o.intervalMs = std::max(1, std::atoi(argv[++i]));
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/tovira-service-load-XXXXXX";
    const std::string dir = mkdtemp(templ);
    int rc = 0;
    {
        auto config = service::ServiceConfig::Defaults();
        // Port 0 lets the system choose free ports, so the run doesn't collide with a service
        // already running. The lobby port is asked for after Start.
        config.lookupPort = config.lobbyPort = config.keyPort = config.voiceMailPort = 0;
        config.threads = 64;
        config.logRequests = false;
        service::ServiceContext ctx(config, dir + "/service.db");
        // Accounts, with the production password cost, created in parallel.
        {
            const std::string hash0 = ctx.hasher.Hash("load4pass");
            std::vector<std::thread> makers;
            std::atomic<int> next{0};
            for (int t = 0; t < 8; ++t)
                makers.emplace_back([&] {
                    // The atomic counter hands each index to exactly one thread. The range
                    // includes 0 and o.clients, so one account more than there are clients is
                    // made: number 0 is the friend named in the history entries and never signs
                    // in.
                    for (int i; (i = next++) <= o.clients;) {
                        service::Account a;
                        a.uid = Uid(i);
                        a.nic = "Load " + std::to_string(i);
                        a.mil = "load" + std::to_string(i) + "@tovira.test";
                        a.pwdHash = i == 0 ? hash0 : ctx.hasher.Hash("load4pass");
                        ctx.accounts.Add(a);
                    }
                });
            for (auto& t : makers) t.join();
        }
        service::ServiceRunner runner(ctx);
        std::string error;
        if (!runner.Start(&error)) {
            std::fprintf(stderr, "bench_service_load: %s\n", error.c_str());
            return 1;
        }
        Stats stats;
        std::vector<std::unique_ptr<SimulatedClient>> clients;
        for (int i = 1; i <= o.clients; ++i)
            clients.push_back(std::make_unique<SimulatedClient>(i, runner.LobbyPort(), stats));

        // Everyone signs in at once, then the steady load runs.
        const auto signInStart = Clock::now();
        {
            std::vector<std::thread> threads;
            for (auto& c : clients) threads.emplace_back([&c] { c->SignIn(); });
            for (auto& t : threads) t.join();
        }
        const double signInSeconds =
            std::chrono::duration<double>(Clock::now() - signInStart).count();
        std::vector<double> signInLatencies;
        {
            std::lock_guard g(stats.lock);
            // Takes the sign-in samples out and leaves the shared vector empty, so the steady
            // phase is measured on its own.
            signInLatencies.swap(stats.latenciesMs);
        }
        // Reads and resets in one step, so sign-in errors are reported apart from the steady ones.
        // The limit on printed refusals starts afresh as well.
        const long signInErrors = stats.errors.exchange(0);

        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(o.seconds);
        {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < clients.size(); ++i)
                threads.emplace_back([&, i] {
                    // The seed depends only on the index, so each client repeats its own sequence
                    // of choices from run to run.
                    clients[i]->Run(end, o.intervalMs, static_cast<unsigned>(i) * 7919u);
                });
            for (auto& t : threads) t.join();
        }
        // Measured instead of taken from o.seconds, since clients finish their last pause and send
        // a final report after the end time.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

        long lost = 0;
        for (const auto& c : clients) {
            const int want = c->ExpectedStatus();
            // Compares the stored presence with the last acknowledged report. This must wait until
            // all clients are joined, or a later report could still change it.
            if (want >= 0 && ctx.presence.View(c->UidText()).sts != want) ++lost;
        }
        const long historyRows = static_cast<long>(ctx.history.Count());
        // A difference in either direction counts: 98 or 102 rows for 100 acknowledged entries
        // both add 2.
        lost += std::labs(historyRows - stats.historyPuts.load());
        runner.Stop();

        // Read without the lock, as no client thread is left.
        std::vector<double>& lat = stats.latenciesMs;
        const size_t requests = lat.size();
        const double p50 = Percentile(lat, 0.50), p99 = Percentile(lat, 0.99);
        const double max = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
        std::printf("clients %d, %d s, one request per client every ~%d ms\n", o.clients, o.seconds,
                    o.intervalMs);
        std::printf("sign-in: %d in %.2f s, p50 %.1f ms, p99 %.1f ms, errors %ld\n", o.clients,
                    signInSeconds, Percentile(signInLatencies, 0.50),
                    Percentile(signInLatencies, 0.99), signInErrors);
        std::printf(
            "steady: %zu requests in %.1f s = %.0f req/s; latency p50 %.2f ms, p99 %.2f ms, max "
            "%.1f ms\n",
            requests, elapsed, static_cast<double>(requests) / elapsed, p50, p99, max);
        std::printf("errors %ld, history rows %ld of %ld written, lost writes %ld\n",
                    stats.errors.load(), historyRows, stats.historyPuts.load(), lost);
        if (signInErrors || stats.errors || lost || p99 > 50.0) rc = 1;
    }
    // Runs after the block above has ended and the context using the database in this folder is
    // destroyed.
    std::filesystem::remove_all(dir);
    return rc;
}
