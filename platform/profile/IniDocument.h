#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/profile/ProfileStore.h"

// The text of one profile file, parsed line by line. Lines the program does
// not change (comments, blank lines, hand-written entries) are written back
// exactly as they were read, so editing one value of a hand-written INI file
// leaves the rest of it alone. Lines before the first "[section]" header
// belong to the section "".
class CIniDocument {
public:
    // Parses text as far as it reads. A line that does not read is left out
    // of the document (so Serialize writes the file without it): an entry
    // without '=', a value that does not unquote, a line holding a NUL byte,
    // and a header without its ']' together with the lines under it, which
    // belong to no section that can be named. Each left-out entry or header
    // is described in *damage, in file order ("line 3: no '=' in an entry").
    static CIniDocument ParseReadable(const std::string& text, std::vector<std::string>* damage);
    // Parses text that must read whole: nullopt, with the first damaged line
    // described in *error, when any line does not.
    static std::optional<CIniDocument> Parse(const std::string& text, std::string* error);

    std::string Serialize() const;

    std::optional<ProfileValue> Get(const std::string& section, const std::string& name) const;
    // True when the document changed.
    bool Set(const std::string& section, const std::string& name, const ProfileValue& value);
    bool Erase(const std::string& section, const std::string& name);
    std::vector<std::string> Names(const std::string& section) const;

    // Section paths are compared after dropping backslashes at either end
    // and doubled ones inside ("tovira\OPTION\" is "tovira\OPTION"), and
    // surrounding blanks; names after dropping surrounding blanks.
    static std::string NormalizeSection(const std::string& section);
    static std::string NormalizeName(const std::string& name);
    // Whether a (normalised) section or name can be written so that it reads
    // back as itself.
    static bool IsWritableSection(const std::string& section);
    static bool IsWritableName(const std::string& name);

    // The "name=value" text for a value.
    static std::string FormatEntry(const std::string& name, const ProfileValue& value);

private:
    struct Line {
        std::string raw;  // as read or written, without the line end
        bool isEntry = false;
        std::string name;    // entries only
        ProfileValue value;  // entries only
    };
    struct Section {
        std::string name;         // normalised; "" for the lines before any header
        std::vector<Line> lines;  // the header line first, except for the leading section
    };

    Section* FindSection(const std::string& normalizedSection);
    const Section* FindSection(const std::string& normalizedSection) const;

    std::vector<Section> m_sections;  // m_sections[0] is always the leading section ""
    std::string m_lineEnd = "\n";
    bool m_byteOrderMark = false;
};
