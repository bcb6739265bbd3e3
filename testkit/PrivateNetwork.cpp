/*
 * Sets up a network that only the test process sees and runs real servers in it.
 * EnterPrivateNetwork comes first, because children inherit the namespace in force when they are
 * spawned. CStunServer and CHttpServer each pair a temporary directory with a child process, then
 * probe the port until it answers; Ready() stays false if the child cannot be started or the
 * probes run out. AskStun and CanConnect are those probes and can be called on their own too.
 */
#include "testkit/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Socket.h"
#include "platform/Thread.h"

extern char** environ;

namespace testnet {

bool EnterPrivateNetwork(std::string& reason) {
    // unshare moves only the calling thread, and threads it starts later follow, so this belongs
    // before any other thread that uses the network.
    if (unshare(CLONE_NEWNET) != 0) {
        reason = std::string("unshare(CLONE_NEWNET) failed (root needed): ") + std::strerror(errno);
        return false;
    }
    if (!Run("ip link set lo up")) {
        reason = "could not bring lo up in the private namespace";
        return false;
    }
    return true;
}

bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc == 0;
}

CChildProcess::CChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in the order added: output 1 must be the log before 2 is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

CChildProcess::~CChildProcess() { Terminate(); }

void CChildProcess::Terminate() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // Gives the child about two seconds (100 times 20 ms) to end by itself before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        Sleep(20);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

namespace {
std::vector<std::string> ServerCommand(StunKind kind, const std::string& dir) {
    // stdbuf makes the output line-buffered, so lines reach the log file as they are written, not
    // in blocks.
    if (kind == StunKind::Stund)
        return {"stdbuf", "-oL", "stund", "-v", "-h", "127.0.0.1", "-a", "127.0.0.2"};
    return {"turnserver",  "-S",
            "-n",          "--no-cli",
            "-L",          "127.0.0.1",
            "-L",          "127.0.0.2",
            "--log-file",  "stdout",
            "--pidfile",   dir + "/turn.pid",
            "--db",        dir + "/turndb",
            "--simple-log"};
}
}  // namespace

CTempDir::CTempDir() {
    char tmpl[] = "/tmp/ulmo-test-XXXXXX";
    if (const char* d = mkdtemp(tmpl)) m_path = d;
}

CTempDir::~CTempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

// m_dir is declared before m_process: the log's directory exists when the child starts, and the
// child is ended before the directory is removed.
CStunServer::CStunServer(StunKind kind)
    : m_process(ServerCommand(kind, m_dir.Path()), m_dir.Path() + "/server.log") {
    for (int i = 0; i < 50 && m_process.Started() && !m_ready; ++i) {
        m_ready = !AskStun("127.0.0.1", 3478, 0, 100).empty();
    }
}

bool CanConnect(unsigned short port) {
    const int fd = CreateTcpSocket();
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    const sockaddr_in to = MakeAddress(lo, port);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!ok && errno == EINPROGRESS) {
        for (int i = 0; i < 10 && IsWritable(fd) == 0; ++i) Sleep(20);
        int error = 0;
        socklen_t len = sizeof error;
        // A socket also turns writable when connecting failed, so SO_ERROR decides.
        ok = IsWritable(fd) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
             error == 0;
    }
    CloseSocket(fd);
    return ok;
}

CHttpServer::CHttpServer(unsigned short port)
    : m_process({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                 std::to_string(port), "--directory", m_dir.Path()},
                m_dir.Path() + "/requests.log") {
    // Creates index.php before Ready() can turn true, so an early request for it finds an empty
    // text.
    Serve("");
    for (int i = 0; i < 100 && m_process.Started() && !m_ready; ++i) {
        m_ready = CanConnect(port);
        if (!m_ready) Sleep(50);
    }
}

void CHttpServer::Serve(const std::string& reply) {
    // The temporary stream closes at the end of the statement, so the new text is in the file when
    // Serve returns.
    std::ofstream(m_dir.Path() + "/index.php") << reply;
}

std::string CHttpServer::Log() const {
    std::ifstream in(m_dir.Path() + "/requests.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<unsigned char> AskStun(const char* serverIp, unsigned short port, unsigned flags,
                                   int timeoutMs, std::string* fromIp, unsigned short* fromPort) {
    const int fd = CreateUdpSocket();
    std::vector<unsigned char> answer;
    if (fd == INVALID_SOCKET) return answer;
    // Type 1 and a length of 8, then a 16-byte transaction ID: its first byte is fixed at 1, the
    // other 15 are random.
    unsigned char request[28] = {0, 1, 0, 8, 1};
    for (int i = 5; i < 20; ++i) request[i] = static_cast<unsigned char>(std::rand());
    // Only the low byte of flags is sent: 4 asks for an answer from the other address, 2 from the
    // other port, 6 from both.
    const unsigned char attr[8] = {0, 3, 0, 4, 0, 0, 0, static_cast<unsigned char>(flags)};
    std::memcpy(request + 20, attr, 8);
    in_addr ip{};
    inet_pton(AF_INET, serverIp, &ip);
    const sockaddr_in to = MakeAddress(ip, port);
    sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (WaitReadable(fd, static_cast<uint32_t>(timeoutMs)) == 1) {
        unsigned char buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
            answer.assign(buffer, buffer + n);
            // The sender shows which of the server's addresses and ports answered; both outputs
            // stay untouched when nothing arrives.
            if (fromIp) *fromIp = AddressText(from.sin_addr);
            if (fromPort) *fromPort = ntohs(from.sin_port);
        }
    }
    CloseSocket(fd);
    return answer;
}

}  // namespace testnet
