// DISTINCT aggregates and GROUP_CONCAT over the rows of a memory table, as a
// grouping operator drives them: their scratch tables in "TEMP", the order
// and separator of GROUP_CONCAT, fresh tables for every group, nothing left
// in "TEMP" once the expression is gone, and allocation failures while the
// values are accumulated.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/expr/expr_arith.h"
#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "engine/sql/lexer.h"
#include "engine/storage/database_data.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Fixture whose one helper lets each test watch scratch tables appear in and vanish from the
// temporary database.
class AggregateScratchTest : public EngineTest {
 protected:
  // Looks up the temporary database "TEMP" and returns its table count. If the database is missing
  // it records a failed expectation and returns -1, so the later count comparisons fail instead of
  // dereferencing null.
  static std::int32_t TempTables() {
    THalvexDatabaseData* temp = DatabaseList().Find(THalvexDatabaseKind::Temporary, "TEMP");
    EXPECT_NE(temp, nullptr);
    return temp == nullptr ? -1 : temp->TableCount();
  }
};

// The lexer must be moved onto a statement before ParseValue reads from it, and the cursor must be
// set first so field names resolve against the table. The caller owns the result, and destroying
// it is what drops its scratch tables (see the test at 200).
std::unique_ptr<THalvexExpression> Parsed(TExprTable& table, const std::string& text) {
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement());
  auto expression = std::make_unique<THalvexExpression>();
  expression->SetCursor(&table.cursor);
  expression->ParseValue(lexer);
  return expression;
}

// One group over the records from..to-1 of the table (all by default).
const THalvexVariant& RunGroup(THalvexExpression& expression, TExprTable& table, int from = 0, int to = 1 << 30) {
  // One call is one group. ResetAggregate clears what the previous group accumulated, each record
  // whose position lies in [from, to) is accumulated with weight 1, and GetValue(true) returns the
  // finished result.
  expression.ResetAggregate();
  int i = 0;
  // Records before from are still walked, so i counts from the table's first record. Example: from
  // 2, to 4 over b, a, z, a accumulates only z and a. The default to of 1 << 30 lets the loop run
  // to the end of the table.
  for (bool found = table.First(); found && i < to; found = table.Next(), ++i)
    if (i >= from) expression.Accumulate(1);
  return *expression.GetValue(true);
}

// Shows NULL as "<null>" so a NULL result cannot be mistaken for empty text.
std::string Text(const THalvexVariant& value) { return value.IsNull() ? "<null>" : value.AsString(); }

// The rows arrive as b, a, NULL, c, a, but every result comes out sorted, ascending unless DESC.
// The NULL row never appears, and the second a is dropped only under DISTINCT. A second argument
// replaces the comma, and '' joins with nothing.
TEST_F(AggregateScratchTest, GroupConcatJoinsTheValuesInIndexOrder) {
  TExprTable table;
  for (const char* name : std::initializer_list<const char*>{"b", "a", nullptr, "c", "a"}) {
    TExprRow row;
    if (name != nullptr) row.name = name;
    table.Append(row);
  }
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"GROUP_CONCAT(name)", "a,a,b,c"},
      {"GROUP_CONCAT(DESC name)", "c,b,a,a"},
      {"GROUP_CONCAT(ASC name)", "a,a,b,c"},
      {"GROUP_CONCAT(DISTINCT name)", "a,b,c"},
      {"GROUP_CONCAT(DISTINCT DESC name)", "c,b,a"},
      {"GROUP_CONCAT(name, ' | ')", "a | a | b | c"},
      {"GROUP_CONCAT(DISTINCT name, '')", "abc"},
      {"GROUP_CONCAT(UPPER(name), '-')", "A-A-B-C"},
  };
  for (const Case& c : cases) {
    auto expression = Parsed(table, c.text);
    EXPECT_EQ(Text(RunGroup(*expression, table)), c.expected) << c.text;
    // Narrow text arguments give hftVarchar. Compare the numeric argument at 163, which gives
    // hftWideChar.
    EXPECT_EQ(expression->GetDataType(), hftVarchar) << c.text;
  }
}

