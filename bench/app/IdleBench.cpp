// An idle phone, measured whole: the console phone signed in to the
// development service (tovira-service lab) and doing nothing, beside
// baresip idle with one account, over the same window. For each: CPU of
// every thread, wake-ups per second (times a thread was put on a CPU, from
// /proc schedstat) and resident memory.
// Usage: bench_idle [--seconds N] [--settle N]   (defaults 60 and 5)
// Runs in a network namespace of its own when it may make one (root), so
// the service's fixed ports meet nothing else.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process/ChildProcess.h"
#include "bench/process/ProcessFigures.h"
#include "bench/process/ScratchDir.h"

namespace {

bool WaitForText(const std::string& path, const char* text, int seconds,
                 const procbench::CChildProcess& child) {
    for (int i = 0; i < seconds * 10; ++i) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
        if (!child.Running()) return false;
        usleep(100000);
    }
    return false;
}

void Print(const char* who, const procfig::Window& w) {
    std::printf("  %-11s %s\n", who, procfig::Describe(w).c_str());
    for (const auto& t : w.byThread) {
        std::printf("    thread %-7d %-15s %.4f %% CPU, %.3f wake-ups/s\n", static_cast<int>(t.tid),
                    t.name.c_str(), t.cpuPercent, t.wakeupsPerSecond);
    }
}

// ours / theirs, or what stands for it when the peer measured nothing.
std::string Ratio(double ours, double theirs) {
    char text[64];
    if (theirs > 0) {
        std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    } else {
        std::snprintf(text, sizeof text, "- (baresip 0, ours %.4g)", ours);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60, settle = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--settle")) settle = std::atoi(argv[i + 1]);
    }
    if (seconds <= 0) seconds = 60;
    if (unshare(CLONE_NEWNET) == 0) {
        // The phone wants an address other than 127.0.0.1 that reaches the
        // lookup server: a second one on the loopback interface.
        if (std::system("ip link set lo up && ip addr add 10.77.0.1/32 dev lo") != 0)
            std::fprintf(stderr, "bench_idle: no loopback\n");
    } else {
        std::fprintf(stderr, "bench_idle: no network namespace of its own; using the host's\n");
    }
    const std::string bin = procbench::OwnDirectory();
    const procbench::CScratchDir dir("bench_idle");
    const std::string home = dir.Path();

    procbench::CChildProcess lab;
    if (!lab.Start({bin + "/tovira-service", "lab", "--db", home + "/service.db"}, {},
                   home + "/lab.log") ||
        !WaitForText(home + "/lab.log", "lab ready", 30, lab)) {
        std::fprintf(stderr, "bench_idle: the development service did not start (%s/lab.log)\n",
                     home.c_str());
        return 1;
    }
    procbench::CChildProcess phone;
    const std::vector<std::string> phoneEnv = {
        "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
        "TOVIRA_PASSWORD=aki2demo", "TOVIRA_AUDIO=null"};
    if (!phone.Start({bin + "/tovira-cli", "810000000001"}, phoneEnv, home + "/phone.log", true) ||
        !WaitForText(home + "/phone.log", "signed in as", 30, phone)) {
        std::fprintf(stderr, "bench_idle: the console phone did not sign in (%s/phone.log)\n",
                     home.c_str());
        return 1;
    }
    const std::string peerDir = home + "/baresip";
    mkdir(peerDir.c_str(), 0700);
    std::ofstream(peerDir + "/config") << "module_path\t/usr/lib/baresip/modules\n"
                                          "sip_listen\t127.0.0.1:5092\n"
                                          "module\tg711.so\n"
                                          "module\taccount.so\n";
    // One account; the lab's proxy is no registrar, so it does not register.
    std::ofstream(peerDir + "/accounts") << "<sip:bench@127.0.0.1>;regint=0\n";
    procbench::CChildProcess peer;
    const bool peerUp =
        peer.Start({"baresip", "-f", peerDir}, {"HOME=" + home}, home + "/baresip.log");
    if (!peerUp) std::fprintf(stderr, "bench_idle: baresip did not start; our figures only\n");

    sleep(static_cast<unsigned>(settle));
    procfig::Sample ours0, ours1, theirs0, theirs1;
    const bool peerMeasured = peerUp && procfig::Read(peer.Pid(), theirs0);
    if (!procfig::Read(phone.Pid(), ours0)) {
        std::fprintf(stderr, "bench_idle: the console phone ended (%s/phone.log)\n", home.c_str());
        return 1;
    }
    sleep(static_cast<unsigned>(seconds));
    const bool oursOk = procfig::Read(phone.Pid(), ours1);
    const bool theirsOk = peerMeasured && procfig::Read(peer.Pid(), theirs1);
    if (!oursOk) {
        std::fprintf(stderr, "bench_idle: the console phone ended (%s/phone.log)\n", home.c_str());
        return 1;
    }
    const procfig::Window us = procfig::Between(ours0, ours1);
    std::printf("idle, signed in, %d s (after %d s to settle):\n", seconds, settle);
    Print("tovira-cli", us);
    if (theirsOk) {
        const procfig::Window them = procfig::Between(theirs0, theirs1);
        Print("baresip", them);
        std::printf("  ratio to baresip: CPU %s, wake-ups %s, resident %s\n",
                    Ratio(us.cpuPercent, them.cpuPercent).c_str(),
                    Ratio(us.wakeupsPerSecond, them.wakeupsPerSecond).c_str(),
                    Ratio(us.residentMb, them.residentMb).c_str());
    }
    phone.Stop(20);
    peer.Stop(5);
    lab.Stop(10);
    return 0;
}
