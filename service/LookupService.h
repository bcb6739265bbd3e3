#pragma once
#include <string>

namespace service {

class Query;
class ServiceContext;

// The lookup server: which servers the service uses (getsvr), the user's
// lobby (LOOKUP_BS) and the key server (getpinsvr). Queries must name this
// service's domain.
class LookupService {
public:
    explicit LookupService(ServiceContext& ctx) : m_ctx(ctx) {}
    std::string Handle(const Query& q);

private:
    ServiceContext& m_ctx;
};

}  // namespace service
