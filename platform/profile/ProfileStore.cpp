#include "platform/profile/ProfileStore.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/DebugOutput.h"
#include "platform/Paths.h"
#include "platform/ProcessWide.h"
#include "platform/UserNotice.h"
#include "platform/profile/IniDocument.h"
#include "platform/profile/ProfileFile.h"

namespace platform_detail {
// The profile files the user was told cannot be written, once each per
// process, whichever library's write found it.
struct TOVIRA_EXPORT UnwritableProfiles {
    std::mutex lock;
    std::set<std::string> reported;
};
TOVIRA_PROCESS_WIDE(UnwritableProfiles, UnwritableProfilesInstance)
}  // namespace platform_detail

namespace {
const char kStoreFileName[] = "registry.ini";

// A write the file system refused leaves the program working on values it
// cannot keep: the user hears of it once, not on every write.
bool ReportUnwritable(const std::string& path, const std::string& why) {
    auto& state = platform_detail::UnwritableProfilesInstance();
    {
        std::lock_guard g(state.lock);
        if (!state.reported.insert(path).second) return false;
    }
    ShowUserNotice("Tovira cannot save its settings: " + path + " cannot be written (" + why +
                   "). Tovira goes on working, but settings changed now, the saved password and "
                   "the server list are lost when it ends.");
    return false;
}

// What a damaged file looks like on one line: its first few bad lines.
std::string Describe(const std::vector<std::string>& damage) {
    constexpr size_t kShown = 3;
    std::string text;
    for (size_t i = 0; i < damage.size() && i < kShown; ++i) text += (i ? "; " : "") + damage[i];
    if (damage.size() > kShown) text += "; and " + std::to_string(damage.size() - kShown) + " more";
    return text;
}

// A damaged file is reported once per content, not on every read of it.
void ReportDamage(const std::string& path, const std::string& text,
                  const std::vector<std::string>& damage, bool restReads) {
    static std::mutex lock;
    static std::map<std::string, size_t> reported;  // path -> hash of the reported content
    const size_t hash = std::hash<std::string>{}(text);
    {
        std::lock_guard g(lock);
        auto it = reported.find(path);
        if (it != reported.end() && it->second == hash) return;
        reported[path] = hash;
    }
    if (restReads)
        DebugPrintf("Profile: %s has lines that do not read (%s); the others read as usual\n",
                    path.c_str(), Describe(damage).c_str());
    else
        DebugPrintf("Profile: %s does not parse (%s); its values read as missing\n", path.c_str(),
                    Describe(damage).c_str());
}

// The document as far as it reads (the lines left out listed in *damage),
// or nullopt for a text too large to be a profile at all.
std::optional<CIniDocument> ParseProfile(const std::string& text,
                                         std::vector<std::string>* damage) {
    if (text.size() > profile_file::kLargestText) {
        damage->push_back("larger than any profile");
        return std::nullopt;
    }
    return CIniDocument::ParseReadable(text, damage);
}

std::optional<CIniDocument> Load(const std::string& path) {
    auto text = profile_file::ReadWhole(path);
    if (!text) return std::nullopt;
    std::vector<std::string> damage;
    auto doc = ParseProfile(*text, &damage);
    if (!damage.empty()) ReportDamage(path, *text, damage, doc.has_value());
    return doc;
}

// Rereads the file under the write lock, applies the change and replaces the
// file when it changed. A damaged file is first kept aside: a copy of it when
// some of its lines read (the new file keeps those), the file itself when
// none can be trusted.
bool Modify(const std::string& path, bool readOnly, const std::string& section,
            const std::string& name, const std::function<bool(CIniDocument&)>& change) {
    if (readOnly) {
        DebugPrintf("Profile: %s is read only\n", path.c_str());
        return false;
    }
    if (!CIniDocument::IsWritableSection(CIniDocument::NormalizeSection(section)) ||
        !CIniDocument::IsWritableName(CIniDocument::NormalizeName(name))) {
        DebugPrintf(
            "Profile: refused a section or value name that would not read back as written\n");
        return false;
    }
    profile_file::CWriteLock lock(path);
    if (!lock.Held()) return ReportUnwritable(path, lock.Error());
    auto text = profile_file::ReadWhole(path);
    // Present but unreadable: never overwrite it.
    if (!text) return ReportUnwritable(path, "it cannot be read");
    std::vector<std::string> damage;
    auto doc = ParseProfile(*text, &damage);
    bool rewrite = false;
    if (!doc) {
        const std::string aside = profile_file::SetAside(path);
        if (aside.empty()) {
            DebugPrintf("Profile: %s does not parse (%s) and cannot be set aside; not written\n",
                        path.c_str(), Describe(damage).c_str());
            return ReportUnwritable(path, "the damaged file cannot be set aside");
        }
        DebugPrintf("Profile: %s does not parse (%s); kept as %s, starting a new one\n",
                    path.c_str(), Describe(damage).c_str(), aside.c_str());
        doc = CIniDocument::ParseReadable("", nullptr);
        rewrite = true;
    } else if (!damage.empty()) {
        const std::string copy = profile_file::KeepCopyAside(path, *text);
        if (copy.empty()) {
            DebugPrintf(
                "Profile: %s has lines that do not read (%s) and no copy of it can be kept; "
                "not written\n",
                path.c_str(), Describe(damage).c_str());
            return ReportUnwritable(path, "no copy of its damaged lines can be kept");
        }
        DebugPrintf(
            "Profile: %s has lines that do not read (%s); a copy of it is kept as %s, and the "
            "lines that read stay\n",
            path.c_str(), Describe(damage).c_str(), copy.c_str());
        rewrite = true;
    }
    if (!change(*doc) && !rewrite) return true;
    std::string why;
    if (!profile_file::ReplaceAtomically(path, doc->Serialize(), &why))
        return ReportUnwritable(path, why);
    return true;
}
}  // namespace

CProfileStore::CProfileStore(std::string filePath, bool readOnly)
    : m_path(std::move(filePath)), m_readOnly(readOnly) {}

CProfileStore CProfileStore::CurrentUser() {
    return CProfileStore(JoinPath(UserConfigDirectory(), kStoreFileName));
}

CProfileStore CProfileStore::LocalMachine() {
    return CProfileStore(JoinPath(MachineConfigDirectory(), kStoreFileName), true);
}

std::optional<ProfileValue> CProfileStore::Read(const std::string& section,
                                                const std::string& name) const {
    auto doc = Load(m_path);
    if (!doc) return std::nullopt;
    return doc->Get(section, name);
}

bool CProfileStore::WriteText(const std::string& section, const std::string& name,
                              const std::string& text) {
    ProfileValue value;
    value.text = text;
    return Modify(m_path, m_readOnly, section, name,
                  [&](CIniDocument& doc) { return doc.Set(section, name, value); });
}

bool CProfileStore::WriteInteger(const std::string& section, const std::string& name,
                                 int32_t integer) {
    ProfileValue value;
    value.type = ProfileValue::Type::Integer;
    value.integer = integer;
    return Modify(m_path, m_readOnly, section, name,
                  [&](CIniDocument& doc) { return doc.Set(section, name, value); });
}

bool CProfileStore::Remove(const std::string& section, const std::string& name) {
    return Modify(m_path, m_readOnly, section, name,
                  [&](CIniDocument& doc) { return doc.Erase(section, name); });
}

std::vector<std::string> CProfileStore::Names(const std::string& section) const {
    auto doc = Load(m_path);
    if (!doc) return {};
    return doc->Names(section);
}
