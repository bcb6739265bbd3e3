#pragma once
#include <optional>
#include <string>
#include <vector>

#include "service/Account.h"

namespace service {

class SqlDatabase;

// The accounts table.
class AccountStore {
public:
    explicit AccountStore(SqlDatabase& db) : m_db(db) {}

    enum class Result { Ok, UidTaken, MailTaken, NotFound };

    std::optional<Account> Find(const std::string& uid);
    bool Exists(const std::string& uid);
    // Adds the account; an empty uid gets a fresh 12-digit T-number, written
    // back into account.uid. The T-number and the e-mail address (compared
    // without case) must both be free.
    Result Add(Account& account);
    // Writes the profile fields (not password or PIN) of an existing account;
    // the e-mail address must not belong to another account.
    Result UpdateProfile(const Account& account);
    bool SetPasswordHash(const std::string& uid, const std::string& hash);
    bool SetPin(const std::string& uid, const std::string& sealed, const std::string& key);
    // Removes the account with its buddies (both ways), voice mails and history.
    bool Delete(const std::string& uid);
    std::vector<Account> List();

private:
    std::string FreshTNumber();

    SqlDatabase& m_db;
};

}  // namespace service
