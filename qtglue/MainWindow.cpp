/*
 * Keeps the main window's pointer in one process-wide slot, with a mutex around each read and
 * write.
 */
#include "qtglue/MainWindow.h"

#include <mutex>

#include "platform/ProcessWide.h"
#include "qtglue/Wnd.h"

namespace qtglue_detail {
struct TOVIRA_EXPORT MainWindowSlot {
    std::mutex lock;
    CWnd* window = nullptr;
};
TOVIRA_PROCESS_WIDE(MainWindowSlot, MainWindowSlotInstance)
}  // namespace qtglue_detail

namespace qtglue {

void SetMainWindow(CWnd* window) {
    auto& slot = qtglue_detail::MainWindowSlotInstance();
    std::lock_guard g(slot.lock);
    slot.window = window;
}

CWnd* MainWindow() {
    auto& slot = qtglue_detail::MainWindowSlotInstance();
    std::lock_guard g(slot.lock);
    // Nothing here clears the slot when the window dies, so the pointer is checked on each read.
    return IsWindow(slot.window) ? slot.window : nullptr;
}

}  // namespace qtglue
