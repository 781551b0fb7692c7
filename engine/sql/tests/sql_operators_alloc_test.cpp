// Streaming rows into a result allocates nothing per row: the heap
// allocations of a query grow with the work's shape (tables, buffers that
// double), not with its rows. A join looks up the inner rows of every outer
// row through the inner's index, refilling one record list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

long AllocationsFor(const std::string& sql, int rows) {
  StartEngine();
  std::vector<TRow> data;
  for (int id = 1; id <= rows; ++id) data.push_back({id, id % 7, "s" + std::to_string(id % 50)});
  MakeRowsTable("t", data);
  MakeRowsTable("u", {{1, 1, "x"}, {2, 2, "y"}, {3, 3, "z"}});
  THalvexQuery query;
  query.SetSQL(sql);
  const long count = AllocationsDuring([&] { query.Open(); });
  EXPECT_GT(query.RecordCount(), 0) << sql;
  query.Close();
  StopEngine();
  return count;
}

TEST(OperatorAllocations, RowsStreamWithoutAllocating) {
  for (const std::string sql : {
           "SELECT id, a, s FROM t WHERE a >= 0",
           "SELECT a, COUNT(*), SUM(id) FROM t GROUP BY a",
           "SELECT t.id, u.s FROM t JOIN u ON t.a = u.id",
           "SELECT t.id, u.s FROM t LEFT JOIN u ON t.a = u.id WHERE t.id > 0",
           "SELECT t.id, u.s FROM t JOIN u ON t.a = u.id ORDER BY u.s, t.id",
           "SELECT id, s FROM t ORDER BY s DESC",
           "SELECT id FROM t ORDER BY a DESC",
           "SELECT s, COUNT(*) FROM t GROUP BY s HAVING COUNT(*) > 1",
       }) {
    const long small = AllocationsFor(sql, 2000);
    const long large = AllocationsFor(sql, 6000);
    // 4000 more rows may only cost the growth of doubling buffers.
    EXPECT_LT(large - small, 200) << sql << ": " << small << " then " << large;
  }
}

}  // namespace
}  // namespace halvex::testing
