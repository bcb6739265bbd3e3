#pragma once
#include "Export.h"

// Process-wide state of the platform layer. The layer is a static library
// linked into several shared libraries; each would otherwise hold its own
// copy. The accessor is an inline function with default visibility, so the
// dynamic linker binds every library to one instance of its static local.
template <class T>
TOVIRA_EXPORT inline T& ProcessWide() {
    static T instance;
    return instance;
}
