/*
 * Stores a password as scheme, iteration count, salt and digest in one text, and checks one by
 * deriving the digest again from those stored parts. Hash and Verify share Derive, and
 * VerifyNothing runs Verify on a decoy made once by the constructor.
 */
#include "service/PasswordHasher.h"

#include <nettle/pbkdf2.h>

#include <cstdint>
#include <cstdlib>

#include "service/HexText.h"
#include "service/RandomText.h"

namespace service {
namespace {

constexpr size_t kDigestSize = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

std::string Derive(const std::string& password, const std::string& salt, unsigned iterations) {
    std::string out(kDigestSize, '\0');
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                       iterations, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()),
                       kDigestSize, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

}  // namespace

// Hash reads m_iterations while m_decoy is being initialised, so m_iterations must stay declared
// before m_decoy.
PasswordHasher::PasswordHasher(int iterations)
    : m_iterations(iterations), m_decoy(Hash(RandomBytes(16))) {}

bool PasswordHasher::VerifyNothing(const std::string& password) const {
    Verify(password, m_decoy);
    return false;
}

std::string PasswordHasher::Hash(const std::string& password) const {
    const std::string salt = RandomBytes(16);
    return std::string(kScheme) + "$" + std::to_string(m_iterations) + "$" + ToHex(salt) + "$" +
           ToHex(Derive(password, salt, static_cast<unsigned>(m_iterations)));
}

bool PasswordHasher::Verify(const std::string& password, const std::string& stored) {
    // npos is carried from search to search, so one test of c catches any missing separator. In
    // "pbkdf2-sha256$1000$..." a is 13 and b is 18, which cuts out "1000".
    const auto a = stored.find('$');
    const auto b = a == std::string::npos ? a : stored.find('$', a + 1);
    const auto c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.substr(0, a) != kScheme) return false;
    const std::string iterText = stored.substr(a + 1, b - a - 1);
    if (iterText.empty() || iterText.size() > 8 ||
        iterText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The count comes from the stored text, not from m_iterations, so existing digests still
    // verify after the configured cost changes.
    const unsigned iterations = static_cast<unsigned>(std::strtoul(iterText.c_str(), nullptr, 10));
    std::string salt, expected;
    if (iterations == 0 || !FromHex(stored.substr(b + 1, c - b - 1), salt) ||
        !FromHex(stored.substr(c + 1), expected) || expected.size() != kDigestSize)
        return false;
    const std::string actual = Derive(password, salt, iterations);
    // Differences are gathered over the whole digest without an early exit, so the time does not
    // show where the first mismatch lies.
    unsigned char diff = 0;
    for (size_t i = 0; i < kDigestSize; ++i)
        diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

}  // namespace service
