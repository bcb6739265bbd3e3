// A shared library of its own with its own copy of the platform layer, as
// every deliverable has: the test checks that both copies see one set of
// process-wide objects.
#include "platform/DebugOutput.h"
#include "platform/Export.h"
#include "platform/MessageTarget.h"
#include "platform/RecordingTarget.h"

extern "C" TOVIRA_EXPORT HWND ProbeCreateTarget() { return new CRecordingTarget(); }
extern "C" TOVIRA_EXPORT void ProbeDestroyTarget(HWND target) { delete target; }
extern "C" TOVIRA_EXPORT bool ProbeIsWindow(HWND target) { return IsWindow(target); }
extern "C" TOVIRA_EXPORT void ProbeDebug(const char* text) { OutputDebugString(text); }
