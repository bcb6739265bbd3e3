/*
 * Runs a shell command as a child process and lets a test follow it through its log file. The
 * constructor forks and returns without waiting; WaitFor then polls the log and the child, and
 * Stop ends it. Whichever of the two reaps the child stores its exit code in m_exit and sets m_pid
 * to -1, so a later Stop, such as the destructor's, sends no signal to a process id that may
 * belong to someone else by then.
 */
#include "service/tests/ProgramProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ProgramProcess::ProgramProcess(const std::string& shellCommand, const std::string& logPath,
                               bool privateNetwork)
    : m_log(logPath) {
    // Empty before the child runs, so nothing of an earlier run is read.
    std::ofstream(m_log, std::ios::trunc);
    m_pid = fork();
    if (m_pid == 0) {
        if (!freopen(logPath.c_str(), "w", stdout)) _exit(127);
        // Errors share the file offset of the reopened stdout, so neither stream overwrites the
        // other in the log.
        dup2(fileno(stdout), 2);
        if (privateNetwork)
            execlp("unshare", "unshare", "-n", "sh", "-c",
                   ("ip link set lo up && " + shellCommand).c_str(), static_cast<char*>(nullptr));
        else
            execl("/bin/sh", "sh", "-c", shellCommand.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves out the exit handlers and unflushed buffers
        // that fork copied from the test program.
        _exit(127);
    }
}

ProgramProcess::~ProgramProcess() { Stop(); }

bool ProgramProcess::WaitFor(const std::string& text, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (Log().find(text) != std::string::npos) return true;
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Read once more, since the child may have written the text after the check above and
            // then ended.
            return Log().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int ProgramProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }
    return m_exit;
}

std::string ProgramProcess::Log() const { return ReadTextFile(m_log); }
