#include "platform/audio/PortAudioSession.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>

#include "platform/DebugOutput.h"
#include "platform/ProcessWide.h"

namespace platform_detail {
struct TOVIRA_EXPORT PortAudioUsers {
    std::mutex lock;
    int count = 0;
};
TOVIRA_PROCESS_WIDE(PortAudioUsers, PortAudioUsersInstance)
}  // namespace platform_detail

namespace audio {

namespace {
// ALSA reports every configuration it cannot resolve while PortAudio probes
// the devices; that belongs in the debug output, not on the user's terminal.
void AlsaToDebugOutput(const char* file, int line, const char* function, int err,
                       const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugPrintf("ALSA %s:%d (%s) %s%s%s\n", file, line, function, text, err ? ": " : "",
                err ? snd_strerror(err) : "");
}

// PortAudio's JACK host asks for a JACK server on every start and, finding
// none, tells standard error so. PortAudio brings the JACK library along;
// when it is there, its messages go to the debug output too.
void JackToDebugOutput(const char* text) { DebugPrintf("JACK %s\n", text); }

void QuietenJack() {
    using SetHandler = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* set = dlsym(RTLD_DEFAULT, name))
            reinterpret_cast<SetHandler>(set)(JackToDebugOutput);
    }
}
}  // namespace

std::mutex& CPortAudioSession::ApiLock() { return platform_detail::PortAudioUsersInstance().lock; }

std::string CPortAudioSession::ErrorText(int paError) {
    std::string text = Pa_GetErrorText(paError);
    if (paError == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

CPortAudioSession::CPortAudioSession() {
    auto& users = platform_detail::PortAudioUsersInstance();
    std::lock_guard g(users.lock);
    if (users.count == 0) {
        snd_lib_error_set_handler(AlsaToDebugOutput);
        QuietenJack();
        PaError err = Pa_Initialize();
        if (err != paNoError) {
            m_error = "cannot start PortAudio: " + ErrorText(err);
            DebugPrintf("audio: %s\n", m_error.c_str());
            return;
        }
    }
    ++users.count;
    m_ok = true;
}

CPortAudioSession::~CPortAudioSession() {
    if (!m_ok) return;
    auto& users = platform_detail::PortAudioUsersInstance();
    std::lock_guard g(users.lock);
    if (--users.count == 0) Pa_Terminate();
}

std::vector<DeviceDescription> CPortAudioSession::Devices(bool input, int* defaultIndex) const {
    std::vector<DeviceDescription> devices;
    *defaultIndex = -1;
    if (!m_ok) return devices;
    const PaDeviceIndex hostDefault =
        input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || !info->name) continue;
        const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
        if (channels <= 0) continue;
        if (i == hostDefault) *defaultIndex = static_cast<int>(devices.size());
        devices.push_back({info->name, channels});
    }
    return devices;
}

}  // namespace audio
