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
  void RegisterSession(THalvexBaseSession& session) override;
  // The database stream: a signed 32-bit table count (written with 11759,
  // read with 11760), then that many table streams (table_stream.h) in
  // catalogue order. Both run inside the database lock, each table through
  // an auxiliary cursor of the session. Saving ignores cursors open on the
  // tables and raises each table's lock count around its save; loading
  // replaces tables of the same names and stops at the first failure, which
  // passes on. A count the rest of the stream cannot hold is refused before
  // any table is read.
  void LoadDatabase(THalvexBaseSession& session, THalvexStream& stream) override;
  void SaveDatabase(THalvexBaseSession& session, THalvexStream& stream, std::uint8_t compressionAlgorithm,
                    std::uint8_t compressionMode, std::int64_t sizeValue) override;
  // A new empty memory table named after the cursor's TableName, allocated
  // by the cursor's MemoryTableAllocBy, appended to the catalogue.
  THalvexTableData* CreateTableData(THalvexCursor& cursor) override;

  // The last session identifier handed out; -1 before the first.
  std::int32_t LastSessionID();

 private:
  std::int32_t lastSessionID_ = -1;  // database lock
};

}  // namespace halvex
