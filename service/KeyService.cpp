#include "service/KeyService.h"

#include "service/GuardedReply.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

std::string KeyService::Handle(const Query& q) {
    return GuardedReply("key", [&] {
        if (q.Malformed() || q.Get("MD") != "genkey") return TaggedReply::Ng(kBadRequest);
        const std::string& uid = q.Get("UID");
        if (!rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
        // The key goes only to the signed-in user, at the address it signed in from.
        if (!m_ctx.presence.IsLiveFrom(uid, q.RemoteAddress())) return TaggedReply::Ng(kStaleAid);
        const auto account = m_ctx.accounts.Find(uid);
        if (!account || account->pinKey.empty()) return TaggedReply::Ng(kNotProcessed);
        return TaggedReply::Ok().Add("KEY", account->pinKey);
    });
}

}  // namespace service
