#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PlaybackQueue.h"
#include "platform/audio/PortAudioSession.h"

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace audio {

// The system's default playing device through PortAudio: a stream of
// 160-frame buffers, running from Open, that takes queued blocks and plays
// silence when there are none.
class CPortAudioOutput : public CAudioOutput {
public:
    ~CPortAudioOutput() override { Close(); }

    bool Open(PlayedCallback onPlayed) override;
    bool Write(const int16_t* samples, int count) override;
    void Reset() override;
    void Close() override;
    std::string LastError() const override;

private:
    static int StreamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, unsigned long flags,
                              void* self);
    static void StreamFinished(void* self);
    bool Fail(const std::string& why);
    void ReportDropped();

    mutable std::mutex m_lock;  // state changes; never taken by the stream callback
    mutable std::mutex m_errorLock;
    std::unique_ptr<CPortAudioSession> m_session;
    PaStream* m_stream = nullptr;
    PlayedCallback m_onPlayed;
    CPlaybackQueue m_queue{kQueueBlocks};
    std::atomic<bool> m_accepting{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_deviceLost{false};
    std::string m_error;
};

}  // namespace audio
