/*
 * Keeps per-owner buddy rows in the SQL table buddies. Every method prepares and runs its
 * statement under the database lock or inside a transaction, and rows leave as BuddyEntry copies,
 * so callers hold nothing tied to a statement.
 */
#include "service/BuddyStore.h"

#include "service/SqlDatabase.h"

namespace service {

std::vector<BuddyEntry> BuddyStore::List(const std::string& owner) {
    auto g = m_db.Lock();
    auto st =
        m_db.Prepare("SELECT buddy, gnm, nic FROM buddies WHERE owner = ?1 ORDER BY position");
    st.Bind(1, owner);
    std::vector<BuddyEntry> out;
    while (st.Step()) out.push_back({st.Text(0), st.Text(1), st.Text(2)});
    return out;
}

std::optional<BuddyEntry> BuddyStore::Find(const std::string& owner, const std::string& buddy) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT buddy, gnm, nic FROM buddies WHERE owner = ?1 AND buddy = ?2");
    st.Bind(1, owner).Bind(2, buddy);
    if (!st.Step()) return std::nullopt;
    return BuddyEntry{st.Text(0), st.Text(1), st.Text(2)};
}

bool BuddyStore::Add(const std::string& owner, const BuddyEntry& e) {
    return m_db.Transaction([&] {
        // The lookup shares the insert's transaction, so its answer still holds when the row goes
        // in.
        if (Find(owner, e.buddy)) return false;
        // The new position is the owner's highest plus one, or 1 for an empty list: after 1, 2 and
        // 4 comes 5. Gaps left by removals do no harm, since List only sorts by position.
        auto st = m_db.Prepare(
            "INSERT INTO buddies (owner, buddy, gnm, nic, position) "
            "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(position), 0) + 1 FROM buddies WHERE "
            "owner = ?1))");
        st.Bind(1, owner).Bind(2, e.buddy).Bind(3, e.gnm).Bind(4, e.nic);
        st.Run();
        return true;
    });
}

bool BuddyStore::Remove(const std::string& owner, const std::string& buddy) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("DELETE FROM buddies WHERE owner = ?1 AND buddy = ?2");
    st.Bind(1, owner).Bind(2, buddy);
    st.Run();
    return m_db.Changes() == 1;
}

}  // namespace service
