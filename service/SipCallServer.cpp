/*
 * Answers SIP calls over UDP and TCP on one port and gives each call a media object supplied by
 * the policy. One thread does the work: Run polls the sockets, passes messages through OnMessage
 * to the handler of their method, lets the media read and then runs the timers. A call stays in
 * m_calls, keyed by Call-ID, from its INVITE until Finish, which leaves a short-lived entry in
 * m_finished for late repeats. A caller's BYE leads straight to Finish, while our own goes through
 * HangUp and waits for a response. m_calls has no lock; other threads read the ended records and
 * live count under m_recordLock.
 */
#include "service/SipCallServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <utility>

#include "platform/Paths.h"
#include "platform/Socket.h"
#include "service/LocalTime.h"
#include "siptext/SIPBuilder.h"
#include "siptext/SIPCall.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace service {
namespace {

constexpr int kTransactionMs = 32000;  // 64 x T1
constexpr int kMaxResendInterval = 4000;
constexpr size_t kMaxTcpBuffer = 65536;
constexpr size_t kMaxConnections = 256;

// Steady, so a change of the wall clock neither fires nor delays the timers.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The value of a header line ("Call-ID: x" -> "x").
std::string Value(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

std::string Method(const std::string& startLine) {
    return startLine.substr(0, startLine.find(' '));
}

std::string RandomToken(size_t n) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kChars[rd() % 36];
    return s;
}

bool AllDigits(const std::string& s, size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A reply to a request: every Via, From, To (with our tag when given and
// the line has none), Call-ID and CSeq as received.
std::string Reply(const CSIPMessage& request, int code, const std::string& reason,
                  const std::string& tag = "", const std::string& extra = "") {
    std::string out = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& via : request.Vias()) out += via + "\r\n";
    // tag comes with its name, as in "tag=abc", and extra must be whole lines with their line
    // ends, since both are joined in as they are.
    std::string to = request.To();
    if (!tag.empty() && to.find(";tag=") == std::string::npos) to += ";" + tag;
    for (const std::string& line : {request.From(), to, request.CallId(), request.CSeq()})
        out += line + "\r\n";
    out += extra;
    out += "Server: tovira-service gateway\r\nContent-Length: 0\r\n\r\n";
    return out;
}

// The URI inside a Contact or Route value: between < and >, else the text.
std::string UriOf(const std::string& value) {
    const size_t open = value.find('<');
    // "<sip:a@host:5070;lr>;expires=60" gives "sip:a@host:5070;lr". Without brackets, what follows
    // the first ';' belongs to the header, not to the URI, and is cut.
    if (open == std::string::npos) return Trim(value.substr(0, value.find(';')));
    const size_t close = value.find('>', open);
    return value.substr(open + 1,
                        close == std::string::npos ? std::string::npos : close - open - 1);
}

// host and port of a SIP URI ("sip:user@host:port;params"); port 5060 when absent.
bool UriHostPort(const std::string& uri, std::string& host, int& port) {
    // "sip:bob@host:5070;lr" becomes "bob@host:5070;lr", then "host:5070;lr", then "host:5070",
    // giving host and 5070. The scheme must be there: with a bare "host:5070" the cut at the first
    // colon would take the host away. A port that is no number reads as 0 and is refused.
    std::string rest = uri.substr(uri.find(':') == std::string::npos ? 0 : uri.find(':') + 1);
    if (const size_t at = rest.find('@'); at != std::string::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find_first_of(";>?"));
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string::npos ? 5060 : std::atoi(rest.c_str() + colon + 1);
    return !host.empty() && port > 0 && port < 65536;
}

}  // namespace

SipCallServer::SipCallServer(Policy& policy, Options options)
    : m_policy(policy), m_options(std::move(options)) {}

SipCallServer::~SipCallServer() { Stop(); }

bool SipCallServer::Start(std::string* error) {
    // UDP and TCP on one port; with a free port asked for, another process
    // may hold the TCP side of the port UDP got, so try again.
    for (int attempt = 0; attempt < (m_options.port == 0 ? 20 : 1); ++attempt) {
        if (BindBoth(m_options.port)) break;
        CloseSocket(m_udp);
        CloseSocket(m_listener);
        m_udp = m_listener = -1;
    }
    // The loop resets both sockets to -1 after a failed attempt, so one test tells whether the
    // pair was bound.
    if (m_udp < 0) {
        if (error)
            *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                     " (UDP and TCP) for the " + m_options.name + " server";
        return false;
    }
    m_port = BoundPort(m_udp);
    if (!m_options.folder.empty()) EnsureDirectory(m_options.folder);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// UDP binds first and gets a free port when 0 is asked for; TCP then takes the same number. On
// failure the sockets are left open for Start to close.
bool SipCallServer::BindBoth(int port) {
    m_udp = CreateUdpSocket();
    if (m_udp == INVALID_SOCKET || !BindSocket(m_udp, m_options.host, static_cast<uint16_t>(port)))
        return false;
    m_listener = CreateTcpSocket();
    const int one = 1;
    if (m_listener == INVALID_SOCKET) return false;
    // Set before binding, or it has no effect: it lets a restarted service take the port while old
    // connections linger in TIME_WAIT.
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return BindSocket(m_listener, m_options.host, static_cast<uint16_t>(BoundPort(m_udp))) &&
           listen(m_listener, 64) == 0;
}

void SipCallServer::Stop() {
    if (m_thread.joinable()) {
        // Flag first, then the wake-up, so the thread finds the flag set when poll returns. The
        // sockets are closed only after the join, because the thread still sends BYEs on its way
        // out. Setting them to -1 makes a second call skip them.
        m_stop = true;
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) { /* the thread wakes within 100 ms anyway */
        }
        m_thread.join();
    }
    for (auto& c : m_connections) CloseSocket(c.fd);
    m_connections.clear();
    if (m_udp >= 0) CloseSocket(m_udp);
    if (m_listener >= 0) CloseSocket(m_listener);
    if (m_wake >= 0) close(m_wake);
    m_udp = m_listener = m_wake = -1;
}

double SipCallServer::ThreadCpuSeconds() {
    clockid_t clock{};
    timespec ts{};
    if (!m_thread.joinable() || pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<SipCallServer::CallRecord> SipCallServer::EndedCalls() {
    std::lock_guard g(m_recordLock);
    return m_ended;
}

size_t SipCallServer::LiveCalls() {
    std::lock_guard g(m_recordLock);
    return m_live;
}

void SipCallServer::Run() {
    while (!m_stop) {
        // Slots 0 to 2 are UDP, listener and wake-up, then come the connections, then the media:
        // with two connections the first call's media is at 3 + 2 = 5. The list is rebuilt each
        // round because calls and connections come and go.
        std::vector<pollfd> fds = {
            {m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (const auto& c : m_connections) fds.push_back({c.fd, POLLIN, 0});
        // Calls by Call-ID, not by pointer: the SIP read before the media
        // may end a call (a BYE that came with its RTP).
        std::vector<std::pair<std::string, const ServerCallMedia*>> media;
        for (auto& [id, call] : m_calls) {
            fds.push_back({call.media->MediaFd(), POLLIN, 0});
            media.emplace_back(id, call.media.get());
        }
        const int64_t now = NowMs();
        poll(fds.data(), fds.size(), static_cast<int>(NextWakeMs(now)));
        const int64_t t = NowMs();
        if (fds[0].revents) ReadUdp(t);
        // Runs before ReadTcp and AcceptTcp, since the slot is computed from the size of
        // m_connections, which both may change. The stored media pointer may be stale by now and
        // is only compared, never followed.
        for (size_t i = 0; i < media.size(); ++i) {
            if (!fds[3 + m_connections.size() + i].revents) continue;
            const auto call = m_calls.find(media[i].first);
            if (call != m_calls.end() && call->second.media.get() == media[i].second)
                call->second.media->OnMediaReadable(t);
        }
        // Connections may close while read; walk by index from the back.
        for (size_t i = m_connections.size(); i-- > 0;)
            if (fds[3 + i].revents) ReadTcp(m_connections[i], t);
        // Last of the reads: a connection added earlier would have no slot in fds.
        if (fds[1].revents) AcceptTcp();
        RunTimers(NowMs());
    }
    // On the way out each call without a BYE under way gets one, sent once; Finish follows
    // directly, with no wait for an answer.
    const int64_t now = NowMs();
    for (auto& [id, call] : m_calls)
        if (!call.bye.active) HangUp(call, "service stopping", now);
    while (!m_calls.empty()) Finish(m_calls.begin()->first, m_calls.begin()->second, now);
}

int64_t SipCallServer::NextWakeMs(int64_t now) {
    // The 100 ms cap makes the loop look at m_stop and forget old calls even when nothing is due.
    // Media due in 20 ms and a resend due in 500 give 20; an overdue timer gives 0, because poll
    // takes a negative timeout as endless.
    int64_t next = now + 100;
    for (auto& [id, call] : m_calls) {
        next = std::min(next, call.media->NextDueMs());
        if (call.okResend.active) next = std::min(next, call.okResend.next);
        if (call.bye.active) next = std::min(next, call.bye.next);
    }
    return std::max<int64_t>(next - now, 0);
}

void SipCallServer::ReadUdp(int64_t now) {
    char buf[4097];
    // At most 64 datagrams a round, so a burst of messages cannot hold up the media and the
    // timers.
    for (int i = 0; i < 64; ++i) {
        Peer from;
        socklen_t len = sizeof from.addr;
        const ssize_t n =
            recvfrom(m_udp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from.addr), &len);
        if (n < 0) return;
        OnMessage(std::string(buf, static_cast<size_t>(n)), from, now);
    }
}

void SipCallServer::AcceptTcp() {
    Connection c;
    socklen_t len = sizeof c.addr;
    c.fd = accept(m_listener, reinterpret_cast<sockaddr*>(&c.addr), &len);
    if (c.fd < 0) return;
    // Accepted and closed rather than left waiting, as a pending connection would make poll return
    // at once every round.
    if (m_connections.size() >= kMaxConnections) {
        CloseSocket(c.fd);
        return;
    }
    SetNonBlocking(c.fd);
    m_connections.push_back(std::move(c));
}

void SipCallServer::ReadTcp(Connection& c, int64_t now) {
    char buf[4096];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (n > 0) c.buffer.append(buf, static_cast<size_t>(n));
    // Messages framed by their Content-Length; a header without one, or a
    // message larger than the buffer allows, closes the connection.
    while (!closed) {
        const size_t end = c.buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            closed = c.buffer.size() > kMaxTcpBuffer;
            break;
        }
        const std::string lengthLine =
            sipread::HeaderLine(c.buffer.c_str(), "Content-Length:", "l:");
        const std::string lengthText = Value(lengthLine);
        if (lengthLine.empty() || !AllDigits(lengthText, 5)) {
            closed = true;
            break;
        }
        // A header of 300 bytes with Content-Length 150 makes 300 + 4 + 150 = 454, the 4 being the
        // "\r\n\r\n" that ends the header. At most five digits were let through, so stoul cannot
        // fail.
        const size_t total = end + 4 + std::stoul(lengthText);
        if (total > kMaxTcpBuffer) {
            closed = true;
            break;
        }
        if (c.buffer.size() < total) break;
        const std::string message = c.buffer.substr(0, total);
        c.buffer.erase(0, total);
        Peer from;
        from.tcp = true;
        from.fd = c.fd;
        from.addr = c.addr;
        OnMessage(message, from, now);
    }
    if (closed) {
        const int fd = c.fd;
        // The system may give this descriptor number to the next connection, so calls must forget
        // it or their messages would reach another client; Send drops TCP messages for -1.
        for (auto& [id, call] : m_calls) {
            if (call.peer.fd == fd) call.peer.fd = -1;
            if (call.byePeer.fd == fd) call.byePeer.fd = -1;
        }
        CloseSocket(fd);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->fd == fd) {
                m_connections.erase(it);
                break;
            }
    }
}

// Handles a message as if it had come by UDP and runs the timers at a time the caller chooses. It
// takes no lock on m_calls, so it must not run alongside the server's thread.
void SipCallServer::InjectDatagram(const std::string& text, const sockaddr_in& from,
                                   int64_t nowMs) {
    Peer peer;
    peer.addr = from;
    OnMessage(text, peer, nowMs);
    RunTimers(nowMs);
}

void SipCallServer::Send(const Peer& to, const std::string& text) {
    if (to.tcp) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would end the process by default.
        if (to.fd >= 0) send(to.fd, text.data(), text.size(), MSG_NOSIGNAL);
        return;
    }
    sendto(m_udp, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr),
           sizeof to.addr);
}

