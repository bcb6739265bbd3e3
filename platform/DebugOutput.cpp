#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ProcessWide.h"

namespace {
// The debug file holds whole SIP messages and chat text: only its owner may
// read it. A new file is made 0600 whatever the umask; an existing regular
// file of this user is narrowed to 0600 (devices and others' files are left
// as they are).
FILE* OpenPrivateAppend(const char* path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    FILE* file = fdopen(fd, "a");
    if (!file) close(fd);
    return file;
}
}  // namespace

namespace platform_detail {
struct TOVIRA_EXPORT DebugSink {
    std::mutex lock;
    bool configured = false;
    FILE* file = nullptr;  // stderr, a file, or none
    std::function<void(const std::string&)> capture;

    void Configure() {
        if (configured) return;
        configured = true;
        if (const char* path = std::getenv("TOVIRA_DEBUG_FILE"); path && *path) {
            file = OpenPrivateAppend(path);
        } else if (const char* on = std::getenv("TOVIRA_DEBUG"); on && *on && *on != '0') {
            file = stderr;
        }
    }
};
TOVIRA_PROCESS_WIDE(DebugSink, DebugSinkInstance)
}  // namespace platform_detail

namespace {
platform_detail::DebugSink& Sink() { return platform_detail::DebugSinkInstance(); }
}  // namespace

void OutputDebugString(const char* text) {
    if (!text) return;
    auto& sink = Sink();
    std::lock_guard g(sink.lock);
    sink.Configure();
    if (sink.file) {
        std::fputs(text, sink.file);
        std::fflush(sink.file);
    }
    if (sink.capture) sink.capture(text);
}

void DebugPrintf(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    OutputDebugString(buffer);
}

void SetDebugCapture(std::function<void(const std::string&)> capture) {
    auto& sink = Sink();
    std::lock_guard g(sink.lock);
    sink.capture = std::move(capture);
}
