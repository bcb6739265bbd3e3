#pragma once
#include "natdiscovery/detection/NatEngine.h"
#include "natdiscovery/startup/LocalIPThread.h"
#include "natdiscovery/startup/LookupServerList.h"
#include "natdiscovery/startup/UlmoMonitorThread.h"

// What gUlmo is made of, in the order of construction (destruction runs in
// reverse).
class CUlmoParts {
public:
    CUlmoParts();
    // Stops every thread before any part goes: the detection thread asks the
    // local-IP part, which is destroyed first.
    ~CUlmoParts();
    // The lookup URL: "LookupServer" in "OPTION", else the built-in one.
    static std::string LookupUrl();

    CNatEngine engine;
    CLookupServerList lookup;
    CUlmoMonitorThread monitor;
    void* startParam = nullptr;
    CLocalIPThread localIp;
};