bool SipCallServer::FromProxy(const Peer& from) const {
    std::string host;
    int port = 0;
    if (m_options.proxyAddress.empty() || !UriHostPort("sip:" + m_options.proxyAddress, host, port))
        return false;
    in_addr ip{};
    if (!ResolveIPv4(host, &ip) || ip.s_addr != from.addr.sin_addr.s_addr) return false;
    // The proxy relays to us over UDP from its listening port, which no
    // other program can hold; a TCP connection could come from any local
    // program on the proxy's address, so it never counts as the proxy.
    return !from.tcp && ntohs(from.addr.sin_port) == port;
}

void SipCallServer::OnMessage(const std::string& text, const Peer& from, int64_t now) {
    // Whatever a message does, the server's one thread goes on.
    try {
        HandleMessage(text, from, now);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovira-service: %s dropped a message: %s\n", m_options.name.c_str(),
                     e.what());
    }
}

void SipCallServer::HandleMessage(const std::string& text, const Peer& from, int64_t now) {
    // Parse takes a C string and would see only the part before a zero byte.
    if (text.size() < sipread::kMinDatagram || text.find('\0') != std::string::npos) return;
    CSIPMessage m;
    if (!m.Parse(text.c_str()) || m.StartLine().empty() || m.CallId().empty() || m.CSeq().empty() ||
        m.From().empty() || m.To().empty())
        return;
    const std::string callId = Value(m.CallId());
    if (callId.empty()) return;
    if (m.StartLine().compare(0, 8, "SIP/2.0 ") == 0) {
        OnResponse(m, callId);
        return;
    }
    if (m.Vias().empty()) return;  // nowhere to answer
    const std::string method = Method(m.StartLine());
    auto call = m_calls.find(callId);
    if (method == "INVITE") {
        OnInvite(m, callId, from, now);
    } else if (method == "ACK") {
        if (call != m_calls.end()) {
            call->second.acked = true;
            call->second.okResend.active = false;
        }
    } else if (method == "BYE") {
        if (call != m_calls.end()) {
            Send(from, sipbuild::ByeOk(m));
            call->second.endReason = "caller hung up";
            Finish(callId, call->second, now);
        } else {
            // A BYE that comes again because our answer was lost still gets its 200 while
            // m_finished remembers the call, otherwise 481.
            Send(from, m_finished.count(callId) ? sipbuild::ByeOk(m)
                                                : Reply(m, 481, "Call/Transaction Does Not Exist"));
        }
    } else if (method == "OPTIONS") {
        Send(from,
             Reply(m, 200, "OK", "",
                   "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\nAccept: application/sdp\r\n"));
    } else if (method == "CANCEL") {
        // Every call is answered at once, so a CANCEL always comes too late.
        Send(from, call != m_calls.end() ? Reply(m, 200, "OK")
                                         : Reply(m, 481, "Call/Transaction Does Not Exist"));
    } else {
        Send(from, Reply(m, 501, "Not Implemented"));
    }
}

