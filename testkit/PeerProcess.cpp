/*
 * Runs a peer in a process group of its own and polls for its end, with helpers for reading its
 * output. Start forks, Wait collects the exit status or calls Kill on time-out, and the destructor
 * calls Kill so that the peer does not outlive its object. Wait and Kill act only when m_pid is
 * above 0 and set it back to -1 when done.
 */
#include "testkit/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Thread.h"

CPeerProcess::~CPeerProcess() { Kill(); }

bool CPeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        // The group takes the child's own id, so Kill can also reach what the peer starts in turn
        // by signalling -m_pid.
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Reached only if the program could not be run: Start still returns true, and Wait gives
        // 127.
        _exit(127);
    }
    return true;
}

int CPeerProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            // Adding 128 marks a death by signal: SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited >= timeoutMs) break;
        Sleep(10);
    }
    Kill();
    return -1;
}

bool CPeerProcess::Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

void CPeerProcess::Kill() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) Sleep(10);
    // After up to about a second of grace, this ends a peer that ignored SIGTERM and what is left
    // of its group.
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string TestScratchDir() {
    const char* b = std::getenv("TOVIRA_BINARY_DIR");
    const std::string dir = std::string(b ? b : "/tmp") + "/testhome/engine-peers";
    mkdir((std::string(b ? b : "/tmp") + "/testhome").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    return dir;
}
