#pragma once
#include <cstdint>
#include <string>

#include "service/SipCallServer.h"

namespace service {

class ServiceContext;

// Which calls the voice-mail server takes. "T-number@host": the caller
// leaves a message in that user's mailbox (404 when the account has no
// mailbox switched on). "V%08X@host": the caller, who must own the
// message, hears it, and it is marked heard (404 for another's or none).
// With needSignIn, only callers (the From user part) signed in to the lobby
// from the INVITE's source address are taken (403 otherwise).
class VoiceMailPolicy : public SipCallServer::Policy {
public:
    VoiceMailPolicy(ServiceContext& ctx, std::string host, std::string folder, bool needSignIn);

    SipCallServer::Admission Admit(const CSIPMessage& invite, const std::string& userPart,
                                   bool fromProxy, const std::string& sourceIp,
                                   int64_t nowMs) override;

private:
    ServiceContext& m_ctx;
    std::string m_host, m_folder;
    bool m_needSignIn;
};

}  // namespace service