// Both default rows leave name NULL. Nothing is accumulated, so the result is NULL rather than
// empty text.
TEST_F(AggregateScratchTest, GroupConcatOfOnlyNullsStaysNull) {
  TExprTable table;
  table.Append({});
  table.Append({});
  auto expression = Parsed(table, "GROUP_CONCAT(name)");
  EXPECT_TRUE(RunGroup(*expression, table).IsNull());
}

// 10, 2, 1 sort numerically to 1,2,10; sorting their text would give 1,10,2.
TEST_F(AggregateScratchTest, GroupConcatOfNumbersAndWideTextGivesWideText) {
  TExprTable table;
  for (std::int32_t a : {10, 2, 1}) table.Append({.a = a});
  auto numbers = Parsed(table, "GROUP_CONCAT(a)");
  const THalvexVariant& joined = RunGroup(*numbers, table);
  // Numbers order as numbers in the index, not as their text.
  EXPECT_EQ(joined.AsWideString(), u"1,2,10");
  EXPECT_TRUE(IsWideBaseType(joined.DataType()));
  EXPECT_EQ(numbers->GetDataType(), hftWideChar);

  // DISTINCT drops the repeated wide value, and the two that remain come out in index order.
  TExprTable wide("W");
  for (const char16_t* w : {u"\u0151r", u"\u00e1g", u"\u0151r"}) wide.Append({.w = std::u16string(w)});
  auto texts = Parsed(wide, "GROUP_CONCAT(DISTINCT w, '; ')");
  const THalvexVariant& wideJoined = RunGroup(*texts, wide);
  EXPECT_TRUE(IsWideBaseType(wideJoined.DataType()));
  EXPECT_EQ(wideJoined.AsWideString(), u"\u00e1g; \u0151r");
}

// The values are 3, 1, 3, NULL, 2, 1. The distinct non-NULL set {1, 2, 3} gives COUNT 3, SUM 6,
// AVG 2, MIN 1 and MAX 3. All five non-NULL values give COUNT 5 and SUM 10. a * 2 is made distinct
// on its computed values 6, 2 and 4.
TEST_F(AggregateScratchTest, DistinctAggregatesUseEachValueOnce) {
  TExprTable table;
  for (const std::optional<std::int32_t>& a :
       {std::optional<std::int32_t>(3), std::optional<std::int32_t>(1), std::optional<std::int32_t>(3),
        std::optional<std::int32_t>(), std::optional<std::int32_t>(2), std::optional<std::int32_t>(1)})
    table.Append({.a = a});
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"COUNT(DISTINCT a)", "3"}, {"COUNT(a)", "5"},         {"SUM(DISTINCT a)", "6"},
      {"SUM(a)", "10"},           {"AVG(DISTINCT a)", "2"},  {"MIN(DISTINCT a)", "1"},
      {"MAX(DISTINCT a)", "3"},   {"COUNT(DISTINCT a * 2)", "3"},
  };
  for (const Case& c : cases) {
    auto expression = Parsed(table, c.text);
    EXPECT_EQ(Text(RunGroup(*expression, table)), c.expected) << c.text;
  }
}

// "a" and "A" count apart, giving 2. A case-blind index would give 1, and no DISTINCT would give
// 3.
TEST_F(AggregateScratchTest, DistinctTextIsCaseSensitiveLikeItsIndex) {
  TExprTable table;
  for (const char* name : {"a", "A", "a"}) table.Append({.name = name});
  auto expression = Parsed(table, "COUNT(DISTINCT name)");
  EXPECT_EQ(RunGroup(*expression, table).AsInt32(), 2);
}

