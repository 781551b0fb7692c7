/*
 * Builds our engine's side of the workloads. TEngineRun starts the engine and opens the "MEMORY"
 * database, storing it in a file-level pointer that EngineSession reads. For that reason
 * TScratchTable and TOpenCursor may only be built while a TEngineRun is alive. TScratchTable
 * creates an in-memory table on construction and deletes it on destruction. TOpenCursor opens an
 * existing table and gives its cursor a record buffer, which it frees after closing.
 */
#include "bench/support/engine_tables.h"

#include "engine/client/database_list.h"
#include "engine/client/local_session.h"
#include "engine/storage/data_types.h"
#include "engine/storage/memory_manager.h"

namespace halvex::bench {
namespace {

// EngineSession dereferences this without a check, so calling it outside a run dereferences null.
THalvexDatabase* runDatabase = nullptr;  // held between TEngineRun's construction and destruction

}  // namespace

std::unique_ptr<THalvexFieldDefs> AlbumFields(std::uint8_t algorithm, std::uint8_t mode) {
  auto fields = std::make_unique<THalvexFieldDefs>();
  fields->AddField("Title", hftVarchar, 100);
  fields->AddField("Text", hftMemo, 0);
  fields->AddField("RecID", hftAutoInc, 0);
  THalvexFieldDef* image = fields->AddField("Image", hftBlob, 0);
  image->BlobCompressionAlgorithm = algorithm;
  image->BlobCompressionMode = mode;
  // 65 536 bytes is above kPictureSize (30 720 bytes).
  image->BlobBlockSize = 65536;
  return fields;
}

std::unique_ptr<THalvexFieldDefs> NarrowFields() {
  auto fields = std::make_unique<THalvexFieldDefs>();
  // This order yields field numbers A=0 through D=3, S1=4 and S2=5, matching the kNarrow
  // constants.
  for (const char* name : {"A", "B", "C", "D"}) fields->AddField(name, hftInteger, 0);
  fields->AddField("S1", hftVarchar, 16);
  fields->AddField("S2", hftVarchar, 16);
  return fields;
}

TEngineRun::TEngineRun() {
  StartEngine();
  runDatabase = &OpenDatabaseForDataset("", "MEMORY");
}

// Teardown runs in reverse order: the database is released before the engine stops.
TEngineRun::~TEngineRun() {
  ReleaseDatabaseForDataset(*runDatabase);
  runDatabase = nullptr;
  StopEngine();
}

THalvexBaseSession* EngineSession() { return runDatabase->EngineSession(); }

TScratchTable::TScratchTable(std::string name, const THalvexFieldDefs& fields)
    : TScratchTable(std::move(name), fields, THalvexIndexDefs()) {}

TScratchTable::TScratchTable(std::string name, const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes)
    : TScratchTable(std::move(name), fields, indexes, THalvexConstraintDefs()) {}

TScratchTable::TScratchTable(std::string name, const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes,
                             const THalvexConstraintDefs& constraints)
    : name_(std::move(name)) {
  THalvexLocalCursor creator;
  creator.Session = EngineSession();
  creator.TableName = name_;
  creator.InMemory = true;
  creator.CreateTable(fields, indexes, constraints);
}

// The catch keeps an exception from leaving the destructor, where it would terminate the program.
TScratchTable::~TScratchTable() {
  try {
    THalvexLocalCursor dropper;
    dropper.Session = EngineSession();
    dropper.TableName = name_;
    dropper.InMemory = true;
    dropper.DeleteTable(true);
  } catch (...) {
    // The next run replaces the table of that name anyway.
  }
}

TOpenCursor::TOpenCursor(const std::string& table) {
  cursor.Session = EngineSession();
  cursor.TableName = table;
  cursor.InMemory = true;
  cursor.OpenTable();
  cursor.RefreshFieldDefs();
  // The cursor is pointed at this buffer, so the destructor closes the table before freeing it.
  buffer = cursor.AllocRecordBuffer();
  cursor.RecordBuffer = buffer;
}

TOpenCursor::~TOpenCursor() {
  cursor.CloseTable();
  cursor.FreeRecordBuffer(buffer);
}

std::int64_t EngineAllocatedBytes() { return MemoryManager().AllocatedBytes(); }

}  // namespace halvex::bench
