// Streaming rows into a result allocates nothing per row: the heap
// allocations of a query grow with the work's shape (tables, buffers that
// double), not with its rows. A join looks up the inner rows of every outer
// row through the inner's index, refilling one record list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/storage/memory_manager.h"
#include "platform/db/field.h"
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

// A prepared point lookup run again with new values allocates nothing,
// neither on the heap nor in engine memory: the copied result refills the
// table of the last execution, the live one relists its source's rows into
// the list it keeps.
TEST(OperatorAllocations, ReExecutedPointLookupAllocatesNothing) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "copied");
    StartEngine();
    std::vector<TRow> data;
    for (int id = 1; id <= 2000; ++id) data.push_back({id, id % 7, "s" + std::to_string(id % 50)});
    MakeRowsTable("t", data);
    {
      THalvexQuery query;
      query.SetRequestLive(live);
      query.SetSQL("SELECT * FROM t WHERE id = :id");
      auto execute = [&](int id) {
        query.Params()[0].SetAsInteger(id);
        query.ExecSQL();
      };
      for (int id = 1; id <= 3; ++id) execute(id);
      const std::int64_t engineBefore = MemoryManager().AllocationCount();
      const long heap = AllocationsDuring([&] {
        for (int id = 10; id < 60; ++id) execute(id * 31 % 2000 + 1);
        execute(5000);  // no row
      });
      EXPECT_EQ(heap, 0);
      EXPECT_EQ(MemoryManager().AllocationCount() - engineBefore, 0) << "engine memory";
      query.Params()[0].SetAsInteger(77);
      query.Open();
      EXPECT_EQ(query.RecordCount(), 1);
      EXPECT_EQ(query.FieldByName("id").AsInteger(), 77);
      query.Close();
    }
    StopEngine();
  }
}

}  // namespace
}  // namespace halvex::testing
