/*
 * Sorts the text a user typed into a buddy, telephone or SIP address target by its first
 * characters and splits off the name to show. It works on strings alone and keeps no state.
 */
#include "app/callcontrol/CallTarget.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* kNickname = ";nickname=";

// Cuts ";nickname=..." off target; true with the name when it was there.
bool TakeNickname(std::string& target, std::string& display) {
    const size_t at = target.find(kNickname);
    if (at == std::string::npos) return false;
    display = target.substr(at + std::char_traits<char>::length(kNickname));
    target.resize(at);
    return true;
}
}  // namespace

std::string CCallTarget::NormalizeTNumber(const std::string& text) {
    std::string number;
    for (char c : text)
        if (c != '-') number += c;
    // "0-123" becomes "0123" and then "000000000123". Base 10 is given explicitly so that the
    // leading zero does not mean octal.
    if (!number.empty() && number[0] == '0' && number.size() < 12) {
        char widened[32];
        std::snprintf(widened, sizeof widened, "0%011lld",
                      std::strtoll(number.c_str(), nullptr, 10));
        number = widened;
    }
    return number;
}

CCallTarget CCallTarget::Parse(const std::string& text) {
    CCallTarget t;
    if (text.empty()) return t;
    if (text.size() >= 2 && strncasecmp(text.c_str(), "T#", 2) == 0) {
        t.kind = Buddy;
        t.number = NormalizeTNumber(text.substr(2));
        // "T#" alone, or followed only by dashes, leaves no number and counts as empty.
        if (t.number.empty()) t.kind = Empty;
        return t;
    }
    t.address = text;
    if (text[0] == '+') {
        t.kind = Telephone;
        TakeNickname(t.address, t.display);
        const size_t at = t.address.find('@');
        // Any host typed after the number is dropped, since PlaceCall appends the proxy's.
        if (at != std::string::npos && at > 0) t.address.resize(at);
        return t;
    }
    t.kind = SipAddress;
    if (!TakeNickname(t.address, t.display)) {
        const size_t at = t.address.find('@');
        // "ann@host" shows "ann"; "@host" has no user part and is shown whole.
        t.display = at != std::string::npos && at > 0 ? t.address.substr(0, at) : t.address;
    }
    return t;
}
