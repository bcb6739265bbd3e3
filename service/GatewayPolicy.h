#pragma once
#include <cstdint>
#include <string>

#include "service/GatewayCall.h"
#include "service/SipCallServer.h"

namespace service {

class ServiceContext;

// Which calls the dial-out gateway takes: an INVITE whose From user part
// is a PIN of an account (403 otherwise), or one to "+digits" from the SIP
// proxy (403 from anywhere else), each to a simulated telephone
// (GatewayCall) recorded into the folder. The board value "gateway" set by
// the admin command: "busy" answers 486, "bye:SECONDS" hangs up that long
// after answering.
class GatewayPolicy : public SipCallServer::Policy {
public:
    GatewayPolicy(ServiceContext& ctx, std::string host, std::string folder,
                  GatewayCall::Options call);

    SipCallServer::Admission Admit(const CSIPMessage& invite, const std::string& userPart,
                                   bool fromProxy, const std::string& sourceIp,
                                   int64_t nowMs) override;

private:
    // The account whose PIN this is, compared in constant time; "" for none.
    std::string PinOwner(const std::string& pin);

    ServiceContext& m_ctx;
    std::string m_host, m_folder;
    GatewayCall::Options m_call;
    uint64_t m_serial = 0;
};

}  // namespace service
