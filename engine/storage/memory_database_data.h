#pragma once
// THalvexMemoryDatabaseData: a database held in memory ("MEMORY" and every
// other in-memory database). Sessions are numbered 0, 1, 2, ... in the order
// they register; numbers are never reused.

#include <cstdint>
#include <string>

#include "engine/storage/database_data.h"

namespace halvex {

class THalvexMemoryDatabaseData : public THalvexDatabaseData {
 public:
  explicit THalvexMemoryDatabaseData(std::string name);
  ~THalvexMemoryDatabaseData() override;

  // Registers the session and gives it the next session identifier.
  void RegisterSession(THalvexSessionContext& session) override;
  // A new empty memory table named after the cursor's TableName, allocated
  // by the cursor's MemoryTableAllocBy, appended to the catalogue.
  THalvexTableData* CreateTableData(THalvexCursor& cursor) override;
  std::unique_ptr<THalvexTableData> NewTableData(THalvexCursor& cursor) override;

  // The last session identifier handed out; -1 before the first.
  std::int32_t LastSessionID();

 private:
  std::int32_t lastSessionID_ = -1;  // database lock
};

}  // namespace halvex
