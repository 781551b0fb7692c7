// Allocation failures while an expression is parsed against a table and
// evaluated over its records: every failing engine allocation in turn is
// raised as an out-of-memory error, leaves no partial tree and no memory
// behind, and the table's records as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "platform/rtl/date_time.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

TEST(ExpressionFaults, ParsingAndEvaluationRaiseCleanlyAndLeaveNothing) {
  const char* filters[] = {
      "(a > 5 AND name LIKE 'x%') OR b IS NULL",
      "UPPER(name) || 'x' = 'XAVIERX' OR SUBSTRING(name FROM 2 FOR 3) = 'avi'",
      "TOBLOB('YWJj') IS NOT NULL AND HEX(a, 2) <> '' AND CAST(a AS VARCHAR) = '1'",
      "a + b * 2 > ISNULL(b, 0) AND TOSTRING(d, 'YYYY-MM-DD') = '2024-01-15' AND a IN (1, 2, NULL)",
  };
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    const std::int64_t allocations = SweepAllocationFailures(filter, [&](TSweepAttempt& attempt) {
      TExprTable table;
      table.Append({.a = 1, .b = 2, .name = "xavier", .d = platform::EncodeDate(2024, 1, 15)});
      table.Append({.a = 9, .name = "yves"});
      table.Append({});
      THalvexExpression expression;
      std::string seen;
      const bool done = attempt.Run(
          [&] {
            expression.ParseFilter(&table.cursor, filter, false, false);
            for (bool found = table.First(); found; found = table.Next()) seen += expression.IsTrue() ? 'T' : 'F';
          },
          [&] { expression.ReleaseRoot(); });
      if (done) {
        EXPECT_EQ(seen.size(), 3u);
      } else {
        EXPECT_EQ(expression.Root(), nullptr);
      }
      // The records are untouched whatever failed.
      std::vector<std::string> names;
      THalvexVariant value;
      for (bool found = table.First(); found; found = table.Next()) {
        table.cursor.GetFieldValue(value, kExprName, false);
        names.push_back(value.IsNull() ? "<null>" : value.AsString());
      }
      EXPECT_EQ(names, (std::vector<std::string>{"xavier", "yves", "<null>"}));
    });
    EXPECT_GT(allocations, 0) << "parsing allocates engine memory";
  }
}

}  // namespace
}  // namespace halvex::testing
