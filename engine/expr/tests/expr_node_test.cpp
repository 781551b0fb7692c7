// Expression nodes evaluated on their own: three-valued logic, IN lists,
// LIKE against a reference matcher, running sums, aggregates, HEX, date
// parts, overflow and the hexadecimal BLOB literal.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/expr_arith.h"
#include "engine/expr/expr_functions.h"
#include "engine/expr/expr_logic.h"
#include "engine/expr/text_encodings.h"
#include "engine/storage/data_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exception.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

// Wraps the statement in a lambda that captures by reference, so ExpectHalvexError can run it and
// check the error code and message.
#define EXPECT_HALVEX_ERROR(statement, code, text) testing::ExpectHalvexError(code, text, [&] { statement; })

// Clear sets the base type and leaves the value NULL, and SetAsInt64 then fills it in.
std::unique_ptr<THalvexExprNodeConst> Int(std::int64_t v) {
  auto node = std::make_unique<THalvexExprNodeConst>();
  node->Value.Clear(hbtInt64);
  node->Value.SetAsInt64(v);
  return node;
}
// Clear alone leaves a NULL of the requested base type.
std::unique_ptr<THalvexExprNodeConst> Null(std::uint8_t base = hbtInt64) {
  auto node = std::make_unique<THalvexExprNodeConst>();
  node->Value.Clear(base);
  return node;
}
std::unique_ptr<THalvexExprNodeConst> Text(const std::string& v) {
  auto node = std::make_unique<THalvexExprNodeConst>();
  node->Value.Clear(hbtVarChar);
  node->Value.SetAsString(v);
  return node;
}
// 'T', 'F' or 'N' as a logical constant.
std::unique_ptr<THalvexExprNodeConst> Truth(char t) {
  auto node = std::make_unique<THalvexExprNodeConst>();
  node->Value.Clear(hbtLogical);
  // For 'N' the cleared logical stays NULL.
  if (t != 'N') node->Value.SetAsLogical(t == 'T');
  return node;
}
char Read(THalvexExprNode& node) {
  const THalvexVariant& v = node.GetValue();
  // Turns the node's value back into 'T', 'F' or 'N' so cases can compare one character.
  return v.IsNull() ? 'N' : (v.AsLogical() ? 'T' : 'F');
}

TEST(ExprBooleanTest, ConnectivesFollowThreeValuedLogic) {
  struct Case {
    THalvexExprOp op;
    std::string operands;
    char expected;
  };
  // F decides an AND even beside NULL, and T decides an OR. Otherwise any NULL operand makes the
  // result NULL. NOT of NULL stays NULL, and AND takes three operands in one case.
  const Case cases[] = {
      {THalvexExprOp::And, "TN", 'N'}, {THalvexExprOp::And, "FN", 'F'}, {THalvexExprOp::And, "NF", 'F'},
      {THalvexExprOp::And, "TT", 'T'}, {THalvexExprOp::And, "NN", 'N'}, {THalvexExprOp::And, "TTF", 'F'},
      {THalvexExprOp::Or, "TN", 'T'},  {THalvexExprOp::Or, "NT", 'T'},  {THalvexExprOp::Or, "FN", 'N'},
      {THalvexExprOp::Or, "FF", 'F'},  {THalvexExprOp::Not, "N", 'N'},  {THalvexExprOp::Not, "T", 'F'},
      {THalvexExprOp::Not, "F", 'T'},
  };
  for (const Case& c : cases) {
    THalvexExprNodeBoolean node(c.op);
    for (char t : c.operands) node.AddChild(Truth(t));
    EXPECT_EQ(Read(node), c.expected) << ExprOperatorName(c.op) << " " << c.operands;
    EXPECT_EQ(node.GetDataType(), hftBoolean);
  }
}

TEST(ExprBooleanTest, InListsTreatNullAsUnknown) {
  struct Case {
    bool xNull;
    std::int64_t x;
    THalvexExprOp op;
    char expected;
  };
  // The list is always (1, NULL). Its NULL member is passed over, so 2 IN (1, NULL) is F and 2 NOT
  // IN (1, NULL) is T. Only a NULL left operand gives N, under both operators.
  const Case cases[] = {
      {false, 2, THalvexExprOp::In, 'F'},    {true, 0, THalvexExprOp::In, 'N'},
      {false, 1, THalvexExprOp::In, 'T'},    {false, 2, THalvexExprOp::NotIn, 'T'},
      {true, 0, THalvexExprOp::NotIn, 'N'},  {false, 1, THalvexExprOp::NotIn, 'F'},
  };
  for (const Case& c : cases) {
    THalvexExprNodeBoolean node(c.op);
    node.AddChild(c.xNull ? Null() : Int(c.x));
    node.AddChild(Int(1));
    node.AddChild(Null());
    EXPECT_EQ(Read(node), c.expected) << c.x << " " << ExprOperatorName(c.op);
  }
}

