#pragma once
#include <string>

// The dial-out values of the lookup server's reply.
struct CGatewayAddress {
    std::string user;  // "723" when the value names none
    std::string host;  // the built-in gateway when the value names none
    int port = 0;      // 0: the SIP default, 5060

    // "user@host:port", every part optional: the user before the first "@",
    // the host from there to the next ":" (or the end), the port the number
    // at the start of what follows the first ":" (0 without one).
    static CGatewayAddress Parse(const std::string& value, const std::string& builtinHost);
};

// The host of a "host[:port]" STUN value (the port is not used).
std::string StunHostOf(const std::string& value);
