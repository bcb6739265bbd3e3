#include "service/SqlDatabase.h"

#include <sqlite3.h>

#include "service/DatabaseFiles.h"
#include "service/SqlError.h"

namespace service {
namespace {

// Each step takes the schema from version i to i + 1; never edit a shipped
// step, add a new one.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE users (
        uid TEXT PRIMARY KEY,
        pwd_hash TEXT NOT NULL,
        nic TEXT NOT NULL DEFAULT '',
        gid TEXT NOT NULL DEFAULT '',
        sid TEXT NOT NULL DEFAULT '',
        lnm TEXT NOT NULL DEFAULT '',
        fnm TEXT NOT NULL DEFAULT '',
        sex INTEGER NOT NULL DEFAULT 0,
        bld INTEGER NOT NULL DEFAULT 0,
        job INTEGER NOT NULL DEFAULT 0,
        itr INTEGER NOT NULL DEFAULT 0,
        bth TEXT NOT NULL DEFAULT '',
        mil TEXT NOT NULL,
        zip TEXT NOT NULL DEFAULT '',
        tel TEXT NOT NULL DEFAULT '',
        ccd INTEGER NOT NULL DEFAULT 0,
        ulv INTEGER NOT NULL DEFAULT 0,
        pnt INTEGER NOT NULL DEFAULT 0,
        olv INTEGER NOT NULL DEFAULT 0,
        pin_sealed TEXT NOT NULL DEFAULT '',
        pin_key TEXT NOT NULL DEFAULT '',
        created TEXT NOT NULL DEFAULT (strftime('%Y/%m/%d %H:%M:%S', 'now'))
    );
    CREATE UNIQUE INDEX users_mil ON users (mil COLLATE NOCASE);
    CREATE TABLE buddies (
        owner TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,
        buddy TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,
        gnm TEXT NOT NULL,
        nic TEXT NOT NULL DEFAULT '',
        position INTEGER NOT NULL,
        PRIMARY KEY (owner, buddy)
    );
    CREATE TABLE voicemails (
        id INTEGER PRIMARY KEY,
        owner TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,
        vmid TEXT NOT NULL UNIQUE,
        nic TEXT NOT NULL DEFAULT '',
        sip TEXT NOT NULL,
        flg INTEGER NOT NULL DEFAULT 0,
        date TEXT NOT NULL,
        sec INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE history (
        id INTEGER PRIMARY KEY,
        owner TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,
        fid TEXT NOT NULL,
        date TEXT NOT NULL DEFAULT (strftime('%Y/%m/%d %H:%M:%S', 'now'))
    );
    CREATE INDEX history_owner ON history (owner, id);
    CREATE TABLE ads (
        id INTEGER PRIMARY KEY,
        text TEXT NOT NULL
    );
    CREATE TABLE settings (
        name TEXT PRIMARY KEY,
        value TEXT NOT NULL
    );
    )sql",
    // Voice-mail IDs are hexadecimal numbers of at most 8 digits (the client
    // reads them with "%X" and dials "V%08X"): the row number in hex, for
    // the stored ones too. Voice mailboxes are switched on per account.
    R"sql(
    UPDATE voicemails SET vmid = printf('%X', id)
        WHERE length(vmid) > 8 OR vmid = '' OR vmid GLOB '*[^0-9A-F]*';
    CREATE TABLE voicemail_boxes (
        uid TEXT PRIMARY KEY REFERENCES users (uid) ON DELETE CASCADE
    );
    )sql",
};

}  // namespace

SqlDatabase::SqlDatabase(const std::string& path) {
    RestrictDatabaseFiles(path);
    // FULLMUTEX makes SQLite serialize single calls on this connection. A sequence of calls that
    // belong together still needs Lock().
    const int rc = sqlite3_open_v2(
        path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        // A failed open normally still leaves a handle, which holds the message and has to be
        // closed; it is null when memory for it ran out. The text is copied before the close
        // because it belongs to the handle.
        const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError("cannot open " + path + ": " + msg, rc);
    }
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    try {
        // Waits up to 5 seconds for another connection's lock before giving up as busy. It comes
        // first because the statements below may already meet such a lock.
        sqlite3_busy_timeout(m_db, 5000);
        Exec("PRAGMA journal_mode=WAL");
        // In WAL mode this syncs at checkpoints instead of at commits: a power cut can lose the
        // latest commits but does not corrupt the file.
        Exec("PRAGMA synchronous=NORMAL");
        // This setting belongs to the connection, not the file, and without it the ON DELETE
        // CASCADE clauses do nothing. SQLite ignores it inside a transaction, so it has to come
        // before Migrate.
        Exec("PRAGMA foreign_keys=ON");
        Migrate();
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqlDatabase::~SqlDatabase() { sqlite3_close(m_db); }

// Runs the statements of the text in turn and stops at the first that fails, which lets one
// migration string hold many of them.
void SqlDatabase::Exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqlError(msg, rc);
    }
}

// This and Changes() describe the connection's latest work, whichever thread did it. Hold the same
// Lock() from the statement to the read.
int64_t SqlDatabase::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
int SqlDatabase::Changes() const { return sqlite3_changes(m_db); }

// A new file reports 0, so it goes through the migrations from the start.
int SqlDatabase::SchemaVersion() {
    auto st = Prepare("PRAGMA user_version");
    return st.Step() ? static_cast<int>(st.Int(0)) : 0;
}

void SqlDatabase::Migrate() {
    auto g = Lock();
    // Takes the write lock before the version is read. Two processes opening an old file cannot
    // both run a step: the second waits, then reads the version the first one left.
    Exec("BEGIN IMMEDIATE");
    try {
        int version = SchemaVersion();
        if (version > kSchemaVersion)
            throw SqlError("the database was written by a newer service (schema " +
                               std::to_string(version) + ")",
                           SQLITE_MISMATCH);
        // Version 0 runs entries 0 and 1 and ends at 2; version 1 runs entry 1; version 2 runs
        // nothing. kSchemaVersion must equal the number of entries, or the index leaves the array.
        for (; version < kSchemaVersion; ++version) {
            Exec(kMigrations[version]);
            // user_version takes no bound parameter; the value is our own number.
            Exec(("PRAGMA user_version=" + std::to_string(version + 1)).c_str());
        }
        // user_version is part of the transaction, so tables and number change together. If entry
        // 1 fails on a new file, it is back at version 0 with no tables.
        Exec("COMMIT");
    } catch (...) {
        RollbackQuietly();
        throw;
    }
}

// Calls SQLite directly because Exec could throw, which would end the program in a noexcept
// function.
void SqlDatabase::RollbackQuietly() noexcept {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace service
