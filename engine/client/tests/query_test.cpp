// The query component as far as it runs without result rows: SQL and
// parameters, the rewrite of "?", prepare and unprepare, ExecSQL through the
// processor, the errors of an empty text or a script without rows, and the
// master link's refusal of a circle.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/lexer.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_processor.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;

// The fixture makes no table t, so a statement naming t passes the parser and fails only when it
// runs, with 11505.
class QueryTest : public testing::EngineTest {};

TEST_F(QueryTest, Defaults) {
  THalvexQuery query;
  EXPECT_EQ(query.SQL().Count(), 0);
  EXPECT_EQ(query.Params().Count(), 0);
  EXPECT_TRUE(query.ParamCheck());
  EXPECT_FALSE(query.RequestLive());
  EXPECT_FALSE(query.Prepared());
  // -1 stands for no statement run yet; ExecSQL sets a count, as the ";;" test below shows.
  EXPECT_EQ(query.RowsAffected(), -1);
  EXPECT_EQ(query.DataSource(), nullptr);
}

TEST_F(QueryTest, PositionalParametersBecomeNamedOnes) {
  THalvexQuery query;
  // Two "?" are outside text and one is inside a quoted string. The first outside one becomes
  // Halvex_MS_Param0 and the one after the newline becomes Halvex_MS_Param1. The quoted one is
  // left alone, so the count is 2, not 3.
  query.SetSQL("SELECT * FROM t WHERE a = ? AND b = 'is ? here'\nAND c = ?");
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.Params()[0].Name(), "Halvex_MS_Param0");
  EXPECT_EQ(query.Params()[1].Name(), "Halvex_MS_Param1");
  EXPECT_NE(query.ProcessedText().find(":`Halvex_MS_Param0`"), std::string::npos) << query.ProcessedText();
  // The single-quoted text comes back double-quoted in the rewritten text, so the search is for
  // "\"is ? here\"" and not the original quotes.
  EXPECT_NE(query.ProcessedText().find("\"is ? here\""), std::string::npos) << "a ? inside a text stays";
  EXPECT_EQ(query.ProcessedText(), query.SQL().Text()) << "the rewritten text replaces SQL";
}

TEST_F(QueryTest, ParamCheckParsesParametersAndKeepsValuesByName) {
  THalvexQuery query;
  // :x appears twice but gives one parameter, and :"y z" shows that a quoted name may hold a
  // space, so the list is x and "y z".
  query.SetSQL("SELECT * FROM t WHERE a = :x AND b = :\"y z\" AND c = :x");
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.Params()[0].Name(), "x");
  EXPECT_EQ(query.Params()[1].Name(), "y z");
  query.Params()[0].SetAsInteger(5);
  // The new text has w and X. X matches the old x whatever its case, so the 5 set on x carries
  // over to the second parameter.
  query.SetSQL("SELECT * FROM t WHERE d = :w OR a = :X");
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.Params()[0].Name(), "w");
  EXPECT_EQ(query.Params()[1].AsInteger(), 5) << "the value follows its name";
  EXPECT_TRUE(query.StoresParamData());

  // With ParamCheck off, SetSQL does not parse parameters, so the list from the text before stays
  // as it was.
  query.SetParamCheck(false);
  query.SetSQL("SELECT * FROM t WHERE q = :q");
  ASSERT_EQ(query.Params().Count(), 2) << "without ParamCheck the old parameters stay";
  EXPECT_EQ(query.Params()[0].Name(), "w");
}

TEST_F(QueryTest, TextThatDoesNotTokeniseCanBeSetAndFailsWhenRun) {
  THalvexQuery query;
  // The second statement has an unclosed "(". Only :p, from the statement before that fault, is
  // collected, and the :q after it is not.
  query.SetSQL("SELECT a FROM t WHERE a = :p; SELECT a FROM t WHERE :q AND (b = ?");
  ASSERT_EQ(query.Params().Count(), 1) << "parameters of the statements before the fault";
  EXPECT_EQ(query.Params()[0].Name(), "p");
  EXPECT_NE(query.ProcessedText().find('?'), std::string::npos) << "no rewrite of text that does not tokenise";
  query.SetSQL("SELECT a FROM t\nWHERE (b = ?");
  EXPECT_EQ(query.Params().Count(), 0);
  // Column 7 of "WHERE (b = ?" is the opening parenthesis: W1 H2 E3 R4 E5, a space at 6, then "("
  // at 7.
  ExpectHalvexError(30059, "Missing symbol ')' at line 2, column 7", [&] { query.ExecSQL(); });
  EXPECT_FALSE(query.Prepared());
}

