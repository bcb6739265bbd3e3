#pragma once
#include <string>
#include <vector>

namespace service {

class SqlDatabase;

struct HistoryEntry {
    std::string fid;
    std::string date;
};

// Who called whom: one row per call a user received or placed.
class HistoryStore {
public:
    explicit HistoryStore(SqlDatabase& db) : m_db(db) {}

    // Adds a row and keeps only the owner's newest keep rows.
    void Add(const std::string& owner, const std::string& fid, int keep);
    // Newest first, at most limit entries; an empty fid lists all partners.
    std::vector<HistoryEntry> List(const std::string& owner, const std::string& fid, int limit);
    long long Count();

private:
    SqlDatabase& m_db;
};

}  // namespace service
