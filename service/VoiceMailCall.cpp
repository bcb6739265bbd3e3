/*
 * Runs a voice-mail call as a recorder or a player, as chosen by the constructor. m_sentSamples,
 * moved on by FillBlock, is the clock for both: it selects greeting, beep or silence, decides when
 * incoming audio counts, and ends playback in Tick. Recorded audio goes to a temporary file, which
 * OnEnd enters in the store and renames.
 */
#include "service/VoiceMailCall.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "service/GatewaySounds.h"
#include "service/LocalTime.h"
#include "service/RtpView.h"
#include "service/VoiceMailStore.h"

namespace service {
namespace {

constexpr int64_t kGreetingSamples = gateway_sounds::kRate * gateway_sounds::kAnnouncementMs / 1000;
// Three tenths of a second, which is 2400 samples at a rate of 8000.
constexpr int64_t kBeepSamples = gateway_sounds::kRate * 3 / 10;
constexpr int64_t kRecordFrom = kGreetingSamples + kBeepSamples;

}  // namespace

VoiceMailCall::VoiceMailCall(Message message, int64_t nowMs)
    : ServerCallMedia(nowMs), m_recording(true), m_message(std::move(message)) {
    std::random_device rd;
    // The VMID is not known until the call ends, so a random number keeps recordings in the same
    // folder apart.
    m_tempPath = m_message.folder + "/recording-" + std::to_string(rd()) + ".wav";
}

VoiceMailCall::VoiceMailCall(std::vector<int16_t> samples, int64_t nowMs)
    : ServerCallMedia(nowMs), m_recording(false), m_playback(std::move(samples)) {}

VoiceMailCall::~VoiceMailCall() {
    // Still open here means OnEnd did not run, so the unfinished recording is dropped.
    if (m_wav.IsOpen()) {
        m_wav.Close();
        std::remove(m_tempPath.c_str());
    }
}

void VoiceMailCall::OnMediaReadable(int64_t nowMs) {
    (void)nowMs;
    m_line.Drain([&](const RtpView& rtp) {
        // Only what is said after the beep is the message.
        if (!m_recording || rtp.payloadType != rtp::kPayloadULaw || m_sentSamples < kRecordFrom)
            return;
        // The file is opened by the first packet that counts, so hanging up during the greeting
        // leaves none. If opening fails, this packet is lost and the next one tries again.
        if (!m_wav.IsOpen() && !m_wav.Open(m_tempPath)) return;
        int16_t samples[1500];
        // U-law has one byte per sample, so capping the length at 1500 bytes keeps the decoder
        // inside the array.
        m_wav.Append(samples, DecodeULaw(rtp.payload, samples, std::min(rtp.payloadLength, 1500)));
    });
}

// The block's first sample picks the sound for the whole block. Silence is still sent while the
// caller speaks.
void VoiceMailCall::FillBlock(int16_t* block) {
    constexpr int n = RtpLine::kBlockSamples;
    if (m_recording) {
        if (m_sentSamples < kGreetingSamples)
            gateway_sounds::Announcement(m_sentSamples, block, n);
        else if (m_sentSamples < kRecordFrom)
            gateway_sounds::Beep(m_sentSamples, block, n);
        else
            std::fill(block, block + n, 0);
    } else {
        // Past the end the block is filled with zeros, which also gives the half second of quiet
        // Tick waits for.
        for (int i = 0; i < n; ++i) {
            const int64_t at = m_sentSamples + i;
            block[i] = at < static_cast<int64_t>(m_playback.size())
                           ? m_playback[static_cast<size_t>(at)]
                           : 0;
        }
    }
    m_sentSamples += n;
}

std::string VoiceMailCall::Tick(int64_t nowMs) {
    // Measures the audio written, not the time on the line: at 8000 samples a second, 60000 ms is
    // reached at 480000 samples.
    if (m_recording && m_wav.SamplesWritten() * 1000 / gateway_sounds::kRate >=
                           static_cast<uint64_t>(m_message.maxMs))
        return "message full";
    // Played to the end, and a little quiet after it.
    if (!m_recording &&
        m_sentSamples >= static_cast<int64_t>(m_playback.size()) + gateway_sounds::kRate / 2)
        return "message played";
    m_line.SendDue(nowMs, [this](int16_t* block) { FillBlock(block); });
    return {};
}

void VoiceMailCall::OnEnd(const std::string& reason, int64_t nowMs) {
    (void)reason;
    (void)nowMs;
    // A file that was never opened means nothing was recorded, so no voice mail is made.
    if (!m_recording || !m_wav.IsOpen()) return;
    const uint64_t samples = m_wav.SamplesWritten();
    m_wav.Close();
    if (samples == 0 || !m_message.store) {
        std::remove(m_tempPath.c_str());
        return;
    }
    VoiceMail mail;
    mail.nic = m_message.callerNic;
    mail.sip = m_message.callerSip;
    mail.flg = 0;
    mail.date = LocalTimeText("%Y/%m/%d %H:%M:%S");
    // Rounds up to whole seconds: at a rate of 8000, 8000 samples give 1 and 8001 give 2.
    mail.sec = static_cast<int>((samples + gateway_sounds::kRate - 1) / gateway_sounds::kRate);
    m_message.store->Add(m_message.owner, mail);
    // Nothing above sets the VMID, so it is read after Add, and the sound file takes its name from
    // it.
    m_vmid = mail.vmid;
    std::rename(m_tempPath.c_str(), (m_message.folder + "/" + m_vmid + ".wav").c_str());
}

}  // namespace service
