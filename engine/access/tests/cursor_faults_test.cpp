// Allocation failures in record changes through a cursor and in creating and
// deleting tables: every failing allocation in turn leaves the record store
// consistent, the table all as before or all as after, and no memory behind.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

// The message a refused add reports; each case below lists it among the sweep's refusals.
const std::string kAddRefused = "Error adding record, table name = Photos, InMemory = -1, Temporary = 0";

// Each attempt: the three records, the change, then the table as it must be.
struct TCursorChange {
  const char* name;
  // Passed to TPhotos as its record store's growth step: with 3, the three stored records fill it
  // and a fourth needs more room.
  std::int32_t allocBy;
  std::function<void(TPhotos&)> position;  // unarmed, before the change
  std::function<void(TPhotos&)> change;
  // The rows the table must hold when the change ran to the end; a change that failed must leave
  // TPhotos::kRows instead.
  std::vector<TRow> after;
  std::int64_t allocations;  // at least this many are swept
};

void PrintTo(const TCursorChange& c, std::ostream* os) { *os << c.name; }

class CursorChangeFaults : public ::testing::TestWithParam<TCursorChange> {};

// Each attempt builds a fresh table of three records, moves the cursor with failures still off,
// then runs the change with the sweep failing one allocation; the table must then match either the
// finished change or the untouched records, never a mix.
TEST_P(CursorChangeFaults, LeaveTheTableAsBeforeOrAsAfter) {
  const TCursorChange& c = GetParam();
  TSweepOptions options;
  options.refusals = {kAddRefused};
  const std::int64_t allocations = SweepAllocationFailures(
      c.name,
      [&](TSweepAttempt& attempt) {
        TPhotos photos(c.allocBy);
        c.position(photos);
        // The table keeps its scratch buffers for later operations.
        attempt.KeepsByDesign([&] { return photos.Table().RecordBufferCache()->HeldBytes(); });
        // Run reports whether the change got through; the second callback clears up after a failed
        // attempt.
        const bool done = attempt.Run([&] { c.change(photos); }, [&] { photos.Abandon(); });
        // Abandon runs again whatever the outcome, so no insert or edit is left pending before the
        // invariants and rows are checked.
        photos.Abandon();
        photos.CheckInvariants();
        EXPECT_EQ(photos.Rows(), done ? c.after : TPhotos::kRows);
      },
      options);
  // The least count for the case; the update that keeps its picture expects none, so a sweep that
  // met no allocation still passes it.
  EXPECT_GE(allocations, c.allocations) << "the sweep met every allocation it expects";
}

// Inserts the row at the given place, or erases the row there when none is given: With(kRows, 3,
// kNew) appends after the three records, With(kRows, 1, nullopt) drops the second.
std::vector<TRow> With(std::vector<TRow> rows, std::size_t at, std::optional<TRow> row) {
  if (row) rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), *row);
  if (!row) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
  return rows;
}

std::vector<TRow> Replaced(std::vector<TRow> rows, std::size_t at, const TRow& row) {
  rows[at] = row;
  return rows;
}

// Leaves the cursor where TPhotos puts it, for the inserts.
void Nowhere(TPhotos&) {}

const TRow kNew{"d", 4, Picture('d', 12000)};
// Replaces the record titled "b" at place 1, so title, number and picture all change.
const TRow kChanged{"B", 20, Picture('B', 7000)};

