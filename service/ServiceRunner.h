#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace service {

class ServiceContext;
class LobbyService;
class LookupService;
class KeyService;
class VoiceMailService;
class RelayServer;
class SipCallServer;
class GatewayPolicy;
class VoiceMailPolicy;

// The four HTTP servers of the service, each on its own port with its own
// thread pool, and the relay server (UDP, one thread). A port of 0 in the configuration binds a
// free one (tests).
class ServiceRunner {
public:
    explicit ServiceRunner(ServiceContext& ctx);
    ~ServiceRunner();

    // Binds and starts every server. The lookup, lobby and key servers must
    // bind; when the voice-mail port cannot be bound (port 80 needs
    // privileges) a message says so on stderr and the rest carries on.
    bool Start(std::string* error);
    void Stop();

    int LookupPort() const { return m_ports[0]; }
    int LobbyPort() const { return m_ports[1]; }
    int KeyPort() const { return m_ports[2]; }
    int VoiceMailPort() const { return m_ports[3]; }  // 0 when it could not bind
    int RelayPort() const;                            // UDP
    RelayServer& Relay() { return *m_relay; }
    int GatewayPort() const;  // UDP and TCP
    SipCallServer& Gateway() { return *m_gateway; }
    int VoiceMailSipPort() const;  // UDP and TCP
    SipCallServer& VoiceMailSip() { return *m_voiceMailSip; }

private:
    ServiceContext& m_ctx;
    std::unique_ptr<LobbyService> m_lobby;
    std::unique_ptr<LookupService> m_lookup;
    std::unique_ptr<KeyService> m_key;
    std::unique_ptr<VoiceMailService> m_voiceMail;
    std::unique_ptr<RelayServer> m_relay;
    std::unique_ptr<GatewayPolicy> m_gatewayPolicy;
    std::unique_ptr<SipCallServer> m_gateway;
    std::unique_ptr<VoiceMailPolicy> m_voiceMailPolicy;
    std::unique_ptr<SipCallServer> m_voiceMailSip;
    std::vector<std::unique_ptr<httplib::Server>> m_servers;
    std::vector<std::thread> m_threads;
    int m_ports[4] = {0, 0, 0, 0};
};

}  // namespace service
