#pragma once
// Another program run as a peer (sipp, baresip) with a time limit of our
// own: it is killed when it overstays.
#include <sys/types.h>

#include <string>
#include <vector>

class CPeerProcess {
public:
    ~CPeerProcess();
    // Starts argv[0] found on PATH, its output into logFile.
    bool Start(const std::vector<std::string>& argv, const std::string& logFile);
    // Its exit status, or -1 when it had to be killed after timeoutMs.
    int Wait(int timeoutMs);
    void Kill();
    bool Running();
    // Its process id (-1 when not running), for figures read from /proc.
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The text of a file ("" when missing).
std::string ReadText(const std::string& path);
// How often `what` occurs in text (overlapping occurrences count).
int CountOf(const std::string& text, const std::string& what);
// Where a test may write its files.
std::string TestScratchDir();
