#pragma once
#include <string>

namespace service {

// Account passwords are kept only as salted PBKDF2-HMAC-SHA256 digests:
// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>".
class PasswordHasher {
public:
    explicit PasswordHasher(int iterations) : m_iterations(iterations) {}

    std::string Hash(const std::string& password) const;
    // Compares in constant time; false for a malformed stored value.
    static bool Verify(const std::string& password, const std::string& stored);

private:
    int m_iterations;
};

}  // namespace service
