#pragma once
#include <cstdint>
#include <string>

namespace service {

// What a SIP server's call does once answered (the gateway's telephone,
// a voice mailbox), on the server's thread only. The server owns the SIP
// side and asks the media for its RTP port, feeds it the caller's offer,
// wakes it when RTP arrives or its next packet is due, and tells it how
// the call ended.
class ServerCallMedia {
public:
    virtual ~ServerCallMedia() = default;
    virtual int MediaFd() const = 0;
    virtual int MediaPort() const = 0;
    virtual void SetOffer(const std::string& host, int port) = 0;
    virtual void OnMediaReadable(int64_t nowMs) = 0;
    // Sends what is due; why the server ends the call by itself, or "".
    virtual std::string Tick(int64_t nowMs) = 0;
    virtual int64_t NextDueMs() const = 0;
    virtual int64_t StartedMs() const = 0;
    // For the call log: the number dialled and the keys pressed after it.
    virtual std::string Number() const { return {}; }
    virtual std::string Keys() const { return {}; }
    // Once, when the call is over (reason as logged).
    virtual void OnEnd(const std::string& reason, int64_t nowMs) {
        (void)reason;
        (void)nowMs;
    }
};

}  // namespace service
