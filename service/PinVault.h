#pragma once
#include <optional>
#include <string>

namespace service {

// The dial-out PINs. At rest each PIN is sealed with AES-256-GCM under a
// random key kept in a file of its own (mode 0600) beside the database, so
// a copy of the database alone does not give the PINs away. On the wire a
// PIN travels XOR-ed with the user's PIN key (handed out by the key
// server) together with its MD5 digest, which is what the client deciphers.
class PinVault {
public:
    // Loads the key file, creating it when missing; throws std::runtime_error
    // when it can be neither read nor created.
    explicit PinVault(const std::string& keyFile);

    std::string Seal(const std::string& pin) const;
    std::optional<std::string> Unseal(const std::string& sealed) const;

    // A fresh per-user PIN key: lower-case letters, so that every byte of
    // a digit PIN XOR-ed with it stays printable and never forms "<".
    static std::string NewPinKey();
    // PIN byte i XOR key byte i; empty when the key is shorter than the PIN.
    static std::string EncipherPin(const std::string& pin, const std::string& key);
    // Lower-case hexadecimal MD5 digest.
    static std::string Md5Hex(const std::string& text);
    // A PIN the gateway accepts as a SIP user part: 4 to 32 digits.
    static bool IsValidPin(const std::string& pin);

    static constexpr size_t kPinKeyLength = 32;

private:
    std::string m_key;
};

}  // namespace service
