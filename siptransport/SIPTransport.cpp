/*
 * Carries SIP messages over one UDP socket, or over a TCP listener and a table of connections;
 * Open picks the mode and the send and receive calls branch on it. Connections are remembered by
 * id, not by pointer, because the vector moves its elements as it changes. Receive also drives the
 * background work: it sends messages held for a pending name and, over TCP, accepts peers and
 * closes idle connections, so it must be called regularly. No lock guards the members, so calls
 * belong on one thread.
 */
#include "siptransport/SIPTransport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "siptext/SIPReader.h"

namespace {
constexpr uint32_t kMappingLimitMs = 10000;
constexpr int kConnectLimitMs = 10000;
constexpr int kListenBacklog = 16;

// The length bounds the copy, so text need not be NUL-terminated; bytes fresh from a TCP read are
// not.
void Trace(const char* what, const char* text, int length, bool withText) {
    DebugPrintf("************** %s: %d bytes\n", what, length);
    if (withText) OutputDebugString(std::string(text, static_cast<size_t>(length)).c_str());
}

bool LineStartsNoCase(const char* line, const char* prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

bool SameAddress(const sockaddr_in& a, const in_addr& ip, int port) {
    return a.sin_addr.s_addr == ip.s_addr && ntohs(a.sin_port) == port;
}

bool IsLiteral(const std::string& host) {
    in_addr ip{};
    return inet_pton(AF_INET, host.c_str(), &ip) == 1;
}
}  // namespace

CSIPTransport::CSIPTransport(CNatAccess& nat) : m_nat(nat) {}

CSIPTransport::~CSIPTransport() { Close(); }

// Any mode other than 0 opens TCP. Close runs first, so reopening leaves no socket of the earlier
// mode behind.
int CSIPTransport::Open(int mode, int port, std::function<bool()> shouldStop) {
    Close();
    return mode == 0 ? OpenUdp(port, shouldStop) : OpenTcp(port, shouldStop);
}

std::string CSIPTransport::OwnHostAddress() {
    char name[256] = {};
    in_addr ip{};
    if (gethostname(name, sizeof name - 1) != 0 || !ResolveIPv4(name, &ip)) return "127.0.0.1";
    return AddressText(ip);
}

// Asks for the local address every 300 ms until one is given. Without shouldStop this has no time
// limit; a stop request or an empty address gives false, and the open then fails.
bool CSIPTransport::WaitForLocalAddress(std::string& ip, const std::function<bool()>& shouldStop) {
    if (m_bindAny) {
        ip = OwnHostAddress();
        return true;
    }
    while (m_nat.GetMyLocalIP(ip) != 0) {
        if (shouldStop && shouldStop()) return false;
        Sleep(300);
    }
    return !ip.empty();
}

int CSIPTransport::OpenUdp(int port, const std::function<bool()>& shouldStop) {
    m_udp = CreateUdpSocket();
    if (m_udp == INVALID_SOCKET) return -1;
    std::string ip;
    if (!WaitForLocalAddress(ip, shouldStop) ||
        !BindSocket(m_udp, m_bindAny ? "" : ip, static_cast<uint16_t>(port))) {
        CloseSocket(m_udp);
        m_udp = -1;
        return -1;
    }
    m_localAddress = ip;
    // Read back from the socket, since with a requested port of 0 the system chooses one.
    m_localPort = BoundPort(m_udp);
    m_mode = 0;
    int slot = -1;
    // Failing to register or to learn the mapping does not fail the open: the socket works
    // locally, and the public address and port keep what they held before.
    if (m_nat.Register(m_udp, slot)) {
        m_natSlot = slot;
        std::string mapped;
        uint16_t mappedPort = 0;
        if (m_nat.QueryMappedAddr(slot, mapped, mappedPort, kMappingLimitMs)) {
            m_publicAddress = mapped;
            m_publicPort = mappedPort;
        }
    }
    return 0;
}

// Where UDP would listen: the chosen local address, not every interface.
int CSIPTransport::OpenTcp(int port, const std::function<bool()>& shouldStop) {
    m_listener = CreateTcpSocket();
    if (m_listener == INVALID_SOCKET) return -1;
    const int yes = 1;
    // Must come before the bind, which could otherwise fail while connections of an earlier
    // listener linger in TIME_WAIT.
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    std::string ip;
    if (!WaitForLocalAddress(ip, shouldStop) ||
        !BindSocket(m_listener, m_bindAny ? "" : ip, static_cast<uint16_t>(port)) ||
        listen(m_listener, kListenBacklog) != 0) {
        CloseSocket(m_listener);
        m_listener = -1;
        return -1;
    }
    m_localPort = BoundPort(m_listener);
    m_localAddress = ip;
    m_mode = 1;
    return 0;
}

// A second call does nothing more, as the handles are back at -1. The NAT slot is given up while
// its socket is still open. Connections go from the back, so no erase has to shift others.
// Destination, held messages and addresses are left as they are.
void CSIPTransport::Close() {
    if (m_udp >= 0) {
        if (m_natSlot >= 0) m_nat.Unregister(m_natSlot);
        CloseSocket(m_udp);
    }
    while (!m_connections.empty()) CloseConnection(m_connections.size() - 1);
    if (m_listener >= 0) CloseSocket(m_listener);
    m_udp = m_listener = m_natSlot = -1;
    m_pinned = m_lastIn = 0;
    m_mode = -1;
}

// Closing with unread data, or before the peer's last answer is in, makes
// the kernel reset the connection. The dialog's connection says we are
// done, reads out what is still coming (briefly), then closes.
void CSIPTransport::CloseConnection(size_t index) {
    Connection& c = m_connections[index];
    if (c.id == m_pinned) {
        shutdown(c.fd, SHUT_WR);
        char sink[512];
        // With 300 ms and steps of 10 this makes at most 30 passes. A pass that reads data counts
        // too, so a peer that keeps sending cannot hold up the close.
        for (int waited = 0; waited < kCloseDrainMs; waited += 10) {
            if (WaitReadable(c.fd, 10) != 1) continue;
            const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
        m_pinned = 0;
    }
    // Forgetting the id makes a later Reply fail with -1 instead of going out on some other
    // connection.
    if (c.id == m_lastIn) m_lastIn = 0;
    CloseSocket(c.fd);
    m_connections.erase(m_connections.begin() + static_cast<long>(index));
    // The erase can leave the round-robin start one past the end.
    if (m_nextRead >= m_connections.size()) m_nextRead = 0;
}

void CSIPTransport::CloseIdleConnections() {
    const uint32_t now = GetTickCount();
    // Counts down because CloseConnection erases entry i, which shifts only the later entries,
    // already visited.
    for (size_t i = m_connections.size(); i-- > 0;) {
        const Connection& c = m_connections[i];
        if (c.id != m_pinned && TickElapsed(c.lastActivity, now) > m_tcpIdleMs) CloseConnection(i);
    }
}

// The pointer holds only until a connection is added or removed; keep the id for anything longer.
CSIPTransport::Connection* CSIPTransport::FindConnection(unsigned id) {
    if (id == 0) return nullptr;
    for (auto& c : m_connections)
        if (c.id == id) return &c;
    return nullptr;
}

void CSIPTransport::SetDestination(const std::string& host, int port) {
    m_destHost = host;
    m_destPort = port;
    // Messages held for the previous destination are dropped, or they would go out to the new one.
    m_held.clear();
    m_resolver.Resolve(host);
    m_awaitingName = m_resolver.Current(nullptr) == CNameResolver::kPending;
    m_pinned = 0;  // Send looks for a connection to the new destination
}

// A literal Via host is kept. A name gives way to the source of the last datagram, which needs no
// lookup; until a datagram has come in, the name itself is returned.
std::string CSIPTransport::AnswerHost(const std::string& viaHost) const {
    return IsLiteral(viaHost) || m_lastSource.empty() ? viaHost : m_lastSource;
}

void CSIPTransport::UseLastSender(const std::string& host, int port) {
    m_destHost = m_mode == 0 ? AnswerHost(host) : host;
    m_destPort = port;
    m_held.clear();
    m_resolver.Resolve(m_destHost);
    m_awaitingName = m_resolver.Current(nullptr) == CNameResolver::kPending;
    // Send stays on this connection as long as it lives. The host and port set above matter only
    // once it is gone and SendTcp has to connect anew.
    if (m_mode == 1) m_pinned = m_lastIn;
}

int CSIPTransport::Send(const char* text, int length) {
    if (m_mode == 0) {
        in_addr ip{};
        switch (m_resolver.Current(&ip)) {
            case CNameResolver::kPending:
                // A held message counts as sent: the caller gets its full length now and does not
                // learn how the later send went.
                return Hold(text, length);
            case CNameResolver::kResolved:
                return SendUdpTo(text, length, ip, m_destPort);
            // Either no destination was set or its name did not resolve.
            default:
                return -1;
        }
    }
    if (m_mode == 1) return SendTcp(text, length);
    return -1;
}

int CSIPTransport::SendTo(const char* text, int length, const std::string& host, int port) {
    return m_mode == 0 ? SendUdp(text, length, host, port) : -1;
}

int CSIPTransport::Reply(const char* text, int length, const std::string& viaHost, int viaPort) {
    if (m_mode == 0) return SendUdp(text, length, AnswerHost(viaHost), viaPort);
    if (m_mode != 1) return -1;
    // The answer goes back on the connection its request came in on. If that has closed, no new
    // one is opened, and the pinned connection is not touched.
    Connection* c = FindConnection(m_lastIn);
    return c ? WriteTcp(*c, text, length) : -1;
}

int CSIPTransport::Hold(const char* text, int length) {
    // With a limit of 8, a ninth message pushes out the oldest.
    if (m_held.size() >= kMaxHeld) m_held.erase(m_held.begin());
    m_held.emplace_back(text, static_cast<size_t>(length));
    return length;
}

void CSIPTransport::SendHeld() {
    if (!m_awaitingName || m_resolver.Current(nullptr) == CNameResolver::kPending) return;
    // The flag is cleared and the list swapped out before the loop, because Send may call Hold and
    // so change m_held while it is being walked. Results are ignored: a message that cannot go out
    // now is lost.
    m_awaitingName = false;
    m_resolver.Drain();
    std::vector<std::string> held;
    held.swap(m_held);
    for (const auto& text : held) Send(text.c_str(), static_cast<int>(text.size()));
}

// Unlike Send, this looks a name up on the calling thread, so a literal host is the quick case.
int CSIPTransport::SendUdp(const char* text, int length, const std::string& host, int port) {
    in_addr ip{};
    if (!ResolveIPv4(host, &ip)) return -1;
    return SendUdpTo(text, length, ip, port);
}

int CSIPTransport::SendUdpTo(const char* text, int length, const in_addr& ip, int port) {
    if (IsWritable(m_udp) != 1) return 0;
    // Checked before the narrowing cast, which would turn 65537 into port 1.
    if (port <= 0 || port > 65535) return -1;
    const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(port));
    const ssize_t n = sendto(m_udp, text, static_cast<size_t>(length), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return -1;
    Trace("UDP_SendPacket", text, length, m_traceText);
    return static_cast<int>(n);
}

CSIPTransport::Connection* CSIPTransport::ConnectTcp() {
    in_addr ip{};
    if (m_destPort <= 0 || m_destPort > 65535 ||
        m_resolver.Current(&ip) != CNameResolver::kResolved)
        return nullptr;
    // An open connection to the same address and port is reused, even one the peer opened from
    // that port.
    for (auto& c : m_connections)
        if (SameAddress(c.peer, ip, m_destPort)) return &c;
    const int fd = CreateTcpSocket();
    if (fd == INVALID_SOCKET) return nullptr;
    // Port 0 lets the system pick the local port, as the listener already holds m_localPort. A
    // failed bind is ignored and the connect goes ahead.
    if (!m_localAddress.empty()) BindSocket(fd, m_localAddress, 0);
    const sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(m_destPort));
    // EINPROGRESS means the connect is under way; the poll below waits up to 10 s for its outcome,
    // blocking the caller.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        CloseSocket(fd);
        return nullptr;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also ends the poll, so only SO_ERROR tells success from refusal.
    if (poll(&p, 1, kConnectLimitMs) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        CloseSocket(fd);
        return nullptr;
    }
    return AddConnection(fd, to);
}

// Adding may reallocate the table, so Connection pointers and references obtained earlier must not
// be used afterwards. Ids start at 1, which leaves 0 to mean none.
CSIPTransport::Connection* CSIPTransport::AddConnection(int fd, const sockaddr_in& peer) {
    Connection c;
    c.fd = fd;
    c.peer = peer;
    c.buffer.resize(kTcpBufferSize);
    c.lastActivity = GetTickCount();
    c.id = m_nextId++;
    m_connections.push_back(std::move(c));
    return &m_connections.back();
}

int CSIPTransport::SendTcp(const char* text, int length) {
    Connection* c = FindConnection(m_pinned);
    // Nowhere named: answer where the last message came from.
    if (!c && m_destHost.empty()) c = FindConnection(m_lastIn);
    // Comes after the search for an existing connection, so a pending name delays only messages
    // that would need a new connect.
    if (!c && m_resolver.Current(nullptr) == CNameResolver::kPending) return Hold(text, length);
    if (!c) c = ConnectTcp();
    if (!c) return -1;
    // Pinned before the write, so the next Send stays on this connection even if this write
    // returns 0.
    m_pinned = c->id;
    return WriteTcp(*c, text, length);
}

// Returns 0 only before the first byte. Once part of a message is out the rest must follow, or the
// peer would take the next message for its remainder, so a full socket buffer is waited out, up to
// 10 s each time.
int CSIPTransport::WriteTcp(Connection& c, const char* text, int length) {
    if (IsWritable(c.fd) != 1) return 0;
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t n = send(c.fd, text + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            pollfd p{c.fd, POLLOUT, 0};
            if (poll(&p, 1, kConnectLimitMs) != 1) return -1;
            continue;
        }
        sent += static_cast<int>(n);
    }
    c.lastActivity = GetTickCount();
    Trace("TCP_SendPacket", text, length, m_traceText);
    return sent;
}

