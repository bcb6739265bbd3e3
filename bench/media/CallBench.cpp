// Figures of a loopback call between two media sessions:
//   - CPU of each media thread (share of one core),
//   - send pacing: standard deviation of the packet intervals as the
//     kernel's receive time stamps on loopback record them (a capture),
//   - mouth-to-ear delay on one sample clock: a duplex device whose capture
//     and playback run on the same 20 ms tick, from the moment a sample is
//     captured on one side to the moment it is played on the other.
// Usage: bench_media_call [--seconds N]   (default 10)
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/RTPSession.h"
#include "media/WaveIn.h"
#include "platform/Socket.h"
#include "platform/audio/AudioDevice.h"
#include "testkit/LoopbackPeer.h"

namespace {

constexpr int kBlock = audio::kBlockSamples;
constexpr int16_t kImpulse = 30000;
constexpr int kImpulseEvery = 25;  // ticks (0.5 s)

// One 20 ms clock driving the capture and playback devices of both sides,
// as one duplex sound card would.
class CSharedClock {
public:
    struct Port {
        audio::CaptureCallback onBlock;
        audio::PlayedCallback onPlayed;
        std::atomic<bool> capturing{false};
        std::mutex lock;
        std::deque<std::vector<int16_t>> queued;
        bool sendsImpulses = false;
        std::vector<long> capturedAt;  // tick of each impulse captured
        std::vector<long> playedAt;    // tick of each impulse played
    };

    Port a, b;

    void Run(int seconds) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        long ticks = seconds * 50L;
        for (long tick = 0; tick < ticks; ++tick) {
            next.tv_nsec += 20'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            for (Port* p : {&a, &b}) {
                Play(*p, tick);
                Capture(*p, tick);
            }
        }
    }

private:
    static void Play(Port& p, long tick) {
        std::vector<int16_t> block;
        {
            std::lock_guard lock(p.lock);
            if (p.queued.empty()) return;
            block = std::move(p.queued.front());
            p.queued.pop_front();
        }
        if (std::any_of(block.begin(), block.end(), [](int16_t v) { return v > kImpulse / 2; })) {
            p.playedAt.push_back(tick);
        }
        if (p.onPlayed) p.onPlayed();
    }
    static void Capture(Port& p, long tick) {
        if (!p.capturing || !p.onBlock) return;
        std::vector<int16_t> block(kBlock, 0);
        if (p.sendsImpulses && tick % kImpulseEvery == 0) {
            block[0] = kImpulse;
            p.capturedAt.push_back(tick);
        }
        p.onBlock(block.data(), kBlock);
    }
};

class CClockInput : public audio::CAudioInput {
public:
    explicit CClockInput(CSharedClock::Port& port) : m_port(port) {}
    bool Open(audio::CaptureCallback onBlock) override {
        m_port.onBlock = std::move(onBlock);
        return true;
    }
    bool Start() override { return m_port.capturing = true; }
    void Stop() override { m_port.capturing = false; }
    void Close() override { m_port.capturing = false; }
    std::string LastError() const override { return {}; }

private:
    CSharedClock::Port& m_port;
};

class CClockOutput : public audio::CAudioOutput {
public:
    explicit CClockOutput(CSharedClock::Port& port) : m_port(port) {}
    bool Open(audio::PlayedCallback onPlayed) override {
        m_port.onPlayed = std::move(onPlayed);
        return true;
    }
    bool Write(const int16_t* samples, int count) override {
        std::lock_guard lock(m_port.lock);
        if (m_port.queued.size() >= kQueueBlocks) return false;
        m_port.queued.emplace_back(samples, samples + count);
        return true;
    }
    void Reset() override {
        std::lock_guard lock(m_port.lock);
        m_port.queued.clear();
    }
    void Close() override { Reset(); }
    std::string LastError() const override { return {}; }

private:
    CSharedClock::Port& m_port;
};

// CPU time of one thread of this process so far, in ns.
double ThreadCpuNs(uint32_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double ns = 0;
    f >> ns;
    return ns;
}

