/*
 * Takes queued datagrams, checks their RTP header and writes the decoded u-law samples into
 * playback buffers borrowed from the wave output. Records circulate from the free pool to the
 * receive step, into the queue and back to the pool after decoding. A partly filled playback
 * buffer is kept from one datagram to the next.
 */
#include "media/RTPReceiver.h"

#include <algorithm>

#include "media/G711.h"
#include "media/WaveHeader.h"
#include "media/WaveOut.h"

CRTPReceiver::CRTPReceiver(CWaveOut* out)
    : m_out(out), m_records(std::make_unique<CReceiveRecord[]>(kRecords)) {
    for (int i = 0; i < kRecords; ++i) m_pool.Put(&m_records[i]);
}

CRTPReceiver::~CRTPReceiver() = default;

void CRTPReceiver::QueueRecord(CReceiveRecord* r) {
    if (m_queue.Put(r) != 0) m_pool.Put(r);  // cannot happen: queue holds the pool
}

int CRTPReceiver::DecodeQueued() {
    while (CReceiveRecord* r = m_queue.Get()) {
        Result result = Decode(r->data, std::clamp(r->length, 0, CReceiveRecord::kCapacity));
        // The record goes back before the result is looked at, so a short datagram does not cost
        // the pool a record.
        m_pool.Put(r);
        if (result == kTooShort) return -1;
    }
    return 0;
}

CRTPReceiver::Result CRTPReceiver::Decode(const uint8_t* data, int length) {
    if (length < rtp::kHeaderBytes + 1) return kTooShort;
    // Version 2, no padding, no CSRC entries.
    if ((data[0] & 0xC0) != 0x80 || (data[0] & 0x20) || (data[0] & 0x0F)) return kIgnored;
    int payloadType = data[1] & 0x7F;
    if (payloadType != rtp::kPayloadULaw && payloadType != rtp::kPayloadComfortNoise &&
        payloadType != rtp::kPayloadReserved19) {
        return kIgnored;
    }
    // Comfort noise and type 19 are recognised but write no samples.
    if (payloadType != rtp::kPayloadULaw) return kAccepted;
    Play(data + rtp::kHeaderBytes, length - rtp::kHeaderBytes);
    ++m_played;
    return kPlayed;
}

void CRTPReceiver::Play(const uint8_t* codes, int count) {
    while (count > 0) {
        if (!m_current) {
            m_current = m_out ? m_out->TakeFree() : nullptr;
            m_writePos = 0;
            if (!m_current) {
                m_samplesLost += static_cast<uint64_t>(count);
                return;  // no free playback buffer: the rest is lost
            }
        }
        // Room is counted in 16-bit samples: with a length of 320 and 200 bytes written, 60
        // samples fit, and the other 100 of a 160-sample packet go into the next buffer.
        int room = static_cast<int>((m_current->length - m_writePos) / 2);
        int n = std::min(room, count);
        if (n <= 0) {  // a buffer without room would never fill
            m_current = nullptr;
            continue;
        }
        DecodeULaw(codes, reinterpret_cast<int16_t*>(m_current->data + m_writePos), n);
        codes += n;
        count -= n;
        m_writePos += static_cast<uint32_t>(n) * 2;
        if (m_writePos >= m_current->length) {
            m_out->Write(m_current);
            m_current = nullptr;
        }
    }
}
