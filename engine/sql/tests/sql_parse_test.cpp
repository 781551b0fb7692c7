// The parsed form of query statements: clauses, join trees, derived-table
// text, query-expression shape, and the parsing helpers of all statements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_union.h"
#include "engine/sql/tests/sql_test_support.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;
using testing::ParseStatement;
using testing::TTestOwner;

// Parses one statement and hands it back as a union query, the type every query statement takes
// here. Any other statement records a test failure and is freed when the local pointer goes out of
// scope. Ownership moves by releasing the base pointer only after the cast succeeded and then
// wrapping the same object as the derived type, so the object is never owned twice.
std::unique_ptr<THalvexSQLUnion> ParseQuery(const std::string& text, const THalvexSQLOwner& owner,
                                            const THalvexSQLParams* params = nullptr) {
  std::unique_ptr<THalvexSQLCommand> statement = ParseStatement(text, owner, params);
  auto* query = dynamic_cast<THalvexSQLUnion*>(statement.get());
  if (query == nullptr) {
    ADD_FAILURE() << "not a query: " << text;
    return nullptr;
  }
  statement.release();
  return std::unique_ptr<THalvexSQLUnion>(query);
}

// Follows Left children until it reaches a leaf with a Select block, which is the first block in
// text order; every inner node is expected to have a Left child.
const THalvexSQLSelect& FirstSelect(const THalvexQueryExprNode& node) {
  return node.Select ? *node.Select : FirstSelect(*node.Left);
}

// "a", "JOIN[left natural](a, b ON ...)" with aliases as "a AS x".
std::string DescribeReference(const THalvexTableReference& r) {
  // Indexed by r.JoinType; the expected strings below rely on this order matching the join kinds,
  // for example LEFT JOIN printing as left.
  static constexpr const char* kJoins[] = {"cross", "inner", "left", "right", "full"};
  switch (r.Kind) {
    case trkTable:
      return r.TableName + (r.Alias.empty() ? "" : " AS " + r.Alias);
    case trkDerived:
      return "(" + r.SubQueryText + ")" + (r.Alias.empty() ? "" : " AS " + r.Alias);
    case trkJoin: {
      std::string text = std::string("JOIN[") + kJoins[r.JoinType] + (r.Natural ? " natural" : "") + "](" +
                         DescribeReference(*r.Left) + ", " + DescribeReference(*r.Right);
      if (r.OnCondition) text += " ON " + DescribeExpression(r.OnCondition->Root());
      if (!r.UsingFields.empty()) {
        text += " USING";
        for (const std::string& name : r.UsingFields) text += " " + name;
      }
      return text + ")";
    }
  }
  // Reached only for a Kind outside the three handled cases.
  return "?";
}

TEST(SelectParse, ClausesInOrder) {
  TTestOwner owner;
  // TOP 2, 3 sets TopCount to 2 and TopSecondNumber to 3. The item x y makes y an alias without
  // AS, while "q" in double quotes is read as a constant.
  auto query = ParseQuery(
      "SELECT DISTINCT TOP 2, 3 a, t.*, b + 1 AS c, x y, \"q\" FROM t WHERE a > 1 "
      "GROUP BY a, t.b HAVING COUNT(*) > 1 ORDER BY 2 DESC, t.a NOCASE, c",
      owner);
  ASSERT_TRUE(query);
  const THalvexSQLSelect& s = FirstSelect(query->Root());
  EXPECT_TRUE(s.Distinct());
  EXPECT_FALSE(s.SelectAll());
  EXPECT_EQ(s.TopCount(), 2);
  EXPECT_EQ(s.TopSecondNumber(), 3);
  ASSERT_EQ(s.SelectList().size(), 5u);
  const auto& list = s.SelectList();
  EXPECT_EQ(list[0].FieldName, "a");
  EXPECT_FALSE(list[0].IsExpression);
  EXPECT_EQ(list[0].Expression, nullptr) << "a plain column keeps no expression";
  EXPECT_TRUE(list[1].AllFieldsOfTable);
  EXPECT_EQ(list[1].TableName, "t");
  EXPECT_EQ(list[1].FieldName, "*");
  EXPECT_TRUE(list[2].IsExpression);
  ASSERT_NE(list[2].Expression, nullptr);
  EXPECT_EQ(list[2].Alias, "c");
  EXPECT_EQ(list[3].FieldName, "x");
  EXPECT_EQ(list[3].Alias, "y");
  EXPECT_EQ(list[4].Alias, "") << "a quoted text is a constant, not an alias";
  EXPECT_TRUE(list[4].IsExpression);
  ASSERT_EQ(s.TableReferences().size(), 1u);
  ASSERT_NE(s.Where(), nullptr);
  ASSERT_EQ(s.GroupBy().Count(), 2);
  EXPECT_EQ(s.GroupBy().Items[1].TableName, "t");
  EXPECT_EQ(s.GroupBy().Items[1].FieldName, "b");
  ASSERT_NE(s.Having(), nullptr);
  EXPECT_TRUE(s.Having()->HasAggregate());
  ASSERT_EQ(s.SortSpecifications().size(), 3u);
  // A number in ORDER BY is kept as a column position. A named column such as t.a keeps
  // ColumnNumber -1, and NOCASE sets CaseInsensitive.
  EXPECT_EQ(s.SortSpecifications()[0].ColumnNumber, 2);
  EXPECT_TRUE(s.SortSpecifications()[0].Descending);
  EXPECT_EQ(s.SortSpecifications()[1].TableName, "t");
  EXPECT_EQ(s.SortSpecifications()[1].FieldName, "a");
  EXPECT_EQ(s.SortSpecifications()[1].ColumnNumber, -1);
  EXPECT_TRUE(s.SortSpecifications()[1].CaseInsensitive);
  // Without DESC an item sorts ascending.
  EXPECT_FALSE(s.SortSpecifications()[2].Descending);
}

