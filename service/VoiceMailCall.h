#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/WavWriter.h"
#include "service/ServerCallMedia.h"

namespace service {

class VoiceMailStore;

// One call to the voice-mail server. Recording: a greeting and a beep,
// then what the caller says is recorded until BYE or the limit; when the
// call ends a message of at least one sample becomes a new voice mail of
// the owner, its sound "<VMID>.wav" in the folder. Playback: the message's
// samples, then the server hangs up.
class VoiceMailCall : public ServerCallMedia {
public:
    struct Message {
        VoiceMailStore* store = nullptr;
        std::string owner, callerNic, callerSip, folder;
        int maxMs = 60000;
    };
    // A call that records a message.
    VoiceMailCall(Message message, int64_t nowMs);
    // A call that plays samples back.
    VoiceMailCall(std::vector<int16_t> samples, int64_t nowMs);
    ~VoiceMailCall() override;

    void OnMediaReadable(int64_t nowMs) override;
    std::string Tick(int64_t nowMs) override;
    void OnEnd(const std::string& reason, int64_t nowMs) override;

    // The VMID of the message recorded, once the call is over ("" when none).
    const std::string& StoredVmid() const { return m_vmid; }

private:
    void FillBlock(int16_t* block);

    bool m_recording;
    Message m_message;
    int64_t m_sentSamples = 0;
    std::vector<int16_t> m_playback;
    std::string m_tempPath;
    audio::CWavWriter m_wav;
    std::string m_vmid;
};

}  // namespace service
