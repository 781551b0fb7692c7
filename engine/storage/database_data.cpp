/*
 * Keeps the catalogue of one database: a vector of owned tables and a vector of registered
 * sessions, both read and changed under the database read-write lock, plus an object-ID counter
 * behind its own critical section. Table lookups compare name hashes in catalogue order, so the
 * first matching table wins. GetTableData first asks FindTableData and falls back to the
 * subclass's CreateTableData. FreeTable takes a table out under the lock and destroys it after the
 * lock is released, while the destructor frees everything without locking.
 */
#include "engine/storage/database_data.h"

#include <algorithm>

#include "engine/access/cursor.h"
#include "engine/storage/crc32.h"
#include "engine/storage/table_data.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

namespace halvex {

// nameHash_ is computed from the member name_, not from the moved-from parameter; this relies on
// name_ being declared before nameHash_, so reordering those members would hash the emptied
// parameter.
THalvexDatabaseData::THalvexDatabaseData(THalvexDatabaseKind kind, std::string name)
    : kind_(kind),
      name_(std::move(name)),
      nameHash_(NameHash(name_)),
      databaseLock_(std::make_unique<THalvexReadWriteThreadSyncByCriticalSections>()),
      foreignKeyLock_(std::make_unique<THalvexReadWriteThreadSyncByCriticalSections>()) {
  databaseLock_->Bind(this, "THalvexDatabaseData");
  foreignKeyLock_->Bind(this, "THalvexDatabaseData");
  // Object ids are drawn as 1, 2, 3, ... and never wrap inside int32.
  objectIDSequence_.SetName("ObjectIDSequence");
  objectIDSequence_.MinValue = 0;
  // The upper bound lies above INT32_MAX, so NextObjectID raises its range error once the counter
  // passes INT32_MAX, before the sequence reaches this bound.
  objectIDSequence_.MaxValue = 4294967295LL;
  objectIDSequence_.CurrentValue = 0;
  objectIDSequence_.Increment = 1;
  objectIDSequence_.Cycled = true;
}

// After a subclass destructor has already emptied tables_, this call finds nothing left to free.
THalvexDatabaseData::~THalvexDatabaseData() { FreeAllTables(); }

void THalvexDatabaseData::FreeAllTables() noexcept {
  // No lock: the database is going away, no other thread may use it now.
  while (!tables_.empty()) {
    // The table is taken out of the vector before it is destroyed, so while its destructor runs
    // tables_ no longer holds it but still holds every earlier table.
    std::unique_ptr<THalvexTableData> last = std::move(tables_.back());
    tables_.pop_back();
    last.reset();
  }
}

void THalvexDatabaseData::RegisterSession(THalvexSessionContext& session) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Write);
  // There is no duplicate check: registering the same session twice stores it twice, and each
  // UnregisterSession call removes one entry.
  sessions_.push_back(&session);
}

void THalvexDatabaseData::UnregisterSession(THalvexSessionContext& session) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Write);
  auto it = std::find(sessions_.begin(), sessions_.end(), &session);
  // A session that is not registered is ignored.
  if (it != sessions_.end()) sessions_.erase(it);
}

std::int32_t THalvexDatabaseData::SessionCount() {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Read);
  return static_cast<std::int32_t>(sessions_.size());
}

void THalvexDatabaseData::GetTableNames(platform::TStringList& list) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Read);
  // The list is not cleared first; names are appended after whatever it already holds, in
  // catalogue order.
  for (const auto& table : tables_) list.Add(table->TableName());
}

bool THalvexDatabaseData::TableExists(std::string_view tableName) { return FindTable(tableName) != nullptr; }

THalvexTableData* THalvexDatabaseData::FindTable(std::string_view name) {
  // An empty name returns null without hashing or taking the lock.
  if (name.empty()) return nullptr;
  return FindTableByHash(NameHash(name));
}

THalvexTableData* THalvexDatabaseData::FindTableByHash(std::uint32_t hash) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Read);
  // Only hashes are compared, not names, and the first table in catalogue order that has the hash
  // is returned.
  for (const auto& table : tables_)
    if (table->TableNameHash() == hash) return table.get();
  return nullptr;
}

std::int32_t THalvexDatabaseData::TableCount() {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Read);
  return static_cast<std::int32_t>(tables_.size());
}

THalvexTableData* THalvexDatabaseData::TableAt(std::int32_t index) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Read);
  // A negative index or one past the end gives null rather than raising.
  if (index < 0 || static_cast<std::size_t>(index) >= tables_.size()) return nullptr;
  return tables_[static_cast<std::size_t>(index)].get();
}

THalvexTableData* THalvexDatabaseData::AddTable(std::unique_ptr<THalvexTableData> table) {
  THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Write);
  // No check for a table with the same name hash is made; FindTable would then keep returning the
  // earlier one.
  tables_.push_back(std::move(table));
  return tables_.back().get();
}

bool THalvexDatabaseData::FreeTable(THalvexTableData* table) {
  // Declared outside the locked block so that the detached table outlives the lock hold.
  std::unique_ptr<THalvexTableData> freed;
  {
    THalvexSyncHold hold(*databaseLock_, THalvexSyncHold::Mode::Write);
    // Tables are matched by pointer identity, not by name.
    auto it = std::find_if(tables_.begin(), tables_.end(), [table](const auto& t) { return t.get() == table; });
    if (it == tables_.end()) return false;
    freed = std::move(*it);
    tables_.erase(it);
  }
  // Freed outside the database lock: the table takes its own locks while it
  // empties itself, and locks are taken database before table only.
  freed.reset();
  return true;
}

THalvexTableData* THalvexDatabaseData::FindTableData(THalvexCursor& cursor) { return FindTable(cursor.TableName); }

// The base class cannot build a standalone table and always answers null.
std::unique_ptr<THalvexTableData> THalvexDatabaseData::NewTableData(THalvexCursor&) { return nullptr; }

THalvexTableData* THalvexDatabaseData::GetTableData(THalvexCursor& cursor) {
  if (THalvexTableData* found = FindTableData(cursor)) return found;
  return CreateTableData(cursor);
}

std::int32_t THalvexDatabaseData::NextObjectID() {
  platform::TCriticalSectionGuard hold(objectIDLock_);
  const std::int64_t value = objectIDSequence_.GetNextValue();
  // For example, if the sequence returns 2147483648, one past INT32_MAX, this raises instead of
  // returning a truncated id.
  if (value > INT32_MAX) throw platform::ERangeError("Range check error");
  return static_cast<std::int32_t>(value);
}

void THalvexDatabaseData::RaiseObjectIDCounter(std::int64_t value) {
  platform::TCriticalSectionGuard hold(objectIDLock_);
  // The counter only moves up: with the counter at 10, a value of 7 leaves it at 10, while 25
  // raises it so the next NextObjectID gives 26.
  if (value > objectIDSequence_.CurrentValue) objectIDSequence_.CurrentValue = value;
}

std::int64_t THalvexDatabaseData::ObjectIDCounter() {
  platform::TCriticalSectionGuard hold(objectIDLock_);
  return objectIDSequence_.CurrentValue;
}

}  // namespace halvex
