/*
 * Writes voice blocks to a WAV file, new or continued, and keeps its header current. Open locks
 * the file and either writes an empty header or checks that the existing one can be extended;
 * Append then writes behind the last sample and has UpdateSizes rewrite the two length fields.
 * m_dataOffset and m_dataBytes give the place of the next sample, and m_fd is -1 while nothing is
 * open.
 */
#include "platform/audio/WavWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/audio/WavLayout.h"

namespace audio {

namespace {
// The 64 bytes leave room for the RIFF length, which also counts the header: with samples at
// offset 44 it is the data size plus 36.
constexpr uint64_t kLargestData = 0xFFFFFFFFu - 64;  // what the size fields can hold

// Goes on after a short write and retries an interrupted one, so true means that all n bytes were
// written.
bool WriteAt(int fd, uint64_t offset, const unsigned char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}
}  // namespace

CWavWriter::~CWavWriter() { Close(); }

bool CWavWriter::Fail(const std::string& why) {
    m_error = why;
    return false;
}

bool CWavWriter::Open(const std::string& path) {
    Close();
    m_error.clear();
    // No O_TRUNC: an existing file is looked at before anything is written.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("cannot open \"" + path + "\" for playback: " + wav::ErrnoText(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Fail("\"" + path + "\" is not a regular file");
    }
    // Two outputs on one file, in this program or another, would interleave
    // their blocks and fight over the header. The lock goes with the file
    // descriptor, so a second open in this process is refused as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return Fail("\"" + path + "\" is already being played into");
        return Fail("cannot lock \"" + path + "\": " + wav::ErrnoText(err));
    }
    // From here on Close releases the descriptor, so later failures go through it.
    m_fd = fd;
    m_path = path;

    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0) {
        m_dataOffset = 44;
        m_dataBytes = 0;
        unsigned char header[44];
        wav::WriteVoiceHeader(header, 0);
        if (!WriteAt(m_fd, 0, header, sizeof header)) {
            // The text is made before Close, which may change errno.
            std::string why = "cannot write \"" + path + "\": " + wav::ErrnoText(errno);
            Close();
            return Fail(why);
        }
        return true;
    }
    wav::CLayout layout = wav::ReadLayout(m_fd, size);
    std::string refusal;
    if (!layout.error.empty()) {
        refusal = layout.error;
    } else if (!layout.IsVoiceFormat()) {
        // Samples of another format cannot be mixed with the 8000 Hz mono ones that Append adds.
        refusal = "holds " + layout.Describe() + ", not PCM 8000 Hz, 1 channel, 16-bit";
    } else if (!layout.dataIsLast) {
        // Appended samples would overwrite those chunks.
        refusal = "has chunks after its samples";
    }
    if (!refusal.empty()) {
        Close();
        return Fail("\"" + path + "\" exists and " + refusal + "; it is left as it is");
    }
    m_dataOffset = layout.dataOffset;
    m_dataBytes = layout.dataBytes;
    // A pad byte after the samples would end up inside them.
    if (ftruncate(m_fd, static_cast<off_t>(m_dataOffset + m_dataBytes)) != 0 || !UpdateSizes()) {
        // UpdateSizes records its own reason; an empty m_error therefore means ftruncate failed,
        // and errno is still its own.
        if (m_error.empty()) m_error = "cannot write \"" + path + "\": " + wav::ErrnoText(errno);
        std::string why = m_error;
        Close();
        return Fail(why);
    }
    return true;
}

bool CWavWriter::UpdateSizes() {
    unsigned char field[4];
    // The RIFF length leaves out its own first 8 bytes, and the data length sits in the 4 bytes
    // before the samples. With 320 bytes at offset 44, the fields become 356 and 320.
    wav::PutLe32(field, static_cast<uint32_t>(m_dataOffset + m_dataBytes - 8));
    bool ok = WriteAt(m_fd, 4, field, 4);
    wav::PutLe32(field, static_cast<uint32_t>(m_dataBytes));
    ok = ok && WriteAt(m_fd, m_dataOffset - 4, field, 4);
    if (!ok) return Fail("cannot write \"" + m_path + "\": " + wav::ErrnoText(errno));
    return true;
}

bool CWavWriter::Append(const int16_t* samples, int count) {
    if (m_fd < 0) return Fail("no file open for playback");
    if (count <= 0) return true;
    // Added up in 64 bits, so the sum cannot wrap before it is compared.
    if (m_dataBytes + 2 * static_cast<uint64_t>(count) > kLargestData) {
        return Fail("\"" + m_path + "\" is full (a WAV file holds at most 4 GiB)");
    }
    std::vector<unsigned char>& bytes = m_bytes;  // kept: no allocation per block
    bytes.resize(2 * static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        wav::PutLe16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    }
    if (!WriteAt(m_fd, m_dataOffset + m_dataBytes, bytes.data(), bytes.size())) {
        return Fail("cannot write \"" + m_path + "\": " + wav::ErrnoText(errno));
    }
    // Advanced only after a complete write, so a block that failed halfway is overwritten by the
    // next one. The header follows the samples and does not announce any that are not yet written.
    m_dataBytes += bytes.size();
    return UpdateSizes();
}

void CWavWriter::Close() {
    if (m_fd < 0) return;
    close(m_fd);  // releases the lock
    // Makes a second Close harmless and lets Append refuse until the next Open.
    m_fd = -1;
}

}  // namespace audio
