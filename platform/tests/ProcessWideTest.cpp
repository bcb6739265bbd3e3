/*
 * Calls a shared library that carries its own copy of the platform layer and checks that targets
 * and debug capture work across both copies, in either direction.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/DebugOutput.h"
#include "platform/MessageTarget.h"
#include "platform/RecordingTarget.h"

extern "C" HWND ProbeCreateTarget();
extern "C" void ProbeDestroyTarget(HWND target);
extern "C" bool ProbeIsWindow(HWND target);
extern "C" void ProbeDebug(const char* text);

TEST(ProcessWide, TwoCopiesOfTheLayerShareTargetsAndDebugOutput) {
    HWND fromLibrary = ProbeCreateTarget();
    EXPECT_TRUE(IsWindow(fromLibrary));
    EXPECT_TRUE(PostMessage(fromLibrary, 3124, 1, 2));

    CRecordingTarget here;
    EXPECT_TRUE(ProbeIsWindow(&here));

    std::string captured;
    // The capture is set through the test's copy, while the text is sent through the library's.
    SetDebugCapture([&](const std::string& t) { captured += t; });
    ProbeDebug("from the library\n");
    SetDebugCapture(nullptr);
    EXPECT_EQ(captured, "from the library\n");

    ProbeDestroyTarget(fromLibrary);
    EXPECT_FALSE(IsWindow(fromLibrary));
}
