#pragma once
#include <optional>
#include <string>
#include <vector>

namespace service {

class SqlDatabase;

// One entry of a user's buddy list: the buddy, its group and the nickname
// the owner gave it (empty: the buddy's own nickname is shown).
struct BuddyEntry {
    std::string buddy;
    std::string gnm;
    std::string nic;
};

// The buddy lists, in the order entries were added.
class BuddyStore {
public:
    explicit BuddyStore(SqlDatabase& db) : m_db(db) {}

    std::vector<BuddyEntry> List(const std::string& owner);
    std::optional<BuddyEntry> Find(const std::string& owner, const std::string& buddy);
    // False when the buddy is already in the list (nothing changes).
    bool Add(const std::string& owner, const BuddyEntry& entry);
    bool Remove(const std::string& owner, const std::string& buddy);

private:
    SqlDatabase& m_db;
};

}  // namespace service
