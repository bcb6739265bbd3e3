/*
 * Moves each connection between one epoll reader thread and a pool of workers. Adopt queues a
 * socket; the reader admits it, gathers bytes until RequestComplete finds a whole request, and
 * Dispatch queues it for a worker, which serves it and returns it through m_returned. The busy
 * flag marks who may use a connection: while it is set the reader neither reads, expires nor
 * evicts it. Only the reader changes the connection maps and lists while threads run, so these
 * need no lock; the two mutexes guard just the queues and the stop flag.
 */
#include "service/ConnectionGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "service/GateStream.h"
#include "service/TlsContext.h"

namespace service {
namespace {

// Deadlines use the steady clock, so setting the system time neither expires nor prolongs a
// connection.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kPassMs = 50;  // the reader looks at deadlines at least this often

// Wakes the reader out of epoll_wait. The result can be ignored: a write refused because the
// counter is full means that a wake-up is already pending, and the reader makes a pass after
// kPassMs anyway.
void Poke(int eventFd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(eventFd, &one, sizeof one);
}

// The value of a header in a request head, compared without case; empty
// when absent.
std::string HeaderValue(const std::string& head, const char* name) {
    const size_t len = std::strlen(name);
    // Starts after the first line break, which skips the request line. The caller's head must end
    // in "\r\n", so that the last header has an end to find. The first match wins, and
    // "Content-Length:  12 " gives "12".
    for (size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
         line = head.find("\r\n", line + 2)) {
        const size_t start = line + 2;
        if (head.size() - start > len && strncasecmp(head.c_str() + start, name, len) == 0 &&
            head[start + len] == ':') {
            const size_t end = head.find("\r\n", start);
            std::string v = head.substr(start + len + 1, end - start - len - 1);
            const size_t b = v.find_first_not_of(" \t");
            return b == std::string::npos ? std::string()
                                          : v.substr(b, v.find_last_not_of(" \t") - b + 1);
        }
    }
    return {};
}

}  // namespace

ConnectionGate::ConnectionGate(const GateLimits& limits, Serve serve,
                               std::shared_ptr<const TlsContext> tls)
    : m_limits(limits), m_serve(std::move(serve)), m_tls(std::move(tls)) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0) throw std::runtime_error("cannot set up the connection gate");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    // The wake descriptor has no entry in m_connections; ReaderLoop recognises it by number.
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_reader = std::thread([this] { ReaderLoop(); });
    for (int i = 0; i < std::max(1, limits.workers); ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

ConnectionGate::~ConnectionGate() {
    Stop();
    close(m_epoll);
    close(m_wake);
}

void ConnectionGate::Stop() {
    // The order matters: workers finish their current requests first, then the reader is joined,
    // and only then are connections freed, since either side may still hold pointers to them.
    // Requests still queued are closed unanswered. A worker must not call this, as it would join
    // itself.
    std::call_once(m_stopped, [this] {
        {
            // Setting the flag under the lock keeps a worker from missing the notification between
            // testing its condition and going to sleep.
            std::lock_guard g(m_queueLock);
            m_stopping = true;
        }
        m_queueReady.notify_all();
        for (auto& t : m_workers) t.join();
        Poke(m_wake);
        m_reader.join();
        for (auto& [fd, c] : m_connections) {
            if (c->tls) SSL_free(c->tls);
            close(fd);
        }
        m_connections.clear();
        std::lock_guard g(m_handOver);
        for (int fd : m_incoming) close(fd);
        m_incoming.clear();
    });
}

void ConnectionGate::Adopt(int fd) {
    {
        std::lock_guard g(m_handOver);
        m_incoming.push_back(fd);
    }
    Poke(m_wake);
}

// Reader thread ------------------------------------------------------------

void ConnectionGate::ReaderLoop() {
    epoll_event events[256];
    int64_t nextSweep = NowMs() + kPassMs;
    for (;;) {
        {
            std::lock_guard g(m_queueLock);
            if (m_stopping) return;
        }
        const int n = epoll_wait(m_epoll, events, 256, kPassMs);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == m_wake) {
                uint64_t count = 0;
                // Reading resets the counter, so several pokes collapse into one wake-up. None is
                // lost, because TakeIncoming empties both lists on every pass.
                [[maybe_unused]] const ssize_t r = read(m_wake, &count, sizeof count);
                continue;
            }
            // Looks up by descriptor instead of keeping a pointer in the event, so an event for a
            // connection already closed finds nothing. New sockets enter the map only after the
            // whole batch.
            const auto it = m_connections.find(events[i].data.fd);
            if (it != m_connections.end() && !it->second->busy) OnReadable(it->second.get());
        }
        TakeIncoming();
        if (NowMs() >= nextSweep) {
            CloseExpired();
            nextSweep = NowMs() + kPassMs;
        }
    }
}

