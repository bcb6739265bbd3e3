#pragma once
#include <cstdint>
#include <memory>

#include "media/RTPPacket.h"
#include "platform/BoundedQueue.h"

class CWaveOut;
struct CWaveHeader;

// Turns received datagrams into played sound: arrival order, no reordering,
// no jitter buffer. u-law payloads are decoded straight into the current
// playback buffer, which goes to the device when full.
class CRTPReceiver {
public:
    static constexpr int kRecords = 16;

    explicit CRTPReceiver(CWaveOut* out);
    ~CRTPReceiver();
    CRTPReceiver(const CRTPReceiver&) = delete;
    CRTPReceiver& operator=(const CRTPReceiver&) = delete;

    // Receive records: taken free by the receive step, queued for decoding.
    CReceiveRecord* TakeFreeRecord() { return m_pool.Get(); }
    void QueueRecord(CReceiveRecord* r);
    void ReturnRecord(CReceiveRecord* r) { m_pool.Put(r); }
    // Decodes every queued datagram in arrival order; -1 when one shorter
    // than 13 bytes stopped decoding for this pass (the rest wait).
    int DecodeQueued();

    enum Result { kTooShort = -1, kIgnored = 0, kAccepted = 1, kPlayed = 2 };
    // The decoding rules for one datagram; reads nothing past length.
    Result Decode(const uint8_t* data, int length);

    // Counters for the traces and tests.
    uint64_t PacketsPlayed() const { return m_played; }
    uint64_t SamplesLost() const { return m_samplesLost; }

private:
    void Play(const uint8_t* codes, int count);

    CWaveOut* m_out;
    std::unique_ptr<CReceiveRecord[]> m_records;
    CBoundedQueue<CReceiveRecord> m_pool{kRecords};
    CBoundedQueue<CReceiveRecord> m_queue{kRecords};
    CWaveHeader* m_current = nullptr;  // playback buffer being filled
    uint32_t m_writePos = 0;           // bytes written into it
    uint64_t m_played = 0;
    uint64_t m_samplesLost = 0;
};
