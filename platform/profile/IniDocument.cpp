/*
 * Holds an INI file as a list of sections, each a list of lines, so that values can be changed
 * while comments, blank lines and order survive. Parsing keeps every accepted line's raw text
 * beside its decoded name and value; lookups use the decoded form, Serialize writes the raw one,
 * so a change has to update both. Section and entry names are normalized and then compared without
 * regard to ASCII case. The first section has no name and holds what stands before the first
 * header.
 */
#include "platform/profile/IniDocument.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
const char kByteOrderMark[] = "\xEF\xBB\xBF";
// The number behind it is decimal in this format, both read and written, unlike the hexadecimal of
// Windows .reg files.
const char kIntegerPrefix[] = "dword:";

// ASCII letters only, whatever the locale; bytes of UTF-8 characters beyond ASCII must match
// exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The parameter is unsigned on purpose: as a signed char, a byte from 0x80 up would be negative
// and pass for a control character.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of Unquote. Escaping line feeds and other control characters keeps a value on one
// line, which the line-based parser depends on.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    // Start of the run not copied yet; a run is copied when a character needing an escape ends it,
    // and the last one after the loop.
    size_t plainFrom = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '"' && c != '\\' && !IsControl(c)) continue;
        out.append(text, plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                // Room for the backslash, the x, two digits and the terminator; c is unsigned, so
                // it never needs a third digit.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    out.append(text, plainFrom, std::string::npos);
    out += '"';
    return out;
}

// Where the next quote or backslash is, from pos on.
size_t NextSpecial(std::string_view text, size_t pos) {
    const char* begin = text.data() + pos;
    const size_t length = text.size() - pos;
    const void* quote = std::memchr(begin, '"', length);
    const void* backslash = std::memchr(begin, '\\', length);
    // A null pointer must not reach std::min, where it could win over a real match, so each
    // missing one is sorted out first.
    const char* first = static_cast<const char*>(!quote       ? backslash
                                                 : !backslash ? quote
                                                              : std::min(quote, backslash));
    return first ? static_cast<size_t>(first - text.data()) : std::string_view::npos;
}

// The text between the quotes of  "..." ; an escape it does not know is kept
// as written (hand-written Windows paths such as "C:\dir").
std::optional<std::string> Unquote(std::string_view quoted) {
    std::string out;
    // Starts behind the opening quote, which ParseValue has already seen.
    size_t i = 1;
    for (;;) {
        // Plain runs are copied whole: profile values are mostly plain text.
        const size_t special = NextSpecial(quoted, i);
        if (special == std::string_view::npos) return std::nullopt;  // no closing quote
        out.append(quoted.substr(i, special - i));
        i = special;
        if (quoted[i] == '"') break;
        // A backslash as the very last character has nothing to escape, and no closing quote can
        // follow it.
        if (i + 1 >= quoted.size()) return std::nullopt;
        const char e = quoted[i + 1];
        // Now behind the escape letter. In the switch, continue means the escape is done, while
        // break leads to the code that keeps it as written.
        i += 2;
        switch (e) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'x':
                if (i + 1 < quoted.size() && HexDigit(quoted[i]) >= 0 &&
                    HexDigit(quoted[i + 1]) >= 0) {
                    out += static_cast<char>(HexDigit(quoted[i]) * 16 + HexDigit(quoted[i + 1]));
                    i += 2;
                    continue;
                }
                break;
            default:
                break;
        }
        // For "C:\dir" this steps back onto the d: the backslash is added here and "dir" is copied
        // with the next plain run. An \x without two hex digits takes the same way.
        i -= 1;  // keep the backslash; the escaped character is read as plain text
        out += '\\';
    }
    // i stands on the closing quote, which must be the last character: "a" b does not read.
    if (i + 1 != quoted.size()) return std::nullopt;  // text after the closing quote
    return out;
}

// Decimal, as written; also the unsigned form of a negative 32-bit value.
std::optional<int32_t> ParseInteger(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    // Rejects an empty text as well as a lone minus sign.
    if (i >= text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked at each digit, so value stays far below the int64_t limit however long the text
        // is.
        if (value > 0xFFFFFFFFll) return std::nullopt;
    }
    if (negative) {
        if (value > 0x80000000ll) return std::nullopt;
        return static_cast<int32_t>(-value);
    }
    // 4294967295 becomes -1 and 2147483648 becomes the smallest int32_t.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Expects trimmed text and picks the form by its start: a quote, the integer prefix, or else bare
// text taken as it stands. Only the first two can fail; bare text always reads.
std::optional<ProfileValue> ParseValue(std::string_view text) {
    ProfileValue value;
    if (!text.empty() && text[0] == '"') {
        auto unquoted = Unquote(text);
        if (!unquoted) return std::nullopt;
        value.text = std::move(*unquoted);
    } else if (StartsWithNoCase(text, kIntegerPrefix)) {
        auto integer = ParseInteger(Trim(text.substr(sizeof kIntegerPrefix - 1)));
        if (!integer) return std::nullopt;
        value.type = ProfileValue::Type::Integer;
        value.integer = *integer;
    } else {
        value.text = std::string(text);
    }
    return value;
}
}  // namespace

