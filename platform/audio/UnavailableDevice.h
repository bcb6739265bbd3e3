#pragma once
#include <string>

#include "platform/audio/AudioDevice.h"

namespace audio {

// What CreateInput/CreateOutput give for a TOVIRA_AUDIO that names no
// backend: a device that refuses to open and says why.
class CUnavailableInput : public CAudioInput {
public:
    explicit CUnavailableInput(std::string why) : m_why(std::move(why)) {}
    bool Open(CaptureCallback) override { return false; }
    bool Start() override { return false; }
    void Stop() override {}
    void Close() override {}
    std::string LastError() const override { return m_why; }

private:
    std::string m_why;
};

class CUnavailableOutput : public CAudioOutput {
public:
    explicit CUnavailableOutput(std::string why) : m_why(std::move(why)) {}
    bool Open(PlayedCallback) override { return false; }
    bool Write(const int16_t*, int) override { return false; }
    void Reset() override {}
    void Close() override {}
    std::string LastError() const override { return m_why; }

private:
    std::string m_why;
};

}  // namespace audio
