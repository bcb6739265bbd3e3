/*
 * Keeps the PIN key in the user's profile, protected on writing and unprotected on reading.
 */
#include "dialout/src/PinKeyStore.h"

#include "platform/profile/ProfileStore.h"
#include "platform/profile/SecretProtection.h"

namespace pinkey {
namespace {
constexpr const char* kSection = "OPTION";
constexpr const char* kName = "PINEncKey";
}  // namespace

std::string Load() {
    const std::string stored = app_profile::GetText(kSection, kName, "");
    if (stored.empty()) return "";
    // A value that cannot be unprotected reads as no key, which makes the PIN thread fetch a new
    // one.
    if (LooksProtected(stored)) return UnprotectSecret(stored).value_or("");
    Store(stored);  // an older profile's clear form
    return stored;
}

void Store(const std::string& key) {
    app_profile::WriteText(kSection, kName, key.empty() ? std::string() : ProtectSecret(key));
}

}  // namespace pinkey
