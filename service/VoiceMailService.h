#pragma once
#include <string>

namespace service {

class Query;
class ServiceContext;

// The voice-mail list server (VMG), only for the session whose access ID
// the request carries.
class VoiceMailService {
public:
    explicit VoiceMailService(ServiceContext& ctx) : m_ctx(ctx) {}
    std::string Handle(const Query& q);

private:
    ServiceContext& m_ctx;
};

}  // namespace service
