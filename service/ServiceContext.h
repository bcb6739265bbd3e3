#pragma once
#include <memory>
#include <string>

#include "service/AccountStore.h"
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
    ServiceContext(const ServiceConfig& config, const std::string& dbPath);

    ServiceConfig config;
    const std::string dbPath;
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
};

}  // namespace service