TEST(ExprBooleanTest, BetweenIgnoresCaseAndComparisonNullAwareness) {
  THalvexExprNodeBoolean between(THalvexExprOp::Between);
  between.AddChild(Text("B"));
  between.AddChild(Text("a"));
  between.AddChild(Text("c"));
  // 'B' sorts below 'a' byte for byte, so this T shows BETWEEN comparing text case-blind.
  EXPECT_EQ(Read(between), 'T');

  struct Case {
    THalvexExprOp op;
    bool nullAware;
    char expected;
  };
  // Two NULL operands: unequal in SQL, equal for Locate.
  for (const Case& c : {Case{THalvexExprOp::Equal, true, 'F'}, Case{THalvexExprOp::NotEqual, true, 'T'},
                        Case{THalvexExprOp::Equal, false, 'T'}, Case{THalvexExprOp::Less, false, 'F'}}) {
    // With nullAware set, two NULLs give a definite F for = and T for <>, never N. With it clear
    // they compare equal, and therefore not less.
    THalvexExprNodeComparison node(c.op, c.nullAware);
    node.AddChild(Null());
    node.AddChild(Null());
    EXPECT_EQ(Read(node), c.expected) << ExprOperatorName(c.op) << " null-aware " << c.nullAware;
  }
  THalvexExprNodeComparison notEqual(THalvexExprOp::NotEqual, true);
  notEqual.AddChild(Null());
  notEqual.AddChild(Int(5));
  EXPECT_EQ(Read(notEqual), 'T') << "x <> 5 holds for a NULL x";
}

// The matcher as a direct transcription of the rules, for small inputs.
bool ReferenceLike(std::string_view text, std::string_view pattern) {
  if (pattern == "%") return true;
  if (text.empty()) return pattern.empty();
  if (pattern.empty()) return false;
  if (pattern[0] == '%') {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (ReferenceLike(text.substr(i), pattern.substr(1))) return true;
    return false;
  }
  // '_' matches any one character, and every other pattern character must equal the text character
  // exactly.
  if (pattern[0] == '_' || pattern[0] == text[0]) return ReferenceLike(text.substr(1), pattern.substr(1));
  return false;
}

TEST(ExprLikeTest, MatchesTheRulesOfTheLanguage) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ci;
    bool expected;
  };
  // The ci flag makes the match case-blind, so "ABC" matches "a%" only with it set. The wide
  // matcher at 681 obeys the same flag.
  const Case cases[] = {
      {"abc", "a%", false, true},   {"abc", "_b_", false, true}, {"abc", "abc%", false, true},
      {"ab", "ab%%", false, false}, {"ABC", "a%", false, false}, {"ABC", "a%", true, true},
      {"", "%", false, true},       {"", "%%", false, false},    {"", "", false, true},
      {"a", "", false, false},      {"xyz", "%z", false, true},  {"axbxc", "a%b%c", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LikeMatchAnsi(c.text, c.pattern, c.ci), c.expected) << c.text << " LIKE " << c.pattern;
  EXPECT_TRUE(LikeMatchWide(u"\u0151r\u00FCl", u"_R%", true));
}

TEST(ExprLikeTest, AgreesWithTheRulesOnRandomInputs) {
  // The fixed seed makes every run test the same 20000 pairs. Text uses only a and b, while
  // patterns also draw % and _, with each side up to six characters long.
  std::mt19937 random(20261213);
  const char alphabet[] = "ab%_";
  for (int round = 0; round < 20000; ++round) {
    std::string text, pattern;
    const int textLength = static_cast<int>(random() % 7);
    const int patternLength = static_cast<int>(random() % 7);
    for (int i = 0; i < textLength; ++i) text += "ab"[random() % 2];
    for (int i = 0; i < patternLength; ++i) pattern += alphabet[random() % 4];
    ASSERT_EQ(LikeMatchAnsi(text, pattern, false), ReferenceLike(text, pattern)) << text << " LIKE " << pattern;
  }
}

