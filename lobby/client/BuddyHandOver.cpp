#include "lobby/client/BuddyHandOver.h"

#include <Brisca.h>

namespace lobby_internal {

void HandOverBuddyGlobalAddress(const std::string& gip) {
    // HAND-OVER POINT: the call engine's NAT relay object (m_natbuddy) takes
    // the buddy's global address here once it exists. Until then the value
    // goes nowhere.
    (void)gip;
}

}  // namespace lobby_internal
