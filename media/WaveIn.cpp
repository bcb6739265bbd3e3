/*
 * Runs microphone capture as a circle of buffers between two queues. Open allocates the headers,
 * their memory and both queues, and Start puts the buffers on the device queue. OnBlock, on the
 * device thread, fills the oldest one and moves it to the filled queue; the consumer takes it with
 * TakeFilled and must return it with GiveBack, or capture runs out of buffers. The header flags
 * record whether a buffer is prepared, queued at the device or done.
 */
#include "media/WaveIn.h"

#include <algorithm>
#include <cstring>

#include "platform/DebugOutput.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/audio/AudioDevice.h"

CWaveIn::CWaveIn() = default;

CWaveIn::~CWaveIn() { Close(); }

int CWaveIn::Open(int count, int size, unsigned /*device: always the default*/,
                  const std::string& backend) {
    return Open(count, size, audio::CreateInput(backend));
}

// The size must be even because samples are 16-bit. Both queues hold count entries, enough for all
// the buffers at once. m_device is set only after a successful open, so a failed one leaves the
// object closed and empty.
int CWaveIn::Open(int count, int size, std::unique_ptr<audio::CAudioInput> device) {
    Close();
    if (count <= 0 || size <= 0 || size % 2 != 0) {
        DebugPrintf("waveInOpen error %d\n", MMSYSERR_INVALPARAM);
        return 0;
    }
    m_count = count;
    m_size = size;
    m_headers = std::make_unique<CWaveHeader[]>(count);
    m_memory = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * size);
    m_atDevice = std::make_unique<CBoundedQueue<CWaveHeader>>(count);
    m_filled = std::make_unique<CBoundedQueue<CWaveHeader>>(count);
    if (!device || !device->Open([this](const int16_t* s, int n) { OnBlock(s, n); })) {
        DebugPrintf("waveInOpen error %d\n", MMSYSERR_ERROR);
        if (device) DebugPrintf("waveInOpen: %s\n", device->LastError().c_str());
        FreeAll();
        return 0;
    }
    m_device = std::move(device);
    return 1;
}

int CWaveIn::Start() {
    if (m_started) return 0;
    if (!m_device) {
        DebugPrintf("waveInStart error %d\n", MMSYSERR_INVALHANDLE);
        return MMSYSERR_INVALHANDLE;
    }
    // Buffers go to the device before it runs, so the first block is kept.
    for (int i = 0; i < m_count; ++i) {
        CWaveHeader& h = m_headers[i];
        h.flags = 0;
        h.data = m_memory.get() + static_cast<size_t>(i) * m_size;
        h.length = static_cast<uint32_t>(m_size);
        h.user = static_cast<uintptr_t>(i);
        int rc = Prepare(&h);
        if (rc != MMSYSERR_NOERROR) {
            DebugPrintf("waveInPrepareHeader error %d\n", rc);
            continue;
        }
        rc = AddBuffer(&h);
        if (rc != MMSYSERR_NOERROR) DebugPrintf("waveInAddBuffer error %d\n", rc);
    }
    if (!m_device->Start()) {
        DebugPrintf("waveInStart error %d\n", MMSYSERR_ERROR);
        DebugPrintf("waveInStart: %s\n", m_device->LastError().c_str());
        return MMSYSERR_ERROR;
    }
    m_started = true;
    return 0;
}

void CWaveIn::OnBlock(const int16_t* samples, int count) {
    CWaveHeader* h = m_atDevice ? m_atDevice->Get() : nullptr;
    if (!h) return;  // every buffer is with the application: the block is lost
    // A 160-sample block fills a 320-byte buffer exactly; 100 samples copy 200 bytes and the other
    // 120 become silence. Longer blocks are cut, and a negative count copies nothing.
    size_t bytes = std::min<size_t>(static_cast<size_t>(std::max(count, 0)) * 2, h->length);
    std::memcpy(h->data, samples, bytes);
    std::memset(h->data + bytes, 0, h->length - bytes);
    // The queued flag has to go first, since Unprepare refuses a buffer that still carries it.
    h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    int rc = Unprepare(h);
    if (rc != MMSYSERR_NOERROR) DebugPrintf("waveInUnprepareHeader error %d\n", rc);
    // The block has just ended, so its start lies 20 ms back: tick 5000 gives 4980. The stamp
    // comes before Put because the consumer may take the block as soon as it is queued.
    h->user = static_cast<uintptr_t>(GetTickCount() - 20);
    m_filled->Put(h);
    if (m_filledNotice) m_filledNotice();
}

CWaveHeader* CWaveIn::TakeFilled() { return m_filled ? m_filled->Get() : nullptr; }

// Puts a drained block at the back of the device queue. One still flagged as queued is refused by
// AddBuffer, so returning it twice cannot enter it twice.
int CWaveIn::GiveBack(CWaveHeader* block) {
    if (!block || !m_device) return -1;
    int rc = Prepare(block);
    if (rc != MMSYSERR_NOERROR) {
        DebugPrintf("waveInPrepareHeader error %d\n", rc);
        return -1;
    }
    rc = AddBuffer(block);
    if (rc != MMSYSERR_NOERROR) {
        DebugPrintf("waveInAddBuffer error %d\n", rc);
        return -1;
    }
    return 0;
}

int CWaveIn::Stop() {
    if (!m_started) return 0;
    m_device->Stop();
    m_started = false;
    return 0;
}

void CWaveIn::Reset() {
    OutputDebugString("CWaveIn::Reset, Sleeping 1 sec\n");
    Sleep(m_resetWaitMs);
    if (!m_device) {
        DebugPrintf("waveInReset error %d\n", MMSYSERR_INVALHANDLE);
        return;
    }
    // A reset hands every queued buffer back; blocks the device still
    // delivers find no buffer and are dropped.
    while (CWaveHeader* h = m_atDevice->Get()) h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    for (int i = 0; i < m_count; ++i) {
        int rc = Unprepare(&m_headers[i]);
        if (rc != MMSYSERR_NOERROR) DebugPrintf("waveInUnprepareHeader error %d\n", rc);
    }
}

// The device closes before FreeAll because its callback writes into the buffers and queues freed
// there. Without an open device only the members are cleared, so repeated calls do no harm.
void CWaveIn::Close() {
    if (m_device) {
        if (m_started) Reset();
        Stop();
        m_device->Close();  // no callback runs after this
        m_device.reset();
    }
    FreeAll();
}

void CWaveIn::FreeAll() {
    m_filled.reset();
    m_atDevice.reset();
    m_headers.reset();
    m_memory.reset();
    m_count = 0;
    m_size = 0;
    m_started = false;
}

int CWaveIn::Prepare(CWaveHeader* h) {
    if (!h->data || h->length == 0) return MMSYSERR_INVALPARAM;
    h->flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int CWaveIn::Unprepare(CWaveHeader* h) {
    if (h->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int CWaveIn::AddBuffer(CWaveHeader* h) {
    if (!(h->flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (h->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // The flags change before Put, since the device thread may take the header immediately
    // afterwards.
    h->flags = (h->flags & ~WHDR_DONE) | WHDR_INQUEUE;
    return m_atDevice->Put(h) == 0 ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}
