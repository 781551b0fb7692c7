// Allocation failures while an index is built over a filled table: after
// every failing allocation in turn the table and its other index are as
// before, the new definition is gone and nothing leaked; or the new index is
// there and whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "engine/access/tests/btree_random.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/storage/memory_page_manager.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

struct TFaultCase {
  const char* name;
  TTableKind kind;
  std::int32_t records;
  std::int64_t runMemory;
};

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }

class BTreeBulkFaults : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(BTreeBulkFaults, FailedBuildLeavesTheTableAsBefore) {
  const TFaultCase& c = GetParam();
  const std::int64_t allocations = SweepAllocationFailures(
      std::string("build an index: ") + c.name,
      [&](TSweepAttempt& attempt) {
        auto indexes = std::make_unique<THalvexIndexDefs>();
        indexes->Add(IndexOn("Kept", {{"Number", 1, 0}}));
        TIndexedTable t(c.kind, indexes, 8);
        std::mt19937 rng(11);
        std::map<std::int32_t, TPerson> model;
        for (std::int32_t id = 0; id < c.records; ++id) {
          model[id] = RandomPerson(rng, id);
          t.Insert(model[id]);
        }
        attempt.KeepsByDesign([&] {
          std::int64_t kept = t.Table().RecordBufferCache()->HeldBytes();
          if (t.IsTemporary()) {
            // A stream page's place stays once made.
            kept += t.Temporary().TemporaryPageManager()->PageStreamMemory();
          } else {
            auto& pages = static_cast<THalvexMemoryPageManager&>(t.Pages());
            kept += static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize();
          }
          return kept;
        });
        std::optional<TTemporaryLimitsOverride> runs;
        if (c.runMemory > 0) runs.emplace(c.runMemory, kTemporaryTestPageLimit);
        const bool done = attempt.Run([&] { t.cursor.AddIndex(*IndexOn("Built", {{"Grp", 0, 0}, {"Name", 0, 1}})); });
        runs.reset();
        ASSERT_NO_THROW(t.CheckInvariants());
        const THalvexIndexDefs& defs = t.Table().IndexManager()->IndexDefs();
        ASSERT_EQ(defs.Count(), done ? 2 : 1);
        TKeyOrder(t, "Kept").Expect(t.Walk("Kept"), model);
        if (done) TKeyOrder(t, "Built").Expect(t.Walk("Built"), model);
        else EXPECT_LT(defs.IndexOfName("Built"), 0);
        std::map<std::int32_t, TPerson> rows;
        for (const TPerson& p : t.Walk("")) rows[p.id] = p;
        EXPECT_EQ(rows, model);
      },
      TSweepOptions{});
  EXPECT_GE(allocations, 1) << "the build allocates, so the sweep failed it";
}

// The built key takes 21 bytes an entry: with the 64 KiB floor a run holds
// 3 120, so 4 000 rows make two runs and the second is inserted.
INSTANTIATE_TEST_SUITE_P(Tables, BTreeBulkFaults,
                         ::testing::Values(TFaultCase{"memory", TTableKind::Memory, 600, 0},
                                           TFaultCase{"memory_several_runs", TTableKind::Memory, 4000, 64 * 1024},
                                           TFaultCase{"temporary_spilling", TTableKind::Temporary, 600, 0}),
                         [](const ::testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex::testing