// The text holds no 'b', so the answer is false. A splitting search like ReferenceLike would try a
// vast number of ways to spread 2000 '%' over 20000 characters, so LikeMatchAnsi has to reach
// false without trying them all.
TEST(ExprLikeTest, ManyPercentSignsStayFast) {
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "%a";
  pattern += "b";
  EXPECT_FALSE(LikeMatchAnsi(text, pattern, false));
}

TEST(ExprArithmeticTest, RunningSumsKeepTheirValueAcrossRows) {
  struct Case {
    THalvexExprOp op;
    std::vector<std::int64_t> expected;
  };
  // The running total lives in the node across GetValue calls. The rows give 1, NULL, 2. CumSum
  // yields 1, 1, 3 because a NULL row keeps the previous total, and CumProd yields 1, 1, 2.
  for (const Case& c : {Case{THalvexExprOp::CumSum, {1, 1, 3}}, Case{THalvexExprOp::CumProd, {1, 1, 2}}}) {
    THalvexExprNodeArithmetic node(c.op);
    // AddChild returns the node it took ownership of, so the constant can be changed in place
    // between rows.
    auto* argument = static_cast<THalvexExprNodeConst*>(node.AddChild(Int(1)));
    std::vector<std::int64_t> seen;
    for (const bool isNull : {false, true, false}) {
      if (isNull)
        argument->Value.Clear(hbtInt64);
      else
        argument->Value.SetAsInt64(seen.empty() ? 1 : 2);
      seen.push_back(node.GetValue().AsInt64());
    }
    EXPECT_EQ(seen, c.expected) << ExprOperatorName(c.op);
  }
  THalvexExprNodeArithmetic startsOnNull(THalvexExprOp::CumSum);
  // A running sum that begins on a NULL double reads 0 of extended type, not NULL.
  startsOnNull.AddChild(Null(hbtDouble));
  EXPECT_EQ(startsOnNull.GetValue().DataType(), hbtExtended);
  EXPECT_EQ(startsOnNull.GetValue().AsDouble(), 0.0);

  THalvexExprNodeArithmetic noChild(THalvexExprOp::CumProd);
  // The error appears on evaluation, not on construction. The message names the expected count of
  // 1.
  EXPECT_HALVEX_ERROR(noChild.GetValue(), 11768,
                      "Invalid number of parameters in expression. Operator = CUMPROD, Children.Count = 0, "
                      "Expected Children.Count = 1");
  THalvexExprNodeArithmetic text(THalvexExprOp::CumSum);
  text.AddChild(Text("x"));
  EXPECT_HALVEX_ERROR(text.GetValue(), 11765, "Not numeric argument in numeric operator 'CUMSUM'");
}

TEST(ExprArithmeticTest, HexWritesIntegersByWidthAndTextByBytes) {
  struct Case {
    std::function<std::unique_ptr<THalvexExprNodeConst>()> argument;
    std::int64_t prefix;  // -1: no second argument
    std::string expected;
    std::int32_t size;
  };
  // A 64-bit integer is written as all 16 digits. Prefix 1 adds '$', and prefix 2 adds '0x' with
  // lower-case digits. Text is written byte by byte, two digits each, so "AB" gives 4142.
  const Case cases[] = {
      {[] { return Int(255); }, -1, "00000000000000FF", 17},
      {[] { return Int(255); }, 1, "$00000000000000FF", 18},
      {[] { return Int(255); }, 2, "0x00000000000000ff", 19},
      {[] { return Text("AB"); }, -1, "4142", 6},
  };
  for (const Case& c : cases) {
    THalvexExprNodeArithmetic node(THalvexExprOp::Hex);
    node.AddChild(c.argument());
    if (c.prefix >= 0) node.AddChild(Int(c.prefix));
    EXPECT_EQ(node.GetValue().AsString(), c.expected);
    EXPECT_EQ(node.GetDataType(), hftChar);
    EXPECT_EQ(node.GetDataSize(), c.size) << c.expected;
  }
}

