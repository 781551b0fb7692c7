// The expression parser: the trees it builds (in their compact description),
// every error of the grammar with its code, text and position, nesting
// limits, and the conditions built without text.

#include <gtest/gtest.h>

#include <string>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "engine/sql/lexer.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

// Parses text as SQL does: no cursor, fields left unbound.
std::string Condition(const std::string& text, bool partial = false) {
  // Mirrors how SQL reaches the parser: the lexer is moved onto its first statement, no cursor is
  // given so names stay unbound, and PartialCompare is set before ParseCondition because it
  // changes the nodes built. EXPECT rather than ASSERT lets the parse still run and report its own
  // error.
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement()) << text;
  THalvexExpression expression;
  expression.PartialCompare = partial;
  expression.ParseCondition(lexer);
  return DescribeExpression(expression.Root());
}

// The value counterpart of Condition, going through ParseValue, so arithmetic and function calls
// are accepted where a boolean test would be required; PartialCompare keeps its default.
std::string Value(const std::string& text) {
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement()) << text;
  THalvexExpression expression;
  expression.ParseValue(lexer);
  return DescribeExpression(expression.Root());
}

// text is the input and tree the DescribeExpression form expected for it.
struct TTreeCase {
  const char* text;
  const char* tree;
};

// The expected trees show how the parser rewrites conditions. "= NULL" and "= ''" become IS NULL
// with both operands kept, and IS NOT FALSE leaves the bare operand. AND chains flatten into one
// node while OR nests from the left, and a parenthesised AND joined by AND is merged with the
// outer operand placed first. Brackets and backticks quote a field name but double quotes make a
// string, subqueries are kept as rebuilt token text, and ORDER BY is not part of the tree.
TEST(ExpressionParserTest, ConditionsBuildTheirTrees) {
  const TTreeCase cases[] = {
      {"a = NULL", "IS NULL(a, NULL)"},
      {"a = ''", "IS NULL(a, '')"},
      {"a <> NULL", "IS NOT NULL(a, NULL)"},
      {"a != ''", "IS NOT NULL(a, '')"},
      {"a == 1", "=(a, 1)"},
      {"x IS NOT UNKNOWN", "IS NOT NULL(x)"},
      {"x IS UNKNOWN", "IS NULL(x)"},
      {"x IS FALSE", "NOT(x)"},
      {"x IS NOT FALSE", "x"},
      {"x IS NOT TRUE", "NOT(x)"},
      {"a && b", "AND(a, b)"},
      {"a AND b && c", "AND(a, b, c)"},
      {"a OR b OR c", "OR(OR(a, b), c)"},
      {"(a = 1 AND b = 2) AND c = 3", "AND(=(c, 3), =(a, 1), =(b, 2))"},
      {"NOT a LIKE 'x%'", "NOT(LIKE(a, 'x%'))"},
      {"! a = 1", "NOT(=(a, 1))"},
      {"a NOT LIKE 'x'", "NOT LIKE(a, 'x')"},
      {"a IS NOT NULL", "IS NOT NULL(a)"},
      {"a NOT BETWEEN 1 AND 2", "NOT BETWEEN(a, 1, 2)"},
      {"a IN (1, 2 3)", "IN(a, 1, 2, 3)"},
      {"a NOT IN ('x')", "NOT IN(a, 'x')"},
      {"(a + 1) > 2", ">(+(a, 1), 2)"},
      {"(a) IS NULL", "IS NULL(a)"},
      {"TRUE", "TRUE"},
      {"ISNULL(a)", "ISNULL(a)"},
      {"ISNULL(a, 0) > 5", ">(ISNULL(a, 0), 5)"},
      {"[ORDER] = 1", "=(ORDER, 1)"},
      {"`ORDER` = 1", "=(ORDER, 1)"},
      {"\"ORDER\" = 1", "=('ORDER', 1)"},
      {"t.a = u.b", "=(t.a, u.b)"},
      {"a IN (SELECT b FROM t WHERE c = 'it''s')", "IN(a, SELECT b FROM t WHERE c = 'it''s')"},
      {"NOT EXISTS (SELECT * FROM [my t] WHERE t.x = :p)", "NOT EXISTS(SELECT * FROM [my t] WHERE t . x = :\"p\")"},
      {"a IN (SELECT b FROM t WHERE c = :\"odd name\")", "IN(a, SELECT b FROM t WHERE c = :\"odd name\")"},
      {"a = (SELECT MAX(b) FROM t)", "=(a, SELECT(SELECT MAX ( b ) FROM t))"},
      {"a = 1 ORDER BY b", "=(a, 1)"},
  };
  // Streaming the text into each EXPECT names the failing input.
  for (const TTreeCase& c : cases) EXPECT_EQ(Condition(c.text), c.tree) << c.text;
}

