/*
 * Turns a session check, or the form of a request's UID and AID, into an error number, with 0 for
 * no objection.
 */
#include "service/AccessRefusal.h"

#include "service/ErrorText.h"
#include "service/Query.h"
#include "service/QueryRules.h"

namespace service {
using namespace lobby_error;

int AccessRefusal(PresenceTable::Check check) {
    switch (check) {
        case PresenceTable::Check::Ok:
            return 0;
        case PresenceTable::Check::NoAid:
            return kAid;
        case PresenceTable::Check::Replaced:
            return kSignedInElsewhere;
        case PresenceTable::Check::TimedOut:
            return kTimedOut;
        // A check result without a case of its own is refused as a stale access ID rather than let
        // through.
        default:
            return kStaleAid;
    }
}

int IdentityError(const Query& q) {
    // When both are malformed, the UID is the one reported.
    if (!query_rules::IsTNumber(q.Get("UID"))) return kUid;
    if (!query_rules::IsAccessId(q.Get("AID"))) return kAid;
    return 0;
}

}  // namespace service
