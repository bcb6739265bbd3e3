#pragma once
#include <functional>
#include <string>

// A callee address as the front-end dials it: "user@host:port/rest" with
// every part but the host optional.
struct CCalleeAddress {
    static constexpr size_t kMaxUser = 127;
    static constexpr size_t kMaxHost = 63;

    std::string user;
    std::string host;
    int port = 0;

    // Resolves a host name to its first IPv4 address in dotted form; false
    // when it does not resolve.
    using Resolver = std::function<bool(const std::string& name, std::string& dotted)>;

    // user: the text before the first "@" ("" without one); port: the digits
    // right after the first ":" of the rest (0 when none follow it,
    // defaultPort without ":"); host: the rest before that ":" and before
    // its first "/", resolved to a dotted address when it resolves, else as
    // written. Host and user are cut to their limits.
    static CCalleeAddress Split(const std::string& address, int defaultPort,
                                const Resolver& resolve);
    // The platform's resolver.
    static bool ResolveWithSystem(const std::string& name, std::string& dotted);
};
