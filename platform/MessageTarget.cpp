#include "platform/MessageTarget.h"

#include <mutex>
#include <unordered_set>

#include "platform/ProcessWide.h"

namespace platform_detail {
// Live targets. Posting holds the lock so a target cannot be destroyed in
// the middle of a Post; Post itself only queues and returns.
struct TOVIRA_EXPORT TargetRegistry {
    std::recursive_mutex lock;
    std::unordered_set<const CMessageTarget*> live;
};
TOVIRA_PROCESS_WIDE(TargetRegistry, TargetRegistryInstance)
}  // namespace platform_detail

namespace {
platform_detail::TargetRegistry& Registry() { return platform_detail::TargetRegistryInstance(); }
}  // namespace

CMessageTarget::CMessageTarget() {
    auto& reg = Registry();
    std::lock_guard g(reg.lock);
    reg.live.insert(this);
}

CMessageTarget::~CMessageTarget() { Unregister(); }

void CMessageTarget::Unregister() {
    if (!m_registered) return;
    auto& reg = Registry();
    std::lock_guard g(reg.lock);
    reg.live.erase(this);
    m_registered = false;
}

bool IsWindow(HWND target) {
    if (!target) return false;
    auto& reg = Registry();
    std::lock_guard g(reg.lock);
    return reg.live.count(target) != 0;
}

bool PostMessage(HWND target, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (!target) return false;
    auto& reg = Registry();
    std::lock_guard g(reg.lock);
    if (reg.live.count(target) == 0) return false;
    return target->Post(message, wParam, lParam);
}

intptr_t SendMessage(HWND target, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (!IsWindow(target)) return 0;
    // Not under the lock: Send waits for the receiver, which may post.
    return target->Send(message, wParam, lParam);
}
