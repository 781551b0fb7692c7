// Allocation failures while a filtered cursor deletes a range of records
// from a table with four indexes: every index stays whole and lists exactly
// the records that remain, and the records deleted are the whole range or
// the part of it the finished runs took (the end of the cursor's list goes
// first), never a scattered choice.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine/access/tests/indexed_table.h"
#include "engine/storage/memory_page_manager.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

std::map<std::int32_t, TPerson> Rows(TIndexedTable& t) {
  std::map<std::int32_t, TPerson> rows;
  for (const TPerson& p : t.Walk("")) rows[p.id] = p;
  return rows;
}

TEST(BTreeRunDeleteFaults, LeaveEveryIndexWholeAndTheRangeDeletedFromItsEnd) {
  constexpr std::int32_t kRecords = 300, kFirst = 40, kLast = 260;
  std::int32_t partial = 0;
  const std::int64_t allocations = SweepAllocationFailures(
      "delete an id range",
      [&](TSweepAttempt& attempt) {
        std::unique_ptr<THalvexIndexDefs> indexes = ThreeIndexes();
        indexes->Add(IndexOn("ByID", {{"ID", 0, 0}}));
        // Names of 100 bytes: a few dozen entries to a leaf, so the range
        // leaves each tree in several runs that merge pages.
        TIndexedTable t(indexes, 100);
        std::map<std::int32_t, TPerson> before;
        for (std::int32_t i = 0; i < kRecords; ++i) {
          char name[16];
          std::snprintf(name, sizeof name, "n%03d", (i * 7) % kRecords);
          const TPerson p{i, name, i % 40, i % 3};
          t.Insert(p);
          before[i] = p;
        }
        auto& pages = static_cast<THalvexMemoryPageManager&>(t.Pages());
        attempt.KeepsByDesign([&] {
          return static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() +
                 t.Table().RecordBufferCache()->HeldBytes();
        });
        t.cursor.SetIndexName("ByID");
        t.cursor.SetFilter("ID >= " + std::to_string(kFirst) + " AND ID <= " + std::to_string(kLast), 0, 1);
        // The cursor's list of what it shows is its own until the filter goes.
        const bool done = attempt.Run([&] { t.cursor.DeleteAllRecords(); }, [&] { t.cursor.ClearFilter(); });
        t.cursor.ClearFilter();
        ASSERT_NO_THROW(t.CheckInvariants());
        const std::map<std::int32_t, TPerson> rows = Rows(t);
        // The records of the range still there run from its start up to
        // some id; the rest of it is gone, everything outside it is there.
        std::int32_t kept = kFirst;
        while (kept <= kLast && rows.contains(kept)) ++kept;
        std::map<std::int32_t, TPerson> expected = before;
        std::erase_if(expected, [&](const auto& e) { return e.first >= kept && e.first <= kLast; });
        EXPECT_EQ(rows, expected) << "the deleted records are the end of the range";
        if (done) {
          EXPECT_EQ(kept, kFirst) << "a delete that got through took the whole range";
        }
        if (!done && kept > kFirst && kept <= kLast) ++partial;
        for (const char* index : {"ByName", "ByNumber", "ByGroupName", "ByID"}) {
          SCOPED_TRACE(index);
          TKeyOrder(t, index).Expect(t.Walk(index), rows);
        }
      },
      TSweepOptions{});
  EXPECT_GE(allocations, 1) << "the delete allocates, so the sweep failed it";
  EXPECT_GT(partial, 0) << "some failure came after runs had finished";
}

}  // namespace
}  // namespace halvex::testing
