/*
 * Keeps one cancel event for the whole process, shared by CCancleEvent objects. It exists from
 * StartCancleEvent until StopCancleEvent; outside that span setting and resetting return 0.
 */
#include <Lobby.h>

#include <memory>
#include <mutex>

#include "platform/Event.h"

namespace {
std::mutex g_lock;
std::shared_ptr<CManualResetEvent> g_event;

// The shared_ptr copy keeps the event alive for the caller even if another thread stops or
// replaces it meanwhile.
std::shared_ptr<CManualResetEvent> Current() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_event;
}
}  // namespace

CCancleEvent::~CCancleEvent() = default;

// Starting again replaces the event with a new, unset one.
void CCancleEvent::StartCancleEvent() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_event = std::make_shared<CManualResetEvent>(false);
}

void CCancleEvent::StopCancleEvent() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_event.reset();
}

int CCancleEvent::SetCancleEvent() {
    auto event = Current();
    if (!event) return 0;
    event->Set();
    return 1;
}

int CCancleEvent::ResetCancleEvent() {
    auto event = Current();
    if (!event) return 0;
    event->Reset();
    return 1;
}

// Returns -1 when no event exists, which callers must tell apart from 0, not set.
int CCancleEvent::CheckCancleEvent() {
    auto event = Current();
    if (!event) return -1;
    return event->IsSet() ? 1 : 0;
}
