#pragma once
// THalvexTransaction: the work of one engine session in one database,
// committed or rolled back as a whole. It takes over the session's table
// locks, lets the session's cursors snapshot their position and record
// buffer, and at the end commits or rolls back the database-wide page
// manager and releases the locks. Only a database with a database-wide page
// manager can run one; the engine session refuses transactions on the
// in-memory and temporary databases, which have none.
//
// Owns its lock entries. The session and the database outlive it.
// Used by the thread of its session.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

class THalvexDatabaseData;
class THalvexSessionContext;
class THalvexTableData;

// Lock modes of the database's table locks.
inline constexpr std::int32_t kLockModeIS = 0;
inline constexpr std::int32_t kLockModeIRW = 2;
inline constexpr std::int32_t kLockModeCommit = 3;
inline constexpr std::int32_t kLockModeX = 5;

// The state of one table lock that the database's lock operations keep. The
// transaction zeroes it on creation and reads Counters[0], [2], [3], [4] and
// Flag; the rest belongs to the database.
struct THalvexTableLockState {
  std::array<std::int32_t, 5> Counters{};
  std::uint8_t Flag = 0;
  std::array<std::uint8_t, 16> Private{};
};

struct THalvexTableLockEntry {
  std::string TableName;  // up to 255 characters, upper-cased in a transaction
  THalvexTableLockState State;
};

class THalvexTransaction {
 public:
  // Starts the transaction: takes over the session's table locks (10824 when
  // one of them is more than a plain read or write lock), tells the tables
  // with a cursor of the session, and snapshots those cursors.
  // REQUIRES: session registered with database; both outlive the transaction.
  THalvexTransaction(THalvexSessionContext& session, THalvexDatabaseData& database);
  // Raises 10819 when neither Commit nor Rollback ran (the lock entries are
  // freed first).
  ~THalvexTransaction() noexcept(false);
  THalvexTransaction(const THalvexTransaction&) = delete;
  THalvexTransaction& operator=(const THalvexTransaction&) = delete;

  // Takes mode-3 locks on the tables written to (on refusal: Rollback, then
  // 10826), tells the tables, commits the database's page manager (flushing
  // it when flush is set), then unlocks every table (errors of unlocking are
  // not reported here).
  void Commit(bool flush);
  // Rolls back the database's page manager, tells the tables, restores the
  // cursors' snapshots and unlocks every table (10825 on refusal).
  void Rollback();
  // Locks the table for the transaction: mode 5 when exclusive (10827),
  // else mode 0 (10828) then mode 2 (10829).
  void LockTable(std::string_view name, bool exclusive);

  THalvexSessionContext& Session() const noexcept { return session_; }
  std::int32_t SessionID() const noexcept { return sessionID_; }
  THalvexDatabaseData& Database() const noexcept { return database_; }
  bool Finished() const noexcept { return finished_; }
  const std::vector<std::unique_ptr<THalvexTableLockEntry>>& TableLocks() const noexcept { return tableLocks_; }

 private:
  THalvexTableLockEntry& FindOrAddLock(std::string_view name);
  // The tables with a cursor of this session, collected under the database
  // lock for reading.
  std::vector<THalvexTableData*> SessionTables();
  void SnapshotCursors();
  void RestoreCursors() noexcept;
  void UnlockAllTables();

  THalvexSessionContext& session_;
  const std::int32_t sessionID_;
  THalvexDatabaseData& database_;
  bool finished_ = false;
  std::vector<std::unique_ptr<THalvexTableLockEntry>> tableLocks_;
};

}  // namespace halvex
