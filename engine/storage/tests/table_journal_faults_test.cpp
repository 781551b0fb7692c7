// Allocation failures in the changes of a journaled table: after every
// failing allocation in turn the table is whole, a change of one record is
// all there or not at all, nothing leaks, and the journal's records replayed
// on the table as it was saved give the table as it is (a bulk change that
// failed part way keeps, and journaled, what it did before the failure).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "engine/storage/tests/support/journaled_table.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

struct TJournaledChange {
  const char* name;
  bool whole;  // one record: as before or as after, nothing between
  std::function<void(TFamily&, std::mt19937&)> change;
};

void PrintTo(const TJournaledChange& c, std::ostream* os) { *os << c.name; }

// The cursor's refusal as an exception, as the dataset raises it.
void Outcome(THalvexLocalCursor& cursor) {
  if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
}

class JournaledTableFaults : public ::testing::TestWithParam<TJournaledChange> {};

TEST_P(JournaledTableFaults, LeaveTheTableAsItsJournalSays) {
  const TJournaledChange& c = GetParam();
  std::int32_t failed = 0;
  SweepAllocationFailures(c.name, [&](TSweepAttempt& attempt) {
    std::mt19937 random(3);
    TFamily t;
    for (std::int32_t i = 0; i < 30; ++i) ASSERT_EQ(t.Insert(*t.child, 1000 + i, 1 + i % 5, random), kResultOK);
    t.StartJournal();
    const TRowImages before = RowImages(t.child->cursor, t.Child());
    const std::size_t journaled = t.log.records.size();
    attempt.KeepsByDesign([&] { return t.KeptBytes(); });
    const bool done = attempt.Run([&] { c.change(t, random); },
                                  [&] {
                                    // What the cursor's buffer and filter hold is the caller's.
                                    t.Child().ReleaseOwnedBlobs(t.child->buffer.data());
                                    t.child->cursor.ClearFilter();
                                  });
    t.child->cursor.ClearFilter();
    t.Child().ReleaseOwnedBlobs(t.child->buffer.data());
    if (!done) {
      ++failed;
      if (c.whole) {
        EXPECT_EQ(RowImages(t.child->cursor, t.Child()), before);
        EXPECT_EQ(t.log.records.size(), journaled);
      }
    } else {
      EXPECT_GT(t.log.records.size(), journaled);
    }
    t.ExpectReplayGivesTheTable();
  });
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    TableJournal, JournaledTableFaults,
    ::testing::Values(
        TJournaledChange{"insert with a picture", true,
                         [](TFamily& t, std::mt19937& random) {
                           TOpenCursor& rows = *t.child;
                           rows.cursor.InsertRecord(true);
                           rows.cursor.InitRecordBuffer(rows.buffer.data(), true);
                           t.FillRecord(rows, 5000, 2, random, false);
                           const std::string picture(5000, 'w');
                           t.Child().StoreBlobBytes(rows.cursor, kPicture,
                                                    reinterpret_cast<const std::uint8_t*>(picture.data()),
                                                    static_cast<std::int64_t>(picture.size()), rows.scratch);
                           rows.cursor.PostRecord(true);
                           Outcome(rows.cursor);
                         }},
        TJournaledChange{"update of both keys", true,
                         [](TFamily& t, std::mt19937& random) {
                           ASSERT_TRUE(t.child->GoToNth(4));
                           t.Update(*t.child, random, true);
                           Outcome(t.child->cursor);
                         }},
        TJournaledChange{"delete", true,
                         [](TFamily& t, std::mt19937&) {
                           ASSERT_TRUE(t.child->GoToNth(6));
                           t.child->cursor.DeleteRecord();
                           Outcome(t.child->cursor);
                         }},
        TJournaledChange{"filtered delete of many", false,
                         [](TFamily& t, std::mt19937&) {
                           t.child->cursor.SetFilter("Code < 1020", 0, 1);
                           t.child->cursor.DeleteAllRecords();
                         }},
        TJournaledChange{"update of many with a picture", false,
                         [](TFamily& t, std::mt19937&) {
                           THalvexVariant title;
                           title.SetAsString("all");
                           THalvexVariant picture;
                           picture.SetAsString(std::string(3000, 'q'));
                           t.child->cursor.SetFilter("Code < 1010", 0, 1);
                           t.child->cursor.UpdateAllRecords({"Title", "Picture"}, {title, picture});
                         }},
        TJournaledChange{"a parent's delete cascading", false,
                         [](TFamily& t, std::mt19937&) {
                           ASSERT_TRUE(t.parents->GoTo(0, 2));
                           t.parents->DeleteCurrent();
                         }},
        TJournaledChange{"emptying", true,
                         [](TFamily& t, std::mt19937&) { t.Child().EmptyTable(&t.child->cursor, false); }}),
    [](const ::testing::TestParamInfo<TJournaledChange>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace halvex::testing
