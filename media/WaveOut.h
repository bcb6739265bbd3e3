#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/WaveHeader.h"

namespace audio {
class CAudioOutput;
}

// Playback over a ring of fixed buffers. A buffer whose "done" flag is set
// is free; Write hands a full buffer to the device, and the device's notice
// that a block was played marks the oldest written buffer done again.
class CWaveOut {
public:
    CWaveOut();
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // 1 on success, 0 when the device cannot be opened.
    int Open(int count, int size, unsigned device, const std::string& backend = "");
    int Open(int count, int size, std::unique_ptr<audio::CAudioOutput> device);
    // A free buffer (scanning in a circle from the scan position), or nullptr.
    CWaveHeader* TakeFree();
    // Plays a full buffer; 0 or -1.
    int Write(CWaveHeader* buffer);
    void Close();

    bool IsOpen() const { return m_device != nullptr; }
    int BufferSize() const { return m_size; }

private:
    void ReapPlayed();
    void FreeAll();

    std::unique_ptr<audio::CAudioOutput> m_device;
    int m_count = 0;
    int m_size = 0;
    int m_scan = 0;
    std::unique_ptr<CWaveHeader[]> m_headers;
    std::unique_ptr<uint8_t[]> m_memory;
    // Buffers at the device in the order written (a ring used by the media
    // thread only); the device thread only counts blocks played.
    std::unique_ptr<CWaveHeader*[]> m_written;
    int m_writtenHead = 0;
    int m_writtenCount = 0;
    std::atomic<uint64_t> m_played{0};
    uint64_t m_reaped = 0;
};
