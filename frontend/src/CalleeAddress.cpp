/*
 * Takes an address apart in a fixed order, user, port, path and then host, each step working on
 * what the one before left over, and gives the bare host to the resolver.
 */
#include "frontend/src/CalleeAddress.h"

#include "platform/Socket.h"

namespace {
// Digits at the start of text as a number; more digits than a port can have
// stop counting (the engine refuses the port either way).
int LeadingDigits(const std::string& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Growth ends at seven digits, so value cannot overflow: 99999999 gives 9999999.
        if (value < 1000000) value = value * 10 + (c - '0');
    }
    return static_cast<int>(value);
}
}  // namespace

CCalleeAddress CCalleeAddress::Split(const std::string& address, int defaultPort,
                                     const Resolver& resolve) {
    CCalleeAddress out;
    out.port = defaultPort;
    std::string rest = address;
    if (const size_t at = rest.find('@'); at != std::string::npos) {
        out.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        out.port = LeadingDigits(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    // Still needed after the port step when the slash comes first: "host/a:5" gives port 5 and
    // leaves "host/a" here.
    if (const size_t slash = rest.find('/'); slash != std::string::npos)
        rest = rest.substr(0, slash);
    std::string dotted;
    // An empty host or an empty resolver skips the lookup.
    out.host = !rest.empty() && resolve && resolve(rest, dotted) ? dotted : rest;
    if (out.host.size() > kMaxHost) out.host.resize(kMaxHost);
    if (out.user.size() > kMaxUser) out.user.resize(kMaxUser);
    return out;
}

bool CCalleeAddress::ResolveWithSystem(const std::string& name, std::string& dotted) {
    in_addr ip{};
    if (!ResolveIPv4(name, &ip)) return false;
    dotted = AddressText(ip);
    return true;
}
