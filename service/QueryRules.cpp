/*
 * Tests single request values for form, so that callers can refuse bad ones before using them. The
 * functions keep no state between calls, apart from tables built once, and report failure as
 * false. The stricter checks build on the simpler ones: IsDate on ParseInt, and IsMailAddress on
 * IsSafeText.
 */
#include "service/QueryRules.h"

#include <cstdlib>

#include "lobbyscrambler/LobbyScrambler.h"

namespace service::query_rules {
namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool IsTNumber(const std::string& s) {
    if (s.size() != 12) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

// Walks the text one character at a time, decoding each UTF-8 sequence to its code point. An empty
// text passes, so a caller that needs content must test for it.
bool IsSafeText(const std::string& s, size_t maxBytes) {
    if (s.size() > maxBytes) return false;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return false;
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned cp = 0;
        // The lead byte gives the length and the top bits of the code point. For C3 A9, len is 2
        // and cp starts at 3; the next byte makes it (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // Checked before the inner loop, so a sequence cut off at the end is refused without
        // reading past the text.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0))
            return false;
        i += len;
    }
    return true;
}

bool IsIPv4(const std::string& s) {
    if (s.empty() || s.size() > 15) return false;
    int parts = 0;
    size_t i = 0;
    // i may equal the size, so that "1.2.3." makes one more round, finds no digits and is refused.
    while (i <= s.size()) {
        size_t j = i;
        while (j < s.size() && IsDigit(s[j])) ++j;
        // The three-digit limit is tested before atoi, so the number converted is at most 999.
        if (j == i || j - i > 3 || std::atoi(s.substr(i, j - i).c_str()) > 255) return false;
        ++parts;
        if (j == s.size()) break;
        if (s[j] != '.') return false;
        i = j + 1;
    }
    // Too few and too many parts both end here: "1.2.3" counts 3 and "1.2.3.4.5" counts 5.
    return parts == 4;
}

bool IsHostName(const std::string& s, size_t maxBytes) {
    if (s.empty() || s.size() > maxBytes) return false;
    for (char c : s)
        if (!IsAlnum(c) && c != '.' && c != '-') return false;
    return true;
}

bool IsScrambled(const std::string& s, size_t maxBytes) {
    if (s.empty() || s.size() > maxBytes) return false;
    // The table is built at the first call that gets this far and then shared by later ones.
    static const auto table = lobbyscrambler::ScramblerTable::FromSettings();
    for (char c : s)
        if (table.Pos(c) < 0) return false;
    return true;
}

bool IsSoftwareId(const std::string& s) {
    if (s.empty() || s.size() > 16) return false;
    for (char c : s)
        if (!IsAlnum(c) && c != '#' && c != '*' && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool IsAccessId(const std::string& s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (!IsAlnum(c)) return false;
    return true;
}

bool ParseInt(const std::string& s, long lo, long hi, long& out) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    // Refuses an empty text and a lone "-". At most nine digits remain, so the value fits even a
    // 32-bit long and strtol cannot overflow.
    if (s.size() == i || s.size() > i + 9) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (!IsDigit(s[k])) return false;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    // out is written only on success; on failure it keeps the caller's value.
    out = v;
    return true;
}

bool IsDate(const std::string& s) {
    if (s.size() != 10 || s[4] != '/' || s[7] != '/') return false;
    long y = 0, m = 0, d = 0;
    // ParseInt accepts a leading "-", but the lower bounds refuse negative parts. They also keep m
    // within 1 to 12, which the index into days relies on.
    if (!ParseInt(s.substr(0, 4), 1900, 9999, y) || !ParseInt(s.substr(5, 2), 1, 12, m) ||
        !ParseInt(s.substr(8, 2), 1, 31, d))
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // 2000/02/29 passes because 2000 divides by 400; 1900/02/29 fails because 1900 divides by 100
    // but not by 400.
    return d <= days[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

bool IsMailAddress(const std::string& s) {
    const auto at = s.find('@');
    // The "@" must have at least one byte on each side, and the next test allows no second one.
    if (at == std::string::npos || at == 0 || at + 1 >= s.size() || s.size() > 128) return false;
    if (s.find('@', at + 1) != std::string::npos) return false;
    return IsSafeText(s, 128) && s.find(' ') == std::string::npos;
}

}  // namespace service::query_rules