TEST(ExpressionParserTest, ValuesBuildTheirTrees) {
  // Subtraction becomes addition of negated operands, so "a - b - c" is one + with three children.
  // + with a string operand becomes ||, MOD binds tighter than SHL and ^, and ^ and XOR share one
  // node kind nested from the left. Aliases are normalised (CEILING to CEIL, POW to POWER,
  // TRUNCATE to TRUNC, RANDOM to RAND, SYSDATE to NOW, EXTRACT(YEAR FROM d) to YEAR(d)). CAST
  // drops the length, and calls without arguments get empty parentheses.
  const TTreeCase cases[] = {
      {"a - b - c", "+(a, -(b), -(c))"},
      {"2 * 3 + 4", "+(*(2, 3), 4)"},
      {"name + 'x'", "||(name, 'x')"},
      {"'x' + 'y'", "||('x', 'y')"},
      {"name || 'x'", "||(name, 'x')"},
      {"a MOD 3 SHL 1", "<<(MOD(a, 3), 1)"},
      {"a % 2 ^ b XOR 1", "^(^(MOD(a, 2), b), 1)"},
      {"~a", "~(a)"},
      {"-a * 2", "*(-(a), 2)"},
      {"1.5", "1.5"},
      {"CAST(NULL AS INTEGER)", "CAST(NULL AS Integer)"},
      {"CAST(a, varchar(20))", "CAST(a AS Varchar)"},
      {"RAND", "RAND()"},
      {"RANDOM(10)", "RAND(10)"},
      {"HEX(a, 2)", "HEX(a, 2)"},
      {"CEILING(a) + POW(a, 2)", "+(CEIL(a), POWER(a, 2))"},
      {"TRUNCATE(a, 1)", "TRUNC(a, 1)"},
      {"CUMSUM(a)", "CUMSUM(a)"},
      {"COUNT(*)", "COUNT(*)()"},
      {"COUNT(DISTINCT a)", "COUNT[distinct](a)"},
      {"GROUP_CONCAT(DESC name, ';')", "GROUP_CONCAT[desc](name, ';')"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "SUBSTRING('abcdef', 2, 3)"},
      {"SUBSTRING(name, 2)", "SUBSTRING(name, 2)"},
      {"POSITION('b' IN 'abc')", "POS('b', 'abc')"},
      {"LENGTH(name)", "LENGTH(name)"},
      {"UPPER(name) || LOWER('X')", "||(UPPER(name), LOWER('X'))"},
      {"TOSTRING(d FROM 'YYYY')", "TOSTRING(d, 'YYYY')"},
      {"TODATE('2024-01-15', 'YYYY-MM-DD')", "TODATE('2024-01-15', 'YYYY-MM-DD')"},
      {"EXTRACT(YEAR FROM d)", "YEAR(d)"},
      {"DAYNAME(d)", "DAYNAME(d)"},
      {"CURRENT_DATE", "CURRENT_DATE()"},
      {"SYSDATE", "NOW()"},
      {"TOBLOB('YWJj')", "TOBLOB('YWJj')"},
      {"TOBLOB('616263', HEX)", "TOBLOB('616263', HEX)"},
      {"TRUE", "TRUE"},
      {"NULL", "NULL"},
  };
  for (const TTreeCase& c : cases) EXPECT_EQ(Value(c.text), c.tree) << c.text;
}

