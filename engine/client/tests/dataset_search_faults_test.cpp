// Allocation failures while a table component locates a record: every
// failing allocation in turn ends in an out-of-memory error the caller sees,
// the dataset stays in browse state on the record it showed, the table is
// unchanged and consistent, and no engine memory stays behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/storage/database_data.h"
#include "engine/client/table.h"
#include "engine/client/tests/search_support.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/access/record_buffer_cache.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

using namespace platform;

// A started engine with "Numbers" holding N = 1 .. 12, open in a table
// component on ByN and standing on N = 3. Stops the engine when it goes.
class TNumbersTable {
 public:
  TNumbersTable() {
    table = std::make_unique<THalvexTable>();
    DefineNumbers(*table);
    table->SetIndexName("ByN");
    table->Open();
    std::vector<TNumberRow> rows;
    for (int n = 1; n <= 12; ++n) rows.push_back({n, "n" + std::to_string(n), n % 4});
    AddNumbers(*table, rows);
    table->First();
    table->MoveBy(2);
  }
  ~TNumbersTable() { table.reset(); }

  THalvexMemoryTableData& Data() {
    return *static_cast<THalvexMemoryTableData*>(
        DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY")->FindTable("Numbers"));
  }
  int N() { return table->FieldByName("N").AsInteger(); }

  THalvexEngineScope engine;
  std::unique_ptr<THalvexTable> table;
};

struct TLocateCase {
  const char* name;
  std::string fields;
  TVariant values;
  TLocateOptions options;
  int expected;
};

void PrintTo(const TLocateCase& c, std::ostream* os) { *os << c.name; }

class LocateFaults : public ::testing::TestWithParam<TLocateCase> {};

TEST_P(LocateFaults, FailCleanlyAndLeaveThePosition) {
  const TLocateCase& c = GetParam();
  const std::int64_t allocations = SweepAllocationFailures(c.name, [&](TSweepAttempt& attempt) {
    TNumbersTable numbers;
    // The table keeps its scratch record buffers for later searches.
    attempt.KeepsByDesign([&] { return numbers.Data().RecordBufferCache()->HeldBytes(); });
    bool found = false;
    const bool done = attempt.Run([&] { found = numbers.table->Locate(c.fields, c.values, c.options); });
    EXPECT_EQ(numbers.table->State(), dsBrowse);
    numbers.Data().MemoryRecordManager()->CheckInvariants();
    if (done) {
      EXPECT_TRUE(found);
      EXPECT_EQ(numbers.N(), c.expected);
    } else {
      EXPECT_EQ(numbers.N(), 3) << "a failed Locate leaves the record shown";
    }
    EXPECT_EQ(NumbersOf(*numbers.table), Sequence(1, 12));
  });
  RecordProperty("allocations", static_cast<int>(allocations));
  EXPECT_GE(allocations, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocateFaults,
    ::testing::Values(TLocateCase{"by_number", "N", TVariant::Integer(9), {}, 9},
                      TLocateCase{"by_text_partial_and_case", "Name", TVariant::String("N1"),
                                  TLocateOptions{loPartialKey, loCaseInsensitive}, 1},
                      TLocateCase{"by_two_fields", "Grp;N", TVariant::Array({TVariant::Integer(3), TVariant::Integer(11)}),
                                  {}, 11}),
    [](const ::testing::TestParamInfo<TLocateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex::testing
