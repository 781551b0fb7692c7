#pragma once
// Foreign keys across tables: the lookup of a referenced key, the actions
// that run in referencing tables when referenced rows are deleted or their
// keys change, and the lock that keeps such cross-table work from
// deadlocking.
//
// Actions are planned in full before anything changes: every row a delete
// reaches through cascades, every row whose key columns are set (cascaded
// key, NULL or default) and the constraint check of each such row. A
// restricting reference met anywhere refuses the change before any row is
// touched; only then are the planned rows changed (updates first, deletes
// from the farthest row back), and the caller changes its own rows last.
//
// Lock order: the database's foreign-key lock, the database lock, then the
// table locks (table_data.h). Every change of a table that takes part in a
// foreign key holds the foreign-key lock throughout (THalvexTableChangeHold),
// so the tables it reaches are changed by no other session meanwhile, and
// no two sessions wait for each other's table locks. The lock of a table
// reached from another is polled for (THalvexOtherTableLock), so that no two
// table locks are ever ordered against each other.
//
// The referencing rows of a referenced row are found by a scan of the
// referencing table; the lookup of a referenced key goes through the
// referenced table's primary index.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/constraint_def.h"
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexCursor;
class THalvexDatabaseData;
class THalvexReadWriteThreadSync;
class THalvexSessionContext;
class THalvexTableData;

// Holds a table for one record change: the database's foreign-key lock
// when the table takes part in a foreign key, then the table lock. Both are
// re-entrant; a hold nested in one that took the foreign-key lock on this
// thread takes only its table lock.
class THalvexTableChangeHold {
 public:
  explicit THalvexTableChangeHold(THalvexTableData& table);
  ~THalvexTableChangeHold();
  THalvexTableChangeHold(const THalvexTableChangeHold&) = delete;
  THalvexTableChangeHold& operator=(const THalvexTableChangeHold&) = delete;

 private:
  THalvexTableData& table_;
  THalvexReadWriteThreadSync* foreignKeyLock_ = nullptr;  // not owned; held when set
  bool outermost_ = false;  // the first hold of this thread that took the foreign-key lock
};

// Holds the lock of a table that foreign-key work reaches from another
// table, whose lock this thread may hold; nothing when table is self (whose
// lock the caller holds). Every change of a table that takes part in a
// foreign key waits for the foreign-key lock first, so whoever holds this
// table's lock meanwhile (a reader) waits for no lock of ours: polling for
// it cannot deadlock, and it orders no two table locks — the foreign-key
// lock orders them, which a lock-order checker such as ThreadSanitizer's
// cannot see and would report as an inversion.
// REQUIRES: the caller holds the database's foreign-key lock.
class THalvexOtherTableLock {
 public:
  explicit THalvexOtherTableLock(THalvexTableData& table, const THalvexTableData* self = nullptr);
  ~THalvexOtherTableLock();
  THalvexOtherTableLock(const THalvexOtherTableLock&) = delete;
  THalvexOtherTableLock& operator=(const THalvexOtherTableLock&) = delete;

 private:
  THalvexTableData* table_;  // not owned; null when nothing is held
};

// Holds the database's foreign-key lock for a scope (nothing without a
// database). For table operations that reach other tables.
class THalvexForeignKeyHold {
 public:
  explicit THalvexForeignKeyHold(THalvexTableData& table);
  explicit THalvexForeignKeyHold(THalvexDatabaseData* database);
  ~THalvexForeignKeyHold();
  THalvexForeignKeyHold(const THalvexForeignKeyHold&) = delete;
  THalvexForeignKeyHold& operator=(const THalvexForeignKeyHold&) = delete;

 private:
  THalvexReadWriteThreadSync* lock_ = nullptr;  // not owned
};

// True when the table the key references holds a row whose primary key
// starts with the key's column values in record. 11423 when that table
// cannot be found, 11424 without a primary index, 11425 when it has fewer
// columns than the key.
// REQUIRES: the caller holds table's lock and the foreign-key lock.
bool ReferencedKeyExists(THalvexTableData& table, const THalvexConstraintDefForeignKeyAction& key,
                         THalvexSessionContext* session, const std::uint8_t* record);

// One row of a table the caller is about to change.
struct THalvexRowChange {
  TRecordID ID;
  const std::uint8_t* OldRecord = nullptr;  // the stored record; not owned
  const std::uint8_t* NewRecord = nullptr;  // null for a delete; not owned
};

// Plans and runs the foreign-key actions of changing rows of table (all
// deletes or all updates), everything but the rows themselves. Refusals:
// 11454/11455 for a restricting reference, 11456/11462 for an unknown
// action, 11457/11458 for a missing or short primary index, 11461 for a
// missing referencing column, and the constraint checks of the rows the
// actions would change.
// REQUIRES: the caller holds table's lock and the foreign-key lock.
void RunForeignKeyActions(THalvexTableData& table, THalvexCursor& cursor, const std::vector<THalvexRowChange>& rows,
                          bool isDelete);

// The temporary name a foreign key carries while its table is restructured.
inline constexpr std::string_view kForeignKeyTemporaryPrefix = "HalvexFKTNP_";

}  // namespace halvex
