/*
 * Loads a whole voice-format WAV file into memory. Load opens the file, lets ReadLayout find the
 * samples, checks format and size, and only then reads and converts them. A refusal goes through
 * Fail, which leaves m_samples empty and the reason in m_error.
 */
#include "platform/audio/WavReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/audio/WavLayout.h"

namespace audio {

bool CWavReader::Fail(const std::string& why) {
    m_samples.clear();
    m_error = why;
    return false;
}

bool CWavReader::Load(const std::string& path) {
    m_samples.clear();
    m_error.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open \"" + path + "\": " + wav::ErrnoText(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Fail("\"" + path + "\" is not a regular file");
    }
    wav::CLayout layout = wav::ReadLayout(fd, static_cast<uint64_t>(info.st_size));
    if (!layout.error.empty()) {
        close(fd);
        return Fail("\"" + path + "\" " + layout.error);
    }
    if (!layout.IsVoiceFormat()) {
        close(fd);
        return Fail("\"" + path + "\" holds " + layout.Describe() +
                    "; capture needs PCM 8000 Hz, 1 channel, 16-bit");
    }
    // Checked before the buffer is allocated, as the size comes from the file.
    if (layout.dataBytes > kMaxDataBytes) {
        close(fd);
        return Fail("\"" + path + "\" is too long to capture from (over " +
                    std::to_string(kMaxDataBytes >> 20) + " MiB of samples)");
    }
    std::vector<unsigned char> bytes(layout.dataBytes);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(layout.dataOffset + done));
        if (got <= 0) {
            // Kept before close, which may change errno. A result of 0 sets no errno and means the
            // file ended early.
            int err = errno;
            close(fd);
            return Fail("cannot read \"" + path +
                        "\": " + (got < 0 ? wav::ErrnoText(err) : "file ends early"));
        }
        done += static_cast<size_t>(got);
    }
    close(fd);
    m_samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < m_samples.size(); ++i) {
        // Built from bytes, so the host's byte order does not matter: FF 7F gives 32767 and FF FF
        // gives -1.
        m_samples[i] = static_cast<int16_t>(wav::Le16(&bytes[2 * i]));
    }
    return true;
}

}  // namespace audio
