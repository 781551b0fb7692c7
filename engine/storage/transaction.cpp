#include "engine/storage/transaction.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/access/cursor.h"
#include "engine/access/read_write_sync.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"
#include "platform/rtl/code_page.h"

namespace halvex {
namespace {

// Names of the lock modes in messages.
constexpr const char* kModeX = "X";
constexpr const char* kModeIS = "IS";
constexpr const char* kModeIRW = "IRW";

bool IsSessionCursor(const THalvexCursor* cursor, std::int32_t sessionID) {
  return cursor && cursor->SessionContext() && SessionIDOf(cursor->SessionContext()) == sessionID;
}

}  // namespace

THalvexTransaction::THalvexTransaction(THalvexSessionContext& session, THalvexDatabaseData& database)
    : session_(session), sessionID_(SessionIDOf(&session)), database_(database) {
  {
    std::vector<THalvexTableLockEntry> held;
    database_.GetSessionTableLocks(sessionID_, held);
    for (const THalvexTableLockEntry& lock : held) {
      const THalvexTableLockState& state = lock.State;
      if (state.Counters[2] > 0 || state.Counters[3] > 0 || state.Counters[4] > 0 || state.Flag != 0)
        RaiseHalvex(10824, THalvexMessage::TransactionRemainingTableLocks, {lock.TableName});
      LockTable(lock.TableName, state.Counters[0] > 0);
    }
  }
  for (THalvexTableData* table : SessionTables()) {
    try {
      table->TransactionStarted(&session_);
    } catch (const platform::Exception&) {
      // A table that cannot take note does not stop the transaction.
    }
  }
  SnapshotCursors();
}

THalvexTransaction::~THalvexTransaction() noexcept(false) {
  tableLocks_.clear();
  // The session always commits or rolls back first; anything else is a
  // session that lost track of its transaction.
  if (!finished_) RaiseHalvex(10819, THalvexMessage::TransactionNotFinished);
}

THalvexTableLockEntry& THalvexTransaction::FindOrAddLock(std::string_view name) {
  const std::string upper = platform::AnsiUpperCase(std::string(name));
  for (const auto& entry : tableLocks_)
    if (entry->TableName == upper) return *entry;
  auto entry = std::make_unique<THalvexTableLockEntry>();
  entry->TableName = upper.substr(0, 255);
  tableLocks_.push_back(std::move(entry));
  return *tableLocks_.back();
}

void THalvexTransaction::LockTable(std::string_view name, bool exclusive) {
  THalvexTableLockEntry& entry = FindOrAddLock(name);
  const auto refuse = [&](std::int32_t code, const char* mode) {
    RaiseHalvex(code, THalvexMessage::TransactionCannotLockTable, {mode, name, sessionID_});
  };
  if (exclusive) {
    if (!database_.LockTable(entry.TableName, sessionID_, entry.State, kLockModeX)) refuse(10827, kModeX);
    return;
  }
  if (!database_.LockTable(entry.TableName, sessionID_, entry.State, kLockModeIS)) refuse(10828, kModeIS);
  if (!database_.LockTable(entry.TableName, sessionID_, entry.State, kLockModeIRW)) refuse(10829, kModeIRW);
}

std::vector<THalvexTableData*> THalvexTransaction::SessionTables() {
  std::vector<THalvexTableData*> tables;
  THalvexSyncHold hold(database_.DatabaseLock(), THalvexSyncHold::Mode::Read);
  const std::int32_t count = database_.TableCount();
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexTableData* table = database_.TableAt(i);
    const std::vector<THalvexCursor*> cursors = table->Cursors();
    if (std::any_of(cursors.begin(), cursors.end(),
                    [this](const THalvexCursor* c) { return IsSessionCursor(c, sessionID_); }))
      tables.push_back(table);
  }
  return tables;
}

void THalvexTransaction::SnapshotCursors() {
  THalvexSyncHold hold(database_.DatabaseLock(), THalvexSyncHold::Mode::Read);
  const std::int32_t count = database_.TableCount();
  for (std::int32_t i = 0; i < count; ++i) {
    for (THalvexCursor* cursor : database_.TableAt(i)->Cursors()) {
      if (!IsSessionCursor(cursor, sessionID_)) continue;
      cursor->TransactionBuffer.Free();
      cursor->TransactionPosition.Free();
      if (cursor->RecordBuffer && cursor->RecordSize > 0) {
        THalvexMemoryBlock copy(cursor->RecordSize);
        std::memcpy(copy.Bytes(), cursor->RecordBuffer, static_cast<std::size_t>(cursor->RecordSize));
        cursor->TransactionBuffer = std::move(copy);
      }
      cursor->TransactionPosition.Reset(cursor->SavePosition());
    }
  }
}

