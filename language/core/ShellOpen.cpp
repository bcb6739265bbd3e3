/*
 * Opens an address through a replaceable handler or, when none is set, the desktop's default
 * program.
 */
#include "language/core/ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

namespace language {
namespace {
std::mutex g_lock;
std::function<void(const std::string&)>& Handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}
}  // namespace

bool ShellOpen(const std::string& address) {
    if (address.empty()) return false;
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetShellOpenHandler without a deadlock.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard g(g_lock);
        handler = Handler();
    }
    if (handler) {
        handler(address);
        return true;
    }
    // Completes loose input, such as a bare host name without a scheme.
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
    return url.isValid() && QDesktopServices::openUrl(url);
}

void SetShellOpenHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard g(g_lock);
    Handler() = std::move(handler);
}
}  // namespace language
