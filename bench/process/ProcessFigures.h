#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the kernel counts for one running process, read from /proc: the
// benchmarks' way to see a whole program (every thread), not a part of it.
namespace procfig {

// One thread's counters from /proc/PID/task/TID/schedstat and comm.
struct ThreadCounters {
    std::string name;
    uint64_t cpuNs = 0;       // time on a CPU
    uint64_t timeslices = 0;  // times it was put on a CPU: its wake-ups
};

struct Sample {
    uint64_t wallNs = 0;        // CLOCK_MONOTONIC at the reading
    uint64_t processCpuNs = 0;  // utime + stime of /proc/PID/stat (every thread, dead ones too)
    uint64_t residentKb = 0;    // VmRSS
    std::map<pid_t, ThreadCounters> threads;
};

// Reads the counters of pid now; false when the process is gone.
bool Read(pid_t pid, Sample& out);

// The difference between two samples of one process.
struct Window {
    double seconds = 0;
    double cpuPercent = 0;        // of one core, from the live threads' schedstat
    double wakeupsPerSecond = 0;  // timeslices of the live threads
    double residentMb = 0;        // at the end
    int threads = 0;              // live at the end
    int threadsBorn = 0;          // started within the window
    struct Thread {
        pid_t tid = 0;
        std::string name;
        double cpuPercent = 0;
        double wakeupsPerSecond = 0;
    };
    std::vector<Thread> byThread;
};
Window Between(const Sample& start, const Sample& end);

// "12.3 MB, 4 threads, 0.0012 % CPU, 0.35 wake-ups/s".
std::string Describe(const Window& w);

}  // namespace procfig
