#pragma once
#include <string>

// The one place where a buddy entry's global address (GIP) leaves the lobby
// client for the call engine's NAT relay object.
namespace lobby_internal {
void HandOverBuddyGlobalAddress(const std::string& gip);
}
