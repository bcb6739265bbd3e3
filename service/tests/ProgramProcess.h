#pragma once
#include <sys/types.h>

#include <string>

// A program a test runs through "/bin/sh -c", with its output and errors in
// a log file; with privateNetwork, in a network namespace of its own with
// only loopback (root needed). Ended by SIGTERM when the object goes.
class ProgramProcess {
public:
    ProgramProcess(const std::string& shellCommand, const std::string& logPath,
                   bool privateNetwork = false);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Waits until the log holds text (true) or the program ends without it
    // or timeoutMs passes (false).
    bool WaitFor(const std::string& text, int timeoutMs = 10000);
    // SIGTERM, then waits; the exit code (-1 when killed by a signal).
    int Stop();
    std::string Log() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_exit = -1;
    std::string m_log;
};

// The text of a file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
