#pragma once
#include <cstddef>
#include <string>

namespace service {

// Random bytes and texts from the kernel's generator (getrandom): access
// IDs, salts, PIN keys and generated passwords must not be guessable.
std::string RandomBytes(size_t count);
// count characters drawn uniformly from alphabet (at most 256 characters).
std::string RandomText(size_t count, const std::string& alphabet);

}  // namespace service