void SipCallServer::OnInvite(const CSIPMessage& m, const std::string& callId, const Peer& from,
                             int64_t now) {
    // A retransmission gets the last answer again.
    if (auto it = m_calls.find(callId); it != m_calls.end()) {
        Send(from, it->second.acked || it->second.ok.empty() ? it->second.trying : it->second.ok);
        return;
    }
    if (auto it = m_finished.find(callId); it != m_finished.end()) {
        // Empty when the call had been acknowledged: then nothing is left to repeat.
        if (!it->second.inviteReply.empty()) Send(from, it->second.inviteReply);
        return;
    }
    auto refuse = [&](int code, const std::string& reason, const std::string& why) {
        const std::string reply = Reply(m, code, reason, "tag=" + RandomToken(10));
        // Kept so that a repeated INVITE gets the same answer with the same tag and is not put to
        // the policy again.
        m_finished[callId] = Finished{reply, now + kTransactionMs};
        Send(from, reply);
        if (m_options.log)
            std::printf("tovira-service: %s %s refused %d: %s\n", m_options.name.c_str(),
                        inet_ntoa(from.addr.sin_addr), code, why.c_str());
        std::fflush(stdout);
    };
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.addr.sin_addr, ip, sizeof ip);
    Admission admission =
        m_policy.Admit(m, sipread::UriUser(m.StartLine()), FromProxy(from), ip, now);
    if (admission.code) return refuse(admission.code, admission.reason, admission.why);
    Call call;
    call.media = std::move(admission.media);
    call.account = admission.account;
    call.recording = admission.recording;
    call.media->SetOffer(sipread::SdpAddress(m), sipread::SdpPort(m));
    call.peer = from;
    call.byePeer = from;
    call.callIdLine = m.CallId();
    call.fromLine = m.From();
    call.contactUri = UriOf(Value(m.Contact()));
    // Route set elements are "<uri>"; anything else in a Record-Route is
    // not followed.
    for (const auto& rr : m.RecordRoutes())
        if (const size_t open = rr.find('<'); open != std::string::npos)
            call.routes.push_back("Route: " + rr.substr(open));
    // Our BYE follows the route set (the proxy), else goes to the caller.
    // Only a numeric address is taken: a name from a message is never
    // looked up on this thread, which must answer in real time.
    std::string host;
    int port = 0;
    // Only the first route gives the next hop. When its host is a name, byePeer stays the INVITE's
    // sender; when it is numeric, the BYE goes there over UDP even if the call came over TCP.
    if (!call.routes.empty() && UriHostPort(UriOf(Value(call.routes.front())), host, port)) {
        in_addr ip{};
        if (inet_pton(AF_INET, host.c_str(), &ip) == 1) {
            call.byePeer.tcp = false;
            call.byePeer.addr = MakeAddress(ip, static_cast<uint16_t>(port));
        }
    }

    CSIPCall sip;
    sip.fromLine = m.From();
    sip.toLine = m.To();
    sip.callIdLine = m.CallId();
    sip.cseq = sipread::CSeqNumber(m.CSeq());
    sip.viaList = m.Vias();
    sip.routeList = m.RecordRoutes();
    sip.ownIp = m_options.host;
    sip.ownPort = m_port;
    sip.sdpIp = m_options.host;
    sip.rtpPort = call.media->MediaPort();
    sip.localTag = "tag=" + RandomToken(10);
    call.trying = Reply(m, 100, "Trying");
    call.ok = sipbuild::InviteOk(sip);
    // Read from sip after InviteOk has run, not from m; HangUp sends it as the From of our BYE.
    call.toLine = sip.toLine;
    Send(from, call.trying);
    Send(from, call.ok);
    // Over TCP the transport is reliable; over UDP the 200 OK goes again
    // until the ACK comes.
    call.okResend = Retransmit{call.ok, now + 500, 500, now + kTransactionMs, true};
    // With next equal to the deadline, RunTimers never resends but still ends the call after 32 s
    // without an ACK.
    if (from.tcp) call.okResend.next = now + kTransactionMs;
    if (m_options.log)
        std::printf("tovira-service: %s call %s from %s\n", m_options.name.c_str(), callId.c_str(),
                    call.account.c_str());
    std::fflush(stdout);
    m_calls.emplace(callId, std::move(call));
    std::lock_guard g(m_recordLock);
    m_live = m_calls.size();
}

