/*
 * Draws bytes from the kernel and maps them onto an alphabet without favouring any character.
 * RandomText builds on RandomBytes, and both throw rather than return a short result.
 */
#include "service/RandomText.h"

#include <sys/random.h>

#include <stdexcept>

namespace service {

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so the rest is fetched until count is reached.
    while (done < count) {
        const ssize_t n = getrandom(out.data() + done, count - done, 0);
        if (n < 0) throw std::runtime_error("getrandom failed");
        done += static_cast<size_t>(n);
    }
    return out;
}

std::string RandomText(size_t count, const std::string& alphabet) {
    if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("bad alphabet");
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        for (unsigned char b : RandomBytes(count)) {
            if (b >= limit) continue;
            out.push_back(alphabet[b % alphabet.size()]);
            if (out.size() == count) break;
        }
    }
    return out;
}

}  // namespace service
