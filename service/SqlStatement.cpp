/*
 * Carries one statement from compile to release: the constructor prepares it, Bind fills its
 * parameters, Step moves through the rows, and Text and Int read the current row. Failures of
 * prepare, bind and step become SqlError with the connection's message. There is no reset here, so
 * bind before the first Step.
 */
#include "service/SqlStatement.h"

#include <sqlite3.h>

#include "service/SqlError.h"

namespace service {

SqlStatement::SqlStatement(sqlite3* db, const char* sql) : m_db(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK) throw SqlError(std::string("prepare: ") + sqlite3_errmsg(db), rc);
}

SqlStatement::~SqlStatement() { sqlite3_finalize(m_stmt); }

SqlStatement& SqlStatement::Bind(int index, const std::string& text) {
    // TRANSIENT makes SQLite copy the text, so the caller may pass a temporary.
    const int rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw SqlError(std::string("bind: ") + sqlite3_errmsg(m_db), rc);
    return *this;
}

SqlStatement& SqlStatement::Bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) throw SqlError(std::string("bind: ") + sqlite3_errmsg(m_db), rc);
    return *this;
}

bool SqlStatement::Step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(std::string("step: ") + sqlite3_errmsg(m_db), rc);
}

void SqlStatement::Run() {
    while (Step()) {
    }
}

// NULL reads as an empty string. The byte count is asked for after the text, so it fits the UTF-8
// form and keeps embedded zero bytes.
std::string SqlStatement::Text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string();
}

int64_t SqlStatement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

}  // namespace service
