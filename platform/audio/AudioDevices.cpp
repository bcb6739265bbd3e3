// The backend choice behind CreateInput/CreateOutput and the device lists.
#include <mutex>

#include "../DebugOutput.h"
#include "AudioDevice.h"
#include "AudioSpec.h"
#include "PacedInput.h"
#include "PacedOutput.h"
#include "PortAudioInput.h"
#include "PortAudioOutput.h"
#include "PortAudioSession.h"
#include "UnavailableDevice.h"

namespace audio {

std::unique_ptr<CAudioInput> CreateInput(const std::string& given) {
    CAudioSpec spec = CAudioSpec::Parse(given);
    switch (spec.kind) {
        case CAudioSpec::PortAudio:
            return std::make_unique<CPortAudioInput>();
        case CAudioSpec::File:
            return std::make_unique<CPacedInput>(spec.inputPath);
        case CAudioSpec::Null:
            return std::make_unique<CPacedInput>();
        case CAudioSpec::Invalid:
            break;
    }
    DebugPrintf("audio: %s\n", spec.error.c_str());
    return std::make_unique<CUnavailableInput>(spec.error);
}

std::unique_ptr<CAudioOutput> CreateOutput(const std::string& given) {
    CAudioSpec spec = CAudioSpec::Parse(given);
    switch (spec.kind) {
        case CAudioSpec::PortAudio:
            return std::make_unique<CPortAudioOutput>();
        case CAudioSpec::File:
            return std::make_unique<CPacedOutput>(spec.outputPath);
        case CAudioSpec::Null:
            return std::make_unique<CPacedOutput>();
        case CAudioSpec::Invalid:
            break;
    }
    DebugPrintf("audio: %s\n", spec.error.c_str());
    return std::make_unique<CUnavailableOutput>(spec.error);
}

namespace {
std::vector<std::string> DeviceNames(bool input) {
    if (CAudioSpec::Parse("").kind != CAudioSpec::PortAudio) return {};
    CPortAudioSession session;
    if (!session.Ok()) return {};
    std::lock_guard api(CPortAudioSession::ApiLock());
    return session.DeviceNames(input);
}
}  // namespace

std::vector<std::string> InputDeviceNames() { return DeviceNames(true); }
std::vector<std::string> OutputDeviceNames() { return DeviceNames(false); }

}  // namespace audio
