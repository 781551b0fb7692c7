// Field nodes bound to relational operators, through a small stand-in for an
// operator's result: resolution by name and qualifier, reading the current
// row, join conditions, select-list aliases and the errors of each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expr_logic.h"
#include "engine/expr/expression.h"
#include "engine/sql/lexer.h"
#include "engine/storage/data_types.h"
#include "platform/rtl/code_page.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

// Result columns "qualifier.name" of Integer type; the current row's values.
class TFakeOperator final : public THalvexRelationalOperatorBinding {
 public:
  // The current row starts with one 0 per column.
  TFakeOperator(std::vector<std::pair<std::string, std::string>> columns, std::vector<std::string> tableFields)
      : columns_(std::move(columns)), tableFields_(std::move(tableFields)), row_(columns_.size(), 0) {}

  // The result is the number of matching columns, and column is left at the last match. An empty
  // qualifier matches any qualifier, and names compare case-insensitively. With t.a and u.a, an
  // unqualified "a" gives 2 and column 1.
  std::int32_t FindField(std::string_view qualifier, std::string_view name, std::int32_t& column) const override {
    std::int32_t matches = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!Same(columns_[i].second, name)) continue;
      if (!qualifier.empty() && !Same(columns_[i].first, qualifier)) continue;
      column = static_cast<std::int32_t>(i);
      ++matches;
    }
    return matches;
  }
  // Every column reports Integer, base type Int32 and size 0, whatever the index.
  std::uint8_t ColumnDataType(std::int32_t) const override { return hftInteger; }
  std::uint8_t ColumnBaseType(std::int32_t) const override { return hbtInt32; }
  std::int32_t ColumnSize(std::int32_t) const override { return 0; }
  void GetColumnValue(std::int32_t column, THalvexVariant& value) override {
    // The value is first cleared to an Int32 NULL and set only for a non-negative entry, so -1
    // reads as NULL.
    value.Clear(hbtInt32);
    if (row_[static_cast<std::size_t>(column)] >= 0) value.SetAsInt32(row_[static_cast<std::size_t>(column)]);
  }
  // The table's own fields are kept apart from the result columns, so a column such as u.c can be
  // readable without belonging to the table.
  bool TableHasField(std::string_view name) const override {
    for (const auto& field : tableFields_)
      if (Same(field, name)) return true;
    return false;
  }

  // -1 stands for NULL.
  void SetRow(std::vector<std::int32_t> row) { row_ = std::move(row); }

 private:
  static bool Same(std::string_view a, std::string_view b) {
    return platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
  }
  std::vector<std::pair<std::string, std::string>> columns_;
  std::vector<std::string> tableFields_;
  std::vector<std::int32_t> row_;
};

// ParseCondition gets no cursor, so fields stay unbound until BindToOperator.
std::unique_ptr<THalvexExpression> Parsed(const std::string& text) {
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement());
  auto expression = std::make_unique<THalvexExpression>();
  expression->ParseCondition(lexer);
  return expression;
}

TEST(ExpressionOperatorTest, FieldsReadTheCurrentRowOfTheirOperator) {
  TFakeOperator op({{"t", "a"}, {"t", "b"}, {"u", "c"}}, {"a", "b"});
  auto expression = Parsed("t.a > 1 AND b = c");
  EXPECT_FALSE(expression->Root()->IsCoveredBy(op)) << "nothing bound yet";
  // Before binding, resolution fails with 11764 and evaluation with 30196.
  testing::ExpectHalvexError(11764, "Field 'a' not found", [&] { expression->CheckFieldsResolved(); });
  testing::ExpectHalvexError(30196, "Dataset and AO not assigned", [&] { expression->IsTrue(); });
  expression->BindToOperator(&op);
  expression->CheckFieldsResolved();
  EXPECT_TRUE(expression->Root()->IsResolvableIn(op));
  struct Case {
    std::vector<std::int32_t> row;
    bool expected;
  };
  // The rows are t.a, t.b and u.c. In the last case both b and c are NULL, so b = c is FALSE and
  // the AND fails.
  for (const Case& c : {Case{{2, 5, 5}, true}, Case{{1, 5, 5}, false}, Case{{2, 5, 6}, false},
                        Case{{2, -1, -1}, false}}) {
    op.SetRow(c.row);
    EXPECT_EQ(expression->IsTrue(), c.expected) << c.row[0] << " " << c.row[1] << " " << c.row[2];
  }
  // Coverage asks whether every field is a field of the operator's table, and c is not in
  // tableFields. The expression "a = b" names only table fields, so it is covered.
  EXPECT_FALSE(expression->Root()->IsCoveredBy(op)) << "c is not a field of the operator's table";
  auto covered = Parsed("a = b");
  covered->BindToOperator(&op);
  EXPECT_TRUE(covered->Root()->IsCoveredBy(op));
}

