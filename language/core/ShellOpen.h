#pragma once
#include <functional>
#include <string>

// The shell's "open" action: hands a web address (or a document) to the
// user's default program.
namespace language {
// False when the address is empty or nothing could take it.
bool ShellOpen(const std::string& address);
// Tests watch what would be opened instead; an empty handler restores the
// desktop's.
void SetShellOpenHandler(std::function<void(const std::string&)> handler);
}  // namespace language
