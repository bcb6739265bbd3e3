#pragma once
#include <string>

namespace service {

class Query;
class ServiceContext;

// The key server: the user's PIN key (genkey), only for the signed-in user
// asking from the address it signed in from.
class KeyService {
public:
    explicit KeyService(ServiceContext& ctx) : m_ctx(ctx) {}
    std::string Handle(const Query& q);

private:
    ServiceContext& m_ctx;
};

}  // namespace service
