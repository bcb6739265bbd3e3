#include "service/ServiceContext.h"

namespace service {

ServiceContext::ServiceContext(const ServiceConfig& c, const std::string& dbPath)
    : config(c),
      dbPath(dbPath),
      db(dbPath),
      presence(static_cast<int64_t>(c.keepAliveSeconds) * c.missedKeepAlives * 1000),
      pins(dbPath + ".pinkey"),
      hasher(c.passwordIterations),
      outbox(c.outbox.empty() ? dbPath + ".outbox" : c.outbox) {}

}  // namespace service
