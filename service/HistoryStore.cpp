/*
 * Keeps a capped call history per owner in one table, using the row id as the order of age. Each
 * method takes the database lock before preparing its statement and holds it until it returns, so
 * Add's insert and trim happen under one lock.
 */
#include "service/HistoryStore.h"

#include "service/SqlDatabase.h"

namespace service {

void HistoryStore::Add(const std::string& owner, const std::string& fid, int keep) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("INSERT INTO history (owner, fid) VALUES (?1, ?2)");
    st.Bind(1, owner).Bind(2, fid);
    st.Run();
    // The oldest rows go; the owner's index keeps this a short range scan.
    auto trim = m_db.Prepare(
        "DELETE FROM history WHERE owner = ?1 AND id <= (SELECT id FROM history WHERE owner = ?1 "
        "ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    // With ids 9, 7, 5, 3 and keep 2, the subquery skips 9 and 7 and finds 5, so 5 and 3 go. With
    // no more than keep rows it finds nothing, and the comparison with NULL deletes nothing.
    trim.Bind(1, owner).Bind(2, keep);
    trim.Run();
}

std::vector<HistoryEntry> HistoryStore::List(const std::string& owner, const std::string& fid,
                                             int limit) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare(
        "SELECT fid, date FROM history WHERE owner = ?1 AND (?2 = '' OR fid = ?2) ORDER BY id DESC "
        "LIMIT ?3");
    // An empty fid makes the first half of the OR true for every row, which turns the filter off.
    st.Bind(1, owner).Bind(2, fid).Bind(3, limit);
    std::vector<HistoryEntry> out;
    while (st.Step()) out.push_back({st.Text(0), st.Text(1)});
    return out;
}

long long HistoryStore::Count() {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT COUNT(*) FROM history");
    return st.Step() ? st.Int(0) : 0;
}

}  // namespace service