std::string CIniDocument::NormalizeSection(const std::string& section) {
    const std::string_view trimmed = Trim(section);
    std::string out;
    for (char c : trimmed) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string CIniDocument::NormalizeName(const std::string& name) { return std::string(Trim(name)); }

// True when the name would come back from the file unchanged. A line break would split the header,
// and blanks at the ends or surplus backslashes would be lost in NormalizeSection. The empty name
// passes: it stands for the part before the first header.
bool CIniDocument::IsWritableSection(const std::string& section) {
    for (unsigned char c : section)
        if (IsControl(c)) return false;
    return NormalizeSection(section) == section;
}

bool CIniDocument::IsWritableName(const std::string& name) {
    // The parser splits an entry at its first '=', so a name containing one would come back
    // shortened.
    for (unsigned char c : name)
        if (IsControl(c) || c == '=') return false;
    // With one of these in front, the line would be read as a header or a comment instead of an
    // entry.
    if (!name.empty() && (name[0] == '[' || name[0] == ';' || name[0] == '#')) return false;
    return NormalizeName(name) == name;
}

std::string CIniDocument::FormatEntry(const std::string& name, const ProfileValue& value) {
    if (value.type == ProfileValue::Type::Integer)
        return name + "=" + kIntegerPrefix + std::to_string(value.integer);
    // Text is quoted even when plain: blanks at its ends survive, and the text dword:5 is not
    // taken for an integer when read back.
    return name + "=" + Quote(value.text);
}

// The strict form: a single unreadable line rejects the whole document, and error, which may be
// null, gets the first complaint only.
std::optional<CIniDocument> CIniDocument::Parse(const std::string& input, std::string* error) {
    std::vector<std::string> damage;
    CIniDocument doc = ParseReadable(input, &damage);
    if (!damage.empty()) {
        if (error) *error = damage.front();
        return std::nullopt;
    }
    return std::optional<CIniDocument>(std::move(doc));
}

CIniDocument CIniDocument::ParseReadable(const std::string& input,
                                         std::vector<std::string>* damage) {
    CIniDocument doc;
    // The unnamed section comes first, so back() has a section to offer before any header is met,
    // and m_sections[0] can be relied on later.
    doc.m_sections.push_back(Section{});
    auto leaveOut = [&](size_t lineNumber, const char* why) {
        if (damage) damage->push_back("line " + std::to_string(lineNumber) + ": " + why);
    };

    std::string_view text = input;
    if (text.substr(0, 3) == kByteOrderMark) {
        doc.m_byteOrderMark = true;
        text.remove_prefix(3);
    }

    // The first line decides the line end for the whole document; Serialize uses it for every
    // line.
    const size_t firstEnd = text.find('\n');
    if (firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r')
        doc.m_lineEnd = "\r\n";

    // After a header that does not read, the lines up to the next good one
    // belong to no section that can be named; putting them into the section
    // before would give one server's values to another.
    bool underBadHeader = false;
    size_t lineNumber = 0;
    for (size_t pos = 0; pos < text.size();) {
        ++lineNumber;
        size_t end = text.find('\n', pos);
        // A last line without a line feed still counts. Then pos lands one past the end, which
        // stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        std::string_view content = raw;
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        // The kept line drops only the file's own line end, so a stray
        // carriage return in a file of plain line feeds is written back as it was.
        if (doc.m_lineEnd.size() == 2) raw = content;

        if (content.find('\0') != std::string_view::npos) {
            leaveOut(lineNumber, "a NUL byte");
            continue;
        }
        const std::string_view t = Trim(content);
        Line line;
        line.raw = std::string(raw);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            // Comments and blank lines under a bad header are dropped too, but are not reported as
            // damage.
            if (!underBadHeader) doc.m_sections.back().lines.push_back(std::move(line));
            continue;
        }
        if (t[0] == '[') {
            // The line is already trimmed, so a comment behind the bracket makes the header
            // unreadable as well.
            if (t.back() != ']' || t.size() < 2) {
                leaveOut(lineNumber, "no ']' closing a section header");
                underBadHeader = true;
                continue;
            }
            underBadHeader = false;
            Section section;
            section.name = NormalizeSection(std::string(t.substr(1, t.size() - 2)));
            section.lines.push_back(std::move(line));
            // A header that repeats an earlier name still gets its own section. It is written back
            // in place, but FindSection stops at the first of that name.
            doc.m_sections.push_back(std::move(section));
            continue;
        }
        if (underBadHeader) {
            leaveOut(lineNumber, "an entry under a section header that does not read");
            continue;
        }
        // Only the first '=' separates, so a value may contain more of them: a=b=c is the name a
        // with the value b=c.
        const size_t equals = t.find('=');
        if (equals == std::string_view::npos) {
            leaveOut(lineNumber, "no '=' in an entry");
            continue;
        }
        auto value = ParseValue(Trim(t.substr(equals + 1)));
        if (!value) {
            leaveOut(lineNumber, "a value that does not read");
            continue;
        }
        line.isEntry = true;
        line.name = std::string(Trim(t.substr(0, equals)));
        line.value = std::move(*value);
        doc.m_sections.back().lines.push_back(std::move(line));
    }
    return doc;
}

// Lines come back from their raw text, so untouched entries keep their spacing and quoting. Lines
// left out while parsing are gone, and the last line gets a line end even if the file had none.
std::string CIniDocument::Serialize() const {
    std::string out;
    if (m_byteOrderMark) out += kByteOrderMark;
    for (const auto& section : m_sections) {
        for (const auto& line : section.lines) {
            out += line.raw;
            out += m_lineEnd;
        }
    }
    return out;
}

// The caller normalizes the name first. The pointer goes stale once a section is added to
// m_sections.
CIniDocument::Section* CIniDocument::FindSection(const std::string& normalizedSection) {
    for (auto& section : m_sections)
        if (EqualNoCase(section.name, normalizedSection)) return &section;
    return nullptr;
}

const CIniDocument::Section* CIniDocument::FindSection(const std::string& normalizedSection) const {
    // The cast is sound because the other overload only searches and modifies nothing.
    return const_cast<CIniDocument*>(this)->FindSection(normalizedSection);
}

std::optional<ProfileValue> CIniDocument::Get(const std::string& section,
                                              const std::string& name) const {
    const Section* s = FindSection(NormalizeSection(section));
    if (!s) return std::nullopt;
    const std::string wanted = NormalizeName(name);
    for (const auto& line : s->lines)
        if (line.isEntry && EqualNoCase(line.name, wanted)) return line.value;
    return std::nullopt;
}

// Returns whether the document changed, so false means there is nothing new to save.
// IsWritableSection and IsWritableName are not consulted here; checking the names is up to the
// caller.
bool CIniDocument::Set(const std::string& sectionName, const std::string& rawName,
                       const ProfileValue& value) {
    const std::string normalizedSection = NormalizeSection(sectionName);
    const std::string name = NormalizeName(rawName);
    Section* section = FindSection(normalizedSection);
    if (!section) {
        Section added;
        added.name = normalizedSection;
        added.lines.push_back(Line{"[" + normalizedSection + "]", false, {}, {}});
        m_sections.push_back(std::move(added));
        // Taken after push_back, which may move the sections to new memory.
        section = &m_sections.back();
    }
    for (auto& line : section->lines) {
        if (!line.isEntry || !EqualNoCase(line.name, name)) continue;
        // An existing value keeps the spelling of its name, as the registry does.
        const bool same =
            line.value.type == value.type &&
            (value.type == ProfileValue::Type::Integer ? line.value.integer == value.integer
                                                       : line.value.text == value.text);
        if (same) return false;
        line.value = value;
        // Serialize looks at raw alone, so without this line the new value would be found by Get
        // but never reach the text.
        line.raw = FormatEntry(line.name, value);
        return true;
    }
    // A new value goes after the section's last entry (or its header), so
    // comments and blank lines that lead into the next section stay there.
    size_t at = section == &m_sections[0] ? 0 : 1;
    // With a header, a=1, a blank line and a comment, at ends as 2: the new entry goes directly
    // below a=1.
    for (size_t i = 0; i < section->lines.size(); ++i)
        if (section->lines[i].isEntry) at = i + 1;
    // The unnamed section has no header to follow; without entries, the new one goes below its
    // opening comments.
    if (section == &m_sections[0] && at == 0) at = section->lines.size();
    section->lines.insert(section->lines.begin() + static_cast<long>(at),
                          Line{FormatEntry(name, value), true, name, value});
    return true;
}

bool CIniDocument::Erase(const std::string& section, const std::string& rawName) {
    Section* s = FindSection(NormalizeSection(section));
    if (!s) return false;
    const std::string name = NormalizeName(rawName);
    const size_t before = s->lines.size();
    // Removes every entry of that name: if only the first went, Get would find a later duplicate.
    // The header stays even when no entry is left.
    std::erase_if(s->lines,
                  [&](const Line& line) { return line.isEntry && EqualNoCase(line.name, name); });
    return s->lines.size() != before;
}

std::vector<std::string> CIniDocument::Names(const std::string& section) const {
    std::vector<std::string> names;
    const Section* s = FindSection(NormalizeSection(section));
    if (!s) return names;
    for (const auto& line : s->lines) {
        if (!line.isEntry) continue;
        bool seen = false;
        // Duplicates are listed once, in the first one's spelling and place, which is also the
        // entry Get returns.
        for (const auto& n : names) seen = seen || EqualNoCase(n, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}
