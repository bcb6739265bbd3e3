#include "platform/audio/WavLayout.h"

#include <unistd.h>

namespace audio::wav {

namespace {
bool ReadAt(int fd, uint64_t offset, unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
}  // namespace

CLayout ReadLayout(int fd, uint64_t fileSize) {
    CLayout layout;
    unsigned char riff[12];
    if (!ReadAt(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        layout.error = "is not a WAV file (no RIFF/WAVE header)";
        return layout;
    }
    bool haveFormat = false;
    uint64_t pos = 12;
    unsigned char chunk[8];
    while (pos + 8 <= fileSize && ReadAt(fd, pos, chunk, sizeof chunk)) {
        uint32_t size = Le32(chunk + 4);
        uint64_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            if (size < 16 || !ReadAt(fd, body, fmt, size >= 40 ? 40 : 16)) break;
            layout.format = Le16(fmt);
            layout.channels = Le16(fmt + 2);
            layout.rate = Le32(fmt + 4);
            layout.bits = Le16(fmt + 14);
            if (layout.format == kFormatExtensible) {
                // The sub-format GUID starts with the plain format number.
                layout.format = size >= 40 ? Le16(fmt + 24) : 0;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                layout.error = "is a damaged WAV file (samples before the format)";
                return layout;
            }
            layout.dataOffset = body;
            uint64_t reach = fileSize - body;
            // Streams written without knowing their length say 0 or ~0 here,
            // and a file cut short holds fewer bytes than it says: trust the
            // file's own length then.
            uint64_t said = size;
            layout.dataBytes = (said == 0 || said > reach) ? reach : said;
            layout.dataBytes &= ~uint64_t{1};
            layout.dataIsLast = fileSize - (body + layout.dataBytes) <= 1;  // at most a pad byte
            return layout;
        }
        pos = body + size + (size & 1);
    }
    layout.error = haveFormat ? "is a WAV file without samples (no data chunk)"
                              : "is a damaged WAV file (no format chunk)";
    return layout;
}

std::string ErrnoText(int err) {
    char buf[128];
    return strerror_r(err, buf, sizeof buf);  // the GNU form: returns the text
}

void WriteVoiceHeader(unsigned char (&h)[44], uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, kFormatPcm);
    PutLe16(h + 22, 1);      // mono
    PutLe32(h + 24, 8000);   // samples per second
    PutLe32(h + 28, 16000);  // bytes per second
    PutLe16(h + 32, 2);      // block alignment
    PutLe16(h + 34, 16);     // bits per sample
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}

}  // namespace audio::wav
