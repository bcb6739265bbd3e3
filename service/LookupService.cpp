/*
 * Tells a client where the other servers are, from the shared configuration alone. Each query must
 * be well formed and name this service's domain before its command is looked at. The T-number is
 * checked for form only, so a reply says nothing about whether the account exists.
 */
#include "service/LookupService.h"

#include "service/GuardedReply.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

std::string LookupService::Handle(const Query& q) {
    return GuardedReply("lookup", [&] {
        if (q.Malformed()) return TaggedReply::Ng(kBadRequest);
        const std::string& md = q.Get("MD");
        if (q.Get("DOMAINNAME") != m_ctx.config.serviceDomain) return TaggedReply::Ng(kBadRequest);
        if (md == "getsvr") {
            const std::string& uid = q.Get("UID");
            // UID 0 is accepted besides a T-number, so a client can ask without one.
            if (uid != "0" && !rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
            const auto& c = m_ctx.config;
            TaggedReply r = TaggedReply::Ok();
            // A server without an address is left out of the reply rather than sent empty.
            if (!c.FarlineAddress().empty()) r.Add("FARLINE", c.FarlineAddress());
            if (!c.RelayAddress().empty()) r.Add("RPR", c.RelayAddress());
            if (!c.sipProxy.empty()) r.Add("SIPPROXY", c.sipProxy);
            // Two servers give NUM 2, STUN1 and STUN2, nested inside STUN; with none NUM is 0.
            std::string stun = TaggedReply::Element("NUM", std::to_string(c.stunServers.size()));
            for (size_t i = 0; i < c.stunServers.size(); ++i)
                stun += TaggedReply::Element("STUN" + std::to_string(i + 1), c.stunServers[i]);
            return r.Add("STUN", stun);
        }
        if (md == "LOOKUP_BS") {
            if (!rules::IsTNumber(q.Get("TNUM"))) return TaggedReply::Ng(kUid);
            return TaggedReply::Ok().Add("URL", m_ctx.config.LobbyUrl());
        }
        if (md == "getpinsvr") {
            if (!rules::IsTNumber(q.Get("UID"))) return TaggedReply::Ng(kUid);
            return TaggedReply::Ok().Add("URL", m_ctx.config.KeyUrl());
        }
        return TaggedReply::Ng(kBadRequest);
    });
}

}  // namespace service
