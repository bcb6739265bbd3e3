#pragma once
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// One prepared statement. Every value reaches SQLite as a bound parameter
// (1-based), never as part of the SQL text.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    SqlStatement& Bind(int index, const std::string& text);
    SqlStatement& Bind(int index, int64_t value);
    SqlStatement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }

    // True while a row is available; false at the end. Errors throw
    // SqlError (caught at the service's edge, never leaving it).
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    std::string Text(int column) const;
    int64_t Int(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace service
