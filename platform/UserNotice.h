#pragma once
#include <functional>
#include <string>

// Message boxes raised by library code that has no window of its own (a
// socket that cannot be opened, say). The program installs a handler that
// shows a dialog on its user-interface thread; without one the text goes to
// the debug output and standard error.
void ShowUserNotice(const std::string& text);
void SetUserNoticeHandler(std::function<void(const std::string&)> handler);