int CSIPTransport::Receive(char* buffer, int capacity) {
    // Held messages leave only from here, so after the name resolves they wait for the next
    // Receive.
    SendHeld();
    if (m_mode == 0) return ReceiveUdp(buffer, capacity);
    if (m_mode == 1) return ReceiveTcp(buffer, capacity);
    return -1;
}

int CSIPTransport::ReceiveUdp(char* buffer, int capacity) {
    const int ready = IsReadable(m_udp);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes recvfrom return the datagram's real length. With a capacity of 1500, a
    // datagram of 2000 bytes gives 2000, above 1499, and is dropped below instead of being passed
    // on cut short. The byte held back is for the NUL.
    const ssize_t n = recvfrom(m_udp, buffer, static_cast<size_t>(capacity - 1), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0 || n > capacity - 1) return 0;  // errors, empty and oversized datagrams are lost
    buffer[n] = '\0';
    // These datagrams return before m_lastSource is set, so they do not change where answers go.
    if (sipread::TooShortForSip(buffer, static_cast<size_t>(n))) {
        m_nat.IsASTUNServer(AddressText(from.sin_addr));
        return 0;
    }
    m_lastSource = AddressText(from.sin_addr);
    m_lastSourcePort = ntohs(from.sin_port);
    Trace("SIP UDP_ReadPacket", buffer, static_cast<int>(n), m_traceText);
    return static_cast<int>(n);
}

