#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// Appends 8000 Hz mono 16-bit samples to a WAV file, keeping its header
// true after every append so the file can be read while it grows. A missing
// or empty file gets a new header; an existing WAV of that format is
// continued; anything else is refused untouched. One writer per file, in
// this program and any other that locks it (flock).
class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    bool Open(const std::string& path);  // false with Error() set
    bool Append(const int16_t* samples, int count);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    uint64_t SamplesWritten() const { return m_dataBytes / 2; }

private:
    bool Fail(const std::string& why);
    bool UpdateSizes();

    int m_fd = -1;
    std::string m_path;
    uint64_t m_dataOffset = 0;
    uint64_t m_dataBytes = 0;
    std::vector<unsigned char> m_bytes;
    std::string m_error;
};

}  // namespace audio
