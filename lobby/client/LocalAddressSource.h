#pragma once
#include <functional>
#include <string>

// Where GetMyIPAddress takes the local address from: NAT discovery, unless
// a test installs its own source (an empty function restores NAT discovery).
namespace lobby_internal {
void SetLocalAddressSourceForTesting(std::function<std::string()> source);
}
