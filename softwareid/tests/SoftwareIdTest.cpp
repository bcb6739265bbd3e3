/*
 * Checks Compose against a table of inputs, the build's version numbers, and the path from a
 * stored code through ForTemplate to the finished ID.
 */
#include <gtest/gtest.h>

#include "platform/profile/ProfileStore.h"
#include "softwareid/SoftwareId.h"

namespace {

struct ComposeCase {
    const char* templateText;
    const char* code;
    int major;
    int minor;
    const char* expected;
};

TEST(SoftwareId, ComposesFromTemplateCodeAndVersion) {
    const ComposeCase cases[] = {
        {"181NNNNVV", "", 3, 0, "181TVNS30"},
        {"083NNNNVV", "", 3, 0, "083TVNS30"},
        {"181NNNNVV", "ABCD", 3, 0, "181ABCD30"},
        {"181NNNNVV", "", 13, 27, "181TVNS37"},                       // last digits only
        {"181NNNNVV", "LONGERCODE12345", 3, 0, "181LONGERCODE1234"},  // cut to 17
        {"181VV", "ABCD", 3, 0, "18130"},                             // no code slot
        {"", "ABCD", 3, 0, ""},
    };
    for (const ComposeCase& c : cases) {
        // The message names template and code, since a failure reports the same source line for
        // every row.
        EXPECT_EQ(softwareid::Compose(c.templateText, c.code, c.major, c.minor), c.expected)
            << c.templateText << " / " << c.code;
    }
}

// A new major or minor version needs new numbers here and in the next test, whose expected IDs end
// in 30.
TEST(SoftwareId, ProgramVersionIsThreeZero) {
    const softwareid::ProgramVersion version = softwareid::CurrentProgramVersion();
    EXPECT_EQ(version.major, 3);
    EXPECT_EQ(version.minor, 0);
}

TEST(SoftwareId, StoredCodeComesFromTheProgramsOptionSection) {
    app_profile::SetProgramKey("softwareid-test");
    // An empty value counts as no code, and writing it first clears whatever the profile held
    // before.
    ASSERT_TRUE(app_profile::WriteText("OPTION", "", ""));
    EXPECT_EQ(softwareid::ForTemplate(softwareid::kEnglishTemplate), "181TVNS30");
    ASSERT_TRUE(app_profile::WriteText("OPTION", "", "ABCD"));
    EXPECT_EQ(softwareid::StoredDistributionCode(), "ABCD");
    EXPECT_EQ(softwareid::ForTemplate(softwareid::kEnglishTemplate), "181ABCD30");
    ASSERT_TRUE(app_profile::WriteText("OPTION", "", ""));
}

}  // namespace
