#pragma once

class CWnd;

// The application's main window, which owns the dialogs and popups of the
// libraries and receives their requests. One for the whole process, shared
// by every copy of this library.
namespace qtglue {
void SetMainWindow(CWnd* window);
// The main window, or none while the program has not made it (or after it
// has been destroyed).
CWnd* MainWindow();
}  // namespace qtglue
