#pragma once
// Our side of the workloads: the engine started once for the whole run,
// tables created and dropped by name in "MEMORY", a cursor opened directly on
// a table with a record buffer of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"

namespace halvex::bench {

// Field numbers of the album-like table, in definition order.
enum : std::int32_t { kAlbumTitle = 0, kAlbumText = 1, kAlbumRecID = 2, kAlbumImage = 3 };
// Field numbers of the narrow table.
enum : std::int32_t { kNarrowA = 0, kNarrowB, kNarrowC, kNarrowD, kNarrowS1, kNarrowS2 };

// Title varchar(100), Text memo, RecID autoinc, Image BLOB compressed with
// algorithm/mode, in blocks large enough for one picture.
std::unique_ptr<THalvexFieldDefs> AlbumFields(std::uint8_t algorithm, std::uint8_t mode);
// A, B, C, D integer; S1 varchar(16), S2 varchar(16).
std::unique_ptr<THalvexFieldDefs> NarrowFields();

// Starts the engine and holds the "MEMORY" database component for the run.
class TEngineRun {
 public:
  TEngineRun();
  ~TEngineRun();
  TEngineRun(const TEngineRun&) = delete;
  TEngineRun& operator=(const TEngineRun&) = delete;
};

// Creates the table (replacing one of that name) and drops it again.
class TScratchTable {
 public:
  TScratchTable(std::string name, const THalvexFieldDefs& fields);
  TScratchTable(std::string name, const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes);
  TScratchTable(std::string name, const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes,
                const THalvexConstraintDefs& constraints);
  ~TScratchTable();
  TScratchTable(const TScratchTable&) = delete;
  TScratchTable& operator=(const TScratchTable&) = delete;
  const std::string& Name() const noexcept { return name_; }

 private:
  std::string name_;
};

// A cursor opened on a table with a record buffer of its own, as a dataset
// keeps one.
class TOpenCursor {
 public:
  explicit TOpenCursor(const std::string& table);
  ~TOpenCursor();
  TOpenCursor(const TOpenCursor&) = delete;
  TOpenCursor& operator=(const TOpenCursor&) = delete;

  THalvexLocalCursor cursor;
  std::uint8_t* buffer = nullptr;  // the cursor's memory
};

// The session of the database component the run holds; cursors made outside
// a dataset attach to it.
THalvexBaseSession* EngineSession();

// The engine memory manager's live byte count.
std::int64_t EngineAllocatedBytes();

}  // namespace halvex::bench
