#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "media/RTPSender.h"
#include "platform/audio/WavWriter.h"

namespace service {

// The media side of one gateway call, on the gateway's thread only: its
// RTP socket, the simulated telephone (prompt while the number is dialled,
// ringback, an announcement, then the caller's own voice echoed back), the
// keys read from RFC 2833 events and the recording of what arrives.
class GatewayCall {
public:
    struct Options {
        int digitPauseMs = 3000;  // a pause this long ends the number
        int noNumberMs = 30000;   // no number by then: the gateway hangs up
        int ringbackMs = 4000;
        int byeAfterMs = 0;  // >0: the gateway hangs up this long after answering
        int maxCallMs = 600000;
        std::string recordPath;  // WAV of what the caller sends; empty: none
    };
    enum class Phase { Dialling, Ringback, Announcement, Echo };

    // collectNumber: read the number from the caller's keys (dial-out
    // calls); otherwise number is already known (calls through the proxy).
    GatewayCall(bool collectNumber, std::string number, Options options, int64_t nowMs);
    ~GatewayCall();
    GatewayCall(const GatewayCall&) = delete;
    GatewayCall& operator=(const GatewayCall&) = delete;

    // Binds the RTP socket on host (the gateway's SIP address), any port.
    bool OpenMedia(const std::string& host, std::string* error);
    int MediaFd() const { return m_fd; }
    int MediaPort() const { return m_port; }
    // Where the caller's offer says to send; an empty or unspecified
    // address or port 0 means: to wherever the caller's RTP comes from.
    void SetOffer(const std::string& host, int port);

    // Reads every datagram waiting on the RTP socket.
    void OnMediaReadable(int64_t nowMs);
    // Sends the 20 ms packets that are due; returns why the gateway ends the
    // call by itself, or "" while it goes on.
    std::string Tick(int64_t nowMs);
    int64_t NextDueMs() const { return m_nextSend; }

    Phase CurrentPhase() const { return m_phase; }
    const std::string& Number() const { return m_number; }
    const std::string& Keys() const { return m_keys; }  // pressed after the number
    int64_t StartedMs() const { return m_started; }
    uint64_t PacketsReceived() const { return m_received; }
    uint64_t PacketsSent() const { return m_sent; }
    const std::string& RecordError() const { return m_wav.Error(); }

private:
    void OnKey(char key, int64_t nowMs);
    void EnterPhase(Phase phase, int64_t nowMs);
    void FillBlock(int16_t* block, int64_t nowMs);

    bool m_collect;
    std::string m_number, m_keys;
    Options m_options;
    int64_t m_started;
    Phase m_phase = Phase::Dialling;
    int64_t m_phaseStarted = 0;
    int64_t m_phaseSamples = 0;
    int64_t m_lastKeyMs = -1;
    uint32_t m_lastEventTimestamp = 0;
    bool m_anyEvent = false;

    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_remote{};
    bool m_remoteKnown = false;
    bool m_learnRemote = true;
    std::unique_ptr<CRTPSender> m_sender;
    int64_t m_nextSend = 0;
    std::deque<int16_t> m_echo;
    audio::CWavWriter m_wav;
    uint64_t m_received = 0, m_sent = 0;
};

}  // namespace service
