#include "language/dialogs/Countries.h"

#include <string_view>

#include "language/strings/StringTable.h"
#include "platform/DebugOutput.h"

extern const unsigned char kCountries[];
extern const size_t kCountriesSize;

namespace language {
const std::vector<std::string>& Countries() {
    static const std::vector<std::string> countries = [] {
        std::vector<std::string> list;
        std::string error;
        const auto table = CStringTable::Parse(
            std::string_view(reinterpret_cast<const char*>(kCountries), kCountriesSize), &error);
        if (!table) {
            DebugPrintf("Language: countries: %s\n", error.c_str());
            return list;
        }
        for (unsigned i = 0;; ++i) {
            const std::string* name = table->Find(i);
            if (!name) break;
            list.push_back(*name);
        }
        return list;
    }();
    return countries;
}
}  // namespace language
