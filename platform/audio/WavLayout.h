#pragma once
#include <cstdint>
#include <cstring>
#include <string>

// Little-endian fields and the chunk walk shared by the WAV reader and the
// writer.
namespace audio::wav {

inline uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Where the parts of a WAV file lie, found by walking its chunks.
struct CLayout {
    uint16_t format = 0;  // PCM, or the sub-format of an extensible header
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint64_t dataOffset = 0;  // first sample byte
    uint64_t dataBytes = 0;   // as far as the file really reaches
    bool dataIsLast = false;  // nothing follows the samples
    std::string error;        // empty when the file is a WAV with fmt and data

    bool IsVoiceFormat() const {
        return format == kFormatPcm && channels == 1 && rate == 8000 && bits == 16;
    }
    std::string Describe() const {
        std::string text = format == kFormatPcm ? "PCM" : "format " + std::to_string(format);
        return text + " " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
               " channel(s), " + std::to_string(bits) + "-bit";
    }
};

// Walks the chunks of the open file fd (of fileSize bytes) up to its samples.
CLayout ReadLayout(int fd, uint64_t fileSize);

// The system's text for an errno value (thread-safe, unlike strerror).
std::string ErrnoText(int err);

// The 44-byte header of a PCM 8000 Hz mono 16-bit file with dataBytes of
// samples.
void WriteVoiceHeader(unsigned char (&header)[44], uint32_t dataBytes);

}  // namespace audio::wav