TEST_F(QueryTest, EmptyTextErrors) {
  THalvexQuery query;
  // Prepare reports 30142, while ExecSQL and Open report 20034 with the same text, so a test must
  // match the code of the call it makes.
  ExpectHalvexError(30142, "No SQL statement available", [&] { query.Prepare(); });
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.DatabaseUseFlags(), 0) << "a failed prepare keeps no database";
  ExpectHalvexError(20034, "No SQL statement available", [&] { query.ExecSQL(); });
  ExpectHalvexError(20034, "No SQL statement available", [&] { query.Open(); });
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.DatabaseUseFlags(), 0);
}

TEST_F(QueryTest, PrepareAndUnprepare) {
  THalvexQuery query;
  query.SetSQL("SELECT a FROM t");
  // A successful Prepare creates a processor that holds the processed text and sets the
  // kDbUsePrepared bit in the use flags.
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  ASSERT_NE(query.Processor(), nullptr);
  EXPECT_EQ(query.Processor()->SQLText(), query.ProcessedText());
  EXPECT_EQ(query.DatabaseUseFlags(), 1 << kDbUsePrepared);
  query.Prepare();  // already prepared: nothing more
  EXPECT_TRUE(query.Prepared());
  query.Unprepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Processor(), nullptr);
  EXPECT_EQ(query.DatabaseUseFlags(), 0);
  // RequestLive has to be set before Prepare to reach the processor, because only the processor
  // made at Prepare is checked for a live result.
  query.SetRequestLive(true);
  query.Prepare();
  EXPECT_TRUE(query.Processor()->LiveResultRequested());
  query.SetSQL("SELECT b FROM t");
  EXPECT_FALSE(query.Prepared()) << "a new text unprepares";
}

TEST_F(QueryTest, ExecSQLRunsTheScriptAndCountsRows) {
  THalvexQuery query;
  // ";;" is two empty statements. ExecSQL prepares the query, leaves it prepared, and counts 0
  // affected rows.
  query.SetSQL(";;");
  query.ExecSQL();
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 0);
  query.Unprepare();
  EXPECT_EQ(query.RowsAffected(), 0) << "kept at unprepare";
}

TEST_F(QueryTest, OpeningAScriptWithoutRowsFails) {
  THalvexQuery query;
  query.SetSQL(";;");
  // A script that gives no result set cannot back an open dataset, so Open fails with 20001 and
  // leaves the query closed.
  ExpectHalvexError(20001, "Error creating table handle", [&] { query.Open(); });
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared()) << "a query without parameters unprepares";
  EXPECT_EQ(query.DatabaseUseFlags(), 0);
}

TEST_F(QueryTest, OpeningASelectOnAMissingTableFailsCleanly) {
  THalvexQuery query;
  query.SetSQL("SELECT a FROM t WHERE a = :p");
  // The parameter gets a value first, so this checks that a failed Open also unprepares a query
  // that has parameters, unlike the parameterless case above.
  query.Params()[0].SetAsInteger(1);
  ExpectHalvexError(11505, "Table 't' does not exist", [&] { query.Open(); });
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.Cursor(), nullptr);
  EXPECT_FALSE(query.Prepared()) << "processor errors pass after the processor was freed";
  EXPECT_EQ(query.DatabaseUseFlags(), 0);
  // ExecSQL after the failed Open prepares again and fails the same way, and the use flags go back
  // to 0 once more.
  ExpectHalvexError(11505, "Table 't' does not exist",
                    [&] { query.ExecSQL(); });
  EXPECT_EQ(query.DatabaseUseFlags(), 0);
}

TEST_F(QueryTest, ParseErrorsComeThroughUnchanged) {
  THalvexQuery query;
  // Column 12 of "ORDER BY a LIMIT 5" is the L of LIMIT: ORDER takes 1 to 5, BY takes 7 to 8, a is
  // at 10, and spaces fill 6, 9 and 11.
  query.SetSQL("SELECT *\nFROM t\nORDER BY a LIMIT 5");
  ExpectHalvexError(11390, "Unexpected 'LIMIT' after the end of the query at line 3, column 12",
                    [&] { query.ExecSQL(); });
  EXPECT_FALSE(query.Prepared());
}

