#pragma once
#include <functional>

// The library's lifetime: loaded from the moment the program loads it to
// the moment it is unloaded. Strings and message boxes answer only while
// it is loaded; at unload the windows it owns are closed.
namespace language {
bool IsLoaded();
// Work for the unload, run in reverse order of registration.
void AtUnload(std::function<void()> work);
}  // namespace language
