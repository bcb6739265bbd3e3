#include "DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ProcessWide.h"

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
            file = std::fopen(path, "a");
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
