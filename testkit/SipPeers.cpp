/*
 * Runs real SIP programs as child processes for tests and reads back what they did. Each Start
 * writes or names its files under the caller's directory, launches the program with its output
 * going to a log there, and polls until there is a sign that it works: a taken port, a line in the
 * log, or a probe packet that was seen. WriteBaresipConfig only prepares a folder and launches
 * nothing. A capture is started before the traffic, ended by Decoded, and its pcap file is then
 * read again for the voice counts.
 */
#include "testkit/SipPeers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Socket.h"
#include "platform/Thread.h"
#include "testkit/FixedNat.h"

namespace {
// Rereads the whole file every 50 ms, so text that was already there counts at once. Only the
// sleeps are counted as time: ms = 100 gives three looks, at 0, 50 and 100. With ms = 0 there is
// still one look.
bool WaitForText(const std::string& file, const std::string& text, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
        if (ReadText(file).find(text) != std::string::npos) return true;
        Sleep(50);
    }
    return false;
}

// Returns only what the command wrote to standard output. The exit status is dropped, so a command
// that failed silently and one that could not be started both give an empty string.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}
}  // namespace

// Tries ports until the one above can be bound on TCP as well. Neither port is held on return; the
// caller's program has to take them itself.
int FreePortAndNext() {
    for (;;) {
        const int port = FreePort();
        // 65535 has no next port: 65536 cast to uint16_t is 0, which asks for any free port, so
        // the bind below would succeed and prove nothing.
        if (port >= 65535) continue;
        const int t = CreateTcpSocket();
        const bool nextFree = BindSocket(t, "127.0.0.1", static_cast<uint16_t>(port + 1));
        CloseSocket(t);
        if (nextFree) return port;
    }
}

// The port is part of both file names, so two proxies can share one directory.
bool CKamailioProxy::Start(const std::string& dir, int port) {
    m_port = port;
    const std::string cfg = dir + "/kamailio-" + std::to_string(port) + ".cfg";
    m_log = dir + "/kamailio-" + std::to_string(port) + ".log";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before kamailio reads it. In the script, requests with a To tag follow
    // their Route, and an ACK or CANCEL outside that path is relayed only if it matches a known
    // transaction.
    std::ofstream(cfg)
        << "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=2\ntcp_children=2\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:"
        << port << "\nlisten=tcp:127.0.0.1:" << port
        << "\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\n"
           "loadmodule \"maxfwd.so\"\nloadmodule \"textops.so\"\nloadmodule \"siputils.so\"\n"
           "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
           "modparam(\"rr\", \"enable_double_rr\", 1)\n"
           "request_route {\n"
           "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); "
           "exit; }\n"
           "  if (has_totag()) {\n"
           "    if (loose_route()) { t_relay(); exit; }\n"
           "    if (is_method(\"ACK\")) { if (t_check_trans()) t_relay(); exit; }\n"
           "    sl_send_reply(\"404\", \"Not here\"); exit;\n"
           "  }\n"
           "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
           "  if (is_method(\"INVITE\")) record_route();\n"
           "  t_relay();\n"
           "}\n";
    // -DD keeps kamailio in the foreground, so Running() below follows the server itself and the
    // wait ends early if it exits over a bad configuration.
    if (!m_process.Start({"kamailio", "-f", cfg, "-DD", "-E", "-Y", dir}, m_log)) return false;
    // Up once its UDP port is taken.
    for (int waited = 0; waited < 5000 && m_process.Running(); waited += 50) {
        const int probe = CreateUdpSocket();
        const bool free = BindSocket(probe, "127.0.0.1", static_cast<uint16_t>(port));
        // Closed in every round before the sleep, as a probe left bound would keep kamailio off
        // its own port.
        CloseSocket(probe);
        if (!free) return true;
        Sleep(50);
    }
    return false;
}

std::string CKamailioProxy::Log() const { return ReadText(m_log); }

std::string WriteBaresipConfig(const std::string& dir, const std::string& name, int port,
                               const std::string& outboundProxy) {
    const std::string conf = dir + "/" + name;
    mkdir(conf.c_str(), 0755);
    // A paced source (ALSA's null device is not: it floods), long enough
    // for any call of the tests.
    const std::string tone = conf + "/tone-800.wav";
    // 60 seconds at 8000 samples a second is 480000 samples. Mono at 8000 Hz is also the format of
    // G.711.
    std::system(
        ("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 60 sine 800 vol 0.5 2>/dev/null").c_str());
    std::ofstream(conf + "/config")
        << "sip_listen 127.0.0.1:" << port << "\n"
        << "module_path /usr/lib/baresip/modules\n"
           "module g711.so\nmodule alsa.so\nmodule aufile.so\nmodule menu.so\n"
           "module account.so\n"
           "audio_player alsa,null\naudio_alert alsa,null\n"
        << "audio_source aufile," << tone
        << "\n"
           "net_interface 127.0.0.1\nrtp_ports 31000-31100\n";
    std::ofstream(conf + "/accounts")
        << "<sip:bob@127.0.0.1>;regint=0;answermode=auto"
        << (outboundProxy.empty() ? "" : ";outbound=\"sip:" + outboundProxy + "\"") << "\n";
    return conf;
}

