#pragma once
#include "platform/Export.h"

// Process-wide state of the platform layer. The layer is a static library
// linked into several shared libraries; each would otherwise hold its own
// copy. The accessor this macro defines is an inline function with default
// visibility, so the dynamic linker binds every library to one instance of
// its static local (a unique global symbol). A function template would not
// do: instantiations stay hidden under -fvisibility-inlines-hidden.
#define TOVIRA_PROCESS_WIDE(Type, Accessor) \
    TOVIRA_EXPORT inline Type& Accessor() { \
        static Type instance;               \
        return instance;                    \
    }