TEST(ExpressionOperatorTest, UnresolvedAndAmbiguousNamesAreRefused) {
  TFakeOperator op({{"t", "a"}, {"u", "a"}}, {"a"});
  auto ambiguous = Parsed("a = 1");
  // Two columns match an unqualified a, so binding raises 30197 with an empty qualifier before the
  // dot.
  testing::ExpectHalvexError(30197, "Field '.a' not found", [&] { ambiguous->BindToOperator(&op); });
  EXPECT_FALSE(ambiguous->Root()->IsResolvableIn(op));
  auto qualified = Parsed("u.a = 1");
  qualified->BindToOperator(&op);
  EXPECT_TRUE(qualified->Root()->DependsOn(op));
  auto missing = Parsed("v.a = 1");
  testing::ExpectHalvexError(30197, "Field 'v.a' not found", [&] { missing->BindToOperator(&op); });
}

TEST(ExpressionOperatorTest, JoinConditionsPairFieldsOfTheTwoSides) {
  TFakeOperator left({{"t", "id"}, {"t", "x"}}, {"id", "x"});
  TFakeOperator right({{"u", "ref"}, {"u", "x"}}, {"ref", "x"});
  struct Case {
    const char* text;
    bool join;
  };
  // Only an equality between a field of the left side and a field of the right side counts as a
  // join condition. A constant, "<", or two left fields do not.
  for (const Case& c : {Case{"id = ref", true}, Case{"t.x = u.x", true}, Case{"id = 5", false},
                        Case{"id < ref", false}, Case{"id = t.x", false}}) {
    auto expression = Parsed(c.text);
    EXPECT_EQ(expression->Root()->IsJoinCondition(left, right), c.join) << c.text;
  }
  // x is a column of both sides, so resolving it fails. The code is 10404 when x is the left
  // operand and 10405 when it is the right.
  testing::ExpectHalvexError(10404, "Ambiguous field reference to 'x'",
                             [&] { Parsed("x = ref")->Root()->IsJoinCondition(left, right); });
  testing::ExpectHalvexError(10405, "Ambiguous field reference to 'x'",
                             [&] { Parsed("id = x")->Root()->IsJoinCondition(left, right); });
}

TEST(ExpressionOperatorTest, AliasesOfTheSelectListResolveToTheirColumns) {
  const std::vector<THalvexSelectListItemRef> items = {{"total", true, "amount", "o"}, {"n", false, "", ""}};
  auto expression = Parsed("TOTAL > 5 AND n = 1 AND o.total = 2");
  // TOTAL matches the alias total case-insensitively and becomes o.amount. The qualified o.total
  // and the name n are left as written.
  expression->ResolveSelectListAliases(items);
  EXPECT_EQ(DescribeExpression(expression->Root()), "AND(>(o.amount, 5), =(n, 1), =(o.total, 2))");
  const std::vector<std::string> fields = {"x", "AMOUNT"};
  // "amount" is found at index 1 against "AMOUNT", while n is absent from the list.
  EXPECT_EQ(expression->Root()->Child(0).Child(0).FieldPosition(fields), 1);
  EXPECT_EQ(expression->Root()->Child(1).Child(0).FieldPosition(fields), -1);
  EXPECT_EQ(expression->Root()->Child(0).FieldPosition(fields), -1) << "a comparison answers for its last child";
}

}  // namespace
}  // namespace halvex
