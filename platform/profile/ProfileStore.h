#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The profile store: what the registry and INI files were to the original
// design. One INI-format file holds sections (a registry key path, such as
// "tovira\OPTION", or an INI section) of typed values. Section and value
// names compare without regard to case, as registry names do.
//
// File format: "[section]" lines, then "name=value" lines where a text is
// written as  name="..."  (C escapes for '"', '\\' and control bytes) and a
// 32-bit integer as  name=dword:NNNN  (signed decimal). Plain  name=value
// lines (hand-edited INI files such as Server.ini) read as text, and ";" or
// "#" lines are comments; lines the program does not change are kept as
// they stand. Values before the first "[section]" line are section "".
// Section paths ignore backslashes at their ends ("tovira\OPTION" is
// "tovira\OPTION"); names and sections ignore surrounding blanks.
//
// Every write rereads the file under an advisory lock, applies the change
// and replaces the file atomically (temporary file, fsync, rename), so two
// processes writing at once lose nothing and a crash mid-write leaves the
// previous file whole. A line that does not read (and the lines under a
// section header that does not) reads as missing while every other value
// reads as usual, and the debug output says so once; the next write keeps a
// copy of the damaged file as "<file>.corrupt-<UTC time>" and writes the
// lines that read. A file too large to be a profile reads as empty and is
// renamed aside at the next write. A damaged file is never silently
// overwritten.
struct ProfileValue {
    enum class Type { Text, Integer };
    Type type = Type::Text;
    std::string text;     // Type::Text
    int32_t integer = 0;  // Type::Integer
};

class CProfileStore {
public:
    // readOnly: writes fail (the machine-wide store).
    explicit CProfileStore(std::string filePath, bool readOnly = false);

    // The per-user store standing for HKEY_CURRENT_USER\Software\QMT:
    // UserConfigDirectory()/registry.ini.
    static CProfileStore CurrentUser();
    // HKEY_LOCAL_MACHINE\Software\QMT: /etc/xdg/QMT/registry.ini, read only.
    static CProfileStore LocalMachine();

    // Writes return false, change nothing and leave a debug line when the
    // store is read only, the file cannot be written, or the section or
    // name holds a control byte (or the name a '=', or starts with '[', ';'
    // or '#'), as it would not read back. A file the file system does not
    // let us write is also told to the user (ShowUserNotice), once per file
    // and process.
    std::optional<ProfileValue> Read(const std::string& section, const std::string& name) const;
    bool WriteText(const std::string& section, const std::string& name, const std::string& text);
    bool WriteInteger(const std::string& section, const std::string& name, int32_t value);
    // True when the value is gone afterwards (also when it never existed).
    bool Remove(const std::string& section, const std::string& name);
    // The value names of a section, in file order.
    std::vector<std::string> Names(const std::string& section) const;

    const std::string& FilePath() const { return m_path; }

private:
    std::string m_path;
    bool m_readOnly;
};

// The main program's own profile: HKEY_CURRENT_USER\Software\QMT\<program>,
// where <program> is the executable's base name ("tovira" for the program;
// a test binary gets its own). Libraries read their "OPTION" values here.
// section "" is the program's key itself.
namespace app_profile {
std::string ProgramKey();                             // e.g. "tovira"
void SetProgramKey(const std::string& key);           // tests and tools
std::string SectionPath(const std::string& section);  // "tovira\OPTION"
std::string GetText(const std::string& section, const std::string& name, const std::string& def);
int GetInt(const std::string& section, const std::string& name, int def);
bool WriteText(const std::string& section, const std::string& name, const std::string& text);
bool WriteInt(const std::string& section, const std::string& name, int value);
}  // namespace app_profile