// Over TCP, the connection the last message came in on.
bool CSIPTransport::LastSource(std::string& host, int& port) const {
    host.clear();
    port = 0;
    if (m_mode == 0) {
        host = m_lastSource;
        port = m_lastSourcePort;
    } else if (m_mode == 1) {
        for (const auto& c : m_connections) {
            if (c.id != m_lastIn) continue;
            host = AddressText(c.peer.sin_addr);
            port = ntohs(c.peer.sin_port);
        }
    }
    return !host.empty();
}

// Takes at most one peer per call; others stay in the listen backlog until the next Receive.
void CSIPTransport::AcceptTcp() {
    if (m_listener < 0 || IsReadable(m_listener) != 1) return;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const int fd = accept(m_listener, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (fd < 0) return;
    // A surplus peer is accepted and then closed, because left waiting it would keep the listener
    // readable and wake the caller again and again.
    if (static_cast<int>(m_connections.size()) >= kMaxTcpConnections) {
        CloseSocket(fd);  // full: the oldest ones keep their place
        return;
    }
    SetNonBlocking(fd);
    AddConnection(fd, from);
}

// Reads every connection in turn, starting after the one that last gave a
// message, so one busy peer cannot starve the others. The end of the
// dialog's connection is a read error; any other connection just goes.
int CSIPTransport::ReceiveTcp(char* buffer, int capacity) {
    AcceptTcp();
    CloseIdleConnections();
    for (size_t tried = 0; tried < m_connections.size(); ++tried) {
        const size_t i = (m_nextRead + tried) % m_connections.size();
        Connection& c = m_connections[i];
        bool closed = false;
        // A full buffer is not read: recv with no room returns 0, which would look like the peer's
        // end.
        if (c.fill < kTcpBufferSize && IsReadable(c.fd) == 1) {
            const ssize_t n = recv(c.fd, c.buffer.data() + c.fill,
                                   static_cast<size_t>(kTcpBufferSize - c.fill), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            if (n > 0) {
                Trace("TCP_ReadPacket", c.buffer.data() + c.fill, static_cast<int>(n), m_traceText);
                c.fill += static_cast<int>(n);
                c.lastActivity = GetTickCount();
            }
        }
        // Tried even when nothing was read, since one earlier recv may have brought several
        // messages and each call hands out one. Messages buffered before the peer closed are still
        // delivered this way, ahead of the close.
        const int got = CutTcpMessage(c, buffer, capacity);
        if (got > 0) {
            m_lastIn = c.id;
            m_nextRead = (i + 1) % m_connections.size();
            return got;
        }
        if (closed || got < 0) {
            const bool pinned = c.id == m_pinned;
            if (pinned) m_pinned = 0;  // gone: nothing left to drain
            CloseConnection(i);
            if (pinned) return -1;
            // The erase has shifted the entries and c no longer refers to this one, so the round
            // stops; the others get their turn on the next call.
            return 0;
        }
    }
    return 0;
}

int CSIPTransport::CutTcpMessage(Connection& c, char* buffer, int capacity) {
    if (c.fill == 0) return 0;
    // The copy is NUL-terminated, which the raw buffer is not, so strtol and the prefix compare
    // below stop at its end.
    const std::string data(c.buffer.data(), static_cast<size_t>(c.fill));
    const size_t headerEnd = data.find("\r\n\r\n");
    long bodyLength = -1;
    if (headerEnd != std::string::npos) {
        size_t line = 0;
        while (line < headerEnd) {
            const char* l = data.c_str() + line;
            if (LineStartsNoCase(l, "Content-Length:") || LineStartsNoCase(l, "l:")) {
                bodyLength = std::strtol(std::strchr(l, ':') + 1, nullptr, 10);
                break;
            }
            // A line break is always found, at headerEnd at the latest, so the step of 2 never
            // starts from npos.
            line = data.find("\r\n", line) + 2;
        }
    }
    auto take = [&](size_t length) {
        // ReceiveTcp closes the connection on this -1; a message too big for the caller's buffer
        // would otherwise stay at the front and block those behind it.
        if (static_cast<int>(length) > capacity - 1) return -1;
        std::memcpy(buffer, c.buffer.data(), length);
        buffer[length] = '\0';
        std::memmove(c.buffer.data(), c.buffer.data() + length,
                     static_cast<size_t>(c.fill) - length);
        c.fill -= static_cast<int>(length);
        return static_cast<int>(length);
    };
    if (headerEnd != std::string::npos && bodyLength >= 0) {
        // The 4 is the blank line. A header end at 300 and a length of 150 give 454: with 400
        // bytes buffered the message is incomplete, with 600 it is cut off and 146 stay for the
        // next call.
        const size_t total = headerEnd + 4 + static_cast<size_t>(bodyLength);
        if (total <= data.size()) return take(total);
        if (total > static_cast<size_t>(kTcpBufferSize)) return -1;  // can never fit
    }
    if (data.compare(0, 16, "SIP/2.0 200 OK\r\n") == 0 &&
        (headerEnd == std::string::npos || bodyLength >= 0)) {
        return take(data.size());
    }
    if (headerEnd != std::string::npos && bodyLength < 0) {
        // A header without a length can never be framed: drop it rather
        // than let it block the connection.
        std::memmove(c.buffer.data(), c.buffer.data() + headerEnd + 4, data.size() - headerEnd - 4);
        // Whatever follows the dropped header stays and is tried as a new message on the next
        // call.
        c.fill -= static_cast<int>(headerEnd + 4);
    } else if (c.fill == kTcpBufferSize) {
        return -1;  // a header larger than the buffer
    }
    return 0;
}

// Outside bind-any mode the address is asked for anew each time, so it may differ from the one
// bound at Open, which is the fallback.
std::string CSIPTransport::LocalAddress() {
    if (m_bindAny) return m_localAddress;
    std::string ip;
    if (m_nat.GetMyLocalIP(ip) == 0) return ip;
    return m_localAddress;
}

int CSIPTransport::LocalPort() const { return m_localPort; }

// The resolver's handle is included so that a finished lookup wakes the caller, whose next Receive
// sends the held messages. Sockets beyond max are left out without notice. Connections come and go
// inside Send and Receive, so gather the set again before each wait.
int CSIPTransport::WaitHandles(int* fds, int max) const {
    int n = 0;
    if (m_mode >= 0 && n < max) fds[n++] = m_resolver.WaitHandle();
    if (m_mode == 0 && n < max) fds[n++] = m_udp;
    if (m_mode == 1) {
        if (n < max) fds[n++] = m_listener;
        for (const auto& c : m_connections)
            if (n < max) fds[n++] = c.fd;
    }
    return n;
}