std::unique_ptr<CRTPSession> Side(std::unique_ptr<audio::CAudioInput> in,
                                  std::unique_ptr<audio::CAudioOutput> out, int peerPort,
                                  const std::string& backends = "") {
    auto s = std::make_unique<CRTPSession>();
    if (in || out) {
        s->SetAudioDevices(std::move(in), std::move(out));
    } else {
        s->SetAudioBackends(backends, backends);
    }
    if (s->Init("127.0.0.1", 0, "127.0.0.1", peerPort) != 0 || s->Start() != 0 ||
        !s->WaitStarted(5000)) {
        std::fprintf(stderr, "media session did not start\n");
        std::exit(1);
    }
    return s;
}

void End(std::unique_ptr<CRTPSession>& s) {
    s->WaveIn()->SetResetWait(0);
    CRTPSession::EndCall(s);
}

void CallOnOneClock(int seconds) {
    CSharedClock clock;
    clock.a.sendsImpulses = true;
    auto a =
        Side(std::make_unique<CClockInput>(clock.a), std::make_unique<CClockOutput>(clock.a), 0);
    auto b = Side(std::make_unique<CClockInput>(clock.b), std::make_unique<CClockOutput>(clock.b),
                  a->GetLocalPort());
    a->SetPeerPort(b->GetLocalPort());
    a->StartCapture();
    b->StartCapture();
    double cpuA0 = ThreadCpuNs(a->ThreadId()), cpuB0 = ThreadCpuNs(b->ThreadId());
    timespec w0{}, w1{};
    clock_gettime(CLOCK_MONOTONIC, &w0);
    clock.Run(seconds);
    clock_gettime(CLOCK_MONOTONIC, &w1);
    double wallNs = (w1.tv_sec - w0.tv_sec) * 1e9 + (w1.tv_nsec - w0.tv_nsec);
    double cpuA = ThreadCpuNs(a->ThreadId()) - cpuA0, cpuB = ThreadCpuNs(b->ThreadId()) - cpuB0;
    End(a);
    End(b);

    std::printf("media thread CPU per call side (%d s, full duplex): %.3f%% and %.3f%% of a core\n",
                seconds, 100 * cpuA / wallNs, 100 * cpuB / wallNs);
    const auto& cap = clock.a.capturedAt;
    const auto& played = clock.b.playedAt;
    size_t n = std::min(cap.size(), played.size());
    if (n == 0) {
        std::printf("mouth-to-ear: no impulse came through\n");
        return;
    }
    double sum = 0, worst = 0, best = 1e9;
    for (size_t i = 0; i < n; ++i) {
        // Captured from the start of its block (one tick before delivery)
        // to the start of the tick that plays it.
        double ms = (played[i] - cap[i] + 1) * 20.0;
        sum += ms;
        worst = std::max(worst, ms);
        best = std::min(best, ms);
    }
    std::printf(
        "mouth-to-ear on one sample clock: mean %.1f ms, min %.1f ms, max %.1f ms (%zu impulses, "
        "%zu lost)\n",
        sum / n, best, worst, n, cap.size() - n);
}

// Packet intervals of one session sending to a plain socket, stamped by
// the kernel on arrival.
void Pacing(int seconds, const std::string& captureBackend, const char* what) {
    CLoopbackPeer peer;
    auto s = Side(nullptr, nullptr, peer.Port(), captureBackend);
    s->StartCapture();
    std::vector<double> arrivals;
    for (const auto& d : peer.Collect(static_cast<uint32_t>(seconds) * 1000u)) {
        arrivals.push_back(std::chrono::duration<double, std::milli>(d.arrival).count());
    }
    End(s);
    if (arrivals.size() < 3) {
        std::printf("send pacing (%s): too few packets\n", what);
        return;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
    double mean = 0;
    for (double g : gaps) mean += g;
    mean /= gaps.size();
    double var = 0;
    for (double g : gaps) var += (g - mean) * (g - mean);
    double sd = std::sqrt(var / gaps.size());
    std::printf(
        "send pacing (%s): %zu packets, mean interval %.3f ms, std dev %.3f ms, max %.3f ms\n",
        what, arrivals.size(), mean, sd, *std::max_element(gaps.begin(), gaps.end()));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    CallOnOneClock(seconds);
    Pacing(seconds, "null", "null device, its own clock");
    return 0;
}
