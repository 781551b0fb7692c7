#pragma once
// THalvexTemporaryDatabaseData: the database "TEMP" of temporary tables
// (temporary_table_data.h). Sessions register without receiving a session
// identifier. Every table made here receives a generated unique name,
// "TEMPORARY_TABLE_" + number + "-" + thread id; the name a cursor asks for
// is not used.

#include <cstdint>
#include <string>

#include "engine/storage/database_data.h"

namespace halvex {

class THalvexTemporaryDatabaseData : public THalvexDatabaseData {
 public:
  // The parameters each new table hands to its record manager.
  static constexpr std::int32_t kWriteBufferRecords = 10;
  static constexpr std::int32_t kGrowBy = 1000;

  explicit THalvexTemporaryDatabaseData(std::string name);
  ~THalvexTemporaryDatabaseData() override;

  // A new empty temporary table under a name no table of the catalogue has
  // (drawn and appended under the database lock); the name is written into
  // the cursor's TableName.
  THalvexTableData* CreateTableData(THalvexCursor& cursor) override;
};

}  // namespace halvex
