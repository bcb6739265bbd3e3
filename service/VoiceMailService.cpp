/*
 * Answers a voice-mail list request with one user's mails as tagged text, or with an NG reply
 * carrying an error code. Handle checks the form of the request, then its identity, then the
 * session, and reads the store only when all three pass. The body is a lambda run through
 * GuardedReply, so a return inside it ends the lambda and not Handle itself.
 */
#include "service/VoiceMailService.h"

#include "service/AccessRefusal.h"
#include "service/GuardedReply.h"
#include "service/Query.h"
#include "service/ServiceContext.h"

namespace service {
using namespace lobby_error;

std::string VoiceMailService::Handle(const Query& q) {
    return GuardedReply("voice-mail list", [&] {
        if (q.Malformed() || q.Get("MD") != "VMG") return TaggedReply::Ng(kBadRequest);
        // The list goes only to the session whose access ID the request carries.
        if (const int err = IdentityError(q)) return TaggedReply::Ng(err);
        const std::string& uid = q.Get("UID");
        if (const int err = AccessRefusal(m_ctx.presence.Use(uid, q.Get("AID"), nullptr)))
            return TaggedReply::Ng(err);
        const auto mails = m_ctx.voiceMails.List(uid);
        std::string inner;
        for (size_t i = 0; i < mails.size(); ++i) {
            const auto& m = mails[i];
            // Elements are numbered from 1 in list order: two mails give VMD1, the newest, and
            // VMD2. With no mails the count is 0 and the inner text empty.
            inner += TaggedReply::Element("VMD" + std::to_string(i + 1),
                                          TaggedReply::Element("VMID", m.vmid) +
                                              TaggedReply::Element("NIC", m.nic) +
                                              TaggedReply::Element("SIP", m.sip) +
                                              TaggedReply::Element("FLG", std::to_string(m.flg)) +
                                              TaggedReply::Element("DATE", m.date) +
                                              TaggedReply::Element("SEC", std::to_string(m.sec)));
        }
        return TaggedReply::Ok().AddBlock("VMD", static_cast<int>(mails.size()), inner);
    });
}

}  // namespace service
