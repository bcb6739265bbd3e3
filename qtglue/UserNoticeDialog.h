#pragma once

// Installs the platform layer's user-notice handler for a program with
// windows: a notice is shown in a warning box on the GUI thread. Raised on
// the GUI thread it waits for the user; raised on a worker it is queued
// for the GUI thread and the worker goes on at once, so a thread in the
// middle of network or device work is never held by a dialog.
namespace qtglue {
void InstallUserNoticeDialog();
}
