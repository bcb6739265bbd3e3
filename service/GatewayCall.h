#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "platform/audio/WavWriter.h"
#include "service/ServerCallMedia.h"

namespace service {

// The media side of one gateway call: the simulated telephone (a prompt
// while the number is dialled, ringback, an announcement, then the
// caller's own voice echoed back), the keys read from RFC 2833 events and
// the recording of what arrives.
class GatewayCall : public ServerCallMedia {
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
    ~GatewayCall() override;

    void OnMediaReadable(int64_t nowMs) override;
    std::string Tick(int64_t nowMs) override;
    std::string Number() const override { return m_number; }
    std::string Keys() const override { return m_keys; }  // pressed after the number

    Phase CurrentPhase() const { return m_phase; }

private:
    void OnKey(char key, int64_t nowMs);
    void EnterPhase(Phase phase, int64_t nowMs);
    void FillBlock(int16_t* block);

    bool m_collect;
    std::string m_number, m_keys;
    Options m_options;
    Phase m_phase = Phase::Dialling;
    int64_t m_phaseStarted = 0;
    int64_t m_phaseSamples = 0;
    int64_t m_lastKeyMs = -1;
    uint32_t m_lastEventTimestamp = 0;
    bool m_anyEvent = false;
    std::deque<int16_t> m_echo;
    audio::CWavWriter m_wav;
};

}  // namespace service
