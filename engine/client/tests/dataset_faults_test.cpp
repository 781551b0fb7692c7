// Allocation failures while a dataset inserts, updates and deletes records
// with a picture: every failing allocation in turn ends in an error the user
// sees, and once the change is cancelled the table is as before (or, when it
// got through, as after), its record store consistent and no memory behind.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

// A started engine with "Photos" holding the three rows of TPhotos, open in
// a dataset. Built afresh for every attempt; stops the engine when it goes.
class TPhotosDataSet {
 public:
  TPhotosDataSet() {
    // Three slots at a time: the fourth record grows the store.
    CreatePhotosTable("Photos", 3);
    data = std::make_unique<TTestDataSet>("Photos");
    data->Open();
    for (const TRow& row : TPhotos::kRows) {
      data->Append();
      Fill(row);
      data->Post();
    }
  }
  ~TPhotosDataSet() { data.reset(); }

  void Fill(const TRow& row) {
    data->FieldByName("Title").SetAsString(row.title);
    data->FieldByName("Number").SetAsInteger(row.number);
    if (row.picture.empty()) return;
    THalvexBlobStream stream(data->FieldByName("Picture"), platform::bmWrite);
    WriteExact(row.picture.data(), static_cast<std::int64_t>(row.picture.size()), stream, 1);
  }
  void GoTo(const std::string& title) {
    for (data->First(); !data->EOF_(); data->Next())
      if (data->FieldByName("Title").AsString() == title) return;
    FAIL() << title << " not found";
  }
  // What the user does after a failed post: gives the change up.
  void Recover() {
    if (data->State() == platform::dsInsert || data->State() == platform::dsEdit) data->Cancel();
  }
  THalvexMemoryTableData& Table() {
    return *static_cast<THalvexMemoryTableData*>(
        DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY")->FindTable("Photos"));
  }
  std::vector<TRow> Rows() { return ReadRows(*data->Cursor()->Session, "Photos"); }

  THalvexEngineScope engine;
  std::unique_ptr<TTestDataSet> data;
};

struct TDataSetChange {
  const char* name;
  std::function<void(TPhotosDataSet&)> position;  // unarmed, before the change
  std::function<void(TPhotosDataSet&)> change;
  std::vector<TRow> after;
};

void PrintTo(const TDataSetChange& c, std::ostream* os) { *os << c.name; }

class DataSetChangeFaults : public ::testing::TestWithParam<TDataSetChange> {};

TEST_P(DataSetChangeFaults, LeaveTheTableAsBeforeOrAsAfter) {
  const TDataSetChange& c = GetParam();
  TSweepOptions options;
  options.refusals = {"Error adding record, table name = Photos, InMemory = -1, Temporary = 0"};
  const std::int64_t allocations = SweepAllocationFailures(
      c.name,
      [&](TSweepAttempt& attempt) {
        TPhotosDataSet photos;
        c.position(photos);
        // The table keeps its scratch buffers for later operations, and the
        // dataset its copy of an edited record until the next insert or post.
        attempt.KeepsByDesign([&] {
          return photos.Table().RecordBufferCache()->HeldBytes() +
                 MemoryManager().BlockSize(photos.data->EditSnapshot());
        });
        const bool done = attempt.Run([&] { c.change(photos); }, [&] { photos.Recover(); });
        EXPECT_EQ(photos.data->State(), platform::dsBrowse);
        photos.Table().MemoryRecordManager()->CheckInvariants();
        EXPECT_EQ(photos.Rows(), done ? c.after : TPhotos::kRows);
      },
      options);
  EXPECT_GE(allocations, 1);
}

// Reading a value without a stream: the ZLIB picture is inflated through a
// stream the read opens and closes itself, so a failure there raises and
// leaves neither that stream nor memory behind, and the table unchanged.
TEST(DataSetBlobValueFaults, RaiseOrDeliverTheValueAndLeaveNothingOpen) {
  for (const char* title : {"a", "b", "c"}) {
    SweepAllocationFailures(title, [&](TSweepAttempt& attempt) {
      TPhotosDataSet photos;
      photos.GoTo(title);
      attempt.KeepsByDesign([&] { return photos.Table().RecordBufferCache()->HeldBytes(); });
      std::string scratch;
      std::string value = "<unread>";
      const bool done = attempt.Run(
          [&] { value = std::string(photos.data->BlobValue(photos.data->FieldByName("Picture"), scratch)); });
      EXPECT_EQ(photos.data->Cursor()->OpenBlobCount(), 0);
      const TRow& row = TPhotos::kRows[static_cast<std::size_t>(title[0] - 'a')];
      if (done) {
        EXPECT_EQ(value, row.picture) << title;
      }
      photos.Table().MemoryRecordManager()->CheckInvariants();
      EXPECT_EQ(photos.Rows(), TPhotos::kRows);
    });
  }
}

const TRow kNew{"d", 4, Picture('d', 12000)};
const TRow kChanged{"B", 20, Picture('B', 7000)};

std::vector<TRow> Inserted() {
  std::vector<TRow> rows = TPhotos::kRows;
  rows.push_back(kNew);
  return rows;
}

std::vector<TRow> Changed() {
  std::vector<TRow> rows = TPhotos::kRows;
  rows[1] = kChanged;
  return rows;
}

std::vector<TRow> Deleted() {
  std::vector<TRow> rows = TPhotos::kRows;
  rows.erase(rows.begin() + 1);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(DataSet, DataSetChangeFaults,
                         ::testing::Values(TDataSetChange{"insert", [](TPhotosDataSet&) {},
                                                          [](TPhotosDataSet& p) {
                                                            p.data->Append();
                                                            p.Fill(kNew);
                                                            p.data->Post();
                                                          },
                                                          Inserted()},
                                           TDataSetChange{"update", [](TPhotosDataSet& p) { p.GoTo("b"); },
                                                          [](TPhotosDataSet& p) {
                                                            p.data->Edit();
                                                            p.Fill(kChanged);
                                                            p.data->Post();
                                                          },
                                                          Changed()},
                                           TDataSetChange{"delete", [](TPhotosDataSet& p) { p.GoTo("b"); },
                                                          [](TPhotosDataSet& p) { p.data->Delete(); }, Deleted()}),
                         [](const ::testing::TestParamInfo<TDataSetChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace halvex::testing
