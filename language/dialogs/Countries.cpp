/*
 * Turns the two built-in country tables into lists and returns the one for the language asked for.
 * Both are parsed together at the first call and kept, so the returned references stay valid.
 */
#include "language/dialogs/Countries.h"

#include <string_view>

#include "language/strings/StringTable.h"
#include "platform/DebugOutput.h"

extern const unsigned char kEnglishCountries[];
extern const size_t kEnglishCountriesSize;
extern const unsigned char kJapaneseCountries[];
extern const size_t kJapaneseCountriesSize;

namespace language {
namespace {
// Numbers are read from 0 up to the first gap: entries 0, 1 and 3 give a list of two. A table that
// cannot be parsed is logged and gives an empty list.
std::vector<std::string> Load(const unsigned char* data, size_t size, const char* name) {
    std::vector<std::string> list;
    std::string error;
    const auto table =
        CStringTable::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!table) {
        DebugPrintf("Language: %s countries: %s\n", name, error.c_str());
        return list;
    }
    for (unsigned i = 0;; ++i) {
        const std::string* country = table->Find(i);
        if (!country) break;
        list.push_back(*country);
    }
    return list;
}
}  // namespace

const std::vector<std::string>& Countries(Language language) {
    static const auto english = Load(kEnglishCountries, kEnglishCountriesSize, "English");
    static const auto japanese = Load(kJapaneseCountries, kJapaneseCountriesSize, "Japanese");
    return language == Language::Japanese ? japanese : english;
}
}  // namespace language
