#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/BlockClock.h"

namespace audio {

// Capture on a clock of its own: the samples of a WAV file in real time,
// then silence; or silence only when no file is named (the null backend).
class CPacedInput : public CAudioInput {
public:
    explicit CPacedInput(std::string wavPath = "") : m_path(std::move(wavPath)) {}
    ~CPacedInput() override { Close(); }

    bool Open(CaptureCallback onBlock) override;
    bool Start() override;
    void Stop() override;
    void Close() override;
    std::string LastError() const override;

private:
    void Tick();
    bool Fail(const std::string& why);

    const std::string m_path;
    mutable std::mutex m_lock;  // state changes and the error text; never held by a tick
    bool m_open = false;
    CaptureCallback m_onBlock;
    std::vector<int16_t> m_samples;
    size_t m_position = 0;  // touched by the tick only
    int16_t m_block[kBlockSamples] = {};
    CBlockClock m_clock{kBlockMs};
    mutable std::mutex m_errorLock;  // LastError may be asked from the callback
    std::string m_error;
};

}  // namespace audio
