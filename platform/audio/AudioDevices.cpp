// The backend choice behind CreateInput/CreateOutput and the device lists.
#include <mutex>

#include "../DebugOutput.h"
#include "AudioDevice.h"
#include "AudioChoice.h"
#include "PacedInput.h"
#include "PacedOutput.h"
#include "PortAudioInput.h"
#include "PortAudioOutput.h"
#include "PortAudioSession.h"
#include "UnavailableDevice.h"

namespace audio {

std::unique_ptr<CAudioInput> CreateInput(const std::string& given) {
    CAudioChoice spec = CAudioChoice::Parse(given);
    switch (spec.kind) {
        case CAudioChoice::PortAudio:
            return std::make_unique<CPortAudioInput>();
        case CAudioChoice::File:
            return std::make_unique<CPacedInput>(spec.inputPath);
        case CAudioChoice::Null:
            return std::make_unique<CPacedInput>();
        case CAudioChoice::Invalid:
            break;
    }
    DebugPrintf("audio: %s\n", spec.error.c_str());
    return std::make_unique<CUnavailableInput>(spec.error);
}

std::unique_ptr<CAudioOutput> CreateOutput(const std::string& given) {
    CAudioChoice spec = CAudioChoice::Parse(given);
    switch (spec.kind) {
        case CAudioChoice::PortAudio:
            return std::make_unique<CPortAudioOutput>();
        case CAudioChoice::File:
            return std::make_unique<CPacedOutput>(spec.outputPath);
        case CAudioChoice::Null:
            return std::make_unique<CPacedOutput>();
        case CAudioChoice::Invalid:
            break;
    }
    DebugPrintf("audio: %s\n", spec.error.c_str());
    return std::make_unique<CUnavailableOutput>(spec.error);
}

namespace {
std::vector<std::string> DeviceNames(bool input) {
    if (CAudioChoice::Parse("").kind != CAudioChoice::PortAudio) return {};
    CPortAudioSession session;
    if (!session.Ok()) return {};
    std::lock_guard api(CPortAudioSession::ApiLock());
    return session.DeviceNames(input);
}
}  // namespace

std::vector<std::string> InputDeviceNames() { return DeviceNames(true); }
std::vector<std::string> OutputDeviceNames() { return DeviceNames(false); }

}  // namespace audio
