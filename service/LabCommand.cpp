/*
 * Runs the whole lab in one foreground call: it takes the instance lock, seeds the demo data,
 * settles the addresses, checks that the peers' ports are free, and then starts the service before
 * its peers. The port probe serves twice, first to find clashes and later to see that a started
 * peer has bound its ports. Once all is up the loop waits for a stop signal or a dead peer, and
 * both ways out go through the same shutdown at the end.
 */
#include "service/LabCommand.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/Socket.h"
#include "service/AdminCommand.h"
#include "service/InstanceLock.h"
#include "service/KamailioConfig.h"
#include "service/LabProcess.h"
#include "service/ServiceContext.h"
#include "service/ServiceRunner.h"
#include "service/StopSignals.h"

namespace service {
namespace {

struct Endpoint {
    std::string what;  // for messages: "the STUN server (stund)"
    std::string host;
    int port = 0;
    bool tcp = false;
};

// True when nothing holds host:port: a socket of ours could bind it.
bool PortFree(const Endpoint& e) {
    const int fd = e.tcp ? CreateTcpSocket() : CreateUdpSocket();
    if (fd == INVALID_SOCKET) return false;
    if (e.tcp) {
        // Connections left in TIME_WAIT would otherwise make a free TCP port look taken just after
        // a run; a listening socket still makes the bind fail.
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    const bool ok = BindSocket(fd, e.host, static_cast<uint16_t>(e.port));
    CloseSocket(fd);
    return ok;
}

std::string Describe(const Endpoint& e) {
    return e.host + ":" + std::to_string(e.port) + (e.tcp ? " (TCP)" : " (UDP)");
}

// host and port of "user@host:port" or "host:port"; false without a port.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    const std::string hostPort =
        text.substr(text.find('@') == std::string::npos ? 0 : text.find('@') + 1);
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = hostPort.substr(0, colon);
    try {
        // stoi throws when the text does not start with a number or the number overflows an int,
        // and both end as a refusal. By then host is already written, so a caller must not use it
        // after false.
        port = std::stoi(hostPort.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return port > 0 && port < 65536;
}

// Waits until a started peer holds every one of its ports (our own bind
// fails), or it ends, or timeoutMs passes.
bool WaitHeld(LabProcess& p, const std::vector<Endpoint>& ports, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!p.Running()) return false;
        bool all = true;
        for (const auto& e : ports) all = all && !PortFree(e);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line so that a reader on a pipe sees the lookup URL at once.
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::fprintf(stderr, "tovira-service lab: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int RunLab(ServiceContext& ctx, const std::string& dbPath) {
    // Taken before the seeding below touches the database, and released by the destructor on every
    // way out.
    InstanceLock lock(dbPath);
    if (!lock.Held()) {
        Complain("another service is already running on " + dbPath + "; stop it first");
        return 1;
    }
    // Blocked before the runner and the peers start: a new thread inherits the mask, so a stop
    // signal stays pending until sigtimedwait below picks it up.
    sigset_t stopSignals = BlockStopSignals();

    auto& c = ctx.config;
    {
        std::ostringstream out, err;
        if (AdminCommand(ctx, out, err).Run({"seed-demo"}) != 0) {
            Complain("cannot seed the demo data: " + err.str());
            return 1;
        }
    }
    // Exit code 2 marks a configuration that must be changed, 1 a failure while setting up or
    // running.
    if (c.stunServers.size() < 2) {
        Complain("stund needs two STUN addresses (Stun=127.0.0.1,127.0.0.2 in the configuration)");
        return 2;
    }
    std::string gatewayHost;
    int gatewayPort = 0;
    if (!SplitHostPort(c.FarlineAddress(), gatewayHost, gatewayPort)) {
        // Both are set again, since a failed split may already have written one of them.
        gatewayHost = c.bindAddress;
        gatewayPort = 5080;
    }
    // c refers to the shared configuration, so the address chosen here is also what the lookup
    // reply names as the SIP proxy. It has to be set before the runner starts.
    if (c.sipProxy.empty()) c.sipProxy = c.bindAddress + ":" + std::to_string(c.sipProxyPort);
    std::string proxyHost;
    int proxyPort = 0;
    if (!SplitHostPort(c.sipProxy, proxyHost, proxyPort)) {
        Complain("SipProxy must be host:port, not \"" + c.sipProxy + "\"");
        return 2;
    }

    // Every port a peer program needs, checked before anything starts, so
    // a clash is named instead of showing up as a dead peer.
    const std::string& stun1 = c.stunServers[0];
    const std::string& stun2 = c.stunServers[1];
    const std::vector<Endpoint> stunPorts = {{"the STUN server (stund)", stun1, 3478},
                                             {"the STUN server (stund)", stun1, 3479},
                                             {"the STUN server (stund)", stun2, 3478},
                                             {"the STUN server (stund)", stun2, 3479}};
    const std::vector<Endpoint> proxyPorts = {
        {"the SIP proxy (kamailio)", proxyHost, proxyPort},
        {"the SIP proxy (kamailio)", proxyHost, proxyPort, true}};
    bool clash = false;
    for (const auto* list : {&stunPorts, &proxyPorts})
        for (const auto& e : *list)
            if (!PortFree(e)) {
                Complain("port " + Describe(e) + " for " + e.what +
                         " is taken: stop what holds it (ss -lunpt | grep :" +
                         std::to_string(e.port) + ")" +
                         (e.what.find("kamailio") != std::string::npos
                              ? ", or give another port with SipProxyPort= in a --config file"
                              : ""));
                clash = true;
            }
    if (clash) return 1;

    ServiceRunner runner(ctx);
    std::string error;
    if (!runner.Start(&error)) {
        Complain(error +
                 ": is another tovira-service running? Stop it, or choose other ports in a file "
                 "given with "
                 "--config (LookupPort=, LobbyPort=, KeyPort=, RelayPort=)");
        return 1;
    }

    const std::string labDir = dbPath + ".lab";
    EnsureDirectory(labDir);
    KamailioConfig kam;
    kam.address = proxyHost;
    kam.port = proxyPort;
    kam.gatewayHost = gatewayHost;
    kam.gatewayPort = gatewayPort;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // kamailio reads it.
    std::ofstream(labDir + "/kamailio.cfg") << kam.Text();

    std::vector<std::unique_ptr<LabProcess>> peers;
    // stdbuf -oL makes stund write its output line by line; otherwise it could sit in a buffer and
    // be absent from the log tail.
    peers.push_back(std::make_unique<LabProcess>(
        "stund", std::vector<std::string>{"stdbuf", "-oL", "stund", "-v", "-h", stun1, "-a", stun2},
        labDir + "/stund.log"));
    // -DD keeps the main process in the foreground, so the pid that LabProcess watches is the
    // proxy's own, and -E sends its messages to stderr, which is redirected to the log.
    peers.push_back(std::make_unique<LabProcess>(
        "kamailio",
        std::vector<std::string>{"kamailio", "-f", labDir + "/kamailio.cfg", "-DD", "-E", "-Y",
                                 labDir, "-w", labDir},
        labDir + "/kamailio.log"));
    // held[i] lists the ports of peers[i]; keep both in the same order when adding a peer.
    const std::vector<Endpoint>* held[] = {&stunPorts, &proxyPorts};
    bool failed = false;
    // The first failure ends the loop; a peer not yet started has no pid, so stopping it below
    // does nothing.
    for (size_t i = 0; i < peers.size() && !failed; ++i) {
        if (!peers[i]->Start(&error) || !WaitHeld(*peers[i], *held[i], 5000)) {
            Complain(peers[i]->Name() + " did not start (log " + peers[i]->LogPath() + "):\n" +
                     peers[i]->LogTail());
            failed = true;
        }
    }
    if (!failed) {
        const std::string host = c.bindAddress;
        Say("lookup " + c.LookupUrl());
        Say("lobby " + c.LobbyUrl());
        Say("key " + c.KeyUrl());
        if (runner.VoiceMailPort())
            Say("voice-mail list http://" + host + ":" + std::to_string(runner.VoiceMailPort()) +
                "/");
        else
            Say("voice-mail list: not served (port " + std::to_string(c.voiceMailPort) +
                " needs root or is taken; clients ask on port 80)");
        Say("relay udp " + host + ":" + std::to_string(runner.RelayPort()));
        Say("dial-out gateway udp/tcp " + c.FarlineAddress());
        Say("voice-mail sip udp/tcp " + c.VoiceMailSipAddress());
        Say("stun udp " + stun1 + ":3478 " + stun2 + ":3478 (stund)");
        Say("sip proxy udp/tcp " + proxyHost + ":" + std::to_string(proxyPort) + " (kamailio)");
        Say("database " + dbPath + ", logs " + labDir);
        Say("lab ready: Ctrl-C stops everything");
        int sig = 0;
        // A peer that dies ends the lab too: what it served is gone.
        while (true) {
            // The wait is 200 ms: on a timeout sigtimedwait returns -1 and the peers are checked,
            // so a dead one is noticed within about that time.
            timespec wait{0, 200'000'000};
            sig = sigtimedwait(&stopSignals, nullptr, &wait);
            if (sig > 0) break;
            bool alive = true;
            for (auto& p : peers)
                if (!p->Running()) {
                    Complain(p->Name() + " ended by itself (log " + p->LogPath() + "):\n" +
                             p->LogTail());
                    alive = false;
                }
            if (!alive) {
                failed = true;
                break;
            }
        }
        Say("lab stopping");
    }
    // Reached after a failed start as well. The peers go first, in reverse order of starting,
    // while the service is still up.
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) (*it)->Stop();
    runner.Stop();
    return failed ? 1 : 0;
}

}  // namespace service
