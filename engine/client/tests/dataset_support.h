#pragma once
// A dataset over one memory table, standing in for the table component: it
// makes and opens its cursor by table name. The table is created through a
// cursor on the database component's engine session.

#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/dataset.h"
#include "engine/client/local_session.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/data_types.h"

namespace halvex::testing {

class TTestDataSet : public THalvexDataSet {
 public:
  explicit TTestDataSet(std::string table) : table_(std::move(table)) {}
  ~TTestDataSet() override {
    Destroying();
    Close();
  }
  // The next cursor refuses edits and deletes as a temporary one does.
  bool temporaryCursor = false;

 protected:
  std::unique_ptr<THalvexLocalCursor> CreateCursor() override {
    auto cursor = std::make_unique<THalvexLocalCursor>();
    PrepareCursor(*cursor);
    cursor->TableName = table_;
    cursor->OpenTable();
    cursor->RefreshFieldDefs();
    cursor->Temporary = temporaryCursor;
    return cursor;
  }

 private:
  std::string table_;
};

// ID autoinc, Title varchar(40), Number integer, Picture BLOB, Notes memo,
// Born date, At time, Stamp date-time, Weight single, Wide wide varchar(10).
// allocBy is the number of record slots the table allocates at a time.
inline void CreatePhotosTable(const std::string& name = "Photos", std::int32_t allocBy = kDefaultMemoryTableAllocBy) {
  THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
  THalvexFieldDefs fields;
  fields.AddField("ID", hftAutoInc, 0);
  fields.AddField("Title", hftVarchar, 40);
  fields.AddField("Number", hftInteger, 0);
  fields.AddField("Picture", hftBlob, 0)->BlobCompressionAlgorithm = 1;
  fields.AddField("Notes", hftMemo, 0);
  fields.AddField("Born", hftDate, 0);
  fields.AddField("At", hftTime, 0);
  fields.AddField("Stamp", hftDateTime, 0);
  fields.AddField("Weight", hftSingle, 0);
  fields.AddField("Wide", hftWideVarchar, 10);
  THalvexLocalCursor creator;
  creator.Session = database.EngineSession();
  creator.TableName = name;
  creator.InMemory = true;
  creator.MemoryTableAllocBy = allocBy;
  creator.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
  ReleaseDatabaseForDataset(database);
}

}  // namespace halvex::testing
