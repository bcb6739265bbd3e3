/*
 * Runs another program as a child process and makes sure it is ended and reaped. Start prepares
 * everything before the fork, so the child only redirects its standard streams and executes; the
 * parent keeps the pid and, if asked for, the write end of the input pipe. Send uses that pipe,
 * and Stop, which the destructor also calls, closes it before signalling.
 */
#include "bench/process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace procbench {

std::string OwnDirectory() {
    char path[PATH_MAX] = {};
    // readlink adds no terminator, so the text is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/'));
}

CChildProcess::~CChildProcess() { Stop(5); }

bool CChildProcess::Start(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnv, const std::string& logPath,
                          bool inputPipe) {
    if (argv.empty() || m_pid > 0) return false;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the started program; if it held a copy, closing
    // ours would never give it end of input.
    if (inputPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = inputPipe ? pipeFds[0] : open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on the copies, so the three standard streams survive the exec
        // while the original descriptors do not.
        dup2(input, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when the exec fails. _exit skips the parent's exit handlers and buffered
        // output, which the fork duplicated; Start has still returned true in the parent.
        _exit(127);
    }
    close(log);
    if (inputPipe) close(pipeFds[0]);
    if (pid < 0) {
        if (inputPipe) close(pipeFds[1]);
        return false;
    }
    m_pid = pid;
    m_input = inputPipe ? pipeFds[1] : -1;
    return true;
}

bool CChildProcess::Running() const {
    if (m_pid <= 0) return false;
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == 0;
}

bool CChildProcess::Send(const std::string& line) {
    if (m_input < 0) return false;
    const std::string text = line + "\n";
    return write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void CChildProcess::Stop(int graceSeconds) {
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Twenty polls of 50 ms make a second, so a grace of 5 allows 100 polls.
    for (int i = 0; i < graceSeconds * 20; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) != 0) {
            m_pid = -1;
            return;
        }
        usleep(50000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

}  // namespace procbench
