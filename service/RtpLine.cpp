/*
 * Carries one call's audio over its own UDP socket, which Open must have bound first. The
 * destination links the two directions: SetOffer fixes it, and until then Drain takes it from
 * incoming RTP for SendDue to use.
 */
#include "service/RtpLine.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <random>

#include "platform/Socket.h"
#include "service/RtpView.h"

namespace service {
namespace {

uint32_t RandomSsrc() {
    std::random_device rd;
    return (static_cast<uint32_t>(rd()) << 1) ^ rd();
}

}  // namespace

RtpLine::RtpLine(int64_t nowMs)
    : m_sender(std::make_unique<CRTPSender>(RandomSsrc(), static_cast<uint32_t>(nowMs))),
      m_nextSend(nowMs) {}

RtpLine::~RtpLine() {
    if (m_fd >= 0) CloseSocket(m_fd);
}

bool RtpLine::Open(const std::string& host, std::string* error) {
    m_fd = CreateUdpSocket();
    if (m_fd == INVALID_SOCKET || !BindSocket(m_fd, host, 0)) {
        if (error) *error = "cannot open an RTP socket on " + host;
        return false;
    }
    m_port = BoundPort(m_fd);
    return true;
}

void RtpLine::SetOffer(const std::string& host, int port) {
    in_addr ip{};
    // An offer that fails these tests, such as port 0 or a host name instead of dotted IPv4,
    // leaves the destination and the learning state unchanged.
    if (port > 0 && !host.empty() && host != "0.0.0.0" &&
        inet_pton(AF_INET, host.c_str(), &ip) == 1) {
        m_remote = MakeAddress(ip, static_cast<uint16_t>(port));
        m_remoteKnown = true;
        m_learnRemote = false;
    }
}

void RtpLine::Drain(const std::function<void(const RtpView&)>& onPacket) {
    uint8_t buf[1500];
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        RtpView rtp;
        if (!rtp.Parse(buf, static_cast<int>(n))) continue;
        if (m_learnRemote) {
            m_remote = from;
            m_remoteKnown = true;
        }
        // The view points into buf, which the next pass overwrites, so onPacket must copy any
        // payload it keeps.
        onPacket(rtp);
    }
}

void RtpLine::SendDue(int64_t nowMs, const Fill& fill) {
    // With nowMs 1000 and m_nextSend 500 the schedule jumps to 800, and eleven blocks fall due,
    // from 800 to 1000 in steps of 20; the older ones are never filled.
    if (nowMs - m_nextSend > 200) m_nextSend = nowMs - 200;
    while (m_nextSend <= nowMs) {
        int16_t block[kBlockSamples];
        fill(block);
        const uint32_t t = static_cast<uint32_t>(m_nextSend);
        m_nextSend += 20;
        // fill has already run, so the audio source keeps pace with the clock even while no
        // destination is known.
        if (!m_remoteKnown || !m_sender->QueueVoice(block, kBlockSamples, t)) continue;
        uint8_t packet[CVoicePacket::kCapacity];
        const int length = m_sender->TakeNext(t, t, t, packet);
        if (length > 0 &&
            sendto(m_fd, packet, static_cast<size_t>(length), 0,
                   reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote) == length)
            ++m_sent;
    }
}

}  // namespace service