void InsertNew(TPhotos& p) {
  p.BeginInsert(kNew.title, kNew.number, kNew.picture);
  p.Post(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorChangeFaults,
    ::testing::Values(
        // AllocBy 3: the fourth record grows the store.
        TCursorChange{"insert growing the store", 3, Nowhere, InsertNew, With(TPhotos::kRows, 3, kNew), 1},
        TCursorChange{"insert into room", 10, Nowhere, InsertNew, With(TPhotos::kRows, 3, kNew), 1},
        TCursorChange{"update replacing the picture", 3, [](TPhotos& p) { p.GoTo("b"); },
                      [](TPhotos& p) {
                        // Title, number and picture all change, so the post writes a new picture
                        // as well as the record.
                        p.cursor.EditRecord();
                        THalvexVariant value;
                        value.SetAsString(kChanged.title);
                        p.SetField(kTitleField, value);
                        value.SetAsInt32(kChanged.number);
                        p.SetField(kNumberField, value);
                        p.WritePicture(kChanged.picture);
                        p.Post(false);
                      },
                      Replaced(TPhotos::kRows, 1, kChanged), 1},
        TCursorChange{"update keeping the picture", 3, [](TPhotos& p) { p.GoTo("a"); },
                      [](TPhotos& p) {
                        // Only the number changes; the stored picture is kept, which is why this
                        // case may meet no allocation at all.
                        p.cursor.EditRecord();
                        THalvexVariant value;
                        value.SetAsInt32(10);
                        p.SetField(kNumberField, value);
                        p.Post(false);
                      },
                      Replaced(TPhotos::kRows, 0, TRow{"a", 10, TPhotos::kRows[0].picture}), 0},
        TCursorChange{"delete with a picture", 3, [](TPhotos& p) { p.GoTo("b"); },
                      [](TPhotos& p) {
                        p.cursor.DeleteRecord();
                        // DeleteRecord reports failure through LastResult rather than throwing, so
                        // the error is raised here for Run to see the attempt fail.
                        if (p.cursor.LastResult != kResultOK) throw platform::Exception(p.cursor.LastErrorText);
                      },
                      With(TPhotos::kRows, 1, std::nullopt), 1}),
    [](const ::testing::TestParamInfo<TCursorChange>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores: "insert into room" becomes
      // "insert_into_room".
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Creating and deleting a table: the catalogue holds the table whole, with its
// records, or not at all.
TEST(TableMaintenanceFaults, CreatingATableAddsItWholeOrNotAtAll) {
  // Creating a table takes no engine memory today; the sweep keeps it so.
  SweepAllocationFailures("create table", [&](TSweepAttempt& attempt) {
    THalvexMemoryDatabaseData database("FAULTS");
    TTestSession session(&database);
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Photos";
    creator.InMemory = true;
    const bool done =
        attempt.Run([&] { creator.CreateTable(AlbumLikeFields(), THalvexIndexDefs(), THalvexConstraintDefs()); });
    // The catalogue gains the table only when creating got through; a failed attempt ends here
    // with nothing to check.
    ASSERT_EQ(database.TableCount(), done ? 1 : 0);
    if (!done) return;
    THalvexTableData& table = *database.FindTable("Photos");
    EXPECT_EQ(table.FieldDefs().Count(), 4);
    // The new table's record store must be consistent too, not merely listed.
    static_cast<THalvexMemoryTableData&>(table).MemoryRecordManager()->CheckInvariants();
  });
}

TEST(TableMaintenanceFaults, DeletingATableRemovesItWholeOrNotAtAll) {
  SweepAllocationFailures("delete table", [&](TSweepAttempt& attempt) {
    TPhotos photos;
    // The fixture's cursor is closed first: a table open in another dataset cannot be deleted.
    photos.cursor.CloseTable();
    THalvexLocalCursor deleter;
    deleter.Session = &photos.session;
    deleter.TableName = "Photos";
    deleter.InMemory = true;
    const bool done = attempt.Run([&] { deleter.DeleteTable(false); });
    ASSERT_EQ(photos.database.TableCount(), done ? 0 : 1);
    if (done) return;
    // After a failed delete the table is reopened and must still hold its three records.
    photos.cursor.OpenTable();
    photos.cursor.RefreshFieldDefs();
    photos.CheckInvariants();
    EXPECT_EQ(photos.Rows(), TPhotos::kRows);
  });
}

}  // namespace
}  // namespace halvex::testing
