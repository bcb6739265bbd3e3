/*
 * Turns captured blocks into RTP voice packets and key presses into telephone-event packets, held
 * in two queues fed from fixed pools. The voice queue sets the pace: a tone packet leaves only
 * when a voice packet is due, and uses up that packet and its sequence number.
 */
#include "media/RTPSender.h"

#include <algorithm>
#include <cstring>

#include "media/G711.h"

CRTPSender::CRTPSender(uint32_t ssrc, uint32_t startTime)
    : m_ssrc(ssrc),
      m_startTime(startTime),
      m_voiceRecords(std::make_unique<CVoicePacket[]>(kVoicePackets)),
      m_toneRecords(std::make_unique<CTonePacket[]>(kTonePackets)) {
    for (int i = 0; i < kVoicePackets; ++i) m_voicePool.Put(&m_voiceRecords[i]);
    for (int i = 0; i < kTonePackets; ++i) m_tonePool.Put(&m_toneRecords[i]);
}

bool CRTPSender::QueueVoice(const int16_t* samples, int count, uint32_t captureTime) {
    CVoicePacket* p = m_voicePool.Get();
    // Leaving here uses no sequence number and does not advance the timestamp, so the stream shows
    // no gap for the unsent block.
    if (!p) return false;
    int n = std::clamp(count, 0, CVoicePacket::kCapacity - rtp::kHeaderBytes);
    if (m_firstPacket) {
        // Capture before the sender's start (a clock step) counts as the start.
        int32_t sinceStart = static_cast<int32_t>(captureTime - m_startTime);
        // The timestamp counts 8 units per millisecond: a first block captured 20 ms after the
        // start gets 160. Later packets add 160 each, whatever their capture time.
        m_timestamp = kTimestampBase +
                      static_cast<uint32_t>(std::max(sinceStart, 0)) * (rtp::kClockRate / 1000);
        m_firstPacket = false;
    } else {
        m_timestamp += rtp::kVoicePayloadBytes;
    }
    uint8_t* d = p->data;
    d[0] = 0x80;
    d[1] = rtp::kPayloadULaw;
    rtp::Put16(d + 2, m_sequence++);
    rtp::Put32(d + 4, m_timestamp);
    rtp::Put32(d + 8, m_ssrc);
    EncodeULaw(samples, d + rtp::kHeaderBytes, n);
    p->length = rtp::kHeaderBytes + n;
    p->due = captureTime;
    m_voiceQueue.Put(p);  // cannot be full: it holds no more than the pool
    return true;
}

bool CRTPSender::QueueToneJob(int event, int volume) {
    // WriteTonePacket uses its record without a null check, so all four must be free before the
    // first is written.
    if (m_tonePool.Count() < 4) return false;
    WriteTonePacket(event, true, false, volume, 160);
    WriteTonePacket(event, false, false, volume, 320);
    WriteTonePacket(event, false, true, volume, 320);
    WriteTonePacket(rtp::kNoEvent, false, true, volume, 320);
    return true;
}

void CRTPSender::WriteTonePacket(int event, bool marker, bool end, int volume, int duration) {
    CTonePacket* p = m_tonePool.Get();
    uint8_t* d = p->data;
    d[0] = 0x80;
    d[1] = static_cast<uint8_t>(rtp::kPayloadTelephoneEvent | (marker ? rtp::kMarker : 0));
    std::memset(d + 2, 0, 10);  // sequence number and timestamp are set when sent
    rtp::Put32(d + 8, m_ssrc);
    d[12] = static_cast<uint8_t>(event);
    // The volume is limited to six bits, which keeps it clear of the end flag in the top bit.
    d[13] = static_cast<uint8_t>((end ? rtp::kEndOfEvent : 0) | (volume & 0x3F));
    rtp::Put16(d + 14, static_cast<uint16_t>(duration));
    // The closing packet goes out as a bare header.
    p->length = event == rtp::kNoEvent ? rtp::kHeaderBytes : rtp::kHeaderBytes + 4;
    m_toneQueue.Put(p);
}

bool CRTPSender::Due(uint32_t now, uint32_t base, uint32_t nextSend) const {
    CVoicePacket* voice = m_voiceQueue.Peek();
    if (!voice) return false;
    // Distances from base; a due time just before base (a block captured in
    // the first 20 ms) counts as reached rather than as 49 days ahead.
    int64_t sinceBase = static_cast<int32_t>(now - base);
    // With base 1000, now 1010 and a due time of 990, the test is -10 <= 10, so the packet is due.
    return static_cast<int32_t>(voice->due - base) <= sinceBase &&
           static_cast<int32_t>(nextSend - base) <= sinceBase;
}

int CRTPSender::TakeNext(uint32_t now, uint32_t base, uint32_t nextSend, uint8_t* out) {
    if (!Due(now, base, nextSend)) return 0;
    CVoicePacket* voice = m_voiceQueue.Get();
    int length;
    if (CTonePacket* tone = m_toneQueue.Get()) {
        // The marked first packet fixes the timestamp for the whole key press; the packets after
        // it repeat that value, while each still takes its own sequence number from the voice
        // packet it replaces.
        if (tone->data[1] & rtp::kMarker) m_toneTimestamp = rtp::Get32(voice->data + 4);
        std::memcpy(out, tone->data, tone->length);
        std::memcpy(out + 2, voice->data + 2, 2);
        rtp::Put32(out + 4, m_toneTimestamp);
        length = tone->length;
        m_tonePool.Put(tone);
    } else {
        std::memcpy(out, voice->data, voice->length);
        length = voice->length;
    }
    m_voicePool.Put(voice);
    return length;
}
