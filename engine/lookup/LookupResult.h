#pragma once
#include <string>
#include <vector>

// The service's servers as the lookup server named them. Written once by
// the lookup thread at its end, read afterwards; empty until then and after
// a failed lookup.
struct CLookupResult {
    std::vector<std::string> stunServers;
    std::string sipProxy;
    std::string relayServer;  // "host:port"
    std::string gateway;
};
