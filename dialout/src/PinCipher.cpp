/*
 * Recovers a PIN from its XOR-ed form and accepts it only if its MD5 digest matches the one sent
 * with it.
 */
#include "dialout/src/PinCipher.h"

#include <nettle/md5.h>

#include <cstdio>
#include <cstring>

namespace pincipher {
namespace {
void Md5(const std::string& text, uint8_t digest[MD5_DIGEST_SIZE]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
}
}  // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 15;
}

std::string Decipher(const std::string& key, const std::string& pine, const std::string& md5pin) {
    // The digest needs 32 digits; further ones are ignored.
    if (md5pin.size() < 2 * MD5_DIGEST_SIZE || key.size() < pine.size()) return "";
    uint8_t expected[MD5_DIGEST_SIZE];
    // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
    for (size_t i = 0; i < MD5_DIGEST_SIZE; ++i)
        expected[i] =
            static_cast<uint8_t>(HexValue(md5pin[2 * i]) << 4 | HexValue(md5pin[2 * i + 1]));
    std::string pin;
    for (size_t i = 0; i < pine.size(); ++i) {
        // For example, 0x53 XOR 0x62 is 0x31, the digit "1".
        const char b = static_cast<char>(pine[i] ^ key[i]);
        if (b == '\0') break;
        pin += b;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5(pin, digest);
    // A wrong key shows up only here, as a digest that differs.
    return std::memcmp(digest, expected, MD5_DIGEST_SIZE) == 0 ? pin : std::string();
}

std::string Md5Hex(const std::string& text) {
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5(text, digest);
    char hex[2 * MD5_DIGEST_SIZE + 1];
    // Each call writes two digits and a NUL, which the next pair overwrites; the last NUL fills
    // the 33rd byte.
    for (size_t i = 0; i < MD5_DIGEST_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

}  // namespace pincipher
