#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
//
// The file backend in detail:
// - IN must be a WAV file of 8000 Hz mono 16-bit PCM; any other format is
//   refused by Open with the file's actual format in LastError (convert it
//   first, e.g. `sox in.wav -r 8000 -c 1 -b 16 out.wav`). It is read whole
//   at Open. Either name may be left empty ("file:,OUT.wav" captures
//   silence, "file:IN.wav," plays into nothing); names cannot hold commas.
// - OUT is created when missing or empty; an existing WAV of the same format
//   is continued after its last sample, so consecutive calls land one after
//   another. Any other existing file is refused, never overwritten. Its
//   header is brought up to date after every block, so the file is a valid
//   WAV while the call runs. One output at a time per file.
// - OUT records exactly the samples played, in order: time in which the
//   output was starved (nothing queued) plays silence but writes nothing.
//   So the file equals the other side's captured samples from the first
//   block that reached this side, and any lost or repeated block shows as a
//   difference, whatever the network's jitter.
namespace audio {

constexpr int kSampleRate = 8000;
constexpr int kBlockSamples = 160;
constexpr int kBlockBytes = kBlockSamples * 2;
constexpr int kBlockMs = 20;

// Called on the backend's own thread (PortAudio's stream thread, or the
// clock thread of the file and null backends), once per block. Callbacks
// must not call Stop, Reset or Close of their own device; Write and
// LastError are fine.
using CaptureCallback = std::function<void(const int16_t* samples, int count)>;
using PlayedCallback = std::function<void()>;

class CAudioInput {
public:
    virtual ~CAudioInput() = default;
    // False with a reason in LastError() when the device cannot be opened.
    virtual bool Open(CaptureCallback onBlock) = 0;
    // Capture begins: one block of kBlockSamples samples every 20 ms, the
    // first 20 ms after Start on the file and null backends, as soon as the
    // device has filled one on PortAudio. Start after Stop resumes.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Stops and releases the device; no callback runs once Close returns.
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;
};

class CAudioOutput {
public:
    virtual ~CAudioOutput() = default;
    // Playback runs from Open on: silence until blocks are written.
    virtual bool Open(PlayedCallback onPlayed) = 0;
    // Queues one block (1 to kBlockSamples samples, copied); false when the
    // device refuses it (not open, bad count, queue full; see LastError).
    // Room for kQueueBlocks blocks.
    virtual bool Write(const int16_t* samples, int count) = 0;
    // Drops what is queued. Like a device handing back its buffers, every
    // dropped block is still reported through the played callback (on the
    // caller's thread, before Reset returns), so each accepted Write gets
    // exactly one notice. Close does the same with what is left.
    virtual void Reset() = 0;
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;

    static constexpr int kQueueBlocks = 16;
};

// The backend named by TOVIRA_AUDIO (or the given choice when not empty).
// Never null: a choice that names no known backend gives a device whose Open
// fails with the reason in LastError.
std::unique_ptr<CAudioInput> CreateInput(const std::string& choice = "");
std::unique_ptr<CAudioOutput> CreateOutput(const std::string& choice = "");

// Device names for the settings page (the PortAudio backend's; empty for
// the others). In the system's device order; the system's default device
// is among them.
std::vector<std::string> InputDeviceNames();
std::vector<std::string> OutputDeviceNames();

// One device as the system describes it.
struct DeviceDescription {
    std::string name;
    int channels = 0;
};
// The devices of the backend TOVIRA_AUDIO names, in the system's order, and
// the system's default device. The PortAudio backend lists its devices; the
// file and null backends have one device each, named "File audio" and
// "Silence", which is also the default. No device at all: an empty list
// and no default.
struct DeviceList {
    std::vector<DeviceDescription> devices;
    std::optional<DeviceDescription> defaultDevice;
};
DeviceList InputDevices();
DeviceList OutputDevices();

}  // namespace audio
