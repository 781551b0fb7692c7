// LASTAUTOINC through the engine's own components: the value the session
// drew last for a table's auto-increment field, and the errors for tables
// and fields that are not there.

#include <gtest/gtest.h>

#include <string>

#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/expr/expression.h"
#include "engine/sql/lexer.h"
#include "platform/db/field.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// EngineTest supplies the engine and session that THalvexTable and LASTAUTOINC work through.
class ExpressionSystemTest : public EngineTest {};

// Table and field are looked up during ParseValue, so bad names raise here, before any evaluation.
std::unique_ptr<THalvexExpression> ParsedValue(const std::string& text) {
  THalvexLexer lexer(text);
  EXPECT_TRUE(lexer.NextStatement());
  auto expression = std::make_unique<THalvexExpression>();
  expression->ParseValue(lexer);
  return expression;
}

TEST_F(ExpressionSystemTest, LastAutoIncReadsTheSessionsLastValue) {
  THalvexTable table;
  table.SetTableName("photos");
  table.FieldDefs().Add("Title", platform::ftString, 20);
  table.FieldDefs().Add("RecID", platform::ftAutoInc);
  table.CreateTable();
  table.Open();
  for (const char* title : {"one", "two", "three"}) {
    table.Insert();
    table.FieldByName("Title").SetAsString(title);
    table.Post();
  }
  // Three posts leave 3 as the session's last auto-increment value. The MEMORY prefix, brackets
  // and backticks all reach the same table and field. Only the start of each description is
  // compared.
  for (const char* text : {"LASTAUTOINC(photos, RecID)", "LASTAUTOINC(MEMORY photos, RecID)",
                           "LASTAUTOINC(MEMORY [photos], `RecID`)"}) {
    auto expression = ParsedValue(text);
    EXPECT_EQ(DescribeExpression(expression->Root()).substr(0, 12), "LASTAUTOINC(") << text;
    EXPECT_EQ(expression->GetValue(true)->AsInt64(), 3) << text;
    EXPECT_EQ(expression->GetDataType(), hftAutoInc) << text;
  }
  // An unknown field raises the Halvex error 30337, while an unknown table raises a
  // platform::Exception instead.
  ExpectHalvexError(30337, "Field 'Nope' not found", [] { ParsedValue("LASTAUTOINC(photos, Nope)"); });
  EXPECT_THROW(ParsedValue("LASTAUTOINC(nosuch, RecID)"), platform::Exception);
}

}  // namespace
}  // namespace halvex::testing
