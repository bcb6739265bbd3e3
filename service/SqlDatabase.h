#pragma once
#include <mutex>
#include <string>

#include "service/SqlStatement.h"

struct sqlite3;

namespace service {

// The service's one SQLite file: WAL mode, a busy time-out so that the
// running service and an admin command share it safely, and the schema
// created or migrated on open. One connection, used under Lock() by every
// store.
class SqlDatabase {
public:
    // Opens (creating) the file; throws SqlError when it cannot be opened
    // or migrated, or when its schema is newer than this program knows.
    explicit SqlDatabase(const std::string& path);
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(m_lock); }
    SqlStatement Prepare(const char* sql) { return SqlStatement(m_db, sql); }
    // Runs fixed SQL text (no values in it).
    void Exec(const char* sql);
    int64_t LastInsertId() const;
    int Changes() const;
    int SchemaVersion();

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; rolls back when it throws.
    template <typename Fn>
    auto Transaction(Fn fn) {
        auto g = Lock();
        Exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                Exec("COMMIT");
            } else {
                auto result = fn();
                Exec("COMMIT");
                return result;
            }
        } catch (...) {
            RollbackQuietly();
            throw;
        }
    }

    static constexpr int kSchemaVersion = 2;

private:
    void Migrate();
    // SQLite may already have rolled back on its own (a full disk, an I/O
    // error); the original error is the one worth reporting.
    void RollbackQuietly() noexcept;

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_lock;
};

}  // namespace service
