#pragma once
#include <string>

#include "service/TaggedReply.h"

namespace service {

class Query;
class ServiceContext;

// The lobby's commands about other users: the buddy list (ADR), the call
// history (HIS) and a buddy's NAT facts (NAT&ACT=ADRGET).
class BuddyCommands {
public:
    explicit BuddyCommands(ServiceContext& ctx) : m_ctx(ctx) {}

    TaggedReply AddressBook(const Query& q, const std::string& uid);
    TaggedReply History(const Query& q, const std::string& uid);
    TaggedReply BuddyNat(const Query& q, const std::string& uid);

private:
    // <UID>..<GNM>..<NIC>..<LIP>..<GIP>..<STS>..<TC1>..<TC2>..<UD1>..<UD2>;
    // without presence the user reads as offline, with no addresses or ports.
    std::string Entry(const std::string& buddy, const std::string& gnm, const std::string& nick,
                      bool presence = true);

    ServiceContext& m_ctx;
};

}  // namespace service
