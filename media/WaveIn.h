#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/WaveHeader.h"
#include "platform/BoundedQueue.h"

namespace audio {
class CAudioInput;
}

// Microphone capture over a ring of fixed buffers. The device fills the
// buffer at the head of its queue once per 20 ms block; the filled block is
// stamped with its capture time and put on the filled queue, which the
// media thread drains and gives back.
class CWaveIn {
public:
    CWaveIn();
    ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    // 1 on success, 0 when the device cannot be opened (everything freed).
    // backend: as audio::CreateInput (empty: TOVIRA_AUDIO).
    int Open(int count, int size, unsigned device, const std::string& backend = "");
    int Open(int count, int size, std::unique_ptr<audio::CAudioInput> device);
    // 0, or the error number when the device cannot start.
    int Start();
    // The oldest filled block, or nullptr. Its user value is the capture time
    // of its first sample (ms tick).
    CWaveHeader* TakeFilled();
    // Queues a block to the device again; 0 or -1.
    int GiveBack(CWaveHeader* block);
    int Stop();
    void Reset();
    void Close();

    bool IsOpen() const { return m_device != nullptr; }
    bool IsStarted() const { return m_started; }
    // Called on the device thread after each filled block (wakes the media
    // thread). Set before Start.
    void SetFilledNotice(std::function<void()> notice) { m_filledNotice = std::move(notice); }
    // The wait before resetting a started device (1000 ms; tests shorten it).
    void SetResetWait(uint32_t ms) { m_resetWaitMs = ms; }

private:
    void OnBlock(const int16_t* samples, int count);  // device thread
    int Prepare(CWaveHeader* h);
    int Unprepare(CWaveHeader* h);
    int AddBuffer(CWaveHeader* h);
    void FreeAll();

    std::unique_ptr<audio::CAudioInput> m_device;
    bool m_started = false;
    int m_count = 0;
    int m_size = 0;
    uint32_t m_resetWaitMs = 1000;
    std::unique_ptr<CWaveHeader[]> m_headers;
    std::unique_ptr<uint8_t[]> m_memory;
    std::unique_ptr<CBoundedQueue<CWaveHeader>> m_atDevice;  // queued to the device, in order
    std::unique_ptr<CBoundedQueue<CWaveHeader>> m_filled;
    std::function<void()> m_filledNotice;
};
