/*
 * Builds the shared context; dbPath is declared first in the class, so the real path is ready when
 * the database, key file and default outbox are derived from it.
 */
#include "service/ServiceContext.h"

#include "service/DatabaseFiles.h"

namespace service {

ServiceContext::ServiceContext(const ServiceConfig& c, const std::string& path)
    : dbPath(RealDatabasePath(path)),
      config(c),
      db(dbPath),
      presence(static_cast<int64_t>(c.keepAliveSeconds) * c.missedKeepAlives * 1000),
      pins(dbPath + ".pinkey"),
      hasher(c.passwordIterations),
      outbox(c.outbox.empty() ? dbPath + ".outbox" : c.outbox),
      registrations(c.registrationsPerMinute, 60000),
      wrongPasswords(c.wrongPasswordsPerMinute, 60000) {}

}  // namespace service
