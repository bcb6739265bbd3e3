/*
 * Plays the caller's side of one SIP call, with signalling on one UDP socket and RTP voice on
 * another. Dial has to succeed first: it keeps the parsed 200 OK, from which the later requests
 * copy their dialog headers and the voice sender takes the server's media port. The level
 * measurements share one receive loop that decodes u-law packets and hands on their mean level.
 */
#include "service/tests/SipTestCall.h"

#include <chrono>
#include <cstdlib>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "service/RtpView.h"
#include "siptext/SIPReader.h"

// Names the port of the signalling socket, so that responses come back to it.
std::string SipTestCall::Via() const {
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_sip.Port());
}

bool SipTestCall::Dial(const std::string& user, const std::string& fromUser, uint32_t waitMs,
                       bool offer) {
    const std::string ip = offer ? "127.0.0.1" : "";
    const std::string sdp =
        "v=0\r\no=Tovira 1997 3 IN IP4 " + ip + "\r\ns=Tovira-call\r\nc=IN IP4 " + ip +
        "\r\nt=0 0\r\nm=audio " + std::to_string(offer ? m_media.Port() : 0) +
        " RTP/AVP 0 101\r\na=rtpmap:0 pcmu/8000/1\r\na=rtpmap:101 telephone-event/8000/1\r\n";
    // Used in From and Contact; the server's own requests in the dialog, such as BYE, go to the
    // Contact address.
    const std::string me = "127.0.0.1:" + std::to_string(m_sip.Port());
    m_sip.SendTo(m_server,
                 "INVITE sip:" + user + "@127.0.0.1 SIP/2.0\r\nFrom: sip:" + fromUser + "@" + me +
                     "\r\nTo: sip:" + user + "@127.0.0.1\r\nCall-ID: " + m_callId +
                     "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + fromUser + "@" + me +
                     ";transport=udp>\r\nContent-Type: application/sdp\r\nContent-Length: " +
                     std::to_string(sdp.size()) + "\r\nUser-Agent: Tovira/2.1\r\n" + Via() +
                     "\r\n\r\n" + sdp);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 100 ms so that the deadline is looked at regularly; Dial may overrun
        // waitMs by about one slice.
        const std::string answer = m_sip.ReceiveStarting("SIP/2.0 ", 100);
        if (answer.empty()) continue;
        m_status = sipread::StatusCode(answer.substr(0, answer.find("\r\n")));
        // Provisional answers don't end the wait but stay in m_status, so after a timeout Status()
        // may read 180, or 0 if nothing came.
        if (m_status < 200) continue;
        if (m_status != 200) return false;
        m_okText = answer;
        return m_ok.Parse(m_okText.c_str());
    }
    return false;
}

// ACK repeats the INVITE's CSeq number, 1, as SIP requires. To is copied from the 200 OK because
// it carries the tag the server added.
void SipTestCall::Ack() {
    m_sip.SendTo(m_server, "ACK sip:723@127.0.0.1 SIP/2.0\r\n" + m_ok.From() + "\r\n" + m_ok.To() +
                               "\r\n" + m_ok.CallId() + "\r\nCSeq: 1 ACK\r\n" + Via() +
                               "\r\nContent-Length: 0\r\n\r\n");
}

// Pass a cseq above 1, the number the INVITE used. The first response to arrive within two seconds
// is returned without matching it to the request.
std::string SipTestCall::Request(const std::string& method, int cseq) {
    m_sip.SendTo(m_server, method + " sip:723@127.0.0.1 SIP/2.0\r\n" + m_ok.From() + "\r\n" +
                               m_ok.To() + "\r\n" + m_ok.CallId() +
                               "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + Via() +
                               "\r\nContent-Length: 0\r\n\r\n");
    return m_sip.ReceiveStarting("SIP/2.0 ", 2000);
}

bool SipTestCall::AnswerBye(uint32_t waitMs) {
    const std::string bye = m_sip.ReceiveStarting("BYE ", waitMs);
    CSIPMessage m;
    if (bye.empty() || !m.Parse(bye.c_str()) || m.Vias().empty()) return false;
    // A SIP response must echo these headers of the request, so they come from the BYE and not
    // from m_ok.
    m_sip.SendTo(m_server, "SIP/2.0 200 OK\r\n" + m.Vias().front() + "\r\n" + m.From() + "\r\n" +
                               m.To() + "\r\n" + m.CallId() + "\r\n" + m.CSeq() +
                               "\r\nContent-Length: 0\r\n\r\n");
    // The BYE is answered in any case, but the result is true only if it belongs to this call.
    return m.CallId() == m_ok.CallId();
}

int SipTestCall::ServerMediaPort() const { return sipread::SdpPort(m_ok); }

void SipTestCall::SendVoice(int16_t level) {
    uint8_t packet[rtp::kHeaderBytes + rtp::kVoicePayloadBytes];
    packet[0] = 0x80;
    packet[1] = rtp::kPayloadULaw;
    rtp::Put16(packet + 2, m_sequence++);
    // One u-law byte is one sample, so the timestamp grows by the payload size: 0, 160, 320 for 20
    // ms blocks at 8000 Hz.
    rtp::Put32(packet + 4, m_timestamp);
    rtp::Put32(packet + 8, 0x5eed);
    m_timestamp += rtp::kVoicePayloadBytes;
    int16_t samples[rtp::kVoicePayloadBytes];
    for (auto& s : samples) s = level;
    EncodeULaw(samples, packet + rtp::kHeaderBytes, rtp::kVoicePayloadBytes);
    m_media.SendTo(ServerMediaPort(), packet, sizeof packet);
}

void SipTestCall::ForEachPacketLevel(uint32_t waitMs,
                                     const std::function<void(double, int)>& onPacket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string p = m_media.Receive(20);
        service::RtpView rtp;
        // Skips timeouts, telephone events and anything that isn't RTP. Refusing empty payloads
        // also keeps the division by count below from dividing by zero.
        if (p.empty() ||
            !rtp.Parse(reinterpret_cast<const uint8_t*>(p.data()), static_cast<int>(p.size())) ||
            rtp.payloadType != rtp::kPayloadULaw || rtp.payloadLength <= 0)
            continue;
        int16_t decoded[rtp::kVoicePayloadBytes];
        const int count =
            DecodeULaw(rtp.payload, decoded, std::min(rtp.payloadLength, rtp::kVoicePayloadBytes));
        double sum = 0;
        // Sums absolute values, so a constant -1000 and a constant 1000 give about the same level.
        for (int i = 0; i < count; ++i) sum += std::abs(decoded[i]);
        onPacket(sum / count, count);
    }
}

int SipTestCall::PacketsAtLevel(double level, double tolerance, uint32_t waitMs) {
    int n = 0;
    ForEachPacketLevel(waitMs, [&](double mean, int) { n += std::abs(mean - level) <= tolerance; });
    return n;
}

double SipTestCall::ReceivedLevel(uint32_t waitMs, int* packets) {
    double sum = 0;
    int samples = 0, n = 0;
    ForEachPacketLevel(waitMs, [&](double mean, int count) {
        // Weighted by samples, so short packets count for less: 160 samples at 1000 and 80 at 400
        // give 800, not 700.
        sum += mean * count;
        samples += count;
        ++n;
    });
    if (packets) *packets = n;
    // 0.0 can mean silence or no packets at all; the packets count tells them apart.
    return samples ? sum / samples : 0.0;
}