// With PartialCompare set, '=' against a literal ending in '*' loses the asterisk and is marked
// [prefix]; without it the asterisk is plain text. LIKE is marked [prefix] too but keeps its
// pattern as written.
TEST(ExpressionParserTest, PartialCompareStripsTheTrailingAsterisk) {
  EXPECT_EQ(Condition("Name = 'Ab*'", true), "=[prefix](Name, 'Ab')");
  EXPECT_EQ(Condition("Name = 'Ab*'", false), "=(Name, 'Ab*')");
  EXPECT_EQ(Condition("Name LIKE 'Ab%'", true), "LIKE[prefix](Name, 'Ab%')");
}

// code is the native error number; message is the whole expected text, position included, with
// line and column counted from 1.
struct TErrorCase {
  const char* text;
  bool value;  // parsed as a value expression, else as a condition
  std::int32_t code;
  const char* message;
};

TEST(ExpressionParserTest, EveryRuleReportsItsErrors) {
  const TErrorCase cases[] = {
      {"a b", false, 30066, "Boolean expression expected, but 'a' found at line 1, column 1"},
      {"a IS 5", false, 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but '5' found at line 1, column 6"},
      {"(a = 1 b)", false, 30071, "Token ')' expected, but 'b' found at line 1, column 8"},
      {"(1 2)", true, 30071, "Token ')' expected, but '2' found at line 1, column 4"},
      {"COUNT(* 1)", true, 30073, "Token ')' expected, but '1' found at line 1, column 9"},
      {"SUM x", true, 30074, "Token '(' expected, but 'x' found at line 1, column 5"},
      {"SUM(a b)", true, 30075, "Token ')' expected, but 'b' found at line 1, column 7"},
      {"SUM()", true, 30102, "Argument expected for function 'SUM' at line 1, column 5"},
      {"GROUP_CONCAT(a, )", true, 11769, "Argument expected for function 'GROUP_CONCAT' at line 1, column 17"},
      {"CAST(a AS INTEGER b)", true, 30076, "Token ')' expected, but 'b' found at line 1, column 19"},
      {"CAST(x AS BLOB)", true, 30077, "Cannot convert an expression to specified type: 'BLOB'"},
      {"CAST(x AS NOTATYPE)", true, 30077, "Cannot convert an expression to specified type: 'NOTATYPE'"},
      {"POS a", true, 30078, "Token '(' expected, but 'a' found at line 1, column 5"},
      {"POS()", true, 30079, "Argument expected for function 'POS' at line 1, column 5"},
      {"POS('a' 'b')", true, 30080, "Token ',' or 'IN' expected, but 'b' found at line 1, column 9"},
      {"POS('a', )", true, 30081, "Argument expected for function 'POS' at line 1, column 10"},
      {"POS('a', 'b' 'c')", true, 30082, "Token ')' expected, but 'c' found at line 1, column 14"},
      {"LENGTH a", true, 30083, "Token '(' expected, but 'a' found at line 1, column 8"},
      {"LENGTH('a' 'b')", true, 30084, "Token ')' expected, but 'b' found at line 1, column 12"},
      {"LENGTH()", true, 30085, "Argument expected for function 'LENGTH' at line 1, column 8"},
      {"LASTAUTOINC t", true, 30086, "Token '(' expected, but 't' found at line 1, column 13"},
      {"LASTAUTOINC(t)", true, 30334, "Token ',' expected, but ')' found at line 1, column 14"},
      {"LASTAUTOINC(t, f g)", true, 30089, "Token ')' expected, but 'g' found at line 1, column 18"},
      {"ISNULL a", true, 11597, "'(' symbol expected, but 'a' found at line 1, column 8"},
      {"ISNULL()", true, 11598, "Argument expected for function 'ISNULL' at line 1, column 8"},
      {"ISNULL(a b)", true, 11599, "Missing symbol ')' at line 1, column 10"},
      {"UPPER a", true, 30090, "Token '(' expected, but 'a' found at line 1, column 7"},
      {"UPPER('a' 'b')", true, 30091, "Token ')' expected, but 'b' found at line 1, column 11"},
      {"UPPER()", true, 30092, "String argument expected for function 'UPPER', but ')' found at line 1, column 7"},
      {"TOSTRING d", true, 30093, "Token '(' expected, but 'd' found at line 1, column 10"},
      {"TOSTRING()", true, 30094, "Argument expected for function 'TOSTRING' at line 1, column 10"},
      {"TOSTRING(d 'Y')", true, 30095, "Token ',' expected, but 'Y' found at line 1, column 12"},
      {"TOSTRING(d, 5)", true, 30096, "Const DateFormat string expected, but '5' found at line 1, column 13"},
      {"TOSTRING(d, 'Y' 5)", true, 30097, "Token ')' expected, but '5' found at line 1, column 17"},
      {"SUBSTRING a", true, 30098, "Token '(' expected, but 'a' found at line 1, column 11"},
      {"SUBSTRING()", true, 30099, "Argument expected for function 'SUBSTRING' at line 1, column 11"},
      {"SUBSTRING('a' 1)", true, 30100, "Token ',' or 'from' expected, but '1' found at line 1, column 15"},
      {"SUBSTRING('a' FROM )", true, 30101, "Argument expected for function 'SUBSTRING' at line 1, column 20"},
      {"SUBSTRING('a' FROM 1 2)", true, 30103,
       "Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 22"},
      {"SUBSTRING('a' FROM 1 FOR 2 3)", true, 30104, "Token ')' expected, but '3' found at line 1, column 28"},
      {"TODATE s", true, 30105, "Token '(' expected, but 's' found at line 1, column 8"},
      {"TODATE('1' 'Y')", true, 30108, "Token ',' expected, but 'Y' found at line 1, column 12"},
      {"TODATE()", true, 30107, "Argument expected for function 'ToDate' at line 1, column 8"},
      {"TODATE('1', 5)", true, 30109, "Const DateFormat string expected, but '5' found at line 1, column 13"},
      {"TODATE('1', 'Y' 5)", true, 30106, "Token ')' expected, but '5' found at line 1, column 17"},
      {"EXTRACT YEAR", true, 11601, "'(' symbol expected, but 'YEAR' found at line 1, column 9"},
      {"EXTRACT(YEAR d)", true, 11602, "FROM or ',' expected, but 'd' found at line 1, column 14"},
      {"YEAR d", true, 11603, "'(' symbol expected, but 'd' found at line 1, column 6"},
      {"YEAR()", true, 11604, "Argument expected in SQL function YEAR"},
      {"YEAR(d e)", true, 11605, "')' symbol expected, but 'e' found at line 1, column 8"},
      {"ABS", true, 11639, "'(' symbol expected, but '' found at line 1, column 1"},
      {"ABS()", true, 11640, "Argument expected for function 'ABS' at line 1, column 5"},
      {"MOD(1 2)", true, 11641, "Token ',' expected, but '2' found at line 1, column 7"},
      {"MOD(1, )", true, 11642, "Argument expected for function 'MOD' at line 1, column 8"},
      {"ROUND(1, )", true, 11643, "Argument expected for function 'ROUND' at line 1, column 10"},
      {"ABS(1 2)", true, 11644, "')' symbol expected, but '2' found at line 1, column 7"},
      {"TOBLOB 'x'", true, 11345, "Token '(' expected, but 'x' found at line 1, column 8"},
      {"TOBLOB(x)", true, 11346, "Const BLOB value as quoted string expected, but 'x' found at line 1, column 8"},
      {"TOBLOB('x', y)", true, 11347, "BLOB value format expected, but 'y' found at line 1, column 13"},
      {"TOBLOB('x' y)", true, 11348, "Token ')' expected, but 'y' found at line 1, column 12"},
      {"TOBLOB('YWJ?')", true, 11344, "Error - cannot convert BLOB value \"YWJ?\", format = 0"},
      {"TOBLOB('6G', HEX)", true, 11344, "Error - cannot convert BLOB value \"6G\", format = 1"},
  };
  // SCOPED_TRACE adds the text to any failure reported inside ExpectHalvexError.
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The flag picks the entry point; the returned description is dropped because only the raised
    // error is checked.
    testing::ExpectHalvexError(c.code, c.message, [&] { c.value ? Value(c.text) : Condition(c.text); });
  }
}