TEST(SelectParse, SelectStarAndOrderIndex) {
  TTestOwner owner;
  auto query = ParseQuery("SELECT ALL * FROM t ORDER BY INDEX ByTitle", owner);
  const THalvexSQLSelect& s = FirstSelect(query->Root());
  EXPECT_TRUE(s.SelectAll());
  EXPECT_FALSE(s.Distinct());
  // Without TOP both counts stay at -1, and ORDER BY INDEX fills OrderIndex instead of adding sort
  // items.
  EXPECT_EQ(s.TopCount(), -1);
  EXPECT_EQ(s.TopSecondNumber(), -1);
  EXPECT_EQ(s.OrderIndex(), "ByTitle");
  EXPECT_TRUE(s.SortSpecifications().empty());
}

TEST(SelectParse, AliasesResolveInWhereAndHavingUnlessStar) {
  TTestOwner owner;
  struct Case {
    const char* sql;
    const char* where;
  } cases[] = {
      {"SELECT a AS n FROM t WHERE n > 0", ">(a, 0)"},
      {"SELECT t.a n FROM t WHERE n > 0", ">(t.a, 0)"},
      {"SELECT * FROM t WHERE n > 0", ">(n, 0)"},
      {"SELECT a AS n FROM t WHERE a > 0", ">(a, 0)"},
  };
  // An alias used in WHERE is replaced by the column it names, table prefix included. With SELECT
  // * nothing is aliased, so n stays a plain field name.
  for (const Case& c : cases) {
    auto query = ParseQuery(c.sql, owner);
    const THalvexSQLSelect& s = FirstSelect(query->Root());
    ASSERT_NE(s.Where(), nullptr) << c.sql;
    EXPECT_EQ(DescribeExpression(s.Where()->Root()), c.where) << c.sql;
  }
}

