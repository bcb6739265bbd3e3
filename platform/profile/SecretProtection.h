#pragma once
#include <optional>
#include <string>

// Per-user protection of secrets (the stored password, the cached PIN key):
// AES-256-GCM under a random 32-byte key kept in UserDataDirectory()/secret.key
// (mode 0600). The cipher key mixes that key with /etc/machine-id and the
// user id, so a protected value copied to another account or machine does
// not turn back into the secret.
//
// The protected form is printable text ("P1:" then Base64), safe to store in
// the profile store. Nothing secret is logged. The key file is made on first
// use; one that is not the user's own (or reached through a link) is refused,
// never replaced, and one others may read has its permissions narrowed to
// 0600. One of the wrong size is damaged: protecting a secret sets it aside
// and makes a new key, after which the values protected under the old one
// no longer decrypt (the debug output says why).
// "" when the secret cannot be protected (no usable key or machine id).
std::string ProtectSecret(const std::string& secret);
// nullopt when the text is not a protected value or does not decrypt here.
std::optional<std::string> UnprotectSecret(const std::string& protectedText);
// True when the text has the protected form (it may still fail to decrypt).
bool LooksProtected(const std::string& text);

// Tests point the key file elsewhere (an empty path restores the default).
void SetSecretKeyFileForTesting(const std::string& path);
// Tests stand in another machine's id file (an empty path restores
// /etc/machine-id, or /var/lib/dbus/machine-id where that is missing).
void SetMachineIdFileForTesting(const std::string& path);
