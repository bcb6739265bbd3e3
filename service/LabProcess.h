#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace service {

// A peer program the lab runs (stund, kamailio): started in a process
// group of its own with its output in a log file, ended with the lab. It
// gets SIGTERM should the lab itself die without stopping it.
class LabProcess {
public:
    LabProcess(std::string name, std::vector<std::string> argv, std::string logPath);
    ~LabProcess();
    LabProcess(const LabProcess&) = delete;
    LabProcess& operator=(const LabProcess&) = delete;

    // Starts the program; false with a message in *error when it cannot.
    bool Start(std::string* error);
    // True while the program runs.
    bool Running();
    // SIGTERM to the whole group, SIGKILL after graceMs; waits for the end.
    void Stop(int graceMs = 3000);

    const std::string& Name() const { return m_name; }
    const std::string& LogPath() const { return m_logPath; }
    // The last lines of the log, for a message when the program failed.
    std::string LogTail(size_t lines = 5) const;

private:
    std::string m_name;
    std::vector<std::string> m_argv;
    std::string m_logPath;
    pid_t m_pid = -1;
};

}  // namespace service
