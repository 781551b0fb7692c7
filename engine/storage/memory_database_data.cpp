/*
 * Numbers sessions under the database lock and builds memory tables from a cursor's table name and
 * allocation setting, adding them through the base class catalogue.
 */
#include "engine/storage/memory_database_data.h"

#include "engine/access/cursor.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/session_context.h"

namespace halvex {

THalvexMemoryDatabaseData::THalvexMemoryDatabaseData(std::string name)
    : THalvexDatabaseData(THalvexDatabaseKind::InMemory, std::move(name)) {}

// The tables go first, while the memory database they belong to still exists.
THalvexMemoryDatabaseData::~THalvexMemoryDatabaseData() { FreeAllTables(); }

void THalvexMemoryDatabaseData::RegisterSession(THalvexSessionContext& session) {
  // Under the write lock, registration and the increment form one step, so two sessions never
  // share a number; the first gets 0 because the counter starts at -1.
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Write);
  THalvexDatabaseData::RegisterSession(session);
  session.AssignSessionID(++lastSessionID_);
}

std::int32_t THalvexMemoryDatabaseData::LastSessionID() {
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Read);
  return lastSessionID_;
}

THalvexTableData* THalvexMemoryDatabaseData::CreateTableData(THalvexCursor& cursor) {
  return AddTable(NewTableData(cursor));
}

// The table keeps this database as its owner, which is why the destructor frees the tables first.
std::unique_ptr<THalvexTableData> THalvexMemoryDatabaseData::NewTableData(THalvexCursor& cursor) {
  return std::make_unique<THalvexMemoryTableData>(this, cursor.TableName, cursor.MemoryTableAllocBy);
}

}  // namespace halvex