TEST(QueryExpressionParse, ShapeAndBinding) {
  TTestOwner owner;
  struct Case {
    const char* sql;
    const char* shape;
  } cases[] = {
      {"SELECT a FROM t", "SELECT"},
      {"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v", "UNION(SELECT, INTERSECT(SELECT, SELECT))"},
      {"SELECT a FROM t INTERSECT SELECT a FROM u UNION SELECT a FROM v", "UNION(INTERSECT(SELECT, SELECT), SELECT)"},
      {"SELECT a FROM t UNION SELECT a FROM u EXCEPT SELECT a FROM v", "EXCEPT(UNION(SELECT, SELECT), SELECT)"},
      {"SELECT a FROM t MINUS SELECT a FROM u", "EXCEPT(SELECT, SELECT)"},
      {"SELECT a FROM t UNION ALL CORRESPONDING BY (a, b) (SELECT a FROM u MINUS SELECT a FROM v)",
       "UNION ALL CORRESPONDING[BY a,b](SELECT, EXCEPT(SELECT, SELECT))"},
      {"(SELECT a FROM t) INTERSECT ALL CORRESPONDING SELECT a FROM u",
       "INTERSECT ALL CORRESPONDING(SELECT, SELECT)"},
      {"((SELECT a FROM t))", "SELECT"},
  };
  // INTERSECT binds tighter than UNION, while UNION and EXCEPT group left to right. MINUS is read
  // as EXCEPT, parentheses regroup, and redundant parentheses leave just the block.
  for (const Case& c : cases) {
    auto query = ParseQuery(c.sql, owner);
    ASSERT_TRUE(query) << c.sql;
    EXPECT_EQ(DescribeQueryExpression(query->Root()), c.shape) << c.sql;
  }
  // Leaves keep their blocks in text order.
  auto query = ParseQuery("SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v", owner);
  const THalvexQueryExprNode& root = query->Root();
  EXPECT_EQ(root.Left->Select->TableReferences()[0]->TableName, "t");
  // Here u and v share the INTERSECT node on the right, since INTERSECT binds first.
  EXPECT_EQ(root.Right->Left->Select->TableReferences()[0]->TableName, "u");
  EXPECT_EQ(root.Right->Right->Select->TableReferences()[0]->TableName, "v");
}

TEST(QueryExpressionParse, IntoComesFromTheFirstBlockThatHasOne) {
  TTestOwner owner;
  owner.database = "Album";
  owner.inMemory = false;
  // The second block has the first INTO, so its MEMORY target wins over the third block's y: the
  // database becomes MEMORY and the result is kept in memory.
  auto query = ParseQuery("SELECT a FROM t UNION SELECT b INTO MEMORY x FROM u UNION SELECT c INTO y FROM v", owner);
  EXPECT_EQ(query->IntoTableName(), "x");
  EXPECT_EQ(query->IntoDatabaseName(), "MEMORY");
  EXPECT_TRUE(query->IntoInMemory());
  // A plain INTO takes the owner's database and storage.
  auto plain = ParseQuery("SELECT a INTO y FROM t", owner);
  EXPECT_EQ(plain->IntoTableName(), "y");
  EXPECT_EQ(plain->IntoDatabaseName(), "Album");
  EXPECT_FALSE(plain->IntoInMemory());
}

TEST(FromParse, JoinTrees) {
  TTestOwner owner;
  struct Case {
    const char* from;
    std::vector<std::string> references;
  } cases[] = {
      {"a LEFT OUTER JOIN b ON a.id = b.id NATURAL JOIN c, d CROSS JOIN e",
       {"JOIN[inner natural](JOIN[left](a, b ON =(a.id, b.id)), c)", "JOIN[cross](d, e)"}},
      {"a JOIN b USING (x, [y z])", {"JOIN[inner](a, b USING x y z)"}},
      {"a RIGHT JOIN b ON a.k = b.k FULL OUTER JOIN c ON b.k = c.k",
       {"JOIN[full](JOIN[right](a, b ON =(a.k, b.k)), c ON =(b.k, c.k))"}},
      {"a INNER JOIN (b JOIN c ON b.k = c.k) ON a.k = b.k",
       {"JOIN[inner](a, JOIN[inner](b, c ON =(b.k, c.k)) ON =(a.k, b.k))"}},
      {"(a), (b CROSS JOIN c)", {"a", "JOIN[cross](b, c)"}},
      {"t1 AS x, t2 y, [t 3] \"z\"", {"t1 AS x", "t2 AS y", "t 3 AS z"}},
  };
  // Joins chain left to right inside one comma item, so the NATURAL JOIN takes the LEFT JOIN as
  // its left side. A bare JOIN is inner, USING keeps bracketed names that contain spaces, and a
  // parenthesized join nests as the right side of the outer one.
  for (const Case& c : cases) {
    auto query = ParseQuery(std::string("SELECT * FROM ") + c.from, owner);
    ASSERT_TRUE(query) << c.from;
    const THalvexSQLSelect& s = FirstSelect(query->Root());
    std::vector<std::string> got;
    // Each comma-separated FROM item becomes one top-level reference.
    for (const auto& r : s.TableReferences()) got.push_back(DescribeReference(*r));
    EXPECT_EQ(got, c.references) << c.from;
  }
}

