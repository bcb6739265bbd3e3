/*
 * Reads and writes settings as text or integers, in an INI file or in the registry-style profile
 * store, through one set of methods. Open fixes the kind and the place, Locate turns a section
 * name into a store section and file for each access, and StoreFor makes the store object for that
 * one call. Exceptions from the store become 0 when writing and the caller's default when reading.
 * Passwords travel through the same text methods in protected form, and an older form can still be
 * read.
 */
#include <Lobby.h>
#include <strings.h>

#include <cstdlib>
#include <string>

#include "platform/DeploymentSettings.h"
#include "platform/Paths.h"
#include "platform/profile/ProfileStore.h"
#include "platform/profile/SecretProtection.h"

namespace {
constexpr const char* kCurrentUserRoot = "HKEY_CURRENT_USER";
constexpr const char* kLocalMachineRoot = "HKEY_LOCAL_MACHINE";
// The per-user store stands for this key; sections are paths below it.
constexpr const char* kStoreKey = "Software\\QMT\\";
constexpr size_t kMaxTextLength = 1023;
constexpr int kRootCurrentUser = 1;
constexpr int kRootLocalMachine = 2;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Callers pass root 0 when m_bRegistry is off, so file matters only for INI access.
CProfileStore StoreFor(int root, const std::string& file) {
    if (root == kRootCurrentUser) return CProfileStore::CurrentUser();
    if (root == kRootLocalMachine) return CProfileStore::LocalMachine();
    return CProfileStore(file);
}
}  // namespace

// A constructor cannot hand back the result of Open, so a path it refused shows only in later
// accesses failing.
CLPrivateProfile::CLPrivateProfile(const char* path, int registry) { Open(path, registry); }

CLPrivateProfile::~CLPrivateProfile() = default;

// Reopening first drops the former place. After a return of 0 nothing is open: reads give their
// defaults and writes return 0.
int CLPrivateProfile::Open(const char* path, int registry) {
    Close();
    m_bRegistry = registry ? 1 : 0;
    if (path == nullptr) return 0;
    std::string p = path;
    if (!m_bRegistry) {
        m_strPath = p;
        return p.empty() ? 0 : 1;
    }
    for (auto [prefix, root] : {std::pair{kCurrentUserRoot, kRootCurrentUser},
                                std::pair{kLocalMachineRoot, kRootLocalMachine}}) {
        // The backslash is part of the comparison, so a longer name that merely begins with the
        // letters of a root does not match. What follows it becomes the path, with or without
        // upper case in the root's name.
        const std::string withSlash = std::string(prefix) + "\\";
        if (StartsWithNoCase(p, withSlash)) {
            m_hRoot = root;
            m_strPath = p.substr(withSlash.size());
            // The path ends in a backslash so that Locate can append a section to it directly.
            if (m_strPath.empty() || m_strPath.back() != '\\') m_strPath += '\\';
            return 1;
        }
    }
    return 0;  // no known root: every access fails
}

// m_bRegistry stays as it is. With the root and path cleared, Locate refuses in either mode.
void CLPrivateProfile::Close() {
    m_hRoot = 0;
    m_strPath.clear();
}

// Gives the section as the store knows it and, for INI access only, the file. The outputs count
// only when it returns true.
bool CLPrivateProfile::Locate(const char* section, std::string& storeSection, std::string& file,
                              bool& readOnly) const {
    if (section == nullptr) return false;
    readOnly = false;
    if (m_bRegistry) {
        if (m_hRoot == 0) return false;
        std::string key = m_strPath + section;
        // With the path "Software\QMT\Phone\" and the section "OPTION" the store section becomes
        // "Phone\OPTION". Keys elsewhere keep their full path. Backslashes at the end are dropped,
        // so an empty section name stands for the opened key itself.
        if (StartsWithNoCase(key, kStoreKey)) key = key.substr(std::string(kStoreKey).size());
        while (!key.empty() && key.back() == '\\') key.pop_back();
        storeSection = key;
        // Machine-wide settings can be read here, but both writing methods that reach the store
        // refuse them.
        readOnly = m_hRoot == kRootLocalMachine;
        return true;
    }
    if (m_strPath.empty()) return false;
    // An absolute path is used as given; other names are placed in the user's configuration
    // directory.
    file = m_strPath.front() == '/' ? m_strPath : JoinPath(UserConfigDirectory(), m_strPath);
    storeSection = section;
    return true;
}

int CLPrivateProfile::Write(const char* section, const char* name, const char* text) {
    std::string storeSection, file;
    bool readOnly;
    // The order of these tests matters: readOnly has no value until Locate has succeeded, so it
    // must be looked at last.
    if (name == nullptr || text == nullptr || !Locate(section, storeSection, file, readOnly) ||
        readOnly)
        return 0;
    try {
        return StoreFor(m_bRegistry ? m_hRoot : 0, file).WriteText(storeSection, name, text) ? 1
                                                                                             : 0;
    } catch (...) {
        return 0;
    }
}

