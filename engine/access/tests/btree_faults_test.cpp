// Allocation failures while a record of a table with three indexes is
// inserted, updated or deleted: after every failing allocation in turn the
// trees are whole, each index lists exactly the table's records, no page is
// lost, and the table is as it was before or as it is after.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/access/tests/indexed_table.h"
#include "engine/storage/memory_page_manager.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

const std::string kAddRefused = "Error adding record, table name = People, InMemory = -1, Temporary = 0";

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%03d", i);
  return text;
}

struct TIndexChange {
  const char* name;
  std::int32_t records;  // names n000, n002, n004 ... numbers i, groups i % 3
  std::function<void(TIndexedTable&, std::vector<TRecordID>&)> change;
  std::function<void(std::map<std::int32_t, TPerson>&)> after;
  std::int64_t allocations;  // at least this many are swept
};

void PrintTo(const TIndexChange& c, std::ostream* os) { *os << c.name; }

std::map<std::int32_t, TPerson> Rows(TIndexedTable& t) {
  std::map<std::int32_t, TPerson> rows;
  for (const TPerson& p : t.Walk("")) rows[p.id] = p;
  return rows;
}

class BTreeChangeFaults : public ::testing::TestWithParam<TIndexChange> {};

TEST_P(BTreeChangeFaults, LeaveEveryIndexWholeAndTheTableAsBeforeOrAsAfter) {
  const TIndexChange& c = GetParam();
  TSweepOptions options;
  options.refusals = {kAddRefused};
  const std::int64_t allocations = SweepAllocationFailures(
      c.name,
      [&](TSweepAttempt& attempt) {
        // Long names: eight entries to a leaf, so that a few dozen records
        // make trees of two and three levels that split and merge.
        TIndexedTable t(ThreeIndexes(), 500);
        std::vector<TRecordID> ids;
        std::map<std::int32_t, TPerson> before;
        for (int i = 0; i < c.records; ++i) {
          const TPerson p{i, Name(2 * i), i, i % 3};
          ids.push_back(t.Insert(p));
          before[i] = p;
        }
        std::map<std::int32_t, TPerson> after = before;
        c.after(after);
        // Page slots stay with the page manager once made, by design.
        auto& pages = static_cast<THalvexMemoryPageManager&>(t.Pages());
        attempt.KeepsByDesign([&] {
          return static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() +
                 t.Table().RecordBufferCache()->HeldBytes();
        });
        const bool done = attempt.Run([&] { c.change(t, ids); });
        ASSERT_NO_THROW(t.CheckInvariants());
        const std::map<std::int32_t, TPerson> rows = Rows(t);
        EXPECT_EQ(rows, done ? after : before);
        for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) {
          SCOPED_TRACE(index);
          TKeyOrder(t, index).Expect(t.Walk(index), rows);
        }
      },
      options);
  EXPECT_GE(allocations, c.allocations) << "the sweep met every allocation it expects";
}

const TPerson kNew{100, "n031", -5, 1};
const TPerson kMoved{3, "n999", 1000, 2};
const TPerson kLast{101, "n999", 7, 0};

INSTANTIATE_TEST_SUITE_P(
    Indexes, BTreeChangeFaults,
    ::testing::Values(
        TIndexChange{"insert into a root leaf", 3, [](TIndexedTable& t, std::vector<TRecordID>&) { t.Insert(kNew); },
                     [](std::map<std::int32_t, TPerson>& m) { m[kNew.id] = kNew; }, 0},
        TIndexChange{"insert splitting the root", 8, [](TIndexedTable& t, std::vector<TRecordID>&) { t.Insert(kNew); },
                     [](std::map<std::int32_t, TPerson>& m) { m[kNew.id] = kNew; }, 1},
        // Thirty-six ascending names: eight leaves under a full root node,
        // the last leaf full as well; a name at the end splits both.
        TIndexChange{"insert splitting a leaf and the root node", 36,
                     [](TIndexedTable& t, std::vector<TRecordID>&) { t.Insert(kLast); },
                     [](std::map<std::int32_t, TPerson>& m) { m[kLast.id] = kLast; }, 1},
        TIndexChange{"update moving every key", 60,
                     [](TIndexedTable& t, std::vector<TRecordID>& ids) { t.UpdateRecord(ids[3], kMoved); },
                     [](std::map<std::int32_t, TPerson>& m) { m[kMoved.id] = kMoved; }, 5},
        TIndexChange{"update in a root leaf", 5,
                     [](TIndexedTable& t, std::vector<TRecordID>& ids) { t.UpdateRecord(ids[3], kMoved); },
                     [](std::map<std::int32_t, TPerson>& m) { m[kMoved.id] = kMoved; }, 3},
        // Sixty ascending names leave leaves of four: a delete merges.
        TIndexChange{"delete merging leaves", 60,
                     [](TIndexedTable& t, std::vector<TRecordID>& ids) { t.DeleteRecord(ids[21]); },
                     [](std::map<std::int32_t, TPerson>& m) { m.erase(21); }, 5},
        // Nine names: a root over leaves of four and five, which merge.
        TIndexChange{"delete collapsing the root", 9,
                     [](TIndexedTable& t, std::vector<TRecordID>& ids) { t.DeleteRecord(ids[2]); },
                     [](std::map<std::int32_t, TPerson>& m) { m.erase(2); }, 5}),
    [](const ::testing::TestParamInfo<TIndexChange>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Building an index over the records, and dropping one: after a failure the
// table has its three indexes as before, each whole; after success it has
// the new one (whole) or no longer the dropped one, and no page is lost.
TEST(BTreeIndexFaults, CreatingOrDroppingAnIndexLeavesEveryIndexWhole) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "create");
    const std::int64_t allocations = SweepAllocationFailures(
        drop ? "drop an index" : "create an index",
        [&](TSweepAttempt& attempt) {
          TIndexedTable t(ThreeIndexes(), 500);
          std::map<std::int32_t, TPerson> rows;
          for (int i = 0; i < 40; ++i) {
            const TPerson p{i, Name(39 - i), i % 7, i % 3};
            t.Insert(p);
            rows[i] = p;
          }
          auto& pages = static_cast<THalvexMemoryPageManager&>(t.Pages());
          attempt.KeepsByDesign([&] {
            return static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() +
                   t.Table().RecordBufferCache()->HeldBytes();
          });
          const bool done = attempt.Run([&] {
            if (drop) {
              t.cursor.DeleteIndex("ByNumber");
            } else {
              const auto index = IndexOn("ByGroupNumber", {{"Grp", 1, 0}, {"Number", 0, 0}});
              t.cursor.AddIndex(*index);
            }
          });
          ASSERT_NO_THROW(t.CheckInvariants());
          std::vector<std::string> expected = {"ByName", "ByNumber", "ByGroupName"};
          if (done && drop) expected.erase(expected.begin() + 1);
          if (done && !drop) expected.push_back("ByGroupNumber");
          const THalvexIndexDefs& defs = t.Table().IndexManager()->IndexDefs();
          ASSERT_EQ(defs.Count(), static_cast<std::int32_t>(expected.size()));
          for (const std::string& index : expected) {
            SCOPED_TRACE(index);
            ASSERT_GE(defs.IndexOfName(index), 0);
            TKeyOrder(t, index).Expect(t.Walk(index), rows);
          }
          EXPECT_EQ(Rows(t), rows);
        },
        TSweepOptions{});
    EXPECT_GE(allocations, 1) << "the change allocates, so the sweep failed it";
  }
}

}  // namespace
}  // namespace halvex::testing
