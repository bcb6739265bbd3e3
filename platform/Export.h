#pragma once
// Visibility of what a library exports. Every library is built with hidden
// symbols; its public header marks the classes, functions and globals that
// leave it with the library's own macro, defined from this one.
#define TOVIRA_EXPORT __attribute__((visibility("default")))
