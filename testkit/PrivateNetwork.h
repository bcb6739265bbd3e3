#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Each test process runs in a network namespace of its own (root needed):
// only a loopback interface, so STUN servers on 127.0.0.1/127.0.0.2 and
// fixed ports never meet another test or anything of the host.
namespace testnet {

// Enters a fresh network namespace with lo up; false with a reason.
bool EnterPrivateNetwork(std::string& reason);
// Runs a command (an "ip ..." line) in the current namespace; true on exit 0.
bool Run(const std::string& command);

// A child process we started and end by its id.
class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& argv,
                           const std::string& logFile = "/dev/null");
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    bool Started() const { return m_pid > 0; }
    void Terminate();

private:
    pid_t m_pid = -1;
};

// A real STUN server on 127.0.0.1:3478 with 127.0.0.2 and port 3479 as its
// other address, waited for until it answers.
// A temporary directory, removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

enum class StunKind { Stund, Coturn };
class CStunServer {
public:
    explicit CStunServer(StunKind kind);
    bool Ready() const { return m_ready; }

private:
    CTempDir m_dir;
    CChildProcess m_process;
    bool m_ready = false;
};

// Python's plain HTTP server on 127.0.0.1:port; every path (the query is
// ignored) gives the text last passed to Serve.
class CHttpServer {
public:
    explicit CHttpServer(unsigned short port);
    bool Ready() const { return m_ready; }
    void Serve(const std::string& reply);
    // The request lines it logged.
    std::string Log() const;

private:
    CTempDir m_dir;
    CChildProcess m_process;
    bool m_ready = false;
};

// True when a TCP connection to 127.0.0.1:port succeeds within 200 ms.
bool CanConnect(unsigned short port);

// Sends one Binding Request (CHANGE-REQUEST flags) from a fresh socket and
// returns the raw answer (empty when none arrives within timeoutMs).
std::vector<unsigned char> AskStun(const char* serverIp, unsigned short port, unsigned flags,
                                   int timeoutMs, std::string* fromIp = nullptr,
                                   unsigned short* fromPort = nullptr);

}  // namespace testnet
