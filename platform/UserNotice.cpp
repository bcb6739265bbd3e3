/*
 * Hands a notice to the installed handler, or writes it to the debug output and standard error
 * when there is none.
 */
#include "platform/UserNotice.h"

#include <cstdio>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/ProcessWide.h"

namespace platform_detail {
struct TOVIRA_EXPORT NoticeHandler {
    std::mutex lock;
    std::function<void(const std::string&)> handler;
};
TOVIRA_PROCESS_WIDE(NoticeHandler, NoticeHandlerInstance)
}  // namespace platform_detail

using platform_detail::NoticeHandler;

void ShowUserNotice(const std::string& text) {
    auto& h = platform_detail::NoticeHandlerInstance();
    std::function<void(const std::string&)> handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself show a
        // notice or install another handler without deadlocking.
        std::lock_guard g(h.lock);
        handler = h.handler;
    }
    if (handler) {
        handler(text);
        return;
    }
    OutputDebugString((text + "\n").c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

void SetUserNoticeHandler(std::function<void(const std::string&)> handler) {
    auto& h = platform_detail::NoticeHandlerInstance();
    std::lock_guard g(h.lock);
    // An empty function brings back the fallback output.
    h.handler = std::move(handler);
}