// 64-bit addition wraps INT64_MAX + 1 to INT64_MIN. 16-bit 32767 + 1 raises ERangeError, negating
// INT64_MIN raises EIntOverflow, and division by zero raises engine error 30128.
TEST(ExprArithmeticTest, OverflowWrapsWideIntegersAndRefusesNarrowOnes) {
  THalvexExprNodeArithmetic wide(THalvexExprOp::Plus);
  wide.AddChild(Int(INT64_MAX));
  wide.AddChild(Int(1));
  EXPECT_EQ(wide.GetValue().AsInt64(), INT64_MIN) << "64-bit additions wrap";

  THalvexExprNodeArithmetic narrow(THalvexExprOp::Plus);
  auto small = std::make_unique<THalvexExprNodeConst>();
  small->Value.Clear(hbtInt16);
  small->Value.SetAsInt16(32767);
  narrow.AddChild(std::move(small));
  auto one = std::make_unique<THalvexExprNodeConst>();
  one->Value.Clear(hbtInt16);
  one->Value.SetAsInt16(1);
  narrow.AddChild(std::move(one));
  EXPECT_THROW(narrow.GetValue(), platform::ERangeError);

  THalvexExprNodeArithmetic negate(THalvexExprOp::Minus);
  negate.AddChild(Int(INT64_MIN));
  EXPECT_THROW(negate.GetValue(), platform::EIntOverflow);

  THalvexExprNodeArithmetic divide(THalvexExprOp::Divide);
  divide.AddChild(Int(1));
  divide.AddChild(Int(0));
  EXPECT_HALVEX_ERROR(divide.GetValue(), 30128, "Division error: Division by zero");
}

TEST(ExprArithmeticTest, ResultTypesFollowTheOperator) {
  struct Case {
    THalvexExprOp op;
    int children;
    std::uint8_t expected;
  };
  // Every child is the Int64 constant 3, so the type comes from the operator and the child count.
  // One-argument Round gives a large int and two-argument Round an extended. Rand gives an
  // extended with no argument and an integer with one.
  const Case cases[] = {
      {THalvexExprOp::Mod, 2, hftLargeInt},   {THalvexExprOp::Round, 1, hftLargeInt},
      {THalvexExprOp::Round, 2, hftExtended}, {THalvexExprOp::Rand, 0, hftExtended},
      {THalvexExprOp::Rand, 1, hftInteger},   {THalvexExprOp::Ceil, 1, hftInteger},
      {THalvexExprOp::Power, 2, hftLargeInt}, {THalvexExprOp::Plus, 2, hftLargeInt},
  };
  for (const Case& c : cases) {
    THalvexExprNodeArithmetic node(c.op);
    for (int i = 0; i < c.children; ++i) node.AddChild(Int(3));
    EXPECT_EQ(node.GetDataType(), c.expected) << ExprOperatorName(c.op) << " with " << c.children;
  }
}

// Runs one group of an aggregate over the given rows ('N' a NULL).
THalvexVariant Aggregate(THalvexExprOp op, const std::vector<std::optional<std::int64_t>>& rows) {
  // CountAll gets no child. Every other operator gets one constant, which each row clears to NULL
  // and then fills only when the row has a value.
  THalvexExprNodeAggregated node(op);
  THalvexExprNodeConst* argument = nullptr;
  if (op != THalvexExprOp::CountAll) argument = static_cast<THalvexExprNodeConst*>(node.AddChild(Null()));
  // ResetAggregate comes before the first row. Without a child it raises 11338 (see 838), which
  // CountAll avoids because it takes no argument.
  node.ResetAggregate();
  for (const auto& row : rows) {
    if (argument != nullptr) {
      argument->Value.Clear(hbtInt64);
      if (row) argument->Value.SetAsInt64(*row);
    }
    node.Accumulate(1);
  }
  return node.GetValue();
}

TEST(ExprAggregateTest, EmptyAndAllNullGroups) {
  using Rows = std::vector<std::optional<std::int64_t>>;
  // SUM over no rows is NULL, but SUM over NULL rows only is 0. COUNT skips NULLs, and COUNT(*)
  // counts them. AVG of 1, 2, NULL is 3 / 2 = 1.5, since the NULL is left out of the divisor.
  EXPECT_TRUE(Aggregate(THalvexExprOp::Sum, {}).IsNull()) << "SUM over no rows";
  EXPECT_EQ(Aggregate(THalvexExprOp::Sum, Rows{std::nullopt, std::nullopt}).AsInt64(), 0) << "SUM of NULLs";
  EXPECT_EQ(Aggregate(THalvexExprOp::Sum, Rows{1, std::nullopt, 2}).AsInt64(), 3);
  EXPECT_EQ(Aggregate(THalvexExprOp::Count, Rows{std::nullopt, std::nullopt}).AsInt32(), 0);
  EXPECT_EQ(Aggregate(THalvexExprOp::Count, {}).AsInt32(), 0);
  EXPECT_EQ(Aggregate(THalvexExprOp::CountAll, Rows{std::nullopt, std::nullopt}).AsInt32(), 2);
  EXPECT_TRUE(Aggregate(THalvexExprOp::Avg, Rows{std::nullopt}).IsNull());
  EXPECT_DOUBLE_EQ(Aggregate(THalvexExprOp::Avg, Rows{1, 2, std::nullopt}).AsDouble(), 1.5);
  EXPECT_EQ(Aggregate(THalvexExprOp::Min, Rows{std::nullopt, 5, 3, 9}).AsInt64(), 3);
  EXPECT_EQ(Aggregate(THalvexExprOp::Max, Rows{5, std::nullopt, 9, 3}).AsInt64(), 9);
}

