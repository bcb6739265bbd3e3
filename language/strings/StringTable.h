#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One language's strings: numbered strings (the string ids the system
// shows) and named dialog texts, read from a table of lines
//   KEY "TEXT"
// where TEXT takes the C escapes \" \\ \n \t, and "#" starts a comment
// line. A key may appear only once.
class CStringTable {
public:
    // The table, or none with a message naming the line at fault.
    static std::optional<CStringTable> Parse(std::string_view text, std::string* error);

    const std::string* Find(std::string_view key) const;
    const std::string* Find(unsigned id) const;
    std::vector<std::string> Keys() const;
    // The keys that are string ids.
    std::vector<unsigned> Ids() const;

private:
    std::map<std::string, std::string, std::less<>> m_entries;
};
