#pragma once
#include <string>
#include <vector>

#include "language/strings/LanguageTables.h"

// The registration form's country list, index 0 first: the index is the
// country code stored in the record and sent to the lobby, so the order
// never changes; both languages list the same countries in the same order
// (the English texts as they have always been stored, trailing blanks
// included).
namespace language {
const std::vector<std::string>& Countries(Language language);
}
