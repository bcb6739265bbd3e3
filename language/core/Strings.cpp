// The exported string calls: ToviraLoadString, ToviraMessageBox, GetSID.
#include <algorithm>
#include <cstring>

#include "language/core/LibraryState.h"
#include "language/core/MessageBox.h"
#include "language/core/Utf8.h"
#include "language/include/Language.h"
#include "language/strings/LanguageTables.h"
#include "softwareid/SoftwareId.h"

namespace {
// Counts characters, not bytes, so a UTF-8 text may be longer in bytes.
constexpr size_t kMaxStringCharacters = 511;

bool LoadLimited(unsigned id, std::string& text) {
    text.clear();
    if (!language::IsLoaded() || !language::LookUp(id, text)) return false;
    text = language::Utf8Prefix(text, kMaxStringCharacters);
    return true;
}
}  // namespace

int ToviraLoadString(unsigned id, std::string& text) { return LoadLimited(id, text) ? 1 : 0; }

// A text too long for the buffer is cut at a character boundary and still returns 1. With size 10
// at most 9 bytes are copied, and the zeroed rest ends the string.
int ToviraLoadString(unsigned id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::string text;
    if (!LoadLimited(id, text)) return 0;
    const size_t room = language::Utf8FitBytes(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), room);
    return 1;
}

// Returns 0, which is no button's ID, when the string can't be loaded.
unsigned ToviraMessageBox(unsigned id, unsigned style) {
    std::string text;
    if (!LoadLimited(id, text)) return 0;
    return language::ShowMessageBox(text, style);
}

// The buffer is static: callers must not free it, and the next call overwrites it. Its extra byte
// stays zero as the terminator.
char* GetSID() {
    static char buffer[softwareid::kMaxLength + 1];
    std::string templateText;
    LoadLimited(1, templateText);
    const std::string id = softwareid::ForTemplate(templateText);
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, id.data(), std::min(id.size(), softwareid::kMaxLength));
    return buffer;
}
