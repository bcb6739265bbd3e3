#pragma once
#include <string>

namespace service {

// Lower-case hexadecimal, two characters per byte.
std::string ToHex(const std::string& bytes);
// The inverse; false for an odd length or a character that is not hex.
bool FromHex(const std::string& hex, std::string& bytes);

}  // namespace service