// The groups are [0, 2) and [2, 4). Each aggregate holds one scratch table, and the count stays at
// before + 2 after the second group. So each reset releases the previous group's table, and
// leaving the block releases both.
TEST_F(AggregateScratchTest, EveryGroupStartsWithAFreshTableAndNoneOutlivesTheExpression) {
  // Two groups: b, a and then z, a.
  TExprTable table;
  for (const char* name : {"b", "a", "z", "a"}) table.Append({.name = name});
  const std::int32_t before = TempTables();
  {
    auto concat = Parsed(table, "GROUP_CONCAT(name)");
    auto count = Parsed(table, "COUNT(DISTINCT name)");
    EXPECT_EQ(Text(RunGroup(*concat, table, 0, 2)), "a,b");
    EXPECT_EQ(RunGroup(*count, table, 0, 2).AsInt32(), 2);
    EXPECT_EQ(TempTables(), before + 2) << "one scratch table per aggregate";
    EXPECT_EQ(Text(RunGroup(*concat, table, 2, 4)), "a,z") << "b of the first group is gone";
    EXPECT_EQ(RunGroup(*count, table, 2, 4).AsInt32(), 2) << "a of the first group does not count as seen";
    EXPECT_EQ(TempTables(), before + 2) << "the previous group's tables are freed";
  }
  EXPECT_EQ(TempTables(), before);
}

// The nodes are built directly, with no child. Under Distinct, ResetAggregate raises 11338 for
// both operators before any table exists in "TEMP", so "TEMP" is still expected to be empty
// afterwards.
TEST_F(AggregateScratchTest, AggregatesWithoutArgumentAreRefused) {
  for (THalvexExprOp op : {THalvexExprOp::GroupConcat, THalvexExprOp::Count}) {
    THalvexExprNodeAggregated node(op);
    node.Distinct = true;
    ExpectHalvexError(11338, "Error - no children in expression node", [&] { node.ResetAggregate(); });
  }
  EXPECT_EQ(TempTables(), 0);
}

// Each sweep attempt rebuilds the table and the expression from scratch. attempt.Run evaluates one
// group, and when that group does not finish it runs the second callback, which frees the
// expression the way the grouping operator would.
TEST_F(AggregateScratchTest, AllocationFailuresWhileAccumulatingLeaveNothingBehind) {
  for (const char* text : {"GROUP_CONCAT(DISTINCT DESC name, '/')", "SUM(DISTINCT a)"}) {
    SCOPED_TRACE(text);
    // The temporary table reports a failed append as a refused record.
    TSweepOptions options;
    options.refusalPrefixes = {"Error adding record, table name = TEMPORARY_TABLE_"};
    const std::int64_t allocations = SweepAllocationFailures(text, [&](TSweepAttempt& attempt) {
      TExprTable table;
      // Six rows: a is 0, 1, 2, 3, 0, 1 and name is a, b, c, a, b, c. So SUM(DISTINCT a) is 0 + 1
      // + 2 + 3 = 6, and the DISTINCT DESC concat with '/' is c/b/a.
      for (std::int32_t i = 0; i < 6; ++i) table.Append({.a = i % 4, .name = std::string(1, char('a' + i % 3))});
      auto expression = Parsed(table, text);
      std::string result;
      const bool done = attempt.Run(
          [&] { result = Text(RunGroup(*expression, table)); },
          // The grouping operator frees the expression when a group fails.
          [&] { expression.reset(); });
      if (done) {
        // The first character of the text picks the expected value: 'G' is the GROUP_CONCAT case.
        EXPECT_EQ(result, text[0] == 'G' ? "c/b/a" : "6");
      }
      // reset on an already emptied pointer does nothing, so this line serves both outcomes before
      // checking that "TEMP" is empty.
      expression.reset();
      EXPECT_EQ(TempTables(), 0) << "a failed group leaves no scratch table";
    }, options);
    // Confirms the sweep found allocations to fail, so the loop above did inject failures.
    EXPECT_GT(allocations, 0);
  }
}

}  // namespace
}  // namespace halvex::testing
