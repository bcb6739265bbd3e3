/*
 * Splits the gateway and STUN texts of a lookup reply into their parts and fills in defaults for
 * missing ones.
 */
#include "dialout/src/GatewayValue.h"

#include "httptext/TaggedText.h"

CGatewayAddress CGatewayAddress::Parse(const std::string& value, const std::string& builtinHost) {
    CGatewayAddress g;
    const size_t at = value.find('@');
    g.user = at == std::string::npos ? std::string() : value.substr(0, at);
    if (g.user.empty()) g.user = "723";
    if (at != std::string::npos) {
        const size_t colon = value.find(':', at + 1);
        g.host =
            value.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
    }
    if (g.host.empty()) g.host = builtinHost;
    // For "ab@host:5070" this gives port 5070; ":5070" alone gives user 723, the built-in host and
    // port 5070.
    const size_t colon = value.find(':');
    if (colon != std::string::npos) g.port = httptext::LeadingNumber(value.substr(colon + 1));
    // An out-of-range port counts as none given.
    if (g.port < 0 || g.port > 65535) g.port = 0;
    return g;
}

std::string StunHostOf(const std::string& value) { return value.substr(0, value.find(':')); }
