#pragma once
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/GateConnection.h"

namespace service {

class TlsContext;

// How long and how many: a connection gets idleMs to begin a request and
// requestMs from its first byte to the request's last; an address holds at
// most perAddress connections and the gate maxConnections in all (over
// either, the oldest connection still waiting for its request makes room).
struct GateLimits {
    int workers = 4;
    int idleMs = 5000;
    int requestMs = 5000;
    int writeMs = 5000;
    size_t maxHeadBytes = 8192;
    size_t maxBodyBytes = 4096;
    size_t perAddress = 2048;
    size_t maxConnections = 4096;
    int keepAliveRequests = 100;
};

// Stands between the HTTP library's accept loop and its request handling,
// so that slow or idle clients hold no worker: one reader thread (epoll)
// takes every connection's bytes (and does its TLS handshake) until a whole
// request is there, within the limits above, and only then hands it to a
// worker, which serves it through the library and gives the connection
// back to wait for the next request.
class ConnectionGate {
public:
    // Serves one request on the stream: the library's process_request.
    using Serve =
        std::function<bool(httplib::Stream& strm, bool closeConnection, bool& connectionClosed)>;

    ConnectionGate(const GateLimits& limits, Serve serve, std::shared_ptr<const TlsContext> tls);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Takes an accepted socket over (it is closed by the gate). Any thread.
    void Adopt(int fd);
    // Ends the threads and closes every connection; requests being served
    // finish first. Idempotent.
    void Stop();

private:
    void ReaderLoop();
    void WorkerLoop();
    void TakeIncoming();
    void Admit(int fd);
    void OnReadable(GateConnection* c);
    void Watch(GateConnection* c, bool add);
    void Dispatch(GateConnection* c);
    void Wait(GateConnection* c);
    void Close(GateConnection* c);
    bool MakeRoom(std::list<GateConnection*>& order);
    void CloseExpired();
    // The request at the front of c->in: 1 complete, 0 not yet, -1 refused.
    int RequestComplete(GateConnection* c) const;

    const GateLimits m_limits;
    const Serve m_serve;
    const std::shared_ptr<const TlsContext> m_tls;
    int m_epoll = -1;
    int m_wake = -1;

    // Reader thread only.
    std::map<int, std::unique_ptr<GateConnection>> m_connections;
    std::list<GateConnection*> m_all;  // in order of arrival
    std::map<std::string, std::list<GateConnection*>> m_byAddress;

    std::mutex m_handOver;  // m_incoming, m_returned
    std::vector<int> m_incoming;
    std::vector<GateConnection*> m_returned;

    std::mutex m_queueLock;
    std::condition_variable m_queueReady;
    std::deque<GateConnection*> m_queue;
    bool m_stopping = false;

    std::thread m_reader;
    std::vector<std::thread> m_workers;
    std::once_flag m_stopped;
};

}  // namespace service
