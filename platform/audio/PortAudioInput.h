#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PortAudioSession.h"

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace audio {

// The system's default recording device through PortAudio: a stream of
// 160-frame buffers whose callback hands each block on.
class CPortAudioInput : public CAudioInput {
public:
    ~CPortAudioInput() override { Close(); }

    bool Open(CaptureCallback onBlock) override;
    bool Start() override;
    void Stop() override;
    void Close() override;
    std::string LastError() const override;

private:
    static int StreamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, unsigned long flags,
                              void* self);
    static void StreamFinished(void* self);
    void Deliver(const int16_t* samples, unsigned long frames);
    bool Fail(const std::string& why);

    mutable std::mutex m_lock;
    std::unique_ptr<CPortAudioSession> m_session;
    PaStream* m_stream = nullptr;
    bool m_started = false;
    CaptureCallback m_onBlock;
    int16_t m_block[kBlockSamples] = {};
    int m_filled = 0;  // samples gathered in m_block (the stream callback's)
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_deviceLost{false};
    mutable std::mutex m_errorLock;  // LastError may be asked from the callback
    std::string m_error;
};

}  // namespace audio
