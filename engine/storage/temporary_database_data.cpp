/*
 * Creates the temporary database's tables. Each table is built unnamed, then, under the database
 * write lock, a generated name is drawn until its hash matches no registered table's, is assigned
 * to the table and the cursor, and the table is appended to the catalogue.
 */
#include "engine/storage/temporary_database_data.h"

#include "engine/access/cursor.h"
#include "engine/storage/crc32.h"
#include "engine/storage/object_names.h"
#include "engine/storage/temporary_table_data.h"

namespace halvex {

THalvexTemporaryDatabaseData::THalvexTemporaryDatabaseData(std::string name)
    : THalvexDatabaseData(THalvexDatabaseKind::Temporary, std::move(name)) {}

THalvexTemporaryDatabaseData::~THalvexTemporaryDatabaseData() { FreeAllTables(); }

THalvexTableData* THalvexTemporaryDatabaseData::CreateTableData(THalvexCursor& cursor) {
  auto table = std::make_unique<THalvexTemporaryTableData>(this, "", kWriteBufferRecords, kGrowBy);
  THalvexTableData* result = table.get();
  {
    // Drawn and registered under one hold: two threads never register one name.
    THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Write);
    std::string name;
    bool taken = true;
    while (taken) {
      name = MakeUniqueName(kTemporaryTablePrefix);
      // Only hashes are compared, so a fresh name whose hash matches any registered table's is
      // redrawn even when the names differ.
      const std::uint32_t hash = NameHash(name);
      taken = false;
      for (const auto& existing : tables_)
        if (existing->TableNameHash() == hash) taken = true;
    }
    table->AssignName(name);
    cursor.TableName = name;
    tables_.push_back(std::move(table));
  }
  return result;
}

}  // namespace halvex
