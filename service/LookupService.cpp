#include "service/LookupService.h"

#include <cstdio>

#include "service/ErrorText.h"
#include "service/Query.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"
#include "service/TaggedReply.h"

namespace service {
namespace rules = query_rules;
using namespace lobby_error;

namespace {

template <typename Fn>
std::string Guarded(const char* what, Fn fn) {
    try {
        return fn().Text();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovira-service: %s failed: %s\n", what, e.what());
        return TaggedReply::Ng(kSystem).Text();
    }
}

}  // namespace

std::string LookupService::Handle(const Query& q) {
    return Guarded("lookup", [&] {
        if (q.Malformed()) return TaggedReply::Ng(kBadRequest);
        const std::string& md = q.Get("MD");
        if (q.Get("DOMAINNAME") != m_ctx.config.serviceDomain) return TaggedReply::Ng(kBadRequest);
        if (md == "getsvr") {
            const std::string& uid = q.Get("UID");
            if (uid != "0" && !rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
            const auto& c = m_ctx.config;
            TaggedReply r = TaggedReply::Ok();
            if (!c.farline.empty()) r.Add("FARLINE", c.farline);
            if (!c.relay.empty()) r.Add("RPR", c.relay);
            if (!c.sipProxy.empty()) r.Add("SIPPROXY", c.sipProxy);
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

std::string KeyService::Handle(const Query& q) {
    return Guarded("key", [&] {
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

std::string VoiceMailService::Handle(const Query& q) {
    return Guarded("voice-mail list", [&] {
        if (q.Malformed() || q.Get("MD") != "VMG") return TaggedReply::Ng(kBadRequest);
        const std::string& uid = q.Get("UID");
        if (!rules::IsTNumber(uid)) return TaggedReply::Ng(kUid);
        // The list goes only to the signed-in user, at the address it signed in from.
        if (!m_ctx.presence.IsLiveFrom(uid, q.RemoteAddress())) return TaggedReply::Ng(kStaleAid);
        const auto mails = m_ctx.voiceMails.List(uid);
        std::string inner;
        for (size_t i = 0; i < mails.size(); ++i) {
            const auto& m = mails[i];
            inner += TaggedReply::Element(
                "VMD" + std::to_string(i + 1),
                TaggedReply::Element("VMID", m.vmid) + TaggedReply::Element("NIC", m.nic) +
                    TaggedReply::Element("SIP", m.sip) + TaggedReply::Element("FLG", std::to_string(m.flg)) +
                    TaggedReply::Element("DATE", m.date) + TaggedReply::Element("SEC", std::to_string(m.sec)));
        }
        return TaggedReply::Ok().AddBlock("VMD", static_cast<int>(mails.size()), inner);
    });
}

}  // namespace service