void ConnectionGate::TakeIncoming() {
    std::vector<int> incoming;
    std::vector<GateConnection*> returned;
    {
        std::lock_guard g(m_handOver);
        incoming.swap(m_incoming);
        returned.swap(m_returned);
    }
    // Returned connections come before new ones: once no longer busy, they can be evicted to make
    // room for an arrival.
    for (GateConnection* c : returned) {
        c->busy = false;
        if (c->closeAfter) {
            Close(c);
            continue;
        }
        // What came after the request (a client sending its next one at once).
        c->in.erase(0, c->requestEnd);
        c->requestEnd = 0;
        c->started = !c->in.empty();
        c->deadline = NowMs() + (c->started ? m_limits.requestMs : m_limits.idleMs);
        // A following request may already be complete in the buffer, and epoll would not signal
        // bytes that have left the socket.
        const int complete = RequestComplete(c);
        if (complete < 0) {
            Close(c);
        } else if (complete > 0) {
            Dispatch(c);
        } else {
            // Dispatch removed the socket from epoll, so it is added again, not modified.
            Watch(c, true);
            // TLS may hold decrypted bytes the socket no longer signals.
            if (c->tls && SSL_pending(c->tls) > 0) OnReadable(c);
        }
    }
    for (int fd : incoming) Admit(fd);
}

void ConnectionGate::Admit(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return;
    }
    auto c = std::make_unique<GateConnection>();
    c->fd = fd;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        c->port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        c->port = ntohs(in6->sin6_port);
    }
    c->ip = text;
    // At a limit, the oldest connection that is not busy is closed, and the newcomer is refused
    // only if all are busy. With perAddress 2048, the 2049th connection from one address triggers
    // this. The total is tested second, so an eviction for the address counts there too.
    const auto same = m_byAddress.find(c->ip);
    if ((same != m_byAddress.end() && same->second.size() >= m_limits.perAddress &&
         !MakeRoom(same->second)) ||
        (m_all.size() >= m_limits.maxConnections && !MakeRoom(m_all))) {
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (m_tls && !(c->tls = m_tls->NewSession(fd))) {
        close(fd);
        return;
    }
    c->deadline = NowMs() + m_limits.idleMs;
    GateConnection* raw = c.get();
    // Looked up afresh, because MakeRoom may have erased the address's entry along with its last
    // connection.
    auto& mine = m_byAddress[c->ip];
    raw->inAll = m_all.insert(m_all.end(), raw);
    raw->inAddress = mine.insert(mine.end(), raw);
    m_connections[fd] = std::move(c);
    Watch(raw, true);
}

bool ConnectionGate::MakeRoom(std::list<GateConnection*>& order) {
    for (GateConnection* c : order) {
        if (!c->busy) {
            Close(c);
            // Returns at once, since Close has changed the list being walked and may have
            // destroyed it.
            return true;
        }
    }
    return false;
}

