#pragma once
#include <string>

#include "service/AccountCommands.h"
#include "service/BuddyCommands.h"
#include "service/TaggedReply.h"

namespace service {

class Query;
class ServiceContext;

// The lobby server: every "?MD=" command. Sign-in (AUT) and registration
// (ADD) need no access ID; every other command must carry one of the UID's
// current ones, and every command but the PIN data (pininfoe), the sign-out
// and the account's deletion gets the next in its reply.
class LobbyService {
public:
    explicit LobbyService(ServiceContext& ctx) : m_ctx(ctx), m_accounts(ctx), m_buddies(ctx) {}

    // The reply text; never throws (a failure inside answers NG 501).
    std::string Handle(const Query& q);

private:
    TaggedReply Dispatch(const Query& q);
    TaggedReply SignIn(const Query& q);
    TaggedReply Status(const Query& q, const std::string& uid);
    TaggedReply KeepAlive(const Query& q, const std::string& uid);
    TaggedReply Nat(const Query& q, const std::string& uid);
    TaggedReply PinInfo(const Query& q);

    ServiceContext& m_ctx;
    AccountCommands m_accounts;
    BuddyCommands m_buddies;
};

}  // namespace service