// A numeric name is just its decimal text, so 7 and "7" reach the same entry.
int CLPrivateProfile::Write(const char* section, int name, const char* text) {
    return Write(section, std::to_string(name).c_str(), text);
}

int CLPrivateProfile::Write(const char* section, const char* name, int value) {
    std::string storeSection, file;
    bool readOnly;
    if (name == nullptr || !Locate(section, storeSection, file, readOnly) || readOnly) return 0;
    try {
        CProfileStore store = StoreFor(m_bRegistry ? m_hRoot : 0, file);
        // INI files keep integers as decimal text.
        bool ok = m_bRegistry ? store.WriteInteger(storeSection, name, value)
                              : store.WriteText(storeSection, name, std::to_string(value));
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CLPrivateProfile::Write(const char* section, int name, int value) {
    return Write(section, std::to_string(name).c_str(), value);
}

// An entry that exists but is empty gives the default too, so callers cannot tell it from a
// missing one. An integer entry comes back as decimal text.
std::string CLPrivateProfile::Get(const char* section, const char* name, const char* def) {
    const std::string fallback = def ? def : "";
    std::string storeSection, file;
    bool readOnly;
    if (name == nullptr || !Locate(section, storeSection, file, readOnly)) return fallback;
    try {
        auto value = StoreFor(m_bRegistry ? m_hRoot : 0, file).Read(storeSection, name);
        if (!value) return fallback;
        std::string text = value->type == ProfileValue::Type::Integer
                               ? std::to_string(value->integer)
                               : value->text;
        if (text.empty()) return fallback;
        // The cut counts bytes, not characters.
        if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
        return text;
    } catch (...) {
        return fallback;
    }
}

std::string CLPrivateProfile::Get(const char* section, int name, const char* def) {
    return Get(section, std::to_string(name).c_str(), def);
}

// Text is read up to the first character that is not part of a number: "12ab" gives 12. Text
// without any number gives 0 and not the default, which stands for a missing entry or a failed
// access.
int CLPrivateProfile::Get(const char* section, const char* name, int def) {
    std::string storeSection, file;
    bool readOnly;
    if (name == nullptr || !Locate(section, storeSection, file, readOnly)) return def;
    try {
        auto value = StoreFor(m_bRegistry ? m_hRoot : 0, file).Read(storeSection, name);
        if (!value) return def;
        if (value->type == ProfileValue::Type::Integer) return value->integer;
        return static_cast<int>(std::strtol(value->text.c_str(), nullptr, 10));
    } catch (...) {
        return def;
    }
}

int CLPrivateProfile::Get(const char* section, int name, int def) {
    return Get(section, std::to_string(name).c_str(), def);
}

// The key is the first character of the entry's name when that lies between space and 'Z'. Any
// other name, such as one starting with a small letter, takes the key from the deployment setting.
// Writing and reading must therefore use the same name.
std::string CLPrivateProfile::OldPasswordForm(const char* name, const std::string& text) {
    char key = 0;
    if (name != nullptr && name[0] >= ' ' && name[0] <= 'Z') {
        key = name[0];
    } else {
        const std::string fallback = deployment::Get(deployment::kOldPasswordKey);
        key = fallback.empty() ? 'Q' : fallback[0];
    }
    std::string out = text;
    for (char& c : out) {
        // A byte equal to the key stays as it is, since XOR would turn it into a zero byte and end
        // the text early. The step undoes itself: with key 'P' (0x50), 'a' (0x61) becomes '1'
        // (0x31), and '1' becomes 'a' again.
        if (c != key) c = static_cast<char>(c ^ key);
    }
    return out;
}

// Protection comes before the write, so when it fails the entry keeps its former content.
int CLPrivateProfile::WritePassword(const char* section, const char* name, const char* password) {
    if (password == nullptr) return 0;
    std::string stored;
    try {
        stored = ProtectSecret(password);
    } catch (...) {
        return 0;
    }
    // Never fall back to storing the password in the clear.
    if (stored.empty() && *password != '\0') return 0;
    return Write(section, name, stored.c_str());
}

std::string CLPrivateProfile::GetPassword(const char* section, const char* name, const char* def) {
    const std::string fallback = def ? def : "";
    std::string stored = Get(section, name, "");
    if (stored.empty()) return fallback;
    try {
        // The stored text itself decides how it is read. Protected text that cannot be opened
        // gives the default and is not tried as the older form, which would only produce garbage.
        if (LooksProtected(stored)) {
            auto clear = UnprotectSecret(stored);
            return clear ? *clear : fallback;
        }
    } catch (...) {
        return fallback;
    }
    return OldPasswordForm(name, stored);
}