void ConnectionGate::Watch(GateConnection* c, bool add) {
    epoll_event ev{};
    // EPOLLOUT is requested only while a handshake waits to write; a socket is writable nearly all
    // the time and would keep waking the reader.
    ev.events = EPOLLIN | EPOLLRDHUP | (c->tlsWantsWrite ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.fd = c->fd;
    epoll_ctl(m_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c->fd, &ev);
}

void ConnectionGate::OnReadable(GateConnection* c) {
    char buf[4096];
    const size_t cap = m_limits.maxHeadBytes + m_limits.maxBodyBytes;
    bool peerDone = false;
    if (c->tls && !c->handshaken) {
        const int r = SSL_do_handshake(c->tls);
        if (r == 1) {
            c->handshaken = true;
        } else {
            const int err = SSL_get_error(c->tls, r);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return Close(c);
            c->started = true;  // a handshake under way is a request under way
            // Further handshake steps can shorten the deadline but never extend it: with one at
            // 5000 ms, a step at 3000 gives min(5000, 8000) = 5000. As started is now set, the
            // first request's bytes do not renew it either.
            c->deadline = std::min(c->deadline, NowMs() + m_limits.requestMs);
            const bool wantsWrite = err == SSL_ERROR_WANT_WRITE;
            if (wantsWrite != c->tlsWantsWrite) {
                c->tlsWantsWrite = wantsWrite;
                Watch(c, false);
            }
            return;
        }
        if (c->tlsWantsWrite) {
            c->tlsWantsWrite = false;
            Watch(c, false);
        }
    }
    // Bounds what one client can make the gate store. With the default limits reading stops above
    // 12288 bytes, so at most 16384 are held.
    while (c->in.size() <= cap) {
        ssize_t n;
        if (c->tls) {
            n = SSL_read(c->tls, buf, sizeof buf);
            if (n <= 0) {
                const int err = SSL_get_error(c->tls, static_cast<int>(n));
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
                peerDone = true;
                break;
            }
        } else {
            n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            if (n <= 0) {
                peerDone = true;
                break;
            }
        }
        if (!c->started) {
            c->started = true;
            c->deadline = NowMs() + m_limits.requestMs;
        }
        c->in.append(buf, static_cast<size_t>(n));
    }
    const int complete = RequestComplete(c);
    // Tested before peerDone, so a client that sends its request and then shuts down its sending
    // side is still served.
    if (complete > 0) return Dispatch(c);
    if (complete < 0 || peerDone) return Close(c);
}

int ConnectionGate::RequestComplete(GateConnection* c) const {
    const size_t headEnd = c->in.find("\r\n\r\n");
    if (headEnd == std::string::npos) return c->in.size() > m_limits.maxHeadBytes ? -1 : 0;
    if (headEnd > m_limits.maxHeadBytes) return -1;
    const std::string head = c->in.substr(0, headEnd + 2);
    // Only Content-Length is used to find a body's end, so any transfer coding is refused.
    if (!HeaderValue(head, "Transfer-Encoding").empty()) return -1;
    size_t body = 0;
    const std::string length = HeaderValue(head, "Content-Length");
    if (!length.empty()) {
        // Nine digits fit an unsigned long of 32 bits, so strtoul cannot overflow; the digit test
        // refuses signs and lists such as "5, 5".
        if (length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        body = static_cast<size_t>(std::strtoul(length.c_str(), nullptr, 10));
        if (body > m_limits.maxBodyBytes) return -1;
    }
    // headEnd is where the blank line's "\r\n\r\n" begins. With headEnd 60 and a body of 12, the
    // request ends at 76; of 90 bytes buffered, 14 belong to the next one.
    if (c->in.size() < headEnd + 4 + body) return 0;
    c->requestEnd = headEnd + 4 + body;
    return 1;
}

void ConnectionGate::Dispatch(GateConnection* c) {
    // The socket leaves epoll before a worker gets it; otherwise its events would keep waking the
    // reader, which may not read it.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    c->busy = true;
    c->closeAfter = false;
    {
        std::lock_guard g(m_queueLock);
        m_queue.push_back(c);
    }
    m_queueReady.notify_one();
}

void ConnectionGate::Close(GateConnection* c) {
    if (!c->busy) epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    if (c->tls) {
        SSL_shutdown(c->tls);  // one try, never waited for
        SSL_free(c->tls);
    }
    close(c->fd);
    // The stored iterators make both removals constant time. The map erase comes last because it
    // destroys c, whose ip and fd are needed until then.
    m_all.erase(c->inAll);
    auto mine = m_byAddress.find(c->ip);
    mine->second.erase(c->inAddress);
    if (mine->second.empty()) m_byAddress.erase(mine);
    m_connections.erase(c->fd);
}

void ConnectionGate::CloseExpired() {
    const int64_t now = NowMs();
    for (auto it = m_all.begin(); it != m_all.end();) {
        // Steps on before Close erases the current node.
        GateConnection* c = *it++;
        if (!c->busy && now >= c->deadline) Close(c);
    }
}

// Workers ------------------------------------------------------------------

void ConnectionGate::WorkerLoop() {
    for (;;) {
        GateConnection* c = nullptr;
        {
            std::unique_lock lock(m_queueLock);
            m_queueReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            c = m_queue.front();
            m_queue.pop_front();
        }
        GateStream stream(*c, m_limits.writeMs);
        // With keepAliveRequests at 100, the hundredth request is told to close the connection.
        const bool last = ++c->served >= m_limits.keepAliveRequests;
        bool closed = false;
        const bool ok = m_serve(stream, last, closed);
        c->closeAfter =
            !ok || closed || last || !stream.ReadWholeRequest() || !stream.is_writable();
        {
            std::lock_guard g(m_handOver);
            // From here on the reader may reuse or destroy c, so closeAfter has to be set
            // beforehand.
            m_returned.push_back(c);
        }
        Poke(m_wake);
    }
}

}  // namespace service
