#include "service/GatewayCall.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <random>

#include "media/G711.h"
#include "platform/Socket.h"
#include "service/GatewaySounds.h"
#include "service/RtpView.h"

namespace service {
namespace {

constexpr int kBlock = rtp::kVoicePayloadBytes;  // samples per 20 ms
constexpr size_t kEchoLimit = 8000;              // one second held at most

uint32_t RandomSsrc() {
    std::random_device rd;
    return (static_cast<uint32_t>(rd()) << 1) ^ rd();
}

}  // namespace

GatewayCall::GatewayCall(bool collectNumber, std::string number, Options options, int64_t nowMs)
    : m_collect(collectNumber),
      m_number(std::move(number)),
      m_options(std::move(options)),
      m_started(nowMs),
      m_sender(std::make_unique<CRTPSender>(RandomSsrc(), static_cast<uint32_t>(nowMs))) {
    m_nextSend = nowMs;
    EnterPhase(m_collect ? Phase::Dialling : Phase::Ringback, nowMs);
    if (!m_options.recordPath.empty()) m_wav.Open(m_options.recordPath);
}

GatewayCall::~GatewayCall() {
    m_wav.Close();
    if (m_fd >= 0) CloseSocket(m_fd);
}

bool GatewayCall::OpenMedia(const std::string& host, std::string* error) {
    m_fd = CreateUdpSocket();
    if (m_fd == INVALID_SOCKET || !BindSocket(m_fd, host, 0)) {
        if (error) *error = "cannot open an RTP socket on " + host;
        return false;
    }
    m_port = BoundPort(m_fd);
    return true;
}

void GatewayCall::SetOffer(const std::string& host, int port) {
    in_addr ip{};
    if (port > 0 && !host.empty() && host != "0.0.0.0" &&
        inet_pton(AF_INET, host.c_str(), &ip) == 1) {
        m_remote = MakeAddress(ip, static_cast<uint16_t>(port));
        m_remoteKnown = true;
        m_learnRemote = false;
    }
}

void GatewayCall::OnMediaReadable(int64_t nowMs) {
    uint8_t buf[1500];
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        RtpView rtp;
        if (!rtp.Parse(buf, static_cast<int>(n))) continue;
        ++m_received;
        if (m_learnRemote) {
            m_remote = from;
            m_remoteKnown = true;
        }
        if (rtp.payloadType == rtp::kPayloadULaw) {
            int16_t samples[1500];
            const int count = DecodeULaw(rtp.payload, samples, rtp.payloadLength);
            if (m_wav.IsOpen()) m_wav.Append(samples, count);
            if (m_phase == Phase::Echo) {
                m_echo.insert(m_echo.end(), samples, samples + count);
                while (m_echo.size() > kEchoLimit) m_echo.pop_front();
            }
            continue;
        }
        TelephoneEvent ev;
        if (!ev.Parse(rtp) || !ev.Key()) continue;  // the bare closing header too
        // One key press is several packets with one timestamp; a new
        // timestamp (or the marker bit) is a new key.
        const bool fresh =
            !m_anyEvent || rtp.timestamp != m_lastEventTimestamp || (rtp.marker && !ev.end);
        m_anyEvent = true;
        m_lastEventTimestamp = rtp.timestamp;
        if (fresh) OnKey(ev.Key(), nowMs);
    }
}

void GatewayCall::OnKey(char key, int64_t nowMs) {
    if (m_phase != Phase::Dialling) {
        m_keys += key;
        return;
    }
    m_lastKeyMs = nowMs;
    if (key == '#') {
        EnterPhase(Phase::Ringback, nowMs);
        return;
    }
    if (m_number.size() < 32) m_number += key;
}

void GatewayCall::EnterPhase(Phase phase, int64_t nowMs) {
    m_phase = phase;
    m_phaseStarted = nowMs;
    m_phaseSamples = 0;
    m_echo.clear();
}

void GatewayCall::FillBlock(int16_t* block, int64_t nowMs) {
    switch (m_phase) {
        case Phase::Dialling:
            // The prompt until the first key, then quiet while dialling.
            if (m_number.empty())
                gateway_sounds::DialTone(m_phaseSamples, block, kBlock);
            else
                std::fill(block, block + kBlock, 0);
            break;
        case Phase::Ringback:
            gateway_sounds::Ringback(m_phaseSamples, block, kBlock);
            break;
        case Phase::Announcement:
            gateway_sounds::Announcement(m_phaseSamples, block, kBlock);
            break;
        case Phase::Echo:
            for (int i = 0; i < kBlock; ++i) {
                block[i] = m_echo.empty() ? 0 : m_echo.front();
                if (!m_echo.empty()) m_echo.pop_front();
            }
            break;
    }
    m_phaseSamples += kBlock;
    (void)nowMs;
}

std::string GatewayCall::Tick(int64_t nowMs) {
    if (m_phase == Phase::Dialling) {
        if (!m_number.empty() && nowMs - m_lastKeyMs >= m_options.digitPauseMs)
            EnterPhase(Phase::Ringback, nowMs);
        else if (m_number.empty() && nowMs - m_started >= m_options.noNumberMs)
            return "no number dialled";
    }
    if (m_phase == Phase::Ringback && nowMs - m_phaseStarted >= m_options.ringbackMs)
        EnterPhase(Phase::Announcement, nowMs);
    if (m_phase == Phase::Announcement && nowMs - m_phaseStarted >= gateway_sounds::kAnnouncementMs)
        EnterPhase(Phase::Echo, nowMs);
    if (m_options.byeAfterMs > 0 && nowMs - m_started >= m_options.byeAfterMs)
        return "gateway hung up";
    if (nowMs - m_started >= m_options.maxCallMs) return "call too long";

    // A late pass (a loaded machine) sends what it owes, but never a burst
    // of more than 200 ms.
    if (nowMs - m_nextSend > 200) m_nextSend = nowMs - 200;
    while (m_nextSend <= nowMs) {
        int16_t block[kBlock];
        FillBlock(block, m_nextSend);
        const uint32_t t = static_cast<uint32_t>(m_nextSend);
        m_nextSend += 20;
        if (!m_remoteKnown || !m_sender->QueueVoice(block, kBlock, t)) continue;
        uint8_t packet[CVoicePacket::kCapacity];
        const int length = m_sender->TakeNext(t, t, t, packet);
        if (length > 0 &&
            sendto(m_fd, packet, static_cast<size_t>(length), 0,
                   reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote) == length)
            ++m_sent;
    }
    return {};
}

}  // namespace service