bool CLinphonePeer::Start(const std::string& dir, const std::string& name, int sipPort, int rtpPort,
                          const std::string& outboundProxy) {
    m_home = dir + "/" + name + "-home";
    // Starts from an empty home, so no settings or commands of an earlier run are picked up. The
    // paths stand in single quotes and must not contain one themselves.
    std::system(
        ("rm -rf '" + m_home + "' && mkdir -p '" + m_home + "/.local/share/linphone'").c_str());
    const std::string rc = m_home + "/linphonerc";
    std::ofstream(rc) << "[sip]\nsip_port=" << sipPort
                      << "\nsip_tcp_port=-1\nsip_tls_port=-1\n"
                         "[rtp]\naudio_rtp_port="
                      << rtpPort << "\n[sound]\nuse_files=1\n[video]\nenabled=0\n";
    if (!outboundProxy.empty()) {
        // Append mode keeps the settings written just above; opening the file afresh would
        // truncate them.
        std::ofstream(rc, std::ios::app)
            << "[sip]\ndefault_proxy=0\n[proxy_0]\nreg_proxy=<sip:" << outboundProxy
            << ";lr>\nreg_route=<sip:" << outboundProxy
            << ";lr>\nreg_identity=sip:lin@127.0.0.1\nreg_sendregister=0\n";
    }
    m_commands = m_home + "/commands";
    // Written before the process starts, so the file exists when tail opens it and the first
    // command is already waiting.
    std::ofstream(m_commands) << "ports sip " << sipPort << "\n";
    m_log = dir + "/" + name + ".log";
    // tail -n +1 delivers the file from its first line, and -f then keeps the pipe open, so
    // linphonec gets later commands and does not meet the end of its input.
    const std::string script = "cd '" + m_home + "' && tail -n +1 -f '" + m_commands +
                               "' | HOME='" + m_home + "' exec linphonec -c '" + rc + "' -a -d 0";
    if (!m_process.Start({"sh", "-c", script}, m_log)) return false;
    // This is the reply to the ports command written above, so it shows that linphonec is up and
    // also that it reads the command file.
    return WaitFor("Setting sip port to", 8000);
}

// Needs Start to have set the file name. The stream closes at once, which flushes the line for
// tail; the reply has to be awaited with WaitFor.
void CLinphonePeer::Command(const std::string& line) {
    std::ofstream(m_commands, std::ios::app) << line << "\n";
}

std::string CLinphonePeer::Log() const { return ReadText(m_log); }

bool CLinphonePeer::WaitFor(const std::string& text, int ms) const {
    return WaitForText(m_log, text, ms);
}

// Asks linphonec to quit and gives it 3 seconds; a negative result from Wait leads to Kill.
void CLinphonePeer::Stop() {
    Command("quit");
    if (m_process.Wait(3000) < 0) m_process.Kill();
}

bool CSipCapture::Start(const std::string& dir, const std::string& name) {
    m_dir = dir;
    m_pcap = dir + "/" + name + ".pcap";
    // A pcap left from an earlier run must not be taken for this one's.
    std::remove(m_pcap.c_str());
    const int probePort = FreePort();
    const std::string log = dir + "/" + name + ".tshark.log";
    // With -w alone tshark prints no packets; -P brings the printed lines back and -l flushes each
    // one, so the probe's port number shows up in the log promptly.
    if (!m_tshark.Start({"tshark", "-i", "lo", "-f", "udp or tcp", "-w", m_pcap, "-P", "-l"}, log))
        return false;
    const int probe = CreateUdpSocket();
    in_addr ip{};
    ResolveIPv4("127.0.0.1", &ip);
    const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(probePort));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        // Sent again in each round because a datagram that passes before tshark listens is not
        // captured. 100 rounds of 100 ms give it about 10 seconds.
        sendto(probe, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        Sleep(100);
        seen = ReadText(log).find(std::to_string(probePort)) != std::string::npos;
    }
    CloseSocket(probe);
    return seen;
}

std::string CSipCapture::Decoded(const std::vector<int>& sipPorts, int* malformed) {
    // Gives the last packets time to reach tshark before it is ended.
    Sleep(300);
    m_tshark.Kill();
    std::string decode;
    for (int port : sipPorts) {
        // For port 5070 this adds " -d udp.port==5070,sip -d tcp.port==5070,sip", since tshark
        // would not take traffic on an arbitrary port for SIP by itself.
        decode += " -d udp.port==" + std::to_string(port) +
                  ",sip -d tcp.port==" + std::to_string(port) + ",sip";
    }
    // Both reads below build on this command. The first prints one line per malformed packet, so
    // counting newlines counts packets; malformed is written unconditionally and must not be null.
    const std::string read = "tshark -r '" + m_pcap + "'" + decode;
    *malformed = CountOf(Shell(read + " -Y _ws.malformed 2>/dev/null"), "\n");
    return Shell(read + " -Y sip -T fields -e sip.Method -e sip.Status-Code 2>/dev/null");
}

// The length includes the UDP header: 8 bytes, plus 12 of RTP header, plus 160 of G.711 samples
// (20 ms at 8000 a second) make 180. Each call runs tshark on the file again.
std::map<int, int> CSipCapture::VoicePacketsBySource() const {
    std::map<int, int> counts;
    std::istringstream lines(Shell(
        "tshark -r '" + m_pcap + "' -Y 'udp.length == 180' -T fields -e udp.srcport 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) ++counts[std::atoi(line.c_str())];
    return counts;
}

// Both ends count, so 31000 to 31100 covers 101 ports; a low above high gives 0.
int CSipCapture::VoicePacketsFrom(int low, int high) const {
    int n = 0;
    for (const auto& [port, count] : VoicePacketsBySource())
        if (port >= low && port <= high) n += count;
    return n;
}
