#pragma once
#include <string>

namespace service {

// The lab's SIP proxy configuration for Debian's kamailio: listens on
// address:port (UDP and TCP), record-routes every dialog it relays, relays
// statefully, sends requests for "+number" (digits) to the dial-out
// gateway and everything else to the request URI's host. In-dialog
// requests follow their Route set, or the request URI when they carry none.
struct KamailioConfig {
    std::string address = "127.0.0.1";
    int port = 5060;
    std::string gatewayHost = "127.0.0.1";
    int gatewayPort = 5080;
    std::string moduleDir = "/usr/lib/x86_64-linux-gnu/kamailio/modules";

    // The configuration file's text.
    std::string Text() const;
};

}  // namespace service
