#pragma once
#include <string>
#include <vector>

namespace service {

// Where the service listens and what the lookup server announces. Defaults
// match the client's built-in settings (everything on 127.0.0.1); a
// configuration file of "Name=value" lines overrides them.
struct ServiceConfig {
    std::string bindAddress = "127.0.0.1";
    int lookupPort = 8780;
    int lobbyPort = 8781;
    int keyPort = 8782;
    int voiceMailPort = 80;
    int relayPort = 5070;     // UDP
    int sipProxyPort = 5060;  // the lab's kamailio, UDP and TCP
    int gatewayPort = 5080;   // the dial-out gateway, UDP and TCP
    int gatewayRingbackMs = 4000;
    // Public URLs handed to clients; empty means "derived from the bind
    // address and the port" (see LobbyUrl/KeyUrl).
    std::string lobbyUrl;
    std::string keyUrl;
    std::string serviceDomain;  // DOMAINNAME the lookup queries must carry
    // Announced servers; an empty value leaves its tag out of the reply.
    // Relay "auto": this service's own relay server (RelayAddress); Farline
    // "auto": its own gateway (FarlineAddress).
    std::string farline = "auto";
    std::string relay = "auto";
    std::string sipProxy;
    std::vector<std::string> stunServers;
    // The voice-mail SIP server named in the sign-in reply (VMS); the client
    // drops the port and asks for the list on port 80 of that host.
    // "auto": this service's own voice-mail SIP server (VoiceMailSipAddress).
    std::string voiceMailAddress = "auto";
    int voiceMailSipPort = 5090;  // UDP and TCP
    // The voice-mail server takes a call only from a caller signed in to
    // the lobby from the address the INVITE comes from.
    bool voiceMailNeedsSignIn = true;
    int keepAliveSeconds = 120;
    int missedKeepAlives = 3;
    int passwordIterations = 10000;
    // A password change that does not carry the old password (OPW) is taken
    // only this long after the session signed in.
    int passwordChangeSeconds = 600;
    int threads = 32;
    // History rows kept per user (the oldest go), and per client address
    // and minute: new accounts, wrong passwords (0: no limit).
    int historyPerUser = 500;
    int registrationsPerMinute = 20;
    int wrongPasswordsPerMinute = 30;
    // One line per request on stdout (server, peer, command, T-number,
    // result); never passwords, access IDs or other values.
    bool logRequests = true;
    // The relay takes REGISTER and RPRTRIGGER only for a T-number signed in
    // to the lobby from the datagram's source address.
    bool relayNeedsSignIn = true;
    // Folder for the welcome mails of new accounts; empty: beside the database.
    std::string outbox;

    // Slow and idle clients: a connection gets this long to begin a request
    // and as long again to complete it; an address holds at most this many
    // connections at once (the oldest still waiting makes room).
    int requestSeconds = 5;
    int connectionsPerAddress = 2048;
    // PEM files of the certificate (chain) and its key: when given, every
    // HTTP server speaks HTTPS only and the URLs handed to clients say so
    // (a client whose lobby is on HTTPS asks for the voice-mail list so too).
    std::string tlsCertificate;
    std::string tlsKey;

    bool Tls() const { return !tlsCertificate.empty(); }
    std::string LookupUrl() const;
    std::string LobbyUrl() const;
    std::string KeyUrl() const;
    // The RPR value of the lookup reply: empty, the configured address, or
    // for "auto" the bind address and relay port.
    std::string RelayAddress() const;
    // The FARLINE value: empty, the configured one, or for "auto"
    // "723@<bind address>:<gateway port>".
    std::string FarlineAddress() const;
    // The VMS value of the sign-in reply.
    std::string VoiceMailSipAddress() const;

    // Defaults, with the service domain and STUN names of the deployment.
    static ServiceConfig Defaults();
    // Defaults overridden by the file; false (and a message in *error) when
    // the file cannot be read or holds an unknown name or a bad number.
    static bool Load(const std::string& path, ServiceConfig& config, std::string* error);
};

}  // namespace service
