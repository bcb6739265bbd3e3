// Any file given as capture input or found where playback should go: the
// reader and the writer's look at an existing file must answer with samples
// or a reason, never crash, never read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/audio/WavLayout.h"
#include "platform/audio/WavReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    audio::wav::CLayout layout = audio::wav::ReadLayout(fd, done);
    if (layout.error.empty() && layout.dataOffset + layout.dataBytes > done) __builtin_trap();

    audio::CWavReader reader;
    bool loaded = reader.Load("/proc/self/fd/" + std::to_string(fd));
    if (loaded != (layout.error.empty() && layout.IsVoiceFormat())) __builtin_trap();
    if (loaded && reader.Samples().size() != layout.dataBytes / 2) __builtin_trap();
    if (!loaded && reader.Error().empty()) __builtin_trap();
    close(fd);
    return 0;
}
