/*
 * Starts the service as a child process and holds its address, files and process id until
 * destruction. The constructor works strictly in order: temporary directory, address,
 * configuration, optional certificates, seeded database, fork, then polling the log for the ready
 * line. A setup step that fails returns early with m_ready still false, so Ready() tells whether
 * the rest can be used.
 */
#include "testkit/DevService.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

std::string DevService::Binary() {
    const char* dir = std::getenv("TOVIRA_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin/tovira-service";
}

DevService::DevService(bool https, const std::string& extraConfig) {
    char tmpl[] = "/tmp/lobbysvc.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    m_dir = tmpl;
    // A loopback address from the process id: tests running side by side
    // do not meet.
    const int pid = static_cast<int>(getpid());
    // Six, eight and eight bits of the id fill the last three parts, the first of them from 64 to
    // 127: process 70000 (0x11170) gets 127.65.17.112.
    m_address = "127." + std::to_string(64 + ((pid >> 16) & 0x3F)) + "." +
                std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
    m_config = m_dir + "/service.conf";
    m_db = m_dir + "/service.db";
    m_log = m_dir + "/service.log";
    {
        // The inner scope closes the file, so its lines are written out before Admin and the
        // service read it.
        std::ofstream conf(m_config);
        conf << "BindAddress=" << m_address << "\nVoiceMailAddress=" << m_address << ":5090\n"
             << extraConfig;
        if (https) {
            const std::string make = "'" + Binary() + "' make-certificates '" + m_dir + "/tls' " +
                                     m_address + " >>'" + m_dir + "/admin.log' 2>&1";
            if (std::system(make.c_str()) != 0) return;
            conf << "TlsCertificate=" << m_dir << "/tls/server.pem\nTlsKey=" << m_dir
                 << "/tls/server.key\n";
            m_scheme = "https";
        }
    }
    if (!Admin("seed-demo")) return;
    m_pid = fork();
    if (m_pid == 0) {
        // exec replaces the shell, so m_pid is the service itself and SIGTERM reaches it directly.
        const std::string cmd = "exec '" + Binary() + "' --config '" + m_config + "' --db '" +
                                m_db + "' >'" + m_log + "' 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 300 && !m_ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_ready = ReadLog().find("tovira-service: ready") != std::string::npos;
        int status = 0;
        // An early exit cuts short the wait of about 15 seconds (300 times 50 ms). The child is
        // reaped here, so m_pid goes back to -1 and the destructor signals nothing.
        if (!m_ready && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
    m_logText = ReadLog();
}

DevService::~DevService() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Waits for the end of the service before its directory is removed under it.
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

std::string DevService::LookupUrl() const {
    return m_scheme + "://" + m_address + ":8780/index.php";
}

std::string DevService::LobbyUrl() const {
    return m_scheme + "://" + m_address + ":8781/lobby.php";
}

bool DevService::Admin(const std::string& args) {
    const std::string cmd = "'" + Binary() + "' admin --config '" + m_config + "' --db '" + m_db +
                            "' " + args + " >>'" + m_dir + "/admin.log' 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string DevService::ReadLog() const {
    std::ifstream in(m_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
