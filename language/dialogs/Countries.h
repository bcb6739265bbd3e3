#pragma once
#include <string>
#include <vector>

// The registration form's country list, index 0 first: the index is the
// country code stored in the record and sent to the lobby, so the order
// and the stored texts (trailing blanks included) never change.
namespace language {
const std::vector<std::string>& Countries();
}
