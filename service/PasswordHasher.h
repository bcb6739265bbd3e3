#pragma once
#include <string>

namespace service {

// Account passwords are kept only as salted PBKDF2-HMAC-SHA256 digests:
// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>".
class PasswordHasher {
public:
    explicit PasswordHasher(int iterations);

    std::string Hash(const std::string& password) const;
    // Compares in constant time; false for a malformed stored value.
    static bool Verify(const std::string& password, const std::string& stored);
    // The work of a Verify against a digest of the configured cost, for a
    // sign-in whose account does not exist: unknown and known T-numbers
    // then take the same time to refuse. Always false.
    bool VerifyNothing(const std::string& password) const;

private:
    int m_iterations;
    std::string m_decoy;  // a digest of a random password
};

}  // namespace service
