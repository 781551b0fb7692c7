// Where the shell's caret goes for an error: the place a syntax error names,
// or the first identifier that spells the name of an unknown field or table.

#include "tools/halvex/error_position.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvex::shell {
namespace {

using TPosition = std::optional<TErrorPosition>;

// UnknownName reads the unknown field or table name out of engine messages of several shapes. In a
// multi-line "Cannot open table" report, it finds the "Cannot find field" line inside. Quotes
// within the name are kept, as in "it's". It gives nullopt for syntax errors, for parameter
// messages, for an empty name, and when the text after the quoted name does not match a known
// ending.
TEST(ErrorPosition, ReadsTheUnknownNameOfEachMessage) {
  const struct {
    const char* Message;
    std::optional<std::string> Name;
  } cases[] = {
      {"Field '.a' not found - Native error: 30197", ".a"},
      {"Field 't.id' not found - Native error: 30197", "t.id"},
      {"Field 'zz' not found - Native error: 11764", "zz"},
      {"Cannot find field b - Native error: 10305", "b"},
      {"Cannot find field t.b - Native error: 10305", "t.b"},
      {"Cannot find field q in table t - Native error: 10341", "q"},
      {"Column 'x' from ORDER BY clause not found - Native error: 30195", "x"},
      {"Table 'uu' does not exist - Native error: 11505", "uu"},
      {"Table not found, table name = Photos", "Photos"},
      {"Table 'it's' does not exist - Native error: 11505", "it's"},
      {"Cannot open table or sub-query. \r\nTableName = \r\nDatabaseName = MEMORY\r\nSessionName = Default\r\n"
       "InMemory = 0\r\nQuery SQL: \r\nSELECT zz FROM t\r\nError: \r\nCannot find field zz - Native error: 10305 - "
       "Native error: 10303",
       "zz"},
      {"Field list expected, but 'FROM' found at line 1, column 8 - Native error: 30164", std::nullopt},
      {"Value for parameter 'p' not found - Native error: 30358", std::nullopt},
      {"Field '' not found - Native error: 30197", std::nullopt},
      {"Table 'uu' does not exist, or so", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UnknownName(c.Message), c.Name) << c.Message;
}

// FindName gives the 1-based line and column of the first identifier spelling the name, ignoring
// case. It skips single-quoted strings, longer words, :parameters, qualifiers before a dot, and
// comments. Double-quoted, bracketed and backquoted identifiers count, with a doubled backquote
// read as one. For "t.x" it finds the x after "t." first, else the first bare x, so "SELECT x,
// u.x, t.x" gives column 18. A tab counts as one column, and CR LF counts as one line break.
TEST(ErrorPosition, FindsTheFirstIdentifierThatSpellsTheName) {
  const struct {
    const char* Statement;
    const char* Name;
    TPosition Position;
  } cases[] = {
      {"SELECT zz FROM t", "zz", TErrorPosition{1, 8}},
      {"SELECT a FROM t WHERE ZZ = 1", "zz", TErrorPosition{1, 23}},
      // not inside a string, a longer word, a parameter or a qualifier
      {"SELECT 'zz', zzz, :zz, zz.a, zz FROM t", "zz", TErrorPosition{1, 30}},
      {"SELECT \"zz\" AS x FROM t WHERE x = zz", "zz", TErrorPosition{1, 35}},
      {"SELECT 'uu' FROM [uu]", "uu", TErrorPosition{1, 18}},
      {"SELECT `z``z` FROM t", "z`z", TErrorPosition{1, 8}},
      // qualified: the field of the first t.x, else the first x
      {"SELECT x, u.x, t.x FROM t, u", "t.x", TErrorPosition{1, 18}},
      {"SELECT x FROM t", "t.x", TErrorPosition{1, 8}},
      {"SELECT [t.x] FROM t", "t.x", TErrorPosition{1, 8}},
      {"SELECT x, y FROM t", ".y", TErrorPosition{1, 11}},
      // lines and columns of a statement over several lines
      {"SELECT a,\n  b\nFROM t\n  WHERE /* zz */ c = 'zz'\n    AND zz > 1", "zz", TErrorPosition{5, 9}},
      {"SELECT *\r\n\tFROM nowhere", "NOWHERE", TErrorPosition{2, 7}},
      // nowhere as an identifier: no place
      {"SELECT * FROM 'nowhere'", "nowhere", std::nullopt},
      {"SELECT zzz FROM t -- zz", "zz", std::nullopt},
      {"SELECT a FROM t WHERE s = 'zz", "zz", std::nullopt},
  };
  // Nullopt when the name appears only in a string, a comment or an unclosed literal.
  for (const auto& c : cases) EXPECT_EQ(FindName(c.Statement, c.Name), c.Position) << c.Statement << " / " << c.Name;
}

// ErrorPosition takes the line and column straight from a syntax message. Otherwise it looks up
// the UnknownName with FindName. Other messages, or a name found only inside a string, give no
// position.
TEST(ErrorPosition, ASyntaxErrorNamesItsPlaceAndAnUnknownNameIsLookedUp) {
  EXPECT_EQ(ErrorPosition("Field name expected, but 'FROM' found at line 2, column 4 - Native error: 30163",
                          "SELECT a,\n   FROM t"),
            (TPosition{TErrorPosition{2, 4}}));
  EXPECT_EQ(ErrorPosition("Field 'b' not found - Native error: 11764", "SELECT a\nFROM t\nWHERE b = 1"),
            (TPosition{TErrorPosition{3, 7}}));
  EXPECT_EQ(ErrorPosition("Division by zero - Native error: 1", "SELECT a FROM t"), std::nullopt);
  EXPECT_EQ(ErrorPosition("Table 'x' does not exist - Native error: 11505", "SELECT * FROM 'x'"), std::nullopt);
}

}  // namespace
}  // namespace halvex::shell
