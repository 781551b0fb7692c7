// Loads any bytes as a table stream into a fresh memory database, the way a
// catalogue file is loaded, then reads every record and BLOB value and saves
// the table again. Bad input may only end in EHalvexException; a table that
// loads must save, and what it saves must load back and save the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"
#include "tests/support/test_session.h"

namespace {

using namespace halvex;

// Huge claims in a stream become engine errors instead of exhausting memory.
constexpr std::int64_t kMemoryLimit = std::int64_t{512} << 20;

THalvexTableData* Load(THalvexMemoryDatabaseData& database, testing::TTestSession& session, const std::uint8_t* data,
                       std::size_t size) {
  THalvexMemoryStream stream;
  stream.Write(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.LoadTableFromStream(stream);
  THalvexTableData* table = database.FindTable(cursor.TableName);
  if (!table) std::abort();  // a load that succeeds leaves its table in the catalogue
  return table;
}

// Index pages come from the stream too and are read only when an index is
// walked: every index both ways, with record numbers, until the walk ends
// or a damaged page is reported.
void WalkIndexes(THalvexLocalCursor& cursor) {
  const THalvexIndexDefs& indexes = cursor.GetIndexDefs();
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    cursor.SetIndexName(indexes.Items(i)->Name());
    try {
      std::int64_t steps = cursor.GetRecordCount() + 2;
      cursor.SetBOF();
      while (steps-- > 0 && cursor.GetRecord(kNavNext) == kGetFound) cursor.GetRecNo();
      steps = cursor.GetRecordCount() + 2;
      cursor.SetEOF();
      while (steps-- > 0 && cursor.GetRecord(kNavPrior) == kGetFound) {
      }
      if (cursor.GetRecordCount() > 0) cursor.SetRecNo(cursor.GetRecordCount());
    } catch (const EHalvexException&) {
      // A damaged index page is reported when it is read.
    }
  }
  cursor.SetIndexName("");
}

// Constraint definitions come from the stream too and are used when a
// record changes: the first record is posted again unchanged (every check
// runs against it), then deleted (with whatever actions the table holds).
void ChangeFirstRecord(THalvexLocalCursor& cursor) {
  cursor.SetBOF();
  if (cursor.GetRecord(kNavNext) != kGetFound) return;
  std::vector<std::uint8_t> old(cursor.RecordBuffer, cursor.RecordBuffer + cursor.RecordSize);
  cursor.OldRecordBuffer = old.data();
  try {
    cursor.EditRecord();
    cursor.PostRecord(false);
    cursor.DeleteRecord();
  } catch (const EHalvexException&) {
    // A definition that does not fit the table is reported when it is used.
  }
  cursor.OldRecordBuffer = nullptr;
}

void ReadEverything(testing::TTestSession& session, const std::string& name) {
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = name;
  struct TBuffer {
    THalvexLocalCursor& cursor;
    std::uint8_t* bytes = nullptr;
    ~TBuffer() { cursor.FreeRecordBuffer(bytes); }
  } buffer{cursor};
  try {
    cursor.OpenTable();
    buffer.bytes = cursor.AllocRecordBuffer();
    cursor.RecordBuffer = buffer.bytes;
    cursor.SetBOF();
    std::vector<std::uint8_t> bytes(4096);
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      for (std::int32_t i = 0; i < cursor.VisibleFieldDefs.Count(); ++i) {
        if (!IsBlobBaseType(cursor.VisibleFieldDefs.Items(i)->BaseType())) continue;
        try {
          THalvexLocalBLOBStream* blob = cursor.OpenBlob(false, i, THalvexBlobOpenMode::bomRead);
          while (blob && blob->Read(bytes.data(), static_cast<std::int64_t>(bytes.size())) > 0) {
          }
          cursor.CloseBlob(i);
        } catch (const EHalvexException&) {
          // A damaged stored value is reported when it is read.
        }
      }
    }
    WalkIndexes(cursor);
    ChangeFirstRecord(cursor);
    cursor.CloseTable();
  } catch (const EHalvexException&) {
    // Opening checks the definitions as a copy of them: they may be refused there.
  }
}

std::vector<std::uint8_t> Save(THalvexTableData& table) {
  THalvexMemoryStream stream;
  table.SaveToStream(stream, 0, false, 0, 1);
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryManager().SetMemoryLimit(kMemoryLimit);
  THalvexMemoryDatabaseData database("FUZZ");
  testing::TTestSession session(&database);
  THalvexTableData* table = nullptr;
  try {
    table = Load(database, session, data, size);
  } catch (const EHalvexException&) {
    if (database.TableCount() != 0) std::abort();  // a failed load leaves no table
    return 0;
  }
  // Whatever the layout said, the store that came of it is consistent
  // (CheckInvariants throws std::logic_error otherwise, which ends the run).
  static_cast<THalvexMemoryTableData*>(table)->MemoryRecordManager()->CheckInvariants();
  ReadEverything(session, table->TableName());
  std::vector<std::uint8_t> saved;
  try {
    saved = Save(*table);
  } catch (const EHalvexException& e) {
    // Only running out of the memory limit may stop a loaded table from saving.
    if (e.NativeError() != 30004) std::abort();
    return 0;
  }
  THalvexMemoryDatabaseData again("AGAIN");
  testing::TTestSession againSession(&again);
  try {
    if (Save(*Load(again, againSession, saved.data(), saved.size())) != saved) std::abort();
  } catch (const EHalvexException& e) {
    if (e.NativeError() != 30004) std::abort();
  }
  return 0;
}
