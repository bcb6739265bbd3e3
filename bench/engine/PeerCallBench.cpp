// The engine calling baresip on loopback, both with RTP on silent or file
// devices: the time from Dial to "connected", and the CPU each side spends
// per call (set-up, a short call, hang-up), measured in the same run.
// Prints its figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/engine/CpuTime.h"
#include "engine/sip/RTPMediaLink.h"
#include "engine/sip/SessionEnvironment.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"
#include "testkit/FixedNat.h"
#include "testkit/PeerProcess.h"
#include "testkit/SipPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of another process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    // Returns 0 when the stat file cannot be read, for instance because the process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last ')'. Skipping two characters passes the ") "
    // and lands on field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    // The kernel gives both times in clock ticks: at 100 ticks per second, utime 25 and stime 5
    // make 0.3 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// Defaults are 50 calls of 200 ms. The peer runs as a separate process, so its CPU is read from
// /proc while the engine's comes from this process's own usage.
int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
    const int talkMs = argc > 2 ? std::atoi(argv[2]) : 200;
    char scratch[] = "/tmp/tovira-peer-bench-XXXXXX";
    // mkdtemp writes the final name into the array itself, so the string is copied from it only
    // afterwards.
    if (!mkdtemp(scratch)) return 1;
    const std::string dir = scratch;
    setenv("TOVIRA_AUDIO", "null", 1);
    CFixedNat nat;
    CRTPMediaFactory media(nat);
    SessionEnvironment().nat = &nat;
    SessionEnvironment().media = &media;
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");

    const int bsPort = FreePortAndNext();
    CPeerProcess bs;
    const std::string conf = WriteBaresipConfig(dir, "bench-baresip", bsPort);
    if (!bs.Start({"baresip", "-f", conf}, dir + "/baresip.log")) return 1;
    // A started process need not be listening yet; the pause gives baresip time to load before the
    // first call.
    Sleep(1500);
    CEngineDriver a;
    if (!a.Start("100000000001", FreePort())) return 1;

    std::vector<double> setupMs;
    // Both baselines are taken once the two sides are up, so start-up costs stay out of the
    // per-call CPU.
    const double ours0 = OwnCpuSeconds();
    const double theirs0 = ProcessCpuSeconds(bs.Pid());
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        // Only a return of 1 counts as a call under way; anything else ends the series, and the
        // calls already connected are still reported.
        if (a.fsm.Dial("", "bob", "100000000001", "127.0.0.1", bsPort, "", 0, "127.0.0.1",
                       "127.0.0.1") != 1)
            break;
        if (!a.PumpUntil(WM_SIP_CALL_CONNECTED, 5000)) break;
        setupMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The talk time lies outside the set-up figure, which is already stored, but inside the
        // CPU figures, so a longer talkMs raises the CPU per call.
        Sleep(talkMs);
        a.fsm.HangUp();
        if (!a.PumpUntil(WM_SIP_SESSION_READY, 5000)) break;
    }
    const double ours = OwnCpuSeconds() - ours0;
    // This must be read before the Kill below: without the /proc entry the reading would be 0 and
    // the difference would turn negative.
    const double theirs = ProcessCpuSeconds(bs.Pid()) - theirs0;
    bs.Kill();
    std::system(("rm -rf '" + dir + "'").c_str());
    if (setupMs.empty()) {
        std::printf("no call was set up\n");
        return 1;
    }
    std::sort(setupMs.begin(), setupMs.end());
    // The divisor is the number of calls that connected, not the number asked for. With 50
    // connected calls, 0.5 s of CPU prints as 10.000 ms per call.
    const double n = static_cast<double>(setupMs.size());
    std::printf(
        "engine -> baresip, %zu calls of %d ms with RTP: set-up Dial -> connected median %.3f ms, "
        "min %.3f ms, max %.3f ms\n",
        setupMs.size(), talkMs, setupMs[setupMs.size() / 2], setupMs.front(), setupMs.back());
    std::printf("CPU per call: engine (caller, whole process) %.3f ms, baresip (callee) %.3f ms\n",
                1000.0 * ours / n, 1000.0 * theirs / n);
    return 0;
}
