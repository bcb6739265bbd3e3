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

#include "service/ServerCallMedia.h"

class CSIPMessage;

namespace service {

// A SIP server that answers calls itself (the dial-out gateway, the
// voice-mail server): SIP over UDP and TCP on one port, one thread for the
// signalling and the media of every call. Whether and how a new call is
// taken is its policy's choice; the rest is the same for every server.
//
// A taken INVITE is answered 100 then 200 OK, sent again until the ACK
// comes (the call ends after 32 s without it). The 200 OK is one the
// client's dial-out reader accepts: it starts "SIP/2.0 200 OK", its headers
// before Call-ID are all of the reader's table, there is no Record-Route
// unless the INVITE came through a proxy, and the SDP has v/o/s/c/t/m/a
// lines only. A refused INVITE gets the policy's code. A retransmitted
// INVITE gets the last answer again (the client never sends CANCEL). BYE
// ends a call, OPTIONS is answered with Allow; the server's own BYE (when
// the media asks, or the server stops) follows the route set and is sent
// again until answered.
//
// Each call ends with one line in "calls.log" of the folder: date, Call-ID,
// account, number, keys, seconds, end reason, recording.
class SipCallServer {
public:
    struct Admission {
        int code = 0;             // 0: take the call; else the SIP refusal
        std::string reason, why;  // the refusal's reason phrase, and for the log
        std::string account, recording;
        std::unique_ptr<ServerCallMedia> media;  // bound to the server's host

        static Admission Refuse(int code, std::string reason, std::string why) {
            Admission a;
            a.code = code;
            a.reason = std::move(reason);
            a.why = std::move(why);
            return a;
        }
    };
    class Policy {
    public:
        virtual ~Policy() = default;
        // userPart: of the request URI; fromProxy: sent by the SIP proxy;
        // sourceIp: where the INVITE came from.
        virtual Admission Admit(const CSIPMessage& invite, const std::string& userPart,
                                bool fromProxy, const std::string& sourceIp, int64_t nowMs) = 0;
    };
    struct Options {
        std::string name = "gateway";  // in the log lines
        std::string host = "127.0.0.1";
        int port = 5080;           // 0: a free port
        std::string proxyAddress;  // "host:port" of the SIP proxy
        std::string folder;        // the call log
        bool log = true;           // one line per call on stdout
    };
    struct CallRecord {
        std::string callId, account, number, keys, endReason, recording;
        int seconds = 0;
    };

    SipCallServer(Policy& policy, Options options);
    ~SipCallServer();
    bool Start(std::string* error);
    // Hangs up every call (BYE, not waited for) and stops the thread.
    void Stop();
    int Port() const { return m_port; }
    // One datagram as if it came in over UDP at nowMs, then the timers; for
    // fuzzing a server that was not started (nothing is sent then).
    void InjectDatagram(const std::string& text, const sockaddr_in& from, int64_t nowMs);
    // CPU time the server's thread has used so far (benchmarks).
    double ThreadCpuSeconds();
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
        std::unique_ptr<ServerCallMedia> media;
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
    void HandleMessage(const std::string& text, const Peer& from, int64_t now);
    void OnInvite(const CSIPMessage& m, const std::string& callId, const Peer& from, int64_t now);
    void OnResponse(const CSIPMessage& m, const std::string& callId);
    void Send(const Peer& to, const std::string& text);
    void HangUp(Call& call, const std::string& reason, int64_t now);
    void Finish(const std::string& callId, Call& call, int64_t now);
    void RunTimers(int64_t now);
    int64_t NextWakeMs(int64_t now);
    bool FromProxy(const Peer& from) const;

    Policy& m_policy;
    Options m_options;
    int m_udp = -1, m_listener = -1, m_wake = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Connection> m_connections;
    std::map<std::string, Call> m_calls;  // by Call-ID value
    std::map<std::string, Finished> m_finished;
    std::mutex m_recordLock;  // guards the two below, read by other threads
    std::vector<CallRecord> m_ended;
    size_t m_live = 0;
};

}  // namespace service
