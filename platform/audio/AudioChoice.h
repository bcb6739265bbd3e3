#pragma once
#include <string>

namespace audio {

// What TOVIRA_AUDIO asks for, read once per device so a test can switch
// backends between calls.
struct CAudioChoice {
    enum Kind { PortAudio, File, Null, Invalid };
    Kind kind = PortAudio;
    std::string inputPath;   // File: may be empty (silence in)
    std::string outputPath;  // File: may be empty (nothing out)
    std::string error;       // Invalid: why

    // choice as given; an empty choice means the environment's TOVIRA_AUDIO, and
    // an empty or unset variable means portaudio.
    static CAudioChoice Parse(const std::string& choice);
};

}  // namespace audio