TEST(FromParse, DatabasesSessionsAndPasswords) {
  TTestOwner owner;
  owner.database = "Album";
  owner.session = "S7";
  owner.inMemory = false;
  struct Case {
    const char* reference;
    const char* database;
    const char* session;
    bool inMemory;
  } cases[] = {
      {"t", "Album", "S7", false},
      {"MEMORY t", "MEMORY", "", true},
      {"memory.t", "MEMORY", "", true},
      {"other.t", "other", "", false},
      {"ALBUM.t", "ALBUM", "S7", false},
  };
  // Unqualified names take the owner's database and session. MEMORY, as prefix or qualifier in any
  // case, gives an in-memory table with no session, and another database drops the session. A
  // qualifier equal to the owner's database ignoring case keeps the session, though the name stays
  // as written.
  for (const Case& c : cases) {
    auto query = ParseQuery(std::string("SELECT * FROM ") + c.reference, owner);
    const THalvexTableReference& r = *FirstSelect(query->Root()).TableReferences()[0];
    EXPECT_EQ(r.TableName, "t") << c.reference;
    EXPECT_EQ(r.DatabaseName, c.database) << c.reference;
    EXPECT_EQ(r.SessionName, c.session) << c.reference;
    EXPECT_EQ(r.InMemory, c.inMemory) << c.reference;
  }
  // The doubled quote inside the password text is read as one quote.
  auto query = ParseQuery("SELECT * FROM t AS x PASSWORD 'it''s'", owner);
  const THalvexTableReference& r = *FirstSelect(query->Root()).TableReferences()[0];
  EXPECT_EQ(r.Alias, "x");
  EXPECT_EQ(r.Password, "it's");
}

TEST(FromParse, DerivedTableTextAndParameters) {
  TTestOwner owner;
  THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsInt32(7);
  // Each token of the sub-query is written back separated by single spaces: the hex 0x1F becomes
  // 31 and :p becomes :"p", while the quoted text keeps its doubled quote and the bracketed name
  // its doubled bracket.
  auto query = ParseQuery(
      "SELECT * FROM (SELECT a, 'it''s', [b]]c], `d`, :p, x.y, 1.5, 0x1F FROM t WHERE (a > 1)) AS d", owner, &params);
  ASSERT_TRUE(query);
  const THalvexTableReference& r = *FirstSelect(query->Root()).TableReferences()[0];
  EXPECT_EQ(r.Kind, trkDerived);
  EXPECT_EQ(r.Alias, "d");
  EXPECT_EQ(r.SubQueryText, "SELECT a , 'it''s' , [b]]c] , `d` , :\"p\" , x . y , 1.5 , 31 FROM t WHERE ( a > 1 )");
  // The derived table keeps its own copy of the parameters it uses, holding the value 7 taken at
  // parse time.
  ASSERT_TRUE(r.Params);
  ASSERT_EQ(r.Params->Count(), 1);
  EXPECT_EQ(r.Params->Items(0).Name(), "p");
  EXPECT_EQ(r.Params->Items(0).AsInt32(), 7);
  // The text reads back as the same query.
  auto again = ParseQuery(r.SubQueryText, owner, r.Params.get());
  ASSERT_TRUE(again);
  const THalvexSQLSelect& inner = FirstSelect(again->Root());
  // Reading the text back yields all eight columns, with the sixth still split into table x and
  // field y.
  EXPECT_EQ(inner.SelectList().size(), 8u);
  EXPECT_EQ(inner.SelectList()[5].TableName, "x");
  EXPECT_EQ(inner.SelectList()[5].FieldName, "y");
  // New parameter values reach the copy.
  params.Items(0).SetAsInt32(9);
  // UpdateParameters on the outer query passes the new value into the derived table's copy.
  query->UpdateParameters(params);
  EXPECT_EQ(r.Params->Items(0).AsInt32(), 9);
}

