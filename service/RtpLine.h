#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/RTPSender.h"

namespace service {

struct RtpView;

// One call's RTP socket on a server: u-law in 20 ms packets out on an
// absolute schedule, every datagram in handed over parsed. It sends to the
// caller's offer, or, when the offer names no usable address, to wherever
// the caller's RTP comes from.
class RtpLine {
public:
    static constexpr int kBlockSamples = 160;
    using Fill = std::function<void(int16_t* block)>;

    explicit RtpLine(int64_t nowMs);
    ~RtpLine();
    RtpLine(const RtpLine&) = delete;
    RtpLine& operator=(const RtpLine&) = delete;

    // Binds the socket on host, any port.
    bool Open(const std::string& host, std::string* error);
    int Fd() const { return m_fd; }
    int Port() const { return m_port; }
    void SetOffer(const std::string& host, int port);

    // Every waiting datagram that is RTP, in arrival order.
    void Drain(const std::function<void(const RtpView&)>& onPacket);
    // The blocks due by nowMs, each filled by fill and sent (at most 200 ms
    // owed after a late pass).
    void SendDue(int64_t nowMs, const Fill& fill);
    int64_t NextDueMs() const { return m_nextSend; }
    uint64_t PacketsSent() const { return m_sent; }

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_remote{};
    bool m_remoteKnown = false;
    bool m_learnRemote = true;
    std::unique_ptr<CRTPSender> m_sender;
    int64_t m_nextSend;
    uint64_t m_sent = 0;
};

}  // namespace service
