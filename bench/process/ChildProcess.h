#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace procbench {

// The folder of the running benchmark (where the programs it runs are built).
std::string OwnDirectory();

// A program the benchmark runs: its output goes to a log file, its input is
// a pipe held open (so a program that reads commands waits) or /dev/null.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] (searched in PATH) with the environment plus extraEnv
    // ("NAME=value"). False when it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::string& logPath, bool inputPipe = false);
    bool Running() const;
    pid_t Pid() const { return m_pid; }
    // Writes a line to its input pipe.
    bool Send(const std::string& line);
    // Ends its input, then SIGTERM; SIGKILL after graceSeconds.
    void Stop(int graceSeconds);

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

}  // namespace procbench
