/*
 * Parses lines of a key and a quoted text into a sorted map and looks entries up in it. Parse
 * isolates the key and leaves the text to ReadQuoted; the first faulty line ends the parse without
 * a table. Numbered strings have no storage of their own: their ids are decimal keys, which Find
 * builds and Ids converts back.
 */
#include "language/strings/StringTable.h"

#include <cstdlib>

namespace {
// Counting '\r' as a blank lets data with CRLF line ends parse.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads the quoted text that starts at line[pos]; false when malformed.
bool ReadQuoted(std::string_view line, size_t pos, std::string& out) {
    // Characters are appended to out, so it must arrive empty; after a failure it may hold part of
    // the text.
    if (pos >= line.size() || line[pos] != '"') return false;
    for (size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Only blanks may follow the closing quote, so a comment behind the text makes the
            // line malformed.
            for (size_t j = i + 1; j < line.size(); ++j)
                if (!IsBlank(line[j])) return false;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size()) return false;
        switch (line[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return false;
        }
    }
    return false;
}
}  // namespace

std::optional<CStringTable> CStringTable::Parse(std::string_view text, std::string* error) {
    CStringTable table;
    size_t lineNo = 0;
    size_t start = 0;
    // With start equal to the size, one last empty line is read and skipped; start then passes the
    // size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        size_t keyEnd = i;
        while (keyEnd < line.size() && !IsBlank(line[keyEnd]) && line[keyEnd] != '"') ++keyEnd;
        const std::string key(line.substr(i, keyEnd - i));
        size_t quote = keyEnd;
        while (quote < line.size() && IsBlank(line[quote])) ++quote;
        std::string value;
        const char* fault = nullptr;
        // The key also stops at a quote, so KEY"TEXT" without a blank leaves quote equal to keyEnd
        // and is rejected.
        if (key.empty() || quote == keyEnd)
            fault = "a key, blanks and a quoted text expected";
        else if (!ReadQuoted(line, quote, value))
            fault = "malformed quoted text";
        else if (table.m_entries.count(key))
            fault = "key given twice";
        if (fault) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + fault;
            return std::nullopt;
        }
        table.m_entries.emplace(key, std::move(value));
    }
    return table;
}

const std::string* CStringTable::Find(std::string_view key) const {
    const auto it = m_entries.find(key);
    // The pointer leads into the map and is valid only as long as this table lives.
    return it == m_entries.end() ? nullptr : &it->second;
}

// The number is written without leading zeros, so a key "007" is not found under id 7.
const std::string* CStringTable::Find(unsigned id) const { return Find(std::to_string(id)); }

std::vector<std::string> CStringTable::Keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_entries) keys.push_back(key);
    return keys;
}

std::vector<unsigned> CStringTable::Ids() const {
    std::vector<unsigned> ids;
    for (const auto& [key, value] : m_entries) {
        // Nine digits, at most 999999999, fit a 32-bit unsigned; a longer key might not.
        if (key.find_first_not_of("0123456789") != std::string::npos || key.size() > 9) continue;
        ids.push_back(static_cast<unsigned>(std::strtoul(key.c_str(), nullptr, 10)));
    }
    return ids;
}
