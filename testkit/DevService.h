#pragma once
#include <sys/types.h>

#include <string>

// The development service (tovira-service) run for one test: its own
// database seeded with the demo accounts, every server on a loopback
// address of its own (so the voice-mail list can have port 80 there).
class DevService {
public:
    // https: the lookup, lobby and key servers speak HTTPS only, with a
    // private CA of their own (CaFile) that clients must trust.
    // extraConfig: more "Name=value" lines for the service's configuration.
    explicit DevService(bool https = false, const std::string& extraConfig = "");
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    bool Ready() const { return m_ready; }
    // What the service has written so far.
    std::string Log() const { return ReadLog(); }
    std::string LookupUrl() const;
    std::string LobbyUrl() const;
    std::string CaFile() const { return m_dir + "/tls/ca.pem"; }
    // Runs an admin command on the service's database; true on exit 0.
    bool Admin(const std::string& args);

private:
    static std::string Binary();
    std::string ReadLog() const;

    std::string m_dir;
    std::string m_scheme = "http";
    std::string m_address;
    std::string m_config;
    std::string m_db;
    std::string m_log;
    std::string m_logText;
    pid_t m_pid = -1;
    bool m_ready = false;
};