TEST(ExpressionParserTest, EntryPointsReportTheEndAndBlankText) {
  // One expression object is reused across the failures below, so the checks also show what a
  // failed parse leaves behind.
  THalvexExpression expression;
  // A null cursor and text of only a blank and ';' hold no statement, which raises 30119.
  testing::ExpectHalvexError(30119, "Blank SQL command", [&] { expression.ParseFilter(nullptr, " ; ", false, false); });
  // Reading the single token leaves the lexer at the end, so both parses below meet the end first,
  // each with its own code.
  THalvexLexer lexer("x");
  ASSERT_TRUE(lexer.NextStatement());
  TToken token;
  lexer.NextToken(token);
  testing::ExpectHalvexError(30118, "Unexpected end of SQL command found at line 1, column 1",
                             [&] { expression.ParseCondition(lexer); });
  testing::ExpectHalvexError(30136, "Unexpected end of SQL command found at line 1, column 1",
                             [&] { expression.ParseValue(lexer); });
  // A failed parse leaves Root null rather than a half-built tree.
  EXPECT_EQ(expression.Root(), nullptr) << "no partial tree is kept";
  // With no tree IsTrue raises 30110, while GetValue below returns nullptr, so callers of GetValue
  // must check the pointer.
  testing::ExpectHalvexError(30110, "Value is Null", [&] { expression.IsTrue(); });
  EXPECT_EQ(expression.GetValue(true), nullptr);
  std::string table, field;
  // GetFieldName raises 30198 unless the root is a field.
  testing::ExpectHalvexError(30198, "Node is not field", [&] { expression.GetFieldName(table, field); });
}

