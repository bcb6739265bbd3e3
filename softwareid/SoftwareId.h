#pragma once
#include <string>
#include <string_view>

// The software ID: a short text the program reports to the lobby at sign-in
// and puts in the service pages' addresses. It is made from a template (a
// country code, "NNNN" for the distribution code, "VV" for the version),
// for instance "181NNNNVV" in English, which gives "181TVNS30" for program
// version 3.0 with no distribution code stored.
namespace softwareid {

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The program's own version, set once in the build.
ProgramVersion CurrentProgramVersion();

// The English template, for front ends without a string table of their own.
inline constexpr std::string_view kEnglishTemplate = "181NNNNVV";

// The distribution code used when none is stored.
inline constexpr std::string_view kDefaultCode = "TVNS";

// The longest software ID; longer results are cut to it.
inline constexpr size_t kMaxLength = 17;

// Replaces the first "NNNN" of the template by `code` (kDefaultCode when it
// is empty), then the first "VV" by the last decimal digits of major and
// minor ("%d%d" of each mod 10), and cuts the result to kMaxLength.
std::string Compose(std::string_view templateText, std::string_view code, int major, int minor);

// The distribution code stored in the program's profile: the value with an
// empty name in its "OPTION" section; "" when there is none.
std::string StoredDistributionCode();

// Compose() with the stored code and the program's version.
std::string ForTemplate(std::string_view templateText);

}  // namespace softwareid
