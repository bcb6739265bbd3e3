#pragma once
#include <cstdint>
#include <memory>

#include "media/RTPPacket.h"
#include "platform/BoundedQueue.h"

// Builds the outgoing RTP stream: one u-law voice packet per captured
// block, and four RFC 2833 packets per key press that go out in the slots of
// the voice packets they replace. Runs on the media thread only.
class CRTPSender {
public:
    static constexpr int kVoicePackets = 128;
    static constexpr int kTonePackets = 128;

    CRTPSender(uint32_t ssrc, uint32_t startTime);

    // Encodes one block into a voice packet due at captureTime (header
    // written now: the next sequence number, SSRC, timestamp). False when no
    // voice packet is free (the block goes unsent).
    bool QueueVoice(const int16_t* samples, int count, uint32_t captureTime);
    // The four packets of one key press; false (nothing queued) when the tone
    // pool has fewer than four free.
    bool QueueToneJob(int event, int volume);

    // When a voice packet heads the queue and both its due time and nextSend
    // have come (as signed distances from base), copies the packet to send into out
    // (at least CVoicePacket::kCapacity bytes): a queued tone packet in place
    // of the voice packet, else the voice packet. Returns its length, 0 when
    // nothing is due.
    int TakeNext(uint32_t now, uint32_t base, uint32_t nextSend, uint8_t* out);
    // Whether TakeNext would give a packet now.
    bool Due(uint32_t now, uint32_t base, uint32_t nextSend) const;

    bool VoiceWaiting() const { return m_voiceQueue.Count() > 0; }
    size_t TonesWaiting() const { return m_toneQueue.Count(); }
    uint32_t Ssrc() const { return m_ssrc; }
    uint16_t NextSequence() const { return m_sequence; }

private:
    void WriteTonePacket(int event, bool marker, bool end, int volume, int duration);

    uint32_t m_ssrc;
    uint32_t m_startTime;
    uint16_t m_sequence = 1;
    uint32_t m_timestamp = 0;
    bool m_firstPacket = true;
    uint32_t m_toneTimestamp = 0;
    static constexpr uint32_t kTimestampBase = 0;

    std::unique_ptr<CVoicePacket[]> m_voiceRecords;
    std::unique_ptr<CTonePacket[]> m_toneRecords;
    CBoundedQueue<CVoicePacket> m_voicePool{kVoicePackets};
    CBoundedQueue<CVoicePacket> m_voiceQueue{kVoicePackets};
    CBoundedQueue<CTonePacket> m_tonePool{kTonePackets};
    CBoundedQueue<CTonePacket> m_toneQueue{kTonePackets};
};