TEST_F(QueryTest, DatabaseEventCanBlockExecution) {
  THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
  // Setting abort in BeforeExecuteSQL stops the run with a platform EDatabaseError, not a Halvex
  // error code. That is why the check catches the platform type.
  database.BeforeExecuteSQL = [](platform::TComponent*, bool& abort) { abort = true; };
  THalvexQuery query;
  query.SetSQL("DELETE FROM t");
  try {
    query.ExecSQL();
    ADD_FAILURE() << "not blocked";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Execute SQL script is blocked by database event");
  }
  database.BeforeExecuteSQL = nullptr;
  int after = 0;
  // AfterExecuteSQL fires once for each ExecSQL that runs, and the counter checks exactly one
  // call.
  database.AfterExecuteSQL = [&](platform::TComponent*) { ++after; };
  query.SetSQL(";;");
  query.ExecSQL();
  EXPECT_EQ(after, 1);
  database.AfterExecuteSQL = nullptr;
  // ExecSQL leaves the query prepared, so it is unprepared before the database component is handed
  // back.
  query.Unprepare();
  ReleaseDatabaseForDataset(database);
}

TEST_F(QueryTest, DataSourceCannotPointBackAtTheQuery) {
  THalvexQuery query;
  platform::TDataSource source;
  // The source already shows the query itself, so making it the query's master would link the
  // query to itself.
  source.SetDataSet(&query);
  try {
    query.SetDataSource(&source);
    ADD_FAILURE() << "a circle was accepted";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_NE(e.Message().find("Circular datalinks are not allowed"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(query.DataSource(), nullptr);
  platform::TDataSource other;
  query.SetDataSource(&other);
  EXPECT_EQ(query.DataSource(), &other);
  // other is destroyed before query, in reverse order of declaration, so the link to it is cleared
  // first.
  query.SetDataSource(nullptr);
}

TEST_F(QueryTest, UnboundParametersTakeTheMastersFieldValues) {
  testing::CreatePhotosTable();
  testing::TTestDataSet master("Photos");
  master.Open();
  master.Append();
  master.FieldByName("Title").SetAsString("Tulips");
  master.FieldByName("Number").SetAsInteger(7);
  master.Post();
  platform::TDataSource source;
  source.SetDataSet(&master);
  THalvexQuery query;
  // Title and Number name fields of the master, and Other names none. Number is given its own
  // value, which makes it bound and keeps it from following the master.
  query.SetSQL("SELECT * FROM t WHERE a = :Title AND b = :Number AND c = :Other");
  query.Params()[1].SetAsInteger(99);  // bound: keeps its own value
  query.SetDataSource(&source);
  // Parameters take the master's values before the missing table fails the run, so the values can
  // be checked after the error.
  ExpectHalvexError(11505, "Table 't' does not exist", [&] { query.ExecSQL(); });
  EXPECT_EQ(query.Params()[0].AsString(), "Tulips");
  EXPECT_FALSE(query.Params()[0].Bound()) << "it goes on following the master";
  EXPECT_EQ(query.Params()[1].AsInteger(), 99);
  EXPECT_TRUE(query.Params()[2].IsNull()) << "no master field of that name";
  // Master moves reach only an open query; this one stays closed.
  master.First();
  EXPECT_FALSE(query.Active());
  query.SetDataSource(nullptr);
}

// The fields a master-detail link pairs: for each parameter, in order, the
// master's field and the query's field of its name, where both have one.
TEST_F(QueryTest, DetailLinkFieldsPairTheParametersFieldsOfMasterAndQuery) {
  testing::CreatePhotosTable();
  testing::TTestDataSet master("Photos");
  master.Open();
  master.Append();
  master.FieldByName("Title").SetAsString("Tulips");
  master.FieldByName("Number").SetAsInteger(7);
  master.Post();
  platform::TDataSource source;
  source.SetDataSet(&master);
  THalvexQuery query;
  // Number: the master has it, the result does not; Other: only the result.
  query.SetSQL("SELECT ID, Title, Number AS Other FROM Photos WHERE ID = :ID AND Number = :Number "
               "AND Title = :Title AND Number <> :Other");
  // A value of its own makes Other bound, so "Number <> :Other" compares against -1 and does not
  // drop the posted row.
  query.Params().ParamByName("Other").SetAsInteger(-1);
  // Both vectors start with one entry so that the checks show GetDetailLinkFields clears them even
  // when it finds no master.
  std::vector<platform::TField*> masterFields{nullptr};
  std::vector<platform::TField*> detailFields{nullptr};
  query.GetDetailLinkFields(masterFields, detailFields);
  EXPECT_TRUE(masterFields.empty()) << "no master yet";
  EXPECT_TRUE(detailFields.empty());
  query.SetDataSource(&source);
  query.Open();
  // The row matches ID, Title "Tulips" and Number 7 from the master, and 7 <> -1, so exactly one
  // record comes back.
  EXPECT_EQ(query.RecordCount(), 1) << "the parameters took the master's values";
  query.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 2U);
  ASSERT_EQ(detailFields.size(), 2U);
  EXPECT_EQ(masterFields[0], &master.FieldByName("ID"));
  EXPECT_EQ(detailFields[0], &query.FieldByName("ID"));
  EXPECT_EQ(masterFields[1], &master.FieldByName("Title"));
  EXPECT_EQ(detailFields[1], &query.FieldByName("Title"));
  EXPECT_EQ(query.GetDataSource(), &source) << "the platform sees the master";
  query.Close();
  query.SetDataSource(nullptr);
}

// A circle through a query's master link is refused from either end.
TEST_F(QueryTest, CircularLinksThroughQueriesAreRefused) {
  THalvexQuery first;
  THalvexQuery second;
  platform::TDataSource ofFirst;
  ofFirst.SetDataSet(&first);
  platform::TDataSource ofSecond;
  ofSecond.SetDataSet(&second);
  // first now follows second, so any link that makes second follow first, directly or through a
  // source, closes a circle.
  first.SetDataSource(&ofSecond);
  auto refused = [](const std::function<void()>& link) {
    try {
      link();
      ADD_FAILURE() << "a circle was accepted";
    } catch (const platform::EDatabaseError& e) {
      EXPECT_NE(e.Message().find("Circular datalinks are not allowed"), std::string::npos) << e.Message();
    }
  };
  refused([&] { second.SetDataSource(&ofFirst); });
  EXPECT_EQ(second.DataSource(), nullptr);
  platform::TDataSource other;
  second.SetDataSource(&other);
  // second already follows other, so pointing other at first closes the circle from the data
  // source's end rather than the query's.
  refused([&] { other.SetDataSet(&first); });
  // The links are undone before the locals are destroyed in reverse order, so no source is left
  // pointing at a freed query.
  second.SetDataSource(nullptr);
  first.SetDataSource(nullptr);
}

// ApplyTarget hands a statement's target to a component.
class TTargetProbe final : public THalvexSQLCommand {
 public:
  // Parsing the table name in the constructor reads the target from the lexer's current statement.
  // For that, NextStatement must already have been called.
  TTargetProbe(THalvexLexer& lexer, const THalvexSQLOwner& owner) : THalvexSQLCommand(lexer, owner, nullptr) {
    ParseTableName();
  }
  void Parse() override {}
  void Execute(bool, bool&, bool) override {}
};

TEST_F(QueryTest, ApplyTargetSetsTheComponentsTarget) {
  THalvexQuery owner;
  owner.SetSessionName("Default");
  struct Case {
    const char* text;
    const char* database;
    bool inMemory;
    const char* session;
  } cases[] = {
      {"t1", "MEMORY", true, "Default"},
      {"MEMORY t1", "MEMORY", true, "Default"},
      {"Other.t1", "Other", false, ""},
  };
  for (const Case& c : cases) {
    THalvexLexer lexer(c.text);
    ASSERT_TRUE(lexer.NextStatement());
    TTargetProbe probe(lexer, owner);
    THalvexTable table;
    probe.ApplyTarget(table);
    EXPECT_EQ(table.TableName(), "t1") << c.text;
    EXPECT_EQ(table.DatabaseName(), c.database) << c.text;
    EXPECT_EQ(table.InMemory(), c.inMemory) << c.text;
    EXPECT_EQ(table.SessionName(), c.session) << c.text;
    THalvexQuery query;
    // A query takes the target's database name in the same way as a table does.
    probe.ApplyTarget(query);
    EXPECT_EQ(query.DatabaseName(), c.database) << c.text;
  }
}

}  // namespace
}  // namespace halvex
