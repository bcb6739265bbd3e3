/*
 * Converts bytes to hexadecimal text and back, accepting both letter cases when reading.
 */
#include "service/HexText.h"

namespace service {
namespace {
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a plain char may be negative from 0x80 up and would index before the table.
    // Byte 0xAF gives "af".
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    // An odd length leaves bytes as it was; a bad character further on leaves the part decoded so
    // far, so use the result only on true.
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = Nibble(hex[i]), lo = Nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace service
