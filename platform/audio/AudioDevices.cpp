// The backend choice behind CreateInput/CreateOutput and the device lists.
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/audio/AudioChoice.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/PacedInput.h"
#include "platform/audio/PacedOutput.h"
#include "platform/audio/PortAudioInput.h"
#include "platform/audio/PortAudioOutput.h"
#include "platform/audio/PortAudioSession.h"
#include "platform/audio/UnavailableDevice.h"

namespace audio {

// Takes only the input half of a file choice; CreateOutput takes the other half from its own
// parse, so the same text has to reach both for the pair to belong together.
std::unique_ptr<CAudioInput> CreateInput(const std::string& given) {
    CAudioChoice choice = CAudioChoice::Parse(given);
    switch (choice.kind) {
        case CAudioChoice::PortAudio:
            return std::make_unique<CPortAudioInput>();
        case CAudioChoice::File:
            return std::make_unique<CPacedInput>(choice.inputPath);
        case CAudioChoice::Null:
            return std::make_unique<CPacedInput>();
        case CAudioChoice::Invalid:
            // Leaves the switch for the failure path below, which logs the reason and returns a
            // device object carrying it instead of a null pointer.
            break;
    }
    DebugPrintf("audio: %s\n", choice.error.c_str());
    return std::make_unique<CUnavailableInput>(choice.error);
}

std::unique_ptr<CAudioOutput> CreateOutput(const std::string& given) {
    CAudioChoice choice = CAudioChoice::Parse(given);
    switch (choice.kind) {
        case CAudioChoice::PortAudio:
            return std::make_unique<CPortAudioOutput>();
        case CAudioChoice::File:
            // With an empty name, as in "file:IN.wav,", blocks are still paced and reported as
            // played, but nothing is recorded.
            return std::make_unique<CPacedOutput>(choice.outputPath);
        case CAudioChoice::Null:
            return std::make_unique<CPacedOutput>();
        case CAudioChoice::Invalid:
            break;
    }
    DebugPrintf("audio: %s\n", choice.error.c_str());
    return std::make_unique<CUnavailableOutput>(choice.error);
}

namespace {
// Follows the environment alone; a choice passed explicitly to CreateInput or CreateOutput has no
// effect on these lists.
DeviceList Devices(bool input) {
    DeviceList list;
    const CAudioChoice choice = CAudioChoice::Parse("");
    if (choice.kind == CAudioChoice::File || choice.kind == CAudioChoice::Null) {
        DeviceDescription only{choice.kind == CAudioChoice::File ? "File audio" : "Silence", 1};
        list.devices.push_back(only);
        list.defaultDevice = only;
        return list;
    }
    // Just an invalid choice gets this far without being PortAudio; it yields an empty list and no
    // default.
    if (choice.kind != CAudioChoice::PortAudio) return list;
    // Declared before the lock guard, so the guard is released before the session is destroyed.
    // Swapping the two would run the session's destructor with the API lock held.
    CPortAudioSession session;
    if (!session.Ok()) return list;
    std::lock_guard api(CPortAudioSession::ApiLock());
    int defaultIndex = -1;
    list.devices = session.Devices(input, &defaultIndex);
    // The index is a position in the returned list. It stays -1 when the session reports no
    // default, and defaultDevice is then left unset.
    if (defaultIndex >= 0) list.defaultDevice = list.devices[static_cast<size_t>(defaultIndex)];
    return list;
}

std::vector<std::string> DeviceNames(bool input) {
    // Checked here because Devices would otherwise supply "File audio" or "Silence" as a name.
    if (CAudioChoice::Parse("").kind != CAudioChoice::PortAudio) return {};
    std::vector<std::string> names;
    for (const DeviceDescription& d : Devices(input).devices) names.push_back(d.name);
    return names;
}
}  // namespace

std::vector<std::string> InputDeviceNames() { return DeviceNames(true); }
std::vector<std::string> OutputDeviceNames() { return DeviceNames(false); }
DeviceList InputDevices() { return Devices(true); }
DeviceList OutputDevices() { return Devices(false); }

}  // namespace audio
