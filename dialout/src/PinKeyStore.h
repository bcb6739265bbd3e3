#pragma once
#include <string>

// The cached PIN key, the profile value "OPTION\PINEncKey", kept under the
// per-user secret protection. A key an older profile stored in the clear is
// still read, and stored protected from then on; a key that cannot be
// protected is not stored at all.
namespace pinkey {

// "" when none is stored or the stored one does not turn back into a key.
std::string Load();
// Stores key ("" erases the cached key).
void Store(const std::string& key);

}  // namespace pinkey
