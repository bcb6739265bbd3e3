#pragma once
#include <functional>
#include <string>

// The process-wide debug output. Off by default; TOVIRA_DEBUG=1 sends it to
// standard error, TOVIRA_DEBUG_FILE=path appends it to a file. Lines are
// written exactly as given (callers supply their own line ends).
void OutputDebugString(const char* text);
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests capture the output: every text goes to the capture as well while one
// is installed. Passing an empty function removes it.
void SetDebugCapture(std::function<void(const std::string&)> capture);