void SipCallServer::OnResponse(const CSIPMessage& m, const std::string& callId) {
    auto it = m_calls.find(callId);
    // The only request sent from here is BYE, so other responses are ignored. Any final status
    // ends the call, even an error such as 481, while a 1xx leaves the BYE resending.
    if (it == m_calls.end() || !it->second.bye.active) return;
    if (sipread::StatusCode(m.StartLine()) >= 200) Finish(callId, it->second, NowMs());
}

// Sends the BYE but keeps the call in m_calls: Finish comes with the response or when the resends
// run out, and the reason set here goes into the record.
void SipCallServer::HangUp(Call& call, const std::string& reason, int64_t now) {
    call.endReason = reason;
    call.okResend.active = false;
    const bool tcp = call.byePeer.tcp;
    std::string bye =
        "BYE " + (call.contactUri.empty() ? std::string("sip:caller@invalid") : call.contactUri) +
        " SIP/2.0\r\n";
    bye += "Via: SIP/2.0/" + std::string(tcp ? "TCP " : "UDP ") + m_options.host + ":" +
           std::to_string(m_port) + ";branch=z9hG4bK" + RandomToken(12) + "\r\n";
    // We were called, so the INVITE's To is our side and becomes From, and its From becomes To.
    // Only the text after the first colon moves: "To: <sip:x>;tag=1" becomes "From:
    // <sip:x>;tag=1".
    bye += "From:" + call.toLine.substr(call.toLine.find(':') + 1) + "\r\n";
    bye += "To:" + call.fromLine.substr(call.fromLine.find(':') + 1) + "\r\n";
    bye += call.callIdLine + "\r\n";
    bye += "CSeq: 1 BYE\r\nMax-Forwards: 70\r\n";
    for (const auto& route : call.routes) bye += route + "\r\n";
    bye += "Server: tovira-service " + m_options.name + "\r\nContent-Length: 0\r\n\r\n";
    Send(call.byePeer, bye);
    call.bye = Retransmit{bye, now + 500, 500, now + kTransactionMs, true};
    if (tcp) call.bye.next = now + kTransactionMs;
}

