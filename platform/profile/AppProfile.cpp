/*
 * Reads and writes the current user's settings for the running program. Each access builds its
 * section path from the process-wide program key and passes it to CProfileStore::CurrentUser();
 * the getters then turn the stored value into the type asked for. The key is shared state behind a
 * lock, and since it is looked up on every call, SetProgramKey affects later accesses only.
 */
#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/ProcessWide.h"
#include "platform/profile/ProfileStore.h"

namespace platform_detail {
// One program key for the whole process, whichever library asks.
struct TOVIRA_EXPORT AppProfileKey {
    std::mutex lock;
    std::string key;  // "" until first asked: the executable's base name
};
TOVIRA_PROCESS_WIDE(AppProfileKey, AppProfileKeyInstance)
}  // namespace platform_detail

namespace {
std::string ExecutableBaseName() {
    std::string name = "tovira";
    char buffer[4096] = {};
    // readlink adds no terminator, so the length comes from n. On failure the name stays "tovira".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        std::string exe(buffer, static_cast<size_t>(n));
        const auto slash = exe.find_last_of('/');
        if (slash != std::string::npos) exe.erase(0, slash + 1);
        if (!exe.empty()) name = exe;
    }
    return name;
}

// The text's leading decimal number (after blanks, with a sign), clamped to
// the int range; 0 when it starts with none.
int LeadingDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capped after each digit, so a long number cannot overflow. The limit is one above
        // INT_MAX so that "-2147483648" still reaches INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}
}  // namespace

namespace app_profile {
std::string ProgramKey() {
    auto& state = platform_detail::AppProfileKeyInstance();
    std::lock_guard g(state.lock);
    if (state.key.empty()) state.key = ExecutableBaseName();
    return state.key;
}

// An empty key makes the next ProgramKey call fall back to the executable's name.
void SetProgramKey(const std::string& key) {
    auto& state = platform_detail::AppProfileKeyInstance();
    std::lock_guard g(state.lock);
    state.key = key;
}

// With the key "tovira", section "Audio" gives tovira\Audio, and an empty section gives tovira
// itself.
std::string SectionPath(const std::string& section) {
    const std::string key = ProgramKey();
    return section.empty() ? key : key + "\\" + section;
}

std::string GetText(const std::string& section, const std::string& name, const std::string& def) {
    const auto value = CProfileStore::CurrentUser().Read(SectionPath(section), name);
    if (!value) return def;
    if (value->type == ProfileValue::Type::Integer) return std::to_string(value->integer);
    // A stored empty text counts as missing and gives the default.
    return value->text.empty() ? def : value->text;
}

int GetInt(const std::string& section, const std::string& name, int def) {
    const auto value = CProfileStore::CurrentUser().Read(SectionPath(section), name);
    if (!value) return def;
    if (value->type == ProfileValue::Type::Integer) return value->integer;
    // The default stands in only for a missing value: "12 ms" gives 12, and "off" gives 0, not
    // def.
    return LeadingDecimal(value->text);
}

bool WriteText(const std::string& section, const std::string& name, const std::string& text) {
    return CProfileStore::CurrentUser().WriteText(SectionPath(section), name, text);
}

bool WriteInt(const std::string& section, const std::string& name, int value) {
    return CProfileStore::CurrentUser().WriteInteger(SectionPath(section), name, value);
}
}  // namespace app_profile