TEST(ExpressionParserTest, ATokenAfterTheConditionIsLeftForTheCaller) {
  // ParseCondition stops at the first token it cannot use without raising, and the caller then
  // reads ORDER from the lexer.
  THalvexLexer lexer("a = 1 ORDER BY b");
  ASSERT_TRUE(lexer.NextStatement());
  THalvexExpression expression;
  expression.ParseCondition(lexer);
  TToken token;
  lexer.GetToken(token);
  EXPECT_TRUE(THalvexLexer::IsKeyword(token, kwORDER));
  std::string table, field;
  THalvexLexer valueLexer("t.name");
  ASSERT_TRUE(valueLexer.NextStatement());
  // The same object takes a new tree from a second lexer; a qualified name is split into table and
  // field.
  expression.ParseValue(valueLexer);
  expression.GetFieldName(table, field);
  EXPECT_EQ(table, "t");
  EXPECT_EQ(field, "name");
}

// Nesting past 256 levels raises 30950 instead of recursing until the stack runs out. The cases
// reach the limit four ways: parentheses in a condition, parentheses in a value, repeated "NOT ("
// in a condition and nested calls in a value.
TEST(ExpressionParserTest, DeepNestingIsRefusedNotOverflowed) {
  struct Case {
    std::string text;
    bool value;
  };
  // 5000 levels are far past the limit, so the refusal must come before the depth could matter to
  // the stack.
  const std::string deep(5000, '(');
  const std::string close(5000, ')');
  const Case cases[] = {
      {deep + "a = 1" + close, false},
      {deep + "1" + close, true},
      {std::string(300, ' ') + [] {
         std::string s;
         // Each "NOT (" adds both a negation and a parenthesis, and 3000 of them exceed the limit
         // either way.
         for (int i = 0; i < 3000; ++i) s += "NOT (";
         return s + "a = 1" + std::string(3000, ')');
       }(),
       false},
      {[] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "UPPER(";
         return s + "'a'" + std::string(3000, ')');
       }(),
       true},
  };
  for (const Case& c : cases) {
    // Raised hands back the caught exception so its code and message are checked separately.
    const EHalvexException e = testing::Raised([&] { c.value ? Value(c.text) : Condition(c.text); });
    EXPECT_EQ(e.NativeError(), 30950);
    // Only the part naming the limit is required; any text around it is left unchecked.
    EXPECT_NE(std::string(e.Message()).find("Expression nested too deeply: more than 256 levels"), std::string::npos)
        << e.Message();
  }
  // Within the limit the same shapes parse.
  EXPECT_EQ(Condition(std::string(100, '(') + "a = 1" + std::string(100, ')')), "=(a, 1)");
}

