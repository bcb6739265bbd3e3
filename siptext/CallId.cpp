/*
 * Draws 64 random bits for each identifier and writes them in decimal for a Call-ID or as hex for
 * a tag or branch.
 */
#include "siptext/CallId.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace sipbuild {
namespace {

uint64_t RandomNumber() {
    uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; both cases go
    // round again for the rest.
    while (filled < sizeof value) {
        const ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device device;
            return (static_cast<uint64_t>(device()) << 32) ^ device();
        }
    }
    return value;
}

std::string Hex64(uint64_t value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the last digit backwards, so small values keep their leading zeros: 0x2f gives
    // fourteen zeros and "2f".
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHex[value & 15];
    return out;
}

}  // namespace

std::string NewTag() { return "tag=" + Hex64(RandomNumber()); }

std::string NewBranch() { return "z9hG4bK" + Hex64(RandomNumber()); }

std::string NewCallId(const std::string& host) {
    return "Call-" + std::to_string(RandomNumber()) + "@" + host;
}

}  // namespace sipbuild
