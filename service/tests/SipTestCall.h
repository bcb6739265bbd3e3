#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "service/tests/UdpTestPeer.h"
#include "siptext/SIPMessage.h"

// One call a test places over raw UDP sockets, in the client's own
// dialect, to a SIP server of the service on loopback.
class SipTestCall {
public:
    SipTestCall(int serverPort, std::string callId)
        : m_server(serverPort), m_callId(std::move(callId)) {}

    // Sends the INVITE for user@127.0.0.1 from fromUser; true when a 200
    // OK came (kept in Ok()), false on a refusal (its status in Status()).
    // Without an offer the SDP names no address and port 0, as the client's
    // does when it has no STUN mapping.
    bool Dial(const std::string& user, const std::string& fromUser, uint32_t waitMs = 3000,
              bool offer = true);
    void Ack();
    // A request in the dialog (BYE, OPTIONS); the answer's text.
    std::string Request(const std::string& method, int cseq);
    // Answers the server's BYE with 200 OK; false when none came in waitMs.
    bool AnswerBye(uint32_t waitMs);
    // The gateway's media port from its SDP.
    int ServerMediaPort() const;
    // Sends one 20 ms u-law block of a constant level; timestamps advance.
    void SendVoice(int16_t level);
    // The mean level of the u-law packets that arrive within waitMs.
    double ReceivedLevel(uint32_t waitMs, int* packets = nullptr);
    // How many u-law packets arriving within waitMs have a mean level
    // within tolerance of level.
    int PacketsAtLevel(double level, double tolerance, uint32_t waitMs);

    const CSIPMessage& Ok() const { return m_ok; }
    const std::string& OkText() const { return m_okText; }
    int Status() const { return m_status; }
    const UdpTestPeer& Sip() const { return m_sip; }
    const UdpTestPeer& Media() const { return m_media; }

private:
    std::string Via() const;
    // Each u-law packet arriving within waitMs: its mean level and samples.
    void ForEachPacketLevel(uint32_t waitMs, const std::function<void(double, int)>& onPacket);

    int m_server;
    std::string m_callId;
    UdpTestPeer m_sip, m_media;
    std::string m_okText;
    CSIPMessage m_ok;
    int m_status = 0;
    uint16_t m_sequence = 1;
    uint32_t m_timestamp = 0;
};
