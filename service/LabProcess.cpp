/*
 * Runs one external program as the leader of its own process group and follows it by pid. m_pid is
 * positive only between a successful fork and the moment the child is reaped, by Running or by
 * Stop; both return early otherwise, so Stop can be called twice and the destructor calls it too.
 * Start reports only a failed fork, and a program that cannot be executed shows up as one that
 * ended.
 */
#include "service/LabProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace service {

LabProcess::LabProcess(std::string name, std::vector<std::string> argv, std::string logPath)
    : m_name(std::move(name)), m_argv(std::move(argv)), m_logPath(std::move(logPath)) {}

LabProcess::~LabProcess() { Stop(); }

bool LabProcess::Start(std::string* error) {
    std::vector<char*> args;
    for (auto& a : m_argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = "cannot start " + m_name;
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect no death signal would come, so a changed
        // parent pid ends the child here.
        if (getppid() != parent) _exit(127);
        // The lab blocks its stop signals for its own waiting thread; the
        // program must see them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // The descriptors close on exec, but the copies dup2 makes do not, so the program keeps 0,
        // 1 and 2.
        const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (null >= 0) dup2(null, 0);
        execvp(args[0], args.data());
        // execvp returns only on failure; the message lands in the log, where LogTail finds it.
        const std::string msg = "cannot run " + m_argv[0] + "\n";
        if (write(2, msg.data(), msg.size()) < 0) _exit(127);
        _exit(127);
    }
    setpgid(pid, pid);  // also from here, so the group exists before any Stop
    m_pid = pid;
    return true;
}

bool LabProcess::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Reaped: the pid may be reused, so it must not be signalled again.
        m_pid = -1;
        return false;
    }
    return true;
}

void LabProcess::Stop(int graceMs) {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the program left in its group goes with it.
    kill(-m_pid, SIGKILL);
    m_pid = -1;
}

std::string LabProcess::LogTail(size_t lines) const {
    std::ifstream in(m_logPath);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::ostringstream out;
    // With 12 log lines and lines = 5 the output starts at index 7; a shorter log is shown whole.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out << "  " << all[i] << "\n";
    return out.str();
}

}  // namespace service
