#pragma once
#include <string>

// The platform's standard message box, on the GUI thread (a caller on
// another thread waits for the answer): style takes the MB_ button, icon
// and default-button flags, the result is the ID of the button pressed.
// Without a QApplication the text goes to standard error and the result is
// the default button's ID.
namespace language {
unsigned ShowMessageBox(const std::string& text, unsigned style);
}
