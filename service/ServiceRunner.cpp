/*
 * Brings the network side of the service up and down: four HTTP servers, a UDP relay and two SIP
 * call servers. An HTTP request is turned into a Query, goes to the handler of its port and is
 * answered in plain text, whatever its path. Start binds the HTTP ports, then starts the relay and
 * the SIP servers, writes the bound ports into the shared configuration and only then begins
 * accepting HTTP, so the handlers see final ports. When a later step fails, it stops the relay and
 * SIP servers it had already started. The destructor runs Stop.
 */
#include "service/ServiceRunner.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "service/GatedServer.h"
#include "service/GatewayPolicy.h"
#include "service/KeyService.h"
#include "service/LobbyService.h"
#include "service/LookupService.h"
#include "service/Query.h"
#include "service/RelayServer.h"
#include "service/ServiceContext.h"
#include "service/TlsContext.h"
#include "service/VoiceMailPolicy.h"
#include "service/VoiceMailService.h"

namespace service {
namespace {

using Handler = std::function<std::string(const Query&)>;

// A value fit for the log: short and printable, else "?".
std::string Printable(const std::string& s) {
    // Together with the lower bound of 0x21, which also refuses the space, this keeps a value from
    // adding words or lines to the log.
    if (s.size() > 16) return "?";
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7E) return "?";
    return s;
}

void LogRequest(const char* server, const httplib::Request& req, const std::string& reply) {
    const auto res = reply.find("<RES>");
    // Both tags are five characters long, so the code begins at res + 5. When the reply ends with
    // the tag, substr gives an empty text instead of throwing, since that position is still within
    // its bounds.
    const std::string result = res == std::string::npos ? "" : reply.substr(res + 5, 2);
    std::string err;
    if (const auto e = reply.find("<ERR>"); e != std::string::npos)
        err = " " + reply.substr(e + 5, 3);
    std::printf(
        "tovira-service: %s %s MD=%s UID=%s -> %s%s\n", server, req.remote_addr.c_str(),
        Printable(req.get_param_value("MD")).c_str(),
        Printable(req.has_param("UID") ? req.get_param_value("UID") : req.get_param_value("TNUM"))
            .c_str(),
        result.c_str(), err.c_str());
    std::fflush(stdout);
}

// name is captured as a bare pointer and must outlive the server; Start passes string literals.
// tls is null when the configuration has no TLS.
std::unique_ptr<httplib::Server> MakeServer(const char* name, const GateLimits& limits,
                                            std::shared_ptr<const TlsContext> tls, bool log,
                                            Handler handler) {
    auto server = std::make_unique<GatedServer>(limits, std::move(tls));
    server->set_payload_max_length(limits.maxBodyBytes);
    // Every path answers: the clients append "?MD=..." to whatever URL they
    // were given.
    server->Get(".*", [name, log, handler](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::pair<std::string, std::string>> params(req.params.begin(),
                                                                req.params.end());
        const std::string reply = handler(Query(params, req.remote_addr));
        if (log) LogRequest(name, req, reply);
        res.set_content(reply, "text/plain");
    });
    return server;
}

// The HTTP library listens with a backlog of 5, so a burst of clients
// connecting at once (everyone signing in after a restart) waits for SYN
// retransmissions, a second or more each. The library does not hand out
// its socket; find the listening socket of our port and widen its backlog
// (listen() may be called again on a listening socket).
void WidenListenBacklog(int port) {
    // The scan runs over descriptor numbers, so its length follows the descriptor limit; the cap
    // of 65536 bounds it where the limit is huge or infinite.
    rlimit lim{};
    const int maxFd = getrlimit(RLIMIT_NOFILE, &lim) == 0
                          ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                          : 1024;
    for (int fd = 3; fd < maxFd; ++fd) {
        int listening = 0;
        socklen_t len = sizeof listening;
        // getsockopt also fails for closed descriptors and for files, so this one test skips
        // whatever is not a listening socket.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
            continue;
        sockaddr_storage addr{};
        socklen_t alen = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
        // Stays 0 for other address families, which then never match, as the port passed in is a
        // bound one.
        int bound = 0;
        if (addr.ss_family == AF_INET)
            bound = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        if (addr.ss_family == AF_INET6)
            bound = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        if (bound == port) listen(fd, SOMAXCONN);
    }
}

}  // namespace

