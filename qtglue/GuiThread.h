#pragma once
#include <functional>

// The GUI-thread rule: widgets are made, shown and destroyed on the thread
// of the QApplication only. A worker that needs a dialog hands the work to
// that thread and waits for its result; the GUI thread's event loop keeps
// running meanwhile, so every window goes on painting. A GUI thread that
// waits for a worker must therefore keep processing events while it waits.
namespace qtglue {

// True when a QApplication exists and the caller runs on its thread.
bool IsGuiThread();

// Runs work on the GUI thread and returns once it has run (directly when
// called there). False, without running it, when no QApplication exists.
bool RunOnGuiThread(const std::function<void()>& work);

// Queues work for the GUI thread and returns at once; false when no
// QApplication exists.
bool PostToGuiThread(std::function<void()> work);

}  // namespace qtglue
