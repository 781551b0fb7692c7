// Evaluating a parsed filter is the inner loop of every filtered scan and
// every WHERE clause: after the first record it must allocate nothing, on the
// heap or from the engine memory manager. This binary counts every heap
// allocation while it evaluates.

#include <gtest/gtest.h>

#include <string>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "engine/storage/memory_manager.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"
#include "tests/support/counting_allocator.h"

namespace halvex {
namespace {

using testing::AllocationsDuring;
using testing::TExprRow;

TEST(ExpressionAllocations, FilterEvaluationPerRecordAllocatesNothing) {
  ASSERT_TRUE(testing::gIcuAllocationsCounted);
  platform::SetUserLocale("hu_HU");
  platform::SetAnsiCodePage(1250);
  {
    testing::TExprTable table;
    for (int i = 0; i < 200; ++i) {
      TExprRow row;
      if (i % 7 != 0) row.a = i % 11;
      if (i % 5 != 0) row.b = i;
      if (i % 3 != 0) row.name = (i % 2 == 0 ? "x" : "y") + std::to_string(i);
      table.Append(row);
    }
    struct Case {
      const char* filter;
      bool caseInsensitive;
    };
    for (const Case& c : {Case{"(a > 5 AND name LIKE 'x%') OR b IS NULL", false},
                          Case{"(a > 5 AND name LIKE 'x%') OR b IS NULL", true},
                          Case{"a BETWEEN 2 AND 8 AND name >= 'x1' AND NOT (b IN (3, 4, NULL))", false},
                          Case{"name = 'X2*' OR a + b * 2 > 50", true}}) {
      SCOPED_TRACE(c.filter);
      THalvexExpression expression;
      expression.ParseFilter(&table.cursor, c.filter, true, c.caseInsensitive);
      // One walk creates the collators and sizes every value; the second
      // must reuse them all.
      for (bool found = table.First(); found; found = table.Next()) expression.IsTrue();
      int passed = 0;
      const std::int64_t engineBlocks = MemoryManager().AllocationCount();
      const long counted = AllocationsDuring([&] {
        for (bool found = table.First(); found; found = table.Next()) passed += expression.IsTrue() ? 1 : 0;
      });
      EXPECT_EQ(counted, 0);
      EXPECT_EQ(MemoryManager().AllocationCount(), engineBlocks);
      EXPECT_GT(passed, 0);
      EXPECT_LT(passed, 200);
    }
  }
  platform::SetAnsiCodePage(0);
  platform::SetUserLocale("");
}

}  // namespace
}  // namespace halvex