// The relay gets the presence table only when the configuration asks for sign-in, otherwise null.
// ctx is kept by reference and must outlive the runner.
ServiceRunner::ServiceRunner(ServiceContext& ctx)
    : m_ctx(ctx),
      m_lobby(std::make_unique<LobbyService>(ctx)),
      m_lookup(std::make_unique<LookupService>(ctx)),
      m_key(std::make_unique<KeyService>(ctx)),
      m_voiceMail(std::make_unique<VoiceMailService>(ctx)),
      m_relay(std::make_unique<RelayServer>(ctx.config.relayNeedsSignIn ? &ctx.presence : nullptr,
                                            RelayCore::Options{}, ctx.config.logRequests)) {}

ServiceRunner::~ServiceRunner() { Stop(); }

bool ServiceRunner::Start(std::string* error) {
    const auto& c = m_ctx.config;
    // The client asks for the voice-mail list on the default port of its
    // lobby's scheme: HTTP's 80, or HTTPS's 443 when the service has TLS.
    const int voiceMailPort = c.Tls() && c.voiceMailPort == 80 ? 443 : c.voiceMailPort;
    // The three arrays share one index, which is also that of m_ports and so of the port getters
    // in the header: 0 lookup, 1 lobby, 2 key, 3 voice mail.
    const int wanted[4] = {c.lookupPort, c.lobbyPort, c.keyPort, voiceMailPort};
    const char* names[4] = {"lookup", "lobby", "key", "voice-mail list"};
    const Handler handlers[4] = {
        [this](const Query& q) { return m_lookup->Handle(q); },
        [this](const Query& q) { return m_lobby->Handle(q); },
        [this](const Query& q) { return m_key->Handle(q); },
        [this](const Query& q) { return m_voiceMail->Handle(q); },
    };
    // Every connection may hold a descriptor: take all the system allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    GateLimits limits;
    limits.idleMs = limits.requestMs = c.requestSeconds * 1000;
    limits.perAddress = static_cast<size_t>(c.connectionsPerAddress);
    // Each of the four servers may take a quarter of the descriptors left after 256 are set aside,
    // and at least 64: a limit of 1024 gives (1024 - 256) / 4 = 192, one of 400 gives 36 and so
    // 64. The cap of 1 << 20 keeps an infinite limit from giving an absurd number.
    limits.maxConnections =
        std::max<size_t>(64, (std::min<rlim_t>(files.rlim_cur, 1 << 20) - 256) / 4);
    std::shared_ptr<const TlsContext> tls;
    // Done before any port is bound, so a failure here leaves nothing to undo.
    try {
        if (c.Tls()) tls = std::make_shared<TlsContext>(c.tlsCertificate, c.tlsKey);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        limits.workers = i == 1 ? c.threads : 4;
        auto server = MakeServer(names[i], limits, tls, c.logRequests, handlers[i]);
        int port = wanted[i];
        bool bound = false;
        if (port == 0) {
            port = server->bind_to_any_port(c.bindAddress);
            bound = port > 0;
        } else {
            bound = server->bind_to_port(c.bindAddress, port);
        }
        if (!bound) {
            const std::string msg = std::string("cannot listen on ") + c.bindAddress + ":" +
                                    std::to_string(wanted[i]) + " for the " + names[i] + " server";
            if (i == 3) {
                std::fprintf(stderr,
                             "tovira-service: %s; voice-mail lists are not served (clients ask on "
                             "port %d)\n",
                             msg.c_str(), c.Tls() ? 443 : 80);
                // m_ports[3] is not set and no server is added, so positions in m_servers need not
                // match those in m_ports.
                continue;
            }
            if (error) *error = msg;
            m_servers.clear();
            return false;
        }
        m_ports[i] = port;
        // Binding in the HTTP library already makes the socket listen, so it can be found here,
        // before the accept loop runs.
        WidenListenBacklog(port);
        m_servers.push_back(std::move(server));
    }
    if (!m_relay->Start(c.bindAddress, c.relayPort, error)) {
        m_servers.clear();
        return false;
    }
    GatewayCall::Options telephone;
    telephone.ringbackMs = c.gatewayRingbackMs;
    m_gatewayPolicy =
        std::make_unique<GatewayPolicy>(m_ctx, c.bindAddress, m_ctx.dbPath + ".gateway", telephone);
    SipCallServer::Options gateway;
    gateway.name = "gateway";
    gateway.host = c.bindAddress;
    gateway.port = c.gatewayPort;
    gateway.proxyAddress = c.sipProxy;
    gateway.folder = m_ctx.dbPath + ".gateway";
    gateway.log = c.logRequests;
    m_gateway = std::make_unique<SipCallServer>(*m_gatewayPolicy, gateway);
    if (!m_gateway->Start(error)) {
        m_relay->Stop();
        m_servers.clear();
        return false;
    }
    m_ctx.config.gatewayPort = m_gateway->Port();
    m_voiceMailPolicy = std::make_unique<VoiceMailPolicy>(
        m_ctx, c.bindAddress, m_ctx.dbPath + ".voicemail", c.voiceMailNeedsSignIn);
    // Starts as a copy, so host, proxy and logging are the same for both SIP servers.
    SipCallServer::Options voiceMail = gateway;
    voiceMail.name = "voice-mail";
    voiceMail.port = c.voiceMailSipPort;
    voiceMail.folder = m_ctx.dbPath + ".voicemail";
    m_voiceMailSip = std::make_unique<SipCallServer>(*m_voiceMailPolicy, voiceMail);
    if (!m_voiceMailSip->Start(error)) {
        m_gateway->Stop();
        m_relay->Stop();
        m_servers.clear();
        return false;
    }
    m_ctx.config.voiceMailSipPort = m_voiceMailSip->Port();
    // URLs handed to clients name the ports actually bound; set before any
    // request is served.
    m_ctx.config.relayPort = m_relay->Port();
    m_ctx.config.lookupPort = m_ports[0];
    m_ctx.config.lobbyPort = m_ports[1];
    m_ctx.config.keyPort = m_ports[2];
    m_ctx.config.voiceMailPort = m_ports[3];
    for (auto& server : m_servers) {
        // The raw pointer stays valid because Stop joins the threads before it clears m_servers.
        httplib::Server* raw = server.get();
        m_threads.emplace_back([raw] { raw->listen_after_bind(); });
    }
    // The library's stop() does nothing to a server whose accept loop has
    // not begun yet, so a Stop() right after Start() would wait forever:
    // return only once every loop runs.
    for (auto& server : m_servers)
        for (int waited = 0; !server->is_running() && waited < 5000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

int ServiceRunner::RelayPort() const { return m_relay->Port(); }

// 0 until Start has created the gateway.
int ServiceRunner::GatewayPort() const { return m_gateway ? m_gateway->Port() : 0; }

int ServiceRunner::VoiceMailSipPort() const { return m_voiceMailSip ? m_voiceMailSip->Port() : 0; }

// The null checks let it run after a Start that failed early. The HTTP part does nothing on a
// second call, since both vectors are empty by then.
void ServiceRunner::Stop() {
    if (m_voiceMailSip) m_voiceMailSip->Stop();
    if (m_gateway) m_gateway->Stop();
    m_relay->Stop();
    // The accept loops are told to end before the first join; joining first would wait for a loop
    // that still runs.
    for (auto& s : m_servers) s->stop();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
    m_servers.clear();
}

}  // namespace service
