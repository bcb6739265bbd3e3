/*
 * Passes the address on to m_natbuddy exactly as it was received.
 */
#include "lobby/client/BuddyHandOver.h"

#include <Brisca.h>

namespace lobby_internal {

void HandOverBuddyGlobalAddress(const std::string& gip) { m_natbuddy.SetGlobalAddress(gip); }

}  // namespace lobby_internal
