/*
 * Plays a telephone line in phases, driven from two sides: OnMediaReadable takes in voice and
 * keys, Tick moves the phases by the clock and sends the sound that is due. Keys reach OnKey,
 * which builds the number; voice goes to the recording and, in the Echo phase, to the queue that
 * FillBlock plays back. A non-empty result from Tick is the reason to end the call. Nothing here
 * is locked, so both sides belong on one thread, with times from one clock.
 */
#include "service/GatewayCall.h"

#include <algorithm>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "service/GatewaySounds.h"
#include "service/RtpView.h"

namespace service {
namespace {

constexpr size_t kEchoLimit = 8000;  // one second held at most

}  // namespace

GatewayCall::GatewayCall(bool collectNumber, std::string number, Options options, int64_t nowMs)
    : ServerCallMedia(nowMs),
      m_collect(collectNumber),
      m_number(std::move(number)),
      m_options(std::move(options)) {
    EnterPhase(m_collect ? Phase::Dialling : Phase::Ringback, nowMs);
    if (!m_options.recordPath.empty()) m_wav.Open(m_options.recordPath);
}

GatewayCall::~GatewayCall() { m_wav.Close(); }

void GatewayCall::OnMediaReadable(int64_t nowMs) {
    m_line.Drain([&](const RtpView& rtp) {
        if (rtp.payloadType == rtp::kPayloadULaw) {
            // One u-law byte decodes to one sample, so capping the payload length at 1500 keeps
            // the decoder inside this array.
            int16_t samples[1500];
            const int count = DecodeULaw(rtp.payload, samples, std::min(rtp.payloadLength, 1500));
            if (m_wav.IsOpen()) m_wav.Append(samples, count);
            if (m_phase == Phase::Echo) {
                m_echo.insert(m_echo.end(), samples, samples + count);
                while (m_echo.size() > kEchoLimit) m_echo.pop_front();
            }
            return;
        }
        TelephoneEvent ev;
        if (!ev.Parse(rtp) || !ev.Key()) return;  // the bare closing header too
        // One key press is several packets with one timestamp; a new
        // timestamp (or the marker bit) is a new key.
        const bool fresh =
            !m_anyEvent || rtp.timestamp != m_lastEventTimestamp || (rtp.marker && !ev.end);
        // Needed because a first event may carry timestamp 0, which equals the initial
        // m_lastEventTimestamp and would pass for a repeat.
        m_anyEvent = true;
        m_lastEventTimestamp = rtp.timestamp;
        // Several packets stamped 1600 give one key; the next stamped 3200 gives another, even for
        // the same digit.
        if (fresh) OnKey(ev.Key(), nowMs);
    });
}

// While dialling, '#' ends the number at once and is not part of it. Keys beyond 32 characters are
// dropped but still restart the digit pause. In the other phases keys are collected apart and
// leave the number alone.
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

// Resetting the sample count starts the new phase's sound from its beginning.
void GatewayCall::EnterPhase(Phase phase, int64_t nowMs) {
    m_phase = phase;
    m_phaseStarted = nowMs;
    m_phaseSamples = 0;
    m_echo.clear();
}

void GatewayCall::FillBlock(int16_t* block) {
    constexpr int n = RtpLine::kBlockSamples;
    switch (m_phase) {
        case Phase::Dialling:
            // The prompt until the first key, then quiet while dialling.
            if (m_number.empty())
                gateway_sounds::DialTone(m_phaseSamples, block, n);
            else
                std::fill(block, block + n, 0);
            break;
        case Phase::Ringback:
            gateway_sounds::Ringback(m_phaseSamples, block, n);
            break;
        case Phase::Announcement:
            gateway_sounds::Announcement(m_phaseSamples, block, n);
            break;
        case Phase::Echo:
            // When the caller's voice runs short, silence fills the rest of the block.
            for (int i = 0; i < n; ++i) {
                block[i] = m_echo.empty() ? 0 : m_echo.front();
                if (!m_echo.empty()) m_echo.pop_front();
            }
            break;
    }
    // Counting on from block to block keeps the tones continuous where blocks meet.
    m_phaseSamples += n;
}

// With the default options, a last key at 5000 starts ringback at 8000, the announcement at 12000
// and the echo at 13200, each at the first tick at or after that time. The checks run in phase
// order, so one tick can pass through more than one phase.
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
    // Reached only when the call goes on: the tick that ends it sends no sound.
    m_line.SendDue(nowMs, [this](int16_t* block) { FillBlock(block); });
    return {};
}

}  // namespace service
