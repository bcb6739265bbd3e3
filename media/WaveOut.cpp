/*
 * Plays sound through a ring of buffers whose flags tell free ones from those at the device. The
 * caller gets a buffer from TakeFree, fills it and passes it to Write, which records it in written
 * order. The device's callback merely raises a counter, and ReapPlayed later turns that count into
 * freed buffers on the caller's thread, so the ring indexes need no lock.
 */
#include "media/WaveOut.h"

#include "platform/DebugOutput.h"
#include "platform/audio/AudioDevice.h"

CWaveOut::CWaveOut() = default;

CWaveOut::~CWaveOut() { Close(); }

int CWaveOut::Open(int count, int size, unsigned /*device: always the default*/,
                   const std::string& backend) {
    return Open(count, size, audio::CreateOutput(backend));
}

int CWaveOut::Open(int count, int size, std::unique_ptr<audio::CAudioOutput> device) {
    Close();
    if (count <= 0 || size <= 0 || size % 2 != 0) {
        DebugPrintf("waveOutOpen error %d\n", MMSYSERR_INVALPARAM);
        return 0;
    }
    m_played = 0;
    m_reaped = 0;
    if (!device || !device->Open([this] { m_played.fetch_add(1); })) {
        DebugPrintf("waveOutOpen error %d\n", MMSYSERR_ERROR);
        if (device) DebugPrintf("waveOutOpen: %s\n", device->LastError().c_str());
        Close();
        return 0;
    }
    m_device = std::move(device);
    m_count = count;
    m_size = size;
    m_scan = 0;
    m_headers = std::make_unique<CWaveHeader[]>(count);
    m_memory = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * size);
    m_written = std::make_unique<CWaveHeader*[]>(count);
    m_writtenHead = 0;
    m_writtenCount = 0;
    for (int i = 0; i < count; ++i) {
        CWaveHeader& h = m_headers[i];
        h.data = m_memory.get() + static_cast<size_t>(i) * size;
        h.length = static_cast<uint32_t>(size);
        h.user = static_cast<uintptr_t>(i);
        h.flags = WHDR_DONE;
    }
    return 1;
}

// Frees one written buffer, oldest first, for each new notice: with 2 reaped, 4 played and 3
// written, two become free and one stays queued. Surplus notices are skipped at the end, or they
// would free a later buffer before it was played.
void CWaveOut::ReapPlayed() {
    uint64_t played = m_played.load();
    while (m_reaped < played && m_writtenCount > 0) {
        CWaveHeader* h = m_written[m_writtenHead];
        m_writtenHead = (m_writtenHead + 1) % m_count;
        --m_writtenCount;
        h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
        ++m_reaped;
    }
    m_reaped = played;  // notices beyond what was written count for nothing
}

CWaveHeader* CWaveOut::TakeFree() {
    if (!m_device) return nullptr;
    ReapPlayed();
    for (int tried = 0; tried < m_count; ++tried) {
        CWaveHeader* h = &m_headers[m_scan];
        // The scan position moves past each buffer tried, so the next call starts behind the one
        // handed out; with 8 buffers, 7 is followed by 0.
        m_scan = (m_scan + 1) % m_count;
        if (!(h->flags & WHDR_DONE)) continue;
        if (h->flags & WHDR_INQUEUE) {
            DebugPrintf("waveOutUnprepareHeader error %d\n", WAVERR_STILLPLAYING);
            continue;
        }
        // Without the done flag the buffer is not offered again until it has been played or
        // refused by Write.
        h->flags &= ~(WHDR_PREPARED | WHDR_DONE);
        return h;
    }
    return nullptr;
}

int CWaveOut::Write(CWaveHeader* buffer) {
    if (!buffer || !m_device) {
        DebugPrintf("waveOutWrite error %d\n", MMSYSERR_INVALHANDLE);
        return -1;
    }
    // The whole buffer is played whatever length the caller left in it: 320 bytes go out as 160
    // samples.
    buffer->length = static_cast<uint32_t>(m_size);
    buffer->flags = WHDR_PREPARED;
    ReapPlayed();
    if (m_writtenCount == m_count ||
        !m_device->Write(reinterpret_cast<const int16_t*>(buffer->data), m_size / 2)) {
        DebugPrintf("waveOutWrite error %d\n", MMSYSERR_ERROR);
        // The refused buffer stays usable instead of being lost for the call.
        buffer->flags = WHDR_DONE;
        return -1;
    }
    buffer->flags |= WHDR_INQUEUE;
    // Adds behind the newest entry: head 6 with 3 written of 8 gives slot 9 % 8 = 1.
    m_written[(m_writtenHead + m_writtenCount) % m_count] = buffer;
    ++m_writtenCount;
    return 0;
}

void CWaveOut::Close() {
    if (m_device) {
        m_device->Reset();
        for (int i = 0; i < m_count; ++i) m_headers[i].flags = WHDR_DONE;
        m_device->Close();
        m_device.reset();
    }
    FreeAll();
}

void CWaveOut::FreeAll() {
    m_headers.reset();
    m_memory.reset();
    m_written.reset();
    m_count = 0;
    m_size = 0;
    m_writtenCount = 0;
    m_writtenHead = 0;
}
