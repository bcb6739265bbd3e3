#pragma once
#include <string>

namespace service {

class Query;
class ServiceContext;

// The key server: a dial-out PIN key (genkey) for the session whose access
// ID the request carries; the next PIN answer of that session is enciphered
// under it (see LobbyService::PinInfo).
class KeyService {
public:
    explicit KeyService(ServiceContext& ctx) : m_ctx(ctx) {}
    std::string Handle(const Query& q);

private:
    ServiceContext& m_ctx;
};

}  // namespace service
