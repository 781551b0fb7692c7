// The allocation-failure sweep over searches: building a record list by a
// scan, by a read in storage order put into the active index's order,
// through the active index and through another index (long and short
// lists, ordered by a leaf walk and by positions), and Locate; and the
// record numbers in index order over an index of many leaves, whose leaf
// starts are made on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/access/tests/indexed_table.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

// Allocation failures while a record list is built and while Locate runs:
// the engine raises cleanly, leaks nothing and the cursor is usable after.
TEST(SearchFaults, BuildingARecordListAndLocating) {
  struct Case {
    const char* name;
    const char* index;
    const char* filter;  // set before the sweep arms
    std::function<void(TIndexedTable&)> operation;
  };
  auto count = [](TIndexedTable& t) { t.cursor.GetRecordCount(); };
  const Case cases[] = {
      {"record list by scan", "", "Name = 'n3'", count},
      {"record list through the active index", "ByNumber", "Number > 4", count},
      {"record list through another index", "ByGroupName", "Number BETWEEN 3 AND 9", count},
      // No index condition: the records are read where they lie, then
      // ordered by the active index.
      {"record list in storage order, ordered by the active index", "ByNumber", "Name = 'n3'", count},
      {"locate", "ByNumber", nullptr,
       [](TIndexedTable& t) {
         THalvexVariant v;
         v.SetAsInt32(7);
         t.cursor.LocateRecord("Number", {v}, 0);
       }},
      {"locate through a filtered cursor", "ByGroupName", "Grp = 1",
       [](TIndexedTable& t) {
         THalvexVariant v;
         v.SetAsString("n3");
         t.cursor.LocateRecord("Name", {v}, 0);
       }},
  };
  for (const Case& c : cases) {
    SweepAllocationFailures(c.name, [&](TSweepAttempt& attempt) {
      TIndexedTable t(SearchIndexes());
      for (std::int32_t i = 1; i <= 40; ++i) t.Insert({i, "n" + std::to_string(i % 7), i % 13, i % 3});
      t.cursor.SetIndexName(c.index);
      if (c.filter) t.cursor.SetFilter(c.filter, 0, 1);
      attempt.KeepsByDesign([&] { return t.KeptBytes(); });
      attempt.Run([&] { c.operation(t); }, [&] { t.cursor.ResetRecordList(); });
      t.cursor.ResetRecordList();
      t.cursor.ClearFilter();
      t.CheckInvariants();
      EXPECT_EQ(t.cursor.GetRecordCount(), 40);
    });
  }
}

// Over an index of more leaves than the leaf starts first take room for:
// a list put into its order, a record number asked and one set. After a
// failure the starts are made again and give the right numbers.
constexpr std::int32_t kRecords = 2500;
constexpr std::int64_t kAt = 1700;

TEST(SearchFaults, RecordNumbersOverManyLeaves) {
  struct Case {
    const char* name;
    const char* filter;
    std::function<void(TIndexedTable&)> operation;
  };
  const Case cases[] = {
      // Long: ordered by one walk over the active index's leaves.
      {"record list through another index", "Number BETWEEN 3 AND 9",
       [](TIndexedTable& t) { EXPECT_EQ(t.cursor.GetRecordCount(), kRecords * 7 / 13); }},
      // Short: ordered by each record's position there.
      {"short record list through another index", "ID BETWEEN 100 AND 120",
       [](TIndexedTable& t) { EXPECT_EQ(t.cursor.GetRecordCount(), 21); }},
      {"record number in index order", nullptr, [](TIndexedTable& t) { EXPECT_EQ(t.cursor.GetRecNo(), kAt); }},
      {"record number set in index order", nullptr,
       [](TIndexedTable& t) {
         const TRecordID at = t.cursor.CurrentRecordID;
         t.cursor.SetRecNo(1);
         t.cursor.SetRecNo(kAt);
         EXPECT_EQ(t.cursor.CurrentRecordID, at);
       }},
  };
  for (const Case& c : cases) {
    SweepAllocationFailures(c.name, [&](TSweepAttempt& attempt) {
      TIndexedTable t(SearchIndexes(), 120);
      for (std::int32_t i = 1; i <= kRecords; ++i)
        t.Insert({i, "n" + std::to_string(i * 7919 % kRecords), i % 13, i % 3});
      t.cursor.SetIndexName("ByGroupName");
      if (c.filter) {
        t.cursor.SetFilter(c.filter, 0, 1);
      } else {
        t.cursor.SetBOF();
        for (std::int64_t i = 0; i < kAt; ++i) ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
      }
      attempt.KeepsByDesign([&] { return t.KeptBytes(); });
      attempt.Run([&] { c.operation(t); }, [&] { t.cursor.ResetRecordList(); });
      t.CheckInvariants();
      // Asked again, with memory, the numbers are right.
      c.operation(t);
      EXPECT_GT(t.Index("ByGroupName").KeptLeafStarts().Leaves(), 64);
      t.cursor.ResetRecordList();
      t.cursor.ClearFilter();
      t.CheckInvariants();
    });
  }
}

}  // namespace
}  // namespace halvex::testing
