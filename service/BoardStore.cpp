/*
 * Keeps the ads and the named settings in the database; each method takes the database lock and
 * runs one statement.
 */
#include "service/BoardStore.h"

#include "service/SqlDatabase.h"

namespace service {

std::vector<std::string> BoardStore::Ads() {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT text FROM ads ORDER BY id");
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

void BoardStore::AddAd(const std::string& text) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("INSERT INTO ads (text) VALUES (?1)");
    st.Bind(1, text);
    st.Run();
}

bool BoardStore::RemoveAd(int n) {
    auto g = m_db.Lock();
    // Ids can have gaps after a removal, so the position is turned into an id first: for ad 3 the
    // subquery skips 2 rows.
    auto st = m_db.Prepare(
        "DELETE FROM ads WHERE id = (SELECT id FROM ads ORDER BY id LIMIT 1 OFFSET ?1)");
    st.Bind(1, n - 1);
    st.Run();
    return n >= 1 && m_db.Changes() == 1;
}

std::string BoardStore::Get(const std::string& name) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT value FROM settings WHERE name = ?1");
    st.Bind(1, name);
    // A missing name and a stored empty value look alike to the caller.
    return st.Step() ? st.Text(0) : std::string();
}

void BoardStore::Set(const std::string& name, const std::string& value) {
    auto g = m_db.Lock();
    // Adds a new name or overwrites a known one in a single statement, which relies on name being
    // unique.
    auto st = m_db.Prepare(
        "INSERT INTO settings (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET value "
        "= excluded.value");
    st.Bind(1, name).Bind(2, value);
    st.Run();
}

}  // namespace service