void SipCallServer::Finish(const std::string& callId, Call& call, int64_t now) {
    CallRecord r;
    r.callId = callId;
    r.account = call.account;
    r.number = call.media->Number();
    r.keys = call.media->Keys();
    r.endReason = call.endReason.empty() ? "ended" : call.endReason;
    r.recording = call.recording;
    // Adding 500 rounds to the nearest second: 12600 ms gives 13, 12400 ms gives 12.
    r.seconds = static_cast<int>((now - call.media->StartedMs() + 500) / 1000);
    if (!m_options.folder.empty()) {
        std::ofstream log(m_options.folder + "/calls.log", std::ios::app);
        log << LocalTimeText("%Y-%m-%d %H:%M:%S") << "\tcall=" << r.callId
            << "\taccount=" << r.account << "\tnumber=" << r.number << "\tkeys=" << r.keys
            << "\tseconds=" << r.seconds << "\tend=" << r.endReason << "\trecording=" << r.recording
            << "\n";
    }
    call.media->OnEnd(r.endReason, now);
    if (m_options.log)
        std::printf("tovira-service: %s call %s ended (%s): number %s, keys %s, %d s\n",
                    m_options.name.c_str(), callId.c_str(), r.endReason.c_str(), r.number.c_str(),
                    r.keys.c_str(), r.seconds);
    std::fflush(stdout);
    // An unacknowledged call leaves its 200 OK for a repeated INVITE; an acknowledged one leaves
    // an empty text, which OnInvite takes as no answer.
    m_finished[callId] = Finished{call.acked ? std::string() : call.ok, now + kTransactionMs};
    // call dies here, and callId too when it is the map's own key, as at the end of Run; neither
    // may be used below.
    m_calls.erase(callId);
    std::lock_guard g(m_recordLock);
    m_ended.push_back(std::move(r));
    m_live = m_calls.size();
}

