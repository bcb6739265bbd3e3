#pragma once
#include <cstdint>
#include <string>

#include "service/RtpLine.h"

namespace service {

// What a SIP server's call does once answered (the gateway's telephone,
// a voice mailbox), on the server's thread only. The server owns the SIP
// side; the media owns the call's RTP line. The server asks for its port,
// feeds it the caller's offer, wakes it when RTP arrives or its next packet
// is due, and tells it how the call ended.
class ServerCallMedia {
public:
    explicit ServerCallMedia(int64_t nowMs) : m_line(nowMs), m_started(nowMs) {}
    virtual ~ServerCallMedia() = default;
    ServerCallMedia(const ServerCallMedia&) = delete;
    ServerCallMedia& operator=(const ServerCallMedia&) = delete;

    // Binds the RTP socket on host (the server's SIP address), any port.
    bool OpenMedia(const std::string& host, std::string* error) { return m_line.Open(host, error); }
    int MediaFd() const { return m_line.Fd(); }
    int MediaPort() const { return m_line.Port(); }
    void SetOffer(const std::string& host, int port) { m_line.SetOffer(host, port); }
    int64_t NextDueMs() const { return m_line.NextDueMs(); }
    int64_t StartedMs() const { return m_started; }

    virtual void OnMediaReadable(int64_t nowMs) = 0;
    // Sends what is due; why the server ends the call by itself, or "".
    virtual std::string Tick(int64_t nowMs) = 0;
    // For the call log: the number dialled and the keys pressed after it.
    virtual std::string Number() const { return {}; }
    virtual std::string Keys() const { return {}; }
    // Once, when the call is over (reason as logged).
    virtual void OnEnd(const std::string& reason, int64_t nowMs) {
        (void)reason;
        (void)nowMs;
    }

protected:
    RtpLine m_line;
    const int64_t m_started;
};

}  // namespace service
