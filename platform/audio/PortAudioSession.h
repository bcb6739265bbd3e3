#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"

namespace audio {

// One use of the PortAudio library. The library is initialised by the first
// session of the process and terminated with the last, whichever threads
// and shared libraries they come from; PortAudio itself is not safe to call
// from two threads at once, so every call outside a stream callback runs
// under ApiLock().
class CPortAudioSession {
public:
    CPortAudioSession();
    ~CPortAudioSession();
    CPortAudioSession(const CPortAudioSession&) = delete;
    CPortAudioSession& operator=(const CPortAudioSession&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }

    static std::mutex& ApiLock();
    // The text for a PortAudio error number, with the host's own message
    // when PortAudio has only "unanticipated host error" to say.
    static std::string ErrorText(int paError);

    // The devices that can record (or play), in PortAudio's order, with
    // their channel counts, and the index among them of the host's default
    // device (-1 when it has none). Call with ApiLock held.
    std::vector<DeviceDescription> Devices(bool input, int* defaultIndex) const;

private:
    bool m_ok = false;
    std::string m_error;
};

}  // namespace audio
