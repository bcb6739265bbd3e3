#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Audio devices (what waveIn/waveOut were to the original design): 8000 Hz,
// 16-bit mono, in blocks of 20 ms (160 samples, 320 bytes). Capture delivers
// one filled block per notice; playback takes blocks and reports each one
// played. Backends, chosen by TOVIRA_AUDIO:
//   portaudio (default)   the system's default devices through PortAudio
//   file:IN.wav,OUT.wav   capture from IN (in real time, silence after its
//                         end), playback appended to OUT
//   null                  silence in, nothing out, real-time pacing
// Backends that do not pace themselves run on a clock of their own.
namespace audio {

constexpr int kSampleRate = 8000;
constexpr int kBlockSamples = 160;
constexpr int kBlockBytes = kBlockSamples * 2;

// Called on the backend's own thread, once per block.
using CaptureCallback = std::function<void(const int16_t* samples, int count)>;
using PlayedCallback = std::function<void()>;

class CAudioInput {
public:
    virtual ~CAudioInput() = default;
    // False with a reason in LastError() when the device cannot be opened.
    virtual bool Open(CaptureCallback onBlock) = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;
};

class CAudioOutput {
public:
    virtual ~CAudioOutput() = default;
    virtual bool Open(PlayedCallback onPlayed) = 0;
    // Queues one block (count samples); false when the device refuses it.
    virtual bool Write(const int16_t* samples, int count) = 0;
    virtual void Reset() = 0;  // drops what is queued
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;
};

// The backend named by TOVIRA_AUDIO (or the given spec when not empty).
std::unique_ptr<CAudioInput> CreateInput(const std::string& spec = "");
std::unique_ptr<CAudioOutput> CreateOutput(const std::string& spec = "");

// Device names for the settings page (the PortAudio backend's; empty for
// the others).
std::vector<std::string> InputDeviceNames();
std::vector<std::string> OutputDeviceNames();

}  // namespace audio
