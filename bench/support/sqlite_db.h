#pragma once
// SQLite the way an embedding developer would use it for speed: an in-memory
// database, statements prepared once, values bound without copies, all
// changes in one transaction. Any failure throws with SQLite's message.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::bench {

class TSqliteStatement;

class TSqliteDb {
 public:
  // ":memory:" for an in-memory database.
  explicit TSqliteDb(const std::string& path = ":memory:", int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  void Exec(const std::string& sql);
  sqlite3* Handle() const noexcept { return db_; }
  void Check(int code, std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteDb& db, const std::string& sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Parameters are 1-based; the bound bytes must stay alive until the step.
  void BindInt(int i, std::int64_t value) { db_.Check(sqlite3_bind_int64(stmt_, i, value), "bind"); }
  void BindText(int i, std::string_view text) {
    db_.Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC), "bind");
  }
  void BindBlob(int i, std::string_view bytes) {
    db_.Check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC), "bind");
  }
  // True while a row is there.
  bool Step();
  // Runs a statement that returns no row and makes it ready for the next.
  void Run() {
    Step();
    Reset();
  }
  void Reset() { sqlite3_reset(stmt_); }
  sqlite3_stmt* Handle() const noexcept { return stmt_; }

 private:
  TSqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace halvex::bench
