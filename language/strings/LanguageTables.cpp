/*
 * Turns the built-in string data into one table per language and answers lookups in the language
 * of the current locale. Text relies on LookUp, which picks the table, finds the entry and fills
 * in its settings at every successful call, while the tables themselves are parsed only once.
 */
#include "language/strings/LanguageTables.h"

#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/DeploymentSettings.h"
#include "platform/ThreadLocale.h"

extern const unsigned char kEnglishStrings[];
extern const size_t kEnglishStringsSize;
extern const unsigned char kJapaneseStrings[];
extern const size_t kJapaneseStringsSize;

namespace language {
namespace {

CStringTable Load(const unsigned char* data, size_t size, const char* name) {
    std::string error;
    auto table =
        CStringTable::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    // One faulty line costs the whole table: with an empty one, LookUp returns false and Text
    // shows the bare keys.
    if (table) return std::move(*table);
    DebugPrintf("Language: %s strings: %s\n", name, error.c_str());
    return CStringTable();
}

// "${Name}" becomes the deployment setting Name.
std::string Expand(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t open = text.find("${", pos);
        const size_t close = open == std::string::npos ? open : text.find('}', open);
        // Also reached when no "${" is left, as close is then npos too. An unclosed "${" stays in
        // the result as plain text.
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        // In "a${X}b" open is 1 and close is 4, so the name is 4 - 1 - 2 = 1 character long. The
        // inserted value is not searched for further names.
        out += deployment::Get(text.substr(open + 2, close - open - 2));
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool LookUpIn(const std::string* found, std::string& text) {
    if (!found) return false;
    text = Expand(*found);
    return true;
}
}  // namespace

Language LanguageFor(uint32_t localeId) {
    return localeId == LOCALE_JAPANESE ? Language::Japanese : Language::English;
}

Language CurrentLanguage() { return LanguageFor(GetThreadLocale()); }

const CStringTable& TableOf(Language language) {
    // Both tables are parsed at the first call, whichever language it asks for; initialisation of
    // local statics is thread-safe.
    static const CStringTable english = Load(kEnglishStrings, kEnglishStringsSize, "English");
    static const CStringTable japanese = Load(kJapaneseStrings, kJapaneseStringsSize, "Japanese");
    return language == Language::Japanese ? japanese : english;
}

bool LookUp(std::string_view key, std::string& text) {
    return LookUpIn(TableOf(CurrentLanguage()).Find(key), text);
}

bool LookUp(unsigned id, std::string& text) {
    return LookUpIn(TableOf(CurrentLanguage()).Find(id), text);
}

std::string Text(std::string_view key) {
    std::string text;
    if (!LookUp(key, text)) text = std::string(key);
    return text;
}

}  // namespace language
