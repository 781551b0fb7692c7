// The bulk DELETE and the row path of UPDATE allocate nothing per row: the
// heap allocations, and the engine memory manager's, of a statement grow
// with the work's shape (lists that double, index pages), not with its rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/storage/memory_manager.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

struct TAllocations {
  long heap = 0;
  long engine = 0;
};

TAllocations AllocationsFor(const std::string& sql, int rows, int expectedRows) {
  StartEngine();
  std::vector<TRow> data;
  for (int id = 1; id <= rows; ++id) data.push_back({id, id % 7, "s" + std::to_string(id % 50)});
  MakeRowsTable("t", data);
  THalvexQuery query;
  query.SetSQL(sql);
  TAllocations counted;
  const std::int64_t engineBefore = MemoryManager().AllocationCount();
  counted.heap = AllocationsDuring([&] { query.ExecSQL(); });
  counted.engine = static_cast<long>(MemoryManager().AllocationCount() - engineBefore);
  EXPECT_EQ(query.RowsAffected(), expectedRows) << sql;
  StopEngine();
  return counted;
}

TEST(DmlAllocations, BulkDeleteAndUpdateRowsAllocateNothingPerRow) {
  struct TCase {
    const char* sql;
    // Rows the statement changes out of n rows of id 1..n, a = id % 7.
    int (*changed)(int n);
  };
  const TCase cases[] = {
      {"DELETE FROM t WHERE id BETWEEN 2 AND 100000", [](int n) { return n - 1; }},
      {"DELETE FROM t WHERE a > 0", [](int n) { return n - n / 7; }},
      // Every row stays in the filtered view.
      {"UPDATE t SET a = a + 1 WHERE id > 0", [](int n) { return n; }},
      // Every row leaves the filtered view once changed.
      {"UPDATE t SET a = a + 7 WHERE a < 3", [](int n) { return n / 7 + (n + 6) / 7 + (n + 5) / 7; }},
      {"UPDATE t SET s = 'x', a = a * 2 WHERE id >= 1", [](int n) { return n; }},
  };
  for (const TCase& c : cases) {
    const TAllocations small = AllocationsFor(c.sql, 2000, c.changed(2000));
    const TAllocations large = AllocationsFor(c.sql, 6000, c.changed(6000));
    // 4000 more rows may only cost the growth of doubling buffers and pages.
    EXPECT_LT(large.heap - small.heap, 200) << c.sql << ": heap " << small.heap << " then " << large.heap;
    EXPECT_LT(large.engine - small.engine, 200) << c.sql << ": engine " << small.engine << " then " << large.engine;
  }
}

}  // namespace
}  // namespace halvex::testing
