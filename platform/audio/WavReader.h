#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// Reads the samples of a WAV file of 8000 Hz mono 16-bit PCM into memory.
// Other formats, truncated headers and files that are no WAV at all are
// refused with a reason that names the file and what was found.
class CWavReader {
public:
    // False with Error() set; the samples are then empty.
    bool Load(const std::string& path);
    const std::vector<int16_t>& Samples() const { return m_samples; }
    const std::string& Error() const { return m_error; }

    // Largest data part accepted (a bit over an hour of sound).
    static constexpr uint32_t kMaxDataBytes = 64u << 20;

private:
    bool Fail(const std::string& why);

    std::vector<int16_t> m_samples;
    std::string m_error;
};

}  // namespace audio