// Forty levels stay well under the nesting limit, so this refusal comes from a separate limit with
// its own code, 30951.
TEST(ExpressionParserTest, TextThatMultipliesBacktrackingIsRefused) {
  // Each parenthesised string is read once per alternative of every
  // enclosing level.
  const std::string text = std::string(40, '(') + "'a'" + std::string(40, ')');
  const EHalvexException e = testing::Raised([&] { Value(text); });
  EXPECT_EQ(e.NativeError(), 30951);
  // rfind from position 0 tests for a prefix; the column that follows is not fixed by the test.
  EXPECT_EQ(std::string(e.Message()).rfind("Expression too complex to parse at line 1, column ", 0), 0u) << e.Message();
  // Five levels stay under that limit, and the parentheses leave no node of their own.
  EXPECT_EQ(Value("((((('a')))))"), "'a'");
}

// --- conditions built without text, against a table ---------------------------------

TEST(ExpressionBuildTest, LocateConditionsPairNamesWithValues) {
  // The table supplies the cursor the field names resolve against; resolved names come back in
  // upper case.
  testing::TExprTable table;
  THalvexExpression expression;
  std::vector<THalvexVariant> values(2);
  values[0].Clear(hbtInt32);
  values[0].SetAsInt32(5);
  values[1].Clear(hbtVarChar);
  values[1].SetAsString("Ab");
  // The list is split on ';' with blanks trimmed and paired in order with the values. With both
  // flags true each comparison is marked [ci][prefix], and the two pairs are joined under one AND.
  expression.BuildLocateCondition(&table.cursor, " a ; name", values, true, true);
  EXPECT_EQ(DescribeExpression(expression.Root()), "AND(=[ci][prefix](A, 5), =[ci][prefix](NAME, 'Ab'))");
  // A single pair with both flags false gives a bare comparison, not an AND of one.
  expression.BuildLocateCondition(&table.cursor, "a", std::span(values).first(1), false, false);
  EXPECT_EQ(DescribeExpression(expression.Root()), "=(A, 5)");
  // Two names against one value raise 30112, and the message names both counts.
  testing::ExpectHalvexError(30112, "Count of FieldNames (2) not equal counts of KeyValues (1)", [&] {
    expression.BuildLocateCondition(&table.cursor, "A;B", std::span(values).first(1), false, false);
  });
}

TEST(ExpressionBuildTest, KeyConditionsSkipNullKeysUnlessAsked) {
  testing::TExprTable table;
  THalvexIndexDef index;
  index.Columns = {{"a", 0, 0}, {"name", 0, 1}};
  // The key buffer is engine memory taken from the cursor and freed at the end; after
  // InitRecordBuffer only a is set, so name stays NULL.
  std::uint8_t* key = table.cursor.AllocRecordBuffer();
  table.cursor.InitRecordBuffer(key, false);
  THalvexVariant value;
  value.Clear(hbtInt32);
  value.SetAsInt32(7);
  table.cursor.SetFieldValue(key, value, testing::kExprA, false);
  THalvexExpression expression;
  // With the last flag false the NULL name column is skipped. The two requested columns still give
  // an AND node, here with one child, and NullAwareComparison stays false. Names come from the
  // index definition as written.
  expression.BuildKeyCondition(&table.cursor, key, index, 2, false);
  EXPECT_EQ(DescribeExpression(expression.Root()), "AND(=(a, 7))");
  EXPECT_FALSE(expression.NullAwareComparison);
  // With the flag true the NULL column is compared as well, marked [ci], and NullAwareComparison
  // is set.
  expression.BuildKeyCondition(&table.cursor, key, index, 2, true);
  EXPECT_EQ(DescribeExpression(expression.Root()), "AND(=(a, 7), =[ci](name, NULL))");
  EXPECT_TRUE(expression.NullAwareComparison);
  // Asking for one column puts its comparison at the root, with no AND.
  expression.BuildKeyCondition(&table.cursor, key, index, 1, false);
  EXPECT_EQ(DescribeExpression(expression.Root()), "=(a, 7)") << "the only column is the root";
  table.cursor.FreeRecordBuffer(key);
}

}  // namespace
}  // namespace halvex