TEST(ExprAggregateTest, RefusesMissingAndNonNumericArguments) {
  THalvexExprNodeAggregated empty(THalvexExprOp::Sum);
  EXPECT_HALVEX_ERROR(empty.ResetAggregate(), 11338, "Error - no children in expression node");
  THalvexExprNodeAggregated text(THalvexExprOp::Sum);
  text.AddChild(Text("a"));
  // With a text child, ResetAggregate succeeds. The numeric check fails only at Accumulate, with
  // code 30132.
  text.ResetAggregate();
  EXPECT_HALVEX_ERROR(text.Accumulate(1), 30132, "Not numeric argument in numeric operator 'SUM'");
}

TEST(ExprDateTest, DayPartsCountSundayOrMondayFirst) {
  // 2024-01-15 was a Monday.
  struct Case {
    THalvexExprOp op;
    std::string expected;
  };
  // On Monday 2024-01-15, WeekDay counts from Sunday and gives 2, while DayOfWeek counts from
  // Monday and gives 1.
  const Case cases[] = {
      {THalvexExprOp::WeekDay, "2"}, {THalvexExprOp::DayOfWeek, "1"}, {THalvexExprOp::DayName, "Monday"},
      {THalvexExprOp::MonthName, "January"}, {THalvexExprOp::Quarter, "1"}, {THalvexExprOp::Year, "2024"},
  };
  for (const Case& c : cases) {
    THalvexExprNodeDateFunction node(c.op);
    auto date = std::make_unique<THalvexExprNodeConst>();
    date->Value.Clear(hbtDateTime);
    date->Value.SetAsDateTime(platform::EncodeDate(2024, 1, 15));
    node.AddChild(std::move(date));
    EXPECT_EQ(node.GetValue().AsString(), c.expected) << ExprOperatorName(c.op);
  }
  THalvexExprNodeDateFunction nullDay(THalvexExprOp::Day);
  nullDay.AddChild(Null(hbtDateTime));
  // A NULL date gives a NULL day part, and the declared type is still hftWord.
  EXPECT_TRUE(nullDay.GetValue().IsNull());
  EXPECT_EQ(nullDay.GetDataType(), hftWord);
  THalvexExprNodeDateFunction noArgument(THalvexExprOp::Month);
  EXPECT_HALVEX_ERROR(noArgument.GetValue(), 11606, "Argument expected in SQL function MONTH");
}

TEST(ExprBlobTest, HexAndMimeLiteralsDecodeOrAreRefused) {
  struct Case {
    const char* text;
    std::int32_t format;
    const char* expected;  // null: refused
  };
  // Format 1 reads hexadecimal, skipping spaces and one leading '$', and refuses a non-hex digit
  // or an odd digit count. Format 0 skips spaces and refuses '?'. A refusal is raised by the
  // constructor, with code 11344.
  const Case cases[] = {
      {"616263", 1, "abc"}, {"61 62 63", 1, "abc"}, {"$616263", 1, "abc"}, {"6G", 1, nullptr},
      {"616", 1, nullptr},  {"YWJj", 0, "abc"},     {"YW Jj", 0, "abc"},   {"YWJ?", 0, nullptr},
  };
  for (const Case& c : cases) {
    if (c.expected == nullptr) {
      EXPECT_HALVEX_ERROR(THalvexExprNodeBLOBFunction(c.text, c.format), 11344,
                          std::string("Error - cannot convert BLOB value \"") + c.text +
                              "\", format = " + std::to_string(c.format));
      continue;
    }
    THalvexExprNodeBLOBFunction node(c.text, c.format);
    const THalvexVariant& v = node.GetValue();
    // Compares the raw bytes given by Data and DataSize, since the value's type is hftBlob.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.Data()), v.DataSize()), c.expected) << c.text;
    EXPECT_EQ(node.GetDataType(), hftBlob);
  }
}

}  // namespace
}  // namespace halvex
