// The allocation-failure sweep over searches: building a record list by a
// scan, by a read in storage order put into the active index's order,
// through the active index and through another index, and Locate.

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
      attempt.KeepsByDesign([&] { return t.Table().RecordBufferCache()->HeldBytes(); });
      attempt.Run([&] { c.operation(t); }, [&] { t.cursor.ResetRecordList(); });
      t.cursor.ResetRecordList();
      t.cursor.ClearFilter();
      t.CheckInvariants();
      EXPECT_EQ(t.cursor.GetRecordCount(), 40);
    });
  }
}

}  // namespace
}  // namespace halvex::testing
