#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "language/strings/StringTable.h"

// The two languages' tables, built into the library from their data files
// (en-US.strings, ja-JP.strings) and read on first use.
namespace language {

enum class Language { English, Japanese };

// Japanese for the Japanese locale id (1041); English for every other.
Language LanguageFor(uint32_t localeId);
// The language of the current user-interface locale.
Language CurrentLanguage();

// The table of a language; an empty table when its data does not parse
// (the fault goes to the debug output once).
const CStringTable& TableOf(Language language);

// A string of the current language with the deployment settings it names
// ("${Name}") filled in; nullopt-like false when the key is missing.
bool LookUp(std::string_view key, std::string& text);
bool LookUp(unsigned id, std::string& text);
// The text, or the key itself when it is missing (for dialog texts).
std::string Text(std::string_view key);

}  // namespace language
