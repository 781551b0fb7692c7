/*
 * Wraps SQLite in small owning types: TSqliteDb holds a connection and TSqliteStatement holds a
 * prepared statement. Every result code passes through Check, which throws with the connection's
 * message.
 */
#include "bench/support/sqlite_db.h"

#include <stdexcept>

namespace halvex::bench {

TSqliteDb::TSqliteDb(const std::string& path, int flags) {
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open can still return a handle, so its message is read before closing; with no
    // handle, the generic text for the code is used.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close(db_);
    throw std::runtime_error("sqlite open " + path + ": " + message);
  }
}

TSqliteDb::~TSqliteDb() { sqlite3_close(db_); }

void TSqliteDb::Check(int code, std::string_view what) const {
  // SQLITE_ROW and SQLITE_DONE count as success, so step results pass through Check.
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
    throw std::runtime_error("sqlite " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

void TSqliteDb::Exec(const std::string& sql) { Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql); }

TSqliteStatement::TSqliteStatement(TSqliteDb& db, const std::string& sql) : db_(db) {
  db_.Check(sqlite3_prepare_v3(db.Handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr), sql);
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(stmt_); }

bool TSqliteStatement::Step() {
  const int code = sqlite3_step(stmt_);
  db_.Check(code, "step");
  // False means SQLITE_DONE, because error codes have already thrown.
  return code == SQLITE_ROW;
}

}  // namespace halvex::bench