// The message's text is kept out of the case files; here it is checked whole.
TEST(SelectParse, MissingOrderByItems) {
  TTestOwner owner;
  // The code tells a missing first item (30190) from one missing after a comma (30191). At the end
  // of text the found token is empty and the column is that of the last token read: BY begins at
  // column 23 and the trailing comma sits at 27.
  const struct {
    const char* sql;
    std::int32_t code;
    const char* message;
  } cases[] = {
      {"SELECT a FROM t ORDER BY", 30190, "Sort specifi" "cation expected, but '' found at line 1, column 23"},
      {"SELECT a FROM t ORDER BY a,", 30191, "Sort specifi" "cation expected, but '' found at line 1, column 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ExpectHalvexError(c.code, c.message, [&] { ParseStatement(c.sql, owner); });
  }
}

TEST(FromParse, DerivedTableWithoutAliasIsRefusedWhenBuilt) {
  TTestOwner owner;
  auto query = ParseQuery("SELECT x FROM (SELECT a AS x FROM t)", owner);
  ASSERT_TRUE(query);
  // Parsing accepts the missing alias; the error comes only when the operator tree is built, and
  // it quotes the sub-query text.
  ExpectHalvexError(11655, "Every table in sub-query must have its own alias. Sub-query SQL: \r\nSELECT a AS x FROM t",
                    [&] { query->BuildOperatorTree(); });
}

TEST(QueryExecution, AMissingTableFailsCleanly) {
  TTestOwner owner;
  auto query = ParseQuery("SELECT a FROM t", owner);
  bool readOnly = false;
  // A failed Execute leaves no result cursor behind.
  ExpectHalvexError(11505, "Table 't' does not exist",
                    [&] { query->Execute(true, readOnly, false); });
  EXPECT_EQ(query->GetResultCursor(), nullptr);
  EXPECT_FALSE(query->ReExecuting());
  // ReExecute fails with the same error as the first run.
  ExpectHalvexError(11505, "Table 't' does not exist",
                    [&] { query->ReExecute(true, readOnly, false); });
  EXPECT_FALSE(query->ReExecuting()) << "the flag is cleared also on failure";
}

TEST(QueryParse, CollectsEveryParameterConstant) {
  TTestOwner owner;
  THalvexSQLParams params;
  for (const char* name : {"a", "b", "c", "d"}) params.Add().SetName(name);
  // Every use counts, :a twice, across the ON condition, WHERE, HAVING and both blocks of the
  // union, giving five.
  auto query = ParseQuery(
      "SELECT :a + 1 FROM t JOIN u ON t.k = :b WHERE t.x = :c GROUP BY t.x HAVING COUNT(*) > :d "
      "UNION SELECT :a FROM v",
      owner, &params);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->ParameterConstants().size(), 5u);
}

// --- parsing helpers -------------------------------------------------------------------

class TProbe final : public THalvexSQLCommand {
 public:
  TProbe(THalvexLexer& lexer, const THalvexSQLOwner& owner) : THalvexSQLCommand(lexer, owner, nullptr) {}
  void Parse() override {}
  void Execute(bool, bool&, bool) override {}
  using THalvexSQLCommand::Token;
};

// The lexer is declared before the probe, so it is built and moved onto its first statement before
// the probe is made. Members are destroyed in reverse order, so the lexer also outlives the probe.
struct TProbeRun {
  explicit TProbeRun(const std::string& text, const THalvexSQLOwner& owner) : lexer(text) {
    lexer.NextStatement();
    probe = std::make_unique<TProbe>(lexer, owner);
  }
  THalvexLexer lexer;
  std::unique_ptr<TProbe> probe;
};

TEST(ParsingHelpers, ParseTableName) {
  TTestOwner owner;
  owner.database = "Album";
  owner.inMemory = false;
  struct Case {
    const char* text;
    const char* database;
    const char* table;
    bool inMemory;
    const char* next;
  } cases[] = {
      {"t x", "Album", "t", false, "x"},
      {"MEMORY t", "MEMORY", "t", true, ""},
      {"db.[my table] ,", "db", "my table", false, ","},
      {"\"db\".`t`", "db", "t", false, ""},
      {"SELECT", "Album", "SELECT", false, ""},
  };
  // The next column is the token left current after the name. A keyword such as SELECT is accepted
  // as a table name, and a name quoted with brackets, double quotes or backquotes loses its
  // quotes.
  for (const Case& c : cases) {
    TProbeRun run(c.text, owner);
    run.probe->ParseTableName();
    EXPECT_EQ(run.probe->DatabaseName(), c.database) << c.text;
    EXPECT_EQ(run.probe->TableName(), c.table) << c.text;
    EXPECT_EQ(run.probe->InMemory(), c.inMemory) << c.text;
    EXPECT_EQ(run.probe->Token().Kind == tktComma ? "," : run.probe->Token().Text, c.next) << c.text;
  }
  {
    TProbeRun run(", t", owner);
    // The code depends on where the name is missing: 30230 at the start, and 30231 after MEMORY,
    // where column 8 is that of the comma.
    ExpectHalvexError(30230, "Table name expected, but ',' found at line 1, column 1",
                      [&] { run.probe->ParseTableName(); });
  }
  {
    TProbeRun run("MEMORY ,", owner);
    ExpectHalvexError(30231, "Table name expected, but ',' found at line 1, column 8",
                      [&] { run.probe->ParseTableName(); });
  }
  // An owner in memory puts unnamed tables there.
  owner.inMemory = true;
  TProbeRun run("t", owner);
  run.probe->ParseTableName();
  EXPECT_TRUE(run.probe->InMemory());
}

