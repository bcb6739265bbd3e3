#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/BlockClock.h"
#include "platform/audio/PlaybackQueue.h"
#include "platform/audio/WavWriter.h"

namespace audio {

// Playback on a clock of its own: every 20 ms one block's worth of the
// queue is played, into a WAV file when one is named (only the queued
// samples are written, see AudioDevice.h), into nothing otherwise.
class CPacedOutput : public CAudioOutput {
public:
    explicit CPacedOutput(std::string wavPath = "") : m_path(std::move(wavPath)) {}
    ~CPacedOutput() override { Close(); }

    bool Open(PlayedCallback onPlayed) override;
    bool Write(const int16_t* samples, int count) override;
    void Reset() override;
    void Close() override;
    std::string LastError() const override;

private:
    void Tick();
    void SetError(const std::string& why);
    void ReportDropped();

    const std::string m_path;
    mutable std::mutex m_lock;  // state changes; never held by a tick
    mutable std::mutex m_errorLock;
    bool m_open = false;
    std::atomic<bool> m_accepting{false};  // read by Write without the state lock
    PlayedCallback m_onPlayed;
    CPlaybackQueue m_queue{kQueueBlocks};
    CWavWriter m_writer;  // touched by the tick only while the clock runs
    bool m_writeFailed = false;
    int16_t m_block[kBlockSamples] = {};
    CBlockClock m_clock{kBlockMs};
    std::string m_error;
};

}  // namespace audio
