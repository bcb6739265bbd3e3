#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/GatewayCall.h"

class CSIPMessage;

namespace service {

class ServiceContext;

// The dial-out gateway: SIP over UDP and TCP on one port, one thread for
// the signalling and the media of every call.
//
// A dial-out call is an INVITE whose From user part is the caller's PIN; a
// PIN of an account is answered 100 then 200 OK (retransmitted until the
// ACK comes, the call ended after 32 s without it), any other 403. An
// INVITE to "+digits" from the SIP proxy's address needs no PIN. The 200 OK
// is one the dial-out reader accepts: it starts "SIP/2.0 200 OK", its
// headers before Call-ID are all of the reader's table, no Record-Route
// unless the INVITE came through a proxy, and an SDP of v/o/s/c/t/m/a lines.
// BYE ends a call, OPTIONS is answered; the gateway's own BYE (the board's
// "gateway" value "bye:SECONDS", or no number within 30 s, or the service
// stopping) is retransmitted until answered. The board value "busy" makes
// every new call 486.
//
// Each call is logged (one line in "calls.log" of the folder: date,
// Call-ID, account, number, keys, seconds, end reason, recording) and what
// the caller sends is recorded to a WAV file in the folder.
class GatewayServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 5080;           // 0: a free port
        std::string proxyAddress;  // "host:port" of the SIP proxy
        std::string folder;        // call log and recordings
        bool log = true;           // one line per call on stdout
        GatewayCall::Options call;
    };
    struct CallRecord {
        std::string callId, account, number, keys, endReason, recording;
        int seconds = 0;
    };

    GatewayServer(ServiceContext& ctx, Options options);
    ~GatewayServer();

    bool Start(std::string* error);
    // Hangs up every call (BYE, not waited for) and stops the thread.
    void Stop();
    int Port() const { return m_port; }
    // Calls ended so far, oldest first (tests).
    std::vector<CallRecord> EndedCalls();
    size_t LiveCalls();

private:
    struct Peer {
        bool tcp = false;
        int fd = -1;  // the TCP connection
        sockaddr_in addr{};
    };
    struct Connection {
        int fd = -1;
        sockaddr_in addr{};
        std::string buffer;
    };
    struct Retransmit {
        std::string text;
        int64_t next = 0;
        int interval = 500;
        int64_t deadline = 0;
        bool active = false;
    };
    struct Call {
        std::unique_ptr<GatewayCall> media;
        Peer peer;
        Peer byePeer;  // where our BYE goes (the first Route, else the caller)
        std::string callIdLine, fromLine, toLine, contactUri, account, recording, endReason;
        std::vector<std::string> routes;
        std::string trying, ok;
        bool acked = false;
        Retransmit okResend, bye;
    };
    struct Finished {
        std::string inviteReply;
        int64_t until = 0;
    };

    bool BindBoth(int port);
    void Run();
    void ReadUdp(int64_t now);
    void AcceptTcp();
    void ReadTcp(Connection& c, int64_t now);
    void OnMessage(const std::string& text, const Peer& from, int64_t now);
    void OnInvite(const CSIPMessage& m, const std::string& callId, const Peer& from, int64_t now);
    void OnResponse(const CSIPMessage& m, const std::string& callId);
    void Send(const Peer& to, const std::string& text);
    void HangUp(Call& call, const std::string& reason, int64_t now);
    void Finish(const std::string& callId, Call& call, int64_t now);
    void RunTimers(int64_t now);
    int64_t NextWakeMs(int64_t now);
    bool FromProxy(const Peer& from) const;
    std::string PinOwner(const std::string& pin);

    ServiceContext& m_ctx;
    Options m_options;
    int m_udp = -1, m_listener = -1, m_wake = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Connection> m_connections;
    std::map<std::string, Call> m_calls;  // by Call-ID value
    std::map<std::string, Finished> m_finished;
    uint64_t m_serial = 0;
    std::mutex m_recordLock;  // guards the two below, read by other threads
    std::vector<CallRecord> m_ended;
    size_t m_live = 0;
};

}  // namespace service