TEST(ParsingHelpers, NameAndFieldLists) {
  TTestOwner owner;
  {
    // Names may be plain, single-quoted, bracketed or backquoted. The list ends at the first name
    // not followed by a comma, leaving x current.
    TProbeRun run("a, 'b', [c], `d` x", owner);
    std::vector<std::string> names;
    run.probe->ParseNameList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(run.probe->Token().Text, "x");
  }
  struct Error {
    const char* text;
    bool fields;
    std::int32_t code;
    const char* message;
  } errors[] = {
      {"5", false, 10407, "Field name expected, but '5' found at line 1, column 1"},
      {"a, 5", false, 10406, "Field name expected, but '5' found at line 1, column 4"},
      {"a,", false, 10408, "Field name expected, but '' found at line 1, column 2"},
      {"1 + 2", true, 10410, "Field name expected, but '1' found at line 1, column 1"},
      {"a, b * 2", true, 10412, "Field name expected, but 'b' found at line 1, column 4"},
      {"=", true, 10409, "Field name expected, but '=' found at line 1, column 1"},
  };
  // Each failure has its own code. For names, a bad first item, a bad later item and a missing
  // item after a trailing comma each differ. For fields, a number, an expression after a comma and
  // an operator each differ.
  for (const Error& e : errors) {
    TProbeRun run(e.text, owner);
    std::vector<std::string> names;
    THalvexFields fields;
    ExpectHalvexError(e.code, e.message, [&] {
      if (e.fields)
        run.probe->ParseFieldList(fields);
      else
        run.probe->ParseNameList(names);
    });
  }
  TProbeRun run("a, t.b ORDER", owner);
  THalvexFields fields;
  // Field lists keep table prefixes and stop at the ORDER keyword without consuming it.
  run.probe->ParseFieldList(fields);
  ASSERT_EQ(fields.Count(), 2);
  EXPECT_EQ(fields.Items[1].TableName, "t");
  EXPECT_EQ(fields.Items[1].FieldName, "b");
  EXPECT_TRUE(THalvexLexer::IsKeyword(run.probe->Token(), kwORDER));
}

TEST(ParsingHelpers, ExpectNext) {
  TTestOwner owner;
  TProbeRun run("a b", owner);
  // The identifier b is accepted for the kind list {tktString}, so the call advances and returns
  // true.
  EXPECT_TRUE(run.probe->ExpectNext({tktString}, 1, THalvexMessage::FieldNameExpected));
  EXPECT_EQ(run.probe->Token().Text, "b");
  // With no token left and code -1, the call returns false instead of raising.
  EXPECT_FALSE(run.probe->ExpectNext({}, -1, THalvexMessage::FieldNameExpected));
  TProbeRun end("a", owner);
  // Running out of tokens raises 30161 rather than the code passed in.
  ExpectHalvexError(30161, "Unexpected end of SQL command found at line 1, column 1",
                    [&] { end.probe->ExpectNext({}, 5, THalvexMessage::FieldNameExpected); });
  TProbeRun kind("a 5", owner);
  // A token of the wrong kind raises the passed code, 77, with the given message; with -1 the same
  // mismatch returns false.
  ExpectHalvexError(77, "Field name expected, but '5' found at line 1, column 3",
                    [&] { kind.probe->ExpectNext({tktString}, 77, THalvexMessage::FieldNameExpected); });
  TProbeRun quiet("a 5", owner);
  EXPECT_FALSE(quiet.probe->ExpectNext({tktString}, -1, THalvexMessage::FieldNameExpected));
}

}  // namespace
}  // namespace halvex
