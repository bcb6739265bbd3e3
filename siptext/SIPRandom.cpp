/*
 * Fills a byte string from the kernel generator, tops it up from the standard random device if
 * that stops early, and writes each byte as two hex digits.
 */
#include "siptext/SIPRandom.h"

#include <sys/random.h>

#include <random>

std::string RandomHex(int bytes) {
    std::string raw(static_cast<size_t>(bytes), '\0');
    size_t done = 0;
    while (done < raw.size()) {
        // May deliver fewer bytes than asked, so the loop continues behind those already stored.
        const ssize_t n = getrandom(raw.data() + done, raw.size() - done, 0);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < raw.size()) {
        // No kernel generator: still unpredictable enough for a tag.
        std::random_device device;
        for (; done < raw.size(); ++done) raw[done] = static_cast<char>(device());
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}
