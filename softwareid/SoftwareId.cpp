/*
 * Fills a template with a code and two version digits: ForTemplate fetches the stored code and the
 * build's version, and Compose does the text work from its arguments alone.
 */
#include "softwareid/SoftwareId.h"

#include <cstdlib>

#include "platform/profile/ProfileStore.h"
#include "softwareid/ProgramVersion.h"

namespace softwareid {

namespace {
void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
    const size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Taking the remainder first keeps abs in range even for the most negative int: 27 gives 7, -13
// gives 3.
int LastDigit(int value) { return std::abs(value % 10); }
}  // namespace

ProgramVersion CurrentProgramVersion() {
    return {TOVIRA_VERSION_MAJOR, TOVIRA_VERSION_MINOR, TOVIRA_VERSION_PATCH};
}

std::string Compose(std::string_view templateText, std::string_view code, int major, int minor) {
    std::string id(templateText);
    ReplaceFirst(id, "NNNN", code.empty() ? kDefaultCode : code);
    const std::string version = std::to_string(LastDigit(major)) + std::to_string(LastDigit(minor));
    ReplaceFirst(id, "VV", version);
    // The cut comes last and can take the version: 3 + 15 + 2 characters lose the final three.
    if (id.size() > kMaxLength) id.resize(kMaxLength);
    return id;
}

std::string StoredDistributionCode() { return app_profile::GetText("OPTION", "", ""); }

std::string ForTemplate(std::string_view templateText) {
    const ProgramVersion version = CurrentProgramVersion();
    return Compose(templateText, StoredDistributionCode(), version.major, version.minor);
}

}  // namespace softwareid