void SipCallServer::RunTimers(int64_t now) {
    // Collected first, because Finish erases from the map being walked.
    std::vector<std::string> done;
    for (auto& [id, call] : m_calls) {
        if (!call.bye.active) {
            // The media ends a call by returning a reason from Tick. Once a BYE is out, Tick is no
            // longer called.
            const std::string reason = call.media->Tick(now);
            if (!reason.empty()) HangUp(call, reason, now);
        }
        for (Retransmit* r : {&call.okResend, &call.bye}) {
            if (!r->active || now < r->next) continue;
            // The deadline is looked at only when a resend falls due. Over UDP resends come 0.5,
            // 1.5, 3.5 and 7.5 s after the first sending, then every 4 s up to 31.5, so giving up
            // happens at about 35.5 s; over TCP next equals the deadline, so at 32 s.
            if (now >= r->deadline) {
                r->active = false;
                if (r == &call.okResend && !call.acked)
                    HangUp(call, "no ACK", now);
                else if (r == &call.bye)
                    done.push_back(id);
                continue;
            }
            Send(r == &call.bye ? call.byePeer : call.peer, r->text);
            r->interval = std::min(r->interval * 2, kMaxResendInterval);
            r->next = now + r->interval;
        }
    }
    for (const auto& id : done) Finish(id, m_calls.at(id), now);
    // Entries are forgotten after 32 s; an INVITE with that Call-ID then counts as a new call.
    for (auto it = m_finished.begin(); it != m_finished.end();)
        it = it->second.until <= now ? m_finished.erase(it) : std::next(it);
}

}  // namespace service
