/*
 * Measures a whole process from outside by sampling its /proc entries twice and comparing the
 * samples. Read fills a Sample with the time, the process totals and one set of counters for each
 * thread, keyed by thread id. Between matches the threads of two such samples by id and turns the
 * differences into rates over the elapsed time, and Describe prints the result. The earlier sample
 * must be passed first, since the counters are subtracted unsigned.
 */
#include "bench/process/ProcessFigures.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace procfig {
namespace {

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool Read(pid_t pid, Sample& out) {
    out = Sample{};
    out.wallNs = NowNs();
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = ReadAll(base + "/stat");
    // The name stands in parentheses and may itself hold spaces or parentheses, so only the last
    // one marks where the numbered fields start. An unreadable file gives empty text and so no
    // match.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    // Fields after the name: state is field 3; utime and stime are 14, 15.
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        // A zombie keeps its /proc entry until its parent reaps it, but it no longer runs, so it
        // counts as gone.
        if (n == 3 && field == "Z") return false;
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    // Clock ticks become nanoseconds: at 100 ticks a second each is 10,000,000 ns, so 250 ticks
    // are 2.5 s.
    out.processCpuNs =
        (utime + stime) * (1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));

    std::istringstream status(ReadAll(base + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) out.residentKb = std::stoull(line.substr(6));
    }

    DIR* tasks = opendir((base + "/task").c_str());
    if (!tasks) return false;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string task = base + "/task/" + entry->d_name;
        std::istringstream sched(ReadAll(task + "/schedstat"));
        ThreadCounters t;
        uint64_t waitNs = 0;
        // A thread can end between the directory listing and this read; the text is then empty and
        // the thread is left out.
        if (!(sched >> t.cpuNs >> waitNs >> t.timeslices)) continue;
        t.name = ReadAll(task + "/comm");
        while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        out.threads[static_cast<pid_t>(std::stol(entry->d_name))] = t;
    }
    closedir(tasks);
    return true;
}

Window Between(const Sample& start, const Sample& end) {
    Window w;
    w.seconds = static_cast<double>(end.wallNs - start.wallNs) / 1e9;
    if (w.seconds <= 0) return w;
    uint64_t cpuNs = 0, slices = 0;
    for (const auto& [tid, now] : end.threads) {
        const auto before = start.threads.find(tid);
        // A thread missing from the first sample started within the window, so its whole count
        // belongs to it.
        const uint64_t cpu =
            before == start.threads.end() ? now.cpuNs : now.cpuNs - before->second.cpuNs;
        const uint64_t sl = before == start.threads.end()
                                ? now.timeslices
                                : now.timeslices - before->second.timeslices;
        if (before == start.threads.end()) ++w.threadsBorn;
        cpuNs += cpu;
        slices += sl;
        // 50 ms of CPU in a 10 s window is 100 * 0.05 / 10 = 0.5 %.
        w.byThread.push_back({tid, now.name, 100.0 * static_cast<double>(cpu) / 1e9 / w.seconds,
                              static_cast<double>(sl) / w.seconds});
    }
    w.cpuPercent = 100.0 * static_cast<double>(cpuNs) / 1e9 / w.seconds;
    w.wakeupsPerSecond = static_cast<double>(slices) / w.seconds;
    w.residentMb = static_cast<double>(end.residentKb) / 1024.0;
    w.threads = static_cast<int>(end.threads.size());
    return w;
}

std::string Describe(const Window& w) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.1f MB resident, %d threads (%d born), %.4f %% CPU, %.3f wake-ups/s",
                  w.residentMb, w.threads, w.threadsBorn, w.cpuPercent, w.wakeupsPerSecond);
    return text;
}

}  // namespace procfig
