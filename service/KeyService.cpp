/*
 * Answers genkey with a new PIN key recorded for the caller's session, after checking the query,
 * the identity and the access ID in that order.
 */
#include "service/KeyService.h"

#include "service/AccessRefusal.h"
#include "service/GuardedReply.h"
#include "service/Query.h"
#include "service/ServiceContext.h"

namespace service {
using namespace lobby_error;

std::string KeyService::Handle(const Query& q) {
    return GuardedReply("key", [&] {
        if (q.Malformed() || q.Get("MD") != "genkey") return TaggedReply::Ng(kBadRequest);
        if (const int err = IdentityError(q)) return TaggedReply::Ng(err);
        const std::string& uid = q.Get("UID");
        // A fresh key for this session only, good for one PIN answer.
        const std::string key = PinVault::NewPinKey();
        if (const int err = AccessRefusal(m_ctx.presence.IssuePinKey(uid, q.Get("AID"), key)))
            return TaggedReply::Ng(err);
        const auto account = m_ctx.accounts.Find(uid);
        // Tested after the access ID, so only a caller with a valid session learns that an account
        // has no PIN.
        if (!account || account->pinSealed.empty()) return TaggedReply::Ng(kNotProcessed);
        return TaggedReply::Ok().Add("KEY", key);
    });
}

}  // namespace service