void THalvexTransaction::RestoreCursors() noexcept {
  THalvexSyncHold hold(database_.DatabaseLock(), THalvexSyncHold::Mode::Read);
  const std::int32_t count = database_.TableCount();
  for (std::int32_t i = 0; i < count; ++i) {
    for (THalvexCursor* cursor : database_.TableAt(i)->Cursors()) {
      if (!IsSessionCursor(cursor, sessionID_) || !cursor->TransactionPosition) continue;
      cursor->RestorePosition(cursor->TransactionPosition.Bytes());
      // A cursor without a record buffer at the start is left without one.
      if (cursor->TransactionBuffer && cursor->RecordBuffer)
        std::memcpy(cursor->RecordBuffer, cursor->TransactionBuffer.Bytes(),
                    static_cast<std::size_t>(std::min(cursor->RecordSize, cursor->TransactionBuffer.Size())));
      cursor->TransactionBuffer.Free();
      cursor->TransactionPosition.Free();
    }
  }
}

void THalvexTransaction::Commit(bool flush) {
  for (const auto& entry : tableLocks_) {
    if (entry->State.Counters[3] <= 0) continue;
    if (!database_.LockTable(entry->TableName, sessionID_, entry->State, kLockModeCommit)) {
      try {
        Rollback();
      } catch (const EHalvexException&) {
        // The refusal that made the commit fail is what the caller must see.
      }
      RaiseHalvex(10826, THalvexMessage::TransactionCommitFailed);
    }
  }
  std::exception_ptr failure;
  try {
    for (THalvexTableData* table : SessionTables()) {
      try {
        table->TransactionCommitted(&session_);
      } catch (const platform::Exception&) {
        // A table that cannot take note does not stop the commit.
      }
    }
    if (THalvexPageManager* pages = database_.PageManager()) {
      pages->CommitSession(sessionID_);
      if (flush) pages->Flush();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  finished_ = true;
  try {
    UnlockAllTables();
  } catch (const EHalvexException&) {
    // The commit is done; a lock the database will not give back is its
    // own to sort out, and the commit's outcome is what the caller sees.
  }
  // Snapshots are of no use once the work is committed.
  {
    THalvexSyncHold hold(database_.DatabaseLock(), THalvexSyncHold::Mode::Read);
    const std::int32_t count = database_.TableCount();
    for (std::int32_t i = 0; i < count; ++i)
      for (THalvexCursor* cursor : database_.TableAt(i)->Cursors())
        if (IsSessionCursor(cursor, sessionID_)) {
          cursor->TransactionBuffer.Free();
          cursor->TransactionPosition.Free();
        }
  }
  if (failure) std::rethrow_exception(failure);
}

void THalvexTransaction::Rollback() {
  std::exception_ptr failure;
  try {
    if (THalvexPageManager* pages = database_.PageManager()) pages->RollbackSession(sessionID_);
    for (THalvexTableData* table : SessionTables()) {
      try {
        table->TransactionRolledBack(&session_);
      } catch (const platform::Exception&) {
        // A table that cannot take note does not stop the rollback.
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  RestoreCursors();
  finished_ = true;
  UnlockAllTables();
  if (failure) std::rethrow_exception(failure);
}

void THalvexTransaction::UnlockAllTables() {
  // Every entry is freed whatever the database answers.
  std::vector<std::unique_ptr<THalvexTableLockEntry>> locks = std::move(tableLocks_);
  tableLocks_.clear();
  // Every table is offered back even after a refusal; the first one is reported.
  const THalvexTableLockEntry* refused = nullptr;
  for (const auto& entry : locks)
    if (!database_.UnlockTable(entry->TableName, sessionID_, entry->State) && !refused) refused = entry.get();
  if (refused)
    RaiseHalvex(10825, THalvexMessage::TransactionCannotUnlockTable, {refused->TableName, sessionID_});
}

}  // namespace halvex
