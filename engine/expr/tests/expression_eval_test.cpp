// Expressions parsed as filters against a small table and evaluated over its
// records through the cursor: logic with NULL columns, LIKE, BETWEEN, string
// and date functions, aggregates and running sums over rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "engine/sql/lexer.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/locale.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::TExprRow;
using testing::TExprTable;

// T, F or N for each record, in storage order.
std::string Truths(TExprTable& table, const std::string& filter, bool caseInsensitive = false, bool partial = false) {
  // Each call parses afresh and binds to the cursor before First moves it. ParseFilter takes the
  // partial flag third and the case flag fourth, which is the reverse of this helper's own
  // parameter order.
  THalvexExpression expression;
  expression.ParseFilter(&table.cursor, filter, partial, caseInsensitive);
  std::string seen;
  for (bool found = table.First(); found; found = table.Next()) {
    const THalvexVariant* v = expression.GetValue(true);
    // N keeps a NULL result apart from FALSE, and the three-valued cases rely on that. For
    // example, "a IN (1, NULL)" gives F where a is 0 but N where a is NULL.
    seen += v->IsNull() ? 'N' : (v->AsLogical() ? 'T' : 'F');
  }
  return seen;
}

// The value of a value expression for each record, as text ("<null>" for NULL).
std::vector<std::string> Values(TExprTable& table, const std::string& text) {
  // A value expression is parsed through the lexer, not ParseFilter, so NextStatement must succeed
  // before ParseValue reads. SetCursor comes before parsing so that the field names in the text
  // are looked up against the table.
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement());
  THalvexExpression expression;
  expression.SetCursor(&table.cursor);
  expression.ParseValue(lexer);
  std::vector<std::string> seen;
  for (bool found = table.First(); found; found = table.Next()) {
    const THalvexVariant* v = expression.GetValue(true);
    // Every non-NULL value is compared as text, so a length of 6 is expected as "6".
    seen.push_back(v->IsNull() ? "<null>" : v->AsString());
  }
  return seen;
}

// Each test runs under the en_US locale and code page 1252, which the English DAYNAME and
// MONTHNAME expectations assume. TearDown puts both back to their empty settings.
class ExpressionEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUserLocale("en_US");
    platform::SetAnsiCodePage(1252);
  }
  void TearDown() override {
    platform::SetAnsiCodePage(0);
    platform::SetUserLocale("");
  }
};

