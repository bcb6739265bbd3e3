#pragma once
#include <string>

#include "service/TaggedReply.h"

namespace service {

class Query;
class ServiceContext;
struct Account;

// The lobby's account commands: register (ADD), change data or password
// (UPD), delete (DEL) and read one's own data (SLF).
class AccountCommands {
public:
    explicit AccountCommands(ServiceContext& ctx) : m_ctx(ctx) {}

    TaggedReply Register(const Query& q);
    TaggedReply Update(const Query& q, const std::string& uid);
    TaggedReply Delete(const Query& q, const std::string& uid);
    TaggedReply Self(const std::string& uid);

    // Reads the optional account fields of ADD/UPD into account; scrambled
    // values (MIL, TEL) are descrambled with key. Returns 0 or the error
    // number of the first bad field; account is then unchanged.
    static int ReadFields(const Query& q, const std::string& key, Account& account);

private:
    ServiceContext& m_ctx;
};

}  // namespace service
