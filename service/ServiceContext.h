#pragma once
#include <memory>
#include <string>

#include "service/AccountStore.h"
#include "service/AddressRateLimit.h"
#include "service/BoardStore.h"
#include "service/BuddyStore.h"
#include "service/HistoryStore.h"
#include "service/Outbox.h"
#include "service/PasswordHasher.h"
#include "service/PinVault.h"
#include "service/PresenceTable.h"
#include "service/ServiceConfig.h"
#include "service/SqlDatabase.h"
#include "service/VoiceMailStore.h"

namespace service {

// Everything the servers share: the configuration, the database with its
// stores, the presence table, the PIN vault (key file "<db>.pinkey") and
// the outbox (default "<db>.outbox").
class ServiceContext {
public:
    // dbPath may be any name of the file; the context works on its real path.
    ServiceContext(const ServiceConfig& config, const std::string& dbPath);

    const std::string dbPath;  // the real path: every file beside it is named after it
    ServiceConfig config;
    SqlDatabase db;
    AccountStore accounts{db};
    BuddyStore buddies{db};
    VoiceMailStore voiceMails{db};
    BoardStore board{db};
    HistoryStore history{db};
    PresenceTable presence;
    PinVault pins;
    PasswordHasher hasher;
    Outbox outbox;
    AddressRateLimit registrations;
    AddressRateLimit wrongPasswords;
};

}  // namespace service