TEST_F(ExpressionEvalTest, NullColumnsFollowThreeValuedLogic) {
  TExprTable table;
  // a: TRUE (1), FALSE (0) or NULL against "a = 1"; b the same.
  const std::optional<std::int32_t> states[] = {1, 0, std::nullopt};
  for (const auto& a : states)
    for (const auto& b : states) table.Append({.a = a, .b = b});
  // Rows: TT TF TN FT FF FN NT NF NN, where N is a NULL column.
  struct Case {
    const char* filter;
    const char* expected;
  };
  // BETWEEN and IN yield NULL where a NULL operand decides the result, unlike plain comparison.
  // For row TN (a 1, b NULL), "a BETWEEN b AND 1" is N. OR-ing it with "a = 0" turns row FN into
  // T, and AND-ing it with "a = 1" turns row NT into F.
  const Case cases[] = {
      {"a = 1 AND b = 1", "TFFFFFFFF"},  // a comparison with NULL is FALSE, not NULL
      {"(a = 1 OR a IS NULL) AND (b = 1 OR b IS NULL)", "TFTFFFTFT"},
      {"ISNULL(a) AND b = 1", "FFFFFFTFF"},
      {"a = b", "TFFFTFFFF"},
      {"a <> b", "FTTTFTTTT"},
      {"a IN (1, NULL)", "TTTFFFNNN"},
      {"a NOT IN (1, NULL)", "FFFTTTNNN"},
      {"a BETWEEN b AND 1", "TTNFTNNNN"},
      {"NOT (a BETWEEN b AND 1)", "FFNTFNNNN"},
      {"a BETWEEN b AND 1 OR a = 0", "TTNTTTNNN"},
      {"a BETWEEN b AND 1 AND a = 1", "TTNFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Truths(table, c.filter), c.expected) << c.filter;
}

TEST_F(ExpressionEvalTest, LocateConditionsFindNullsEqual) {
  TExprTable table;
  table.Append({.a = 1});
  table.Append({});
  THalvexExpression expression;
  std::vector<THalvexVariant> values(1);
  values[0].Clear(hbtInt32);
  // The single value is cleared to an Int32 NULL, so the condition looks for a NULL a. It matches
  // the empty second record and not a = 1, whereas a filter comparison with NULL is always FALSE.
  expression.BuildLocateCondition(&table.cursor, "a", values, false, false);
  std::string seen;
  for (bool found = table.First(); found; found = table.Next()) seen += expression.IsTrue() ? 'T' : 'F';
  EXPECT_EQ(seen, "FT");
}

TEST_F(ExpressionEvalTest, LikeAndBetweenOnTextColumns) {
  TExprTable table;
  // Rows are abc, ab, ABC, B and xyz, then a record with no name.
  for (const char* name : {"abc", "ab", "ABC", "B", "xyz"}) table.Append({.name = std::string(name)});
  table.Append({});
  struct Case {
    const char* filter;
    bool ci;
    const char* expected;
  };
  // LIKE on the NULL name gives N, but "=" and ">" give F there. Only the case flag lets 'a%'
  // match ABC, and a doubled '%' matches the same rows as a single one.
  const Case cases[] = {
      {"name LIKE 'a%'", false, "TTFFFN"},      {"name LIKE '_b_'", false, "TFFFFN"},
      {"name LIKE 'abc%'", false, "TFFFFN"},    {"name LIKE 'ab%%'", false, "TFFFFN"},
      {"name LIKE 'a%'", true, "TTTFFN"},       {"name NOT LIKE 'a%'", false, "FFTTTN"},
      {"name BETWEEN 'a' AND 'c'", false, "TTTTFN"}, {"name = 'abc'", true, "TFTFFF"},
      {"name = 'abc'", false, "TFFFFF"},        {"name > 'ab'", false, "TFTTTF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Truths(table, c.filter, c.ci), c.expected) << c.filter << " ci " << c.ci;
  // With both the case and partial flags set, 'Ab*' acts as a prefix and matches abc, ab and ABC.
  // With neither flag the asterisk is an ordinary character, so no row matches.
  EXPECT_EQ(Truths(table, "name = 'Ab*'", true, true), "TTTFFF") << "prefix with partial compare";
  EXPECT_EQ(Truths(table, "name = 'ab*'", false, false), "FFFFFF") << "an ordinary asterisk without it";
  TExprTable numbers("N");
  numbers.Append({.a = 1});
  // LIKE over an integer column with a numeric pattern raises error 30120 instead of converting.
  testing::ExpectHalvexError(30120, "Not string argument in function 'LIKE'", [&] { Truths(numbers, "a LIKE 5"); });
}

TEST_F(ExpressionEvalTest, WideColumnsCompareWithNarrowConstants) {
  TExprTable table;
  // Only this value ends in a lowercase l, so only the case-insensitive '%L' matches it.
  table.Append({.w = u"\u0151r\u00FCl"});
  table.Append({.w = u"abc"});
  EXPECT_EQ(Truths(table, "w = 'abc'"), "FT");
  EXPECT_EQ(Truths(table, "w LIKE '_b%'"), "FT");
  EXPECT_EQ(Truths(table, "w LIKE '%L'", true), "TF");
}

TEST_F(ExpressionEvalTest, StringFunctions) {
  TExprTable table;
  table.Append({.name = std::string("abcdef")});
  table.Append({});
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // A NULL name gives 0 from LENGTH and POSITION, while SUBSTRING and || give NULL. "+"
  // concatenates strings, and HEX prints an integer as eight digits.
  const Case cases[] = {
      {"LENGTH(name)", {"6", "0"}},
      {"LENGTH(NULL)", {"0", "0"}},
      {"POS('b', 'abc')", {"2", "2"}},
      {"POSITION('cd' IN name)", {"3", "0"}},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", {"bcd", "bcd"}},
      {"SUBSTRING(name, 5)", {"ef", "<null>"}},
      {"UPPER(name) || '!'", {"ABCDEF!", "<null>"}},
      {"TRIM('  x ') + LTRIM(' y') + RTRIM('z ')", {"xyz", "xyz"}},
      {"HEX(LENGTH(name))", {"00000006", "00000000"}},
      {"ISNULL(name, 'none')", {"abcdef", "none"}},
      {"CAST(LENGTH(name) AS VARCHAR)", {"6", "0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Values(table, c.text), c.expected) << c.text;
}

TEST_F(ExpressionEvalTest, DateFunctions) {
  TExprTable table;
  table.Append({.d = platform::EncodeDate(2024, 1, 15)});  // a Monday
  table.Append({});
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // For the Monday, WEEKDAY gives 2 and DAYOFWEEK gives 1. Every function yields NULL on the empty
  // date.
  const Case cases[] = {
      {"WEEKDAY(d)", {"2", "<null>"}},       {"DAYOFWEEK(d)", {"1", "<null>"}},
      {"DAYNAME(d)", {"Monday", "<null>"}},  {"MONTHNAME(d)", {"January", "<null>"}},
      {"EXTRACT(YEAR FROM d)", {"2024", "<null>"}}, {"QUARTER(d)", {"1", "<null>"}},
      {"TOSTRING(d, 'YYYY-MM-DD')", {"2024-01-15", "<null>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Values(table, c.text), c.expected) << c.text;

  struct Narrowing {
    const char* text;
    std::uint8_t base;
  };
  // No cursor is set because these texts name no field. TODATE always reports hftDateTime, while
  // the base type of its value follows the format: time only, date only, or both.
  for (const Narrowing& n : {Narrowing{"TODATE('10:30', 'HH24:NN')", hbtTime},
                             Narrowing{"TODATE('2024-01-15', 'YYYY-MM-DD')", hbtDate},
                             Narrowing{"TODATE('2024-01-15 10:30', 'YYYY-MM-DD HH24:NN')", hbtDateTime}}) {
    THalvexLexer lexer(n.text);
    ASSERT_TRUE(lexer.NextStatement());
    THalvexExpression expression;
    expression.ParseValue(lexer);
    EXPECT_EQ(expression.GetValue(true)->DataType(), n.base) << n.text;
    EXPECT_EQ(expression.GetDataType(), hftDateTime);
  }
}

// Runs an aggregate over the table's records as a grouping operator does.
std::string Aggregate(TExprTable& table, const std::string& text) {
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement());
  THalvexExpression expression;
  expression.SetCursor(&table.cursor);
  expression.ParseValue(lexer);
  EXPECT_TRUE(expression.HasAggregate());
  expression.ResetAggregate();
  for (bool found = table.First(); found; found = table.Next()) expression.Accumulate(1);
  const THalvexVariant* v = expression.GetValue(true);
  return v->IsNull() ? "<null>" : v->AsString();
}

TEST_F(ExpressionEvalTest, AggregatesOverEmptyAndNullInputs) {
  TExprTable empty;
  TExprTable nulls("N");
  nulls.Append({});
  nulls.Append({});
  TExprTable numbers("M");
  for (const std::optional<std::int32_t>& a : {std::optional<std::int32_t>(4), std::optional<std::int32_t>(),
                                               std::optional<std::int32_t>(1)})
    numbers.Append({.a = a});
  struct Case {
    const char* text;
    const char* onEmpty;
    const char* onNulls;
    const char* onNumbers;
  };
  // SUM over only NULLs gives 0 but over no records gives NULL. AVG of 4 and 1 skips the NULL,
  // giving 2.5. COUNT(*) counts NULL rows and COUNT(a) does not.
  const Case cases[] = {
      {"SUM(a)", "<null>", "0", "5"},      {"AVG(a)", "<null>", "<null>", "2.5"},
      {"COUNT(a)", "0", "0", "2"},         {"COUNT(*)", "0", "2", "3"},
      {"MIN(a)", "<null>", "<null>", "1"}, {"MAX(a)", "<null>", "<null>", "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Aggregate(empty, c.text), c.onEmpty) << c.text;
    EXPECT_EQ(Aggregate(nulls, c.text), c.onNulls) << c.text;
    EXPECT_EQ(Aggregate(numbers, c.text), c.onNumbers) << c.text;
  }
}

TEST_F(ExpressionEvalTest, RunningSumsOverRows) {
  TExprTable table;
  for (const std::optional<std::int32_t>& a :
       {std::optional<std::int32_t>(1), std::optional<std::int32_t>(), std::optional<std::int32_t>(2)})
    table.Append({.a = a});
  // A NULL row repeats the running total instead of resetting it: 1, then 1, then 1 + 2 = 3, and
  // the product 1, 1, 1 * 2 = 2.
  EXPECT_EQ(Values(table, "CUMSUM(a)"), (std::vector<std::string>{"1", "1", "3"}));
  EXPECT_EQ(Values(table, "CUMPROD(a)"), (std::vector<std::string>{"1", "1", "2"}));
}

TEST_F(ExpressionEvalTest, UnknownFieldsAndSubQueriesWithoutAnEngineAreRefused) {
  TExprTable table;
  table.Append({.a = 1});
  // An unknown field is refused with error 30115, and the sub-query case with error 20007.
  testing::ExpectHalvexError(30115, "Field 'nosuch' not found", [&] { Truths(table, "nosuch = 1"); });
  // The sub-query runs through a query component: without a started
  // engine that is refused (the SQL case files run them against tables).
  testing::ExpectHalvexError(20007, "Database Engine is not initialized",
                             [&] { Truths(table, "a IN (SELECT a FROM NoSuchTable)"); });
}

}  // namespace
}  // namespace halvex
