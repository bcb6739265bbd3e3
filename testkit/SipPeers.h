#pragma once
// Real SIP peers for the engine's interop tests, each on loopback ports of
// its own: a record-routing stateful kamailio, baresip and linphonec set up
// to run headless, and tshark watching the SIP and RTP between them.
#include <map>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

// A port whose next port (baresip's TLS listener) is free too.
int FreePortAndNext();

// kamailio as a stateful proxy that record-routes every INVITE and routes
// in-dialog requests by their Route (loose routing), on UDP and TCP.
class CKamailioProxy {
public:
    // False when kamailio does not come up within a few seconds.
    bool Start(const std::string& dir, int port);
    int Port() const { return m_port; }
    std::string Log() const;
    // "host:port" for an outbound-proxy setting.
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    CPeerProcess m_process;
    std::string m_log;
    int m_port = 0;
};

// Writes a headless baresip configuration folder (UDP and TCP on port,
// RTP from 31000) whose account answers by itself; its path.
// With outboundProxy ("host:port") its calls go through that proxy.
std::string WriteBaresipConfig(const std::string& dir, const std::string& name, int port,
                               const std::string& outboundProxy = "");

// linphonec on its own SIP port and RTP port, answering by itself, fed
// commands ("call sip:...", "terminate") through a file it follows.
class CLinphonePeer {
public:
    // With outboundProxy ("host:port") its calls go through that proxy
    // (no registration).
    bool Start(const std::string& dir, const std::string& name, int sipPort, int rtpPort,
               const std::string& outboundProxy = "");
    void Command(const std::string& line);
    std::string Log() const;
    // Waits up to ms for text in its log.
    bool WaitFor(const std::string& text, int ms) const;
    void Stop();

private:
    CPeerProcess m_process;
    std::string m_home, m_commands, m_log;
};

// tshark on loopback for one test: every UDP and TCP packet.
class CSipCapture {
public:
    // Starts and waits until a probe datagram shows the capture is live.
    bool Start(const std::string& dir, const std::string& name);
    // Ends the capture; each SIP message as "method<TAB>status" per line,
    // decoding the given ports as SIP; *malformed counts malformed packets.
    std::string Decoded(const std::vector<int>& sipPorts, int* malformed);
    // G.711 20 ms packets (172 bytes of RTP) by UDP source port.
    std::map<int, int> VoicePacketsBySource() const;
    // Of those, how many came from ports in [low, high].
    int VoicePacketsFrom(int low, int high) const;

private:
    CPeerProcess m_tshark;
    std::string m_pcap, m_dir;
};
