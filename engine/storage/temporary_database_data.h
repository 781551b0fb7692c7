#pragma once
// THalvexTemporaryDatabaseData: the database "TEMP" of temporary tables.
// Sessions register without receiving a session identifier. Its tables
// (temporary tables, which spill to temporary files) are made by the
// temporary-table layer; until that exists, asking it for a new table is
// refused with a clear error.

#include <string>

#include "engine/storage/database_data.h"

namespace halvex {

class THalvexTemporaryDatabaseData : public THalvexDatabaseData {
 public:
  explicit THalvexTemporaryDatabaseData(std::string name);
  ~THalvexTemporaryDatabaseData() override;

  THalvexTableData* CreateTableData(THalvexCursor& cursor) override;
};

}  // namespace halvex
