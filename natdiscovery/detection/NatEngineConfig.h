#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What the NAT engine takes from its surroundings. The library fills it from
// the deployment settings and the local-IP thread; tests fill it directly.
struct NatEngineConfig {
    // The two built-in STUN server names.
    std::string primary;
    std::string secondary;
    // The chosen local IP address: 0 and the text once chosen.
    std::function<int(std::string&)> localIp;
    // Called on the detection thread after each published result.
    std::function<void()> onResult;
    // Port probed on the mapped address to learn whether it is one of ours.
    uint16_t ownAddressProbePort = 11000;
    // Test I2 goes to the server's CHANGED-ADDRESS. Sent plain (as RFC 3489's
    // test I there), its answer comes back from the address it was sent to,
    // so port-restricted and symmetric routers let it in. With the change
    // port flag (the older form) those routers drop it and cannot be told
    // apart; kept for comparison in the NAT lab.
    bool test10ChangePort = false;
};
