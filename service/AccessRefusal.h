#pragma once
#include "service/PresenceTable.h"

namespace service {

class Query;

// The error number a request is refused with when its access ID did not
// pass (472 missing, 497 signed in elsewhere, 498 timed out, 496 otherwise);
// 0 for Ok.
int AccessRefusal(PresenceTable::Check check);

// The form of the UID and AID of a request that must come from a signed-in
// session: 0, or 451 (no T-number) or 472 (no access ID, or a malformed one).
int IdentityError(const Query& q);

}  // namespace service
