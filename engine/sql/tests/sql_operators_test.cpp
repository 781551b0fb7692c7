// The relational operators seen from outside: a simple indexed SELECT hands
// out its table live and uncopied, a parameterised SELECT is parsed once and
// run again with new values, rows that share a 32-bit hash stay apart in
// DISTINCT and UNION, and temporary results go with their query.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/expr/index_conditions.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/relational_plan.h"
#include "engine/storage/exception.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_union.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_managers.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_record_manager.h"
#include "platform/rtl/collation.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"

namespace halvex::testing {
namespace {

// Each test starts from an engine holding t: ids 1 to 20, a = id % 4 (so a = 1 for ids 1, 5, 9, 13
// and 17) and s made of "s" plus the id, with index ById on id.
class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    std::vector<TRow> rows;
    for (int id = 1; id <= 20; ++id) rows.push_back({id, id % 4, "s" + std::to_string(id)});
    MakeRowsTable("t", rows);
  }
  void TearDown() override { StopEngine(); }

  // Walks the whole result from First to EOF and writes NULL as the text NULL; it leaves the query
  // at EOF, and it can be called again because it always starts from First.
  static std::vector<std::string> Column(THalvexQuery& query, const std::string& field) {
    std::vector<std::string> values;
    for (query.First(); !query.EOF_(); query.Next())
      values.push_back(query.FieldByName(field).IsNull() ? "NULL" : query.FieldByName(field).AsString());
    return values;
  }
};

TEST_F(OperatorTest, SimpleIndexedSelectIsLiveAndCopiesNothing) {
  // A copy of the counters taken before opening, so that only this query's work is compared.
  const THalvexAOStatistics before = AOStatistics();
  THalvexQuery query;
  query.SetRequestLive(true);
  query.SetSQL("SELECT * FROM t WHERE id = 5");
  query.Open();
  EXPECT_EQ(AOStatistics().RowsCopied, before.RowsCopied) << "no row was copied";
  EXPECT_EQ(AOStatistics().TemporaryTables, before.TemporaryTables);
  // One direct result: the operator handed out the source table's cursor instead of building a
  // result.
  EXPECT_EQ(AOStatistics().DirectResults, before.DirectResults + 1);
  EXPECT_FALSE(query.ReadOnly());
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("s").AsString(), "s5");
  // Editing through the query works only because the result is the table itself; the check query
  // below confirms that the change reached t.
  query.Edit();
  query.FieldByName("s").SetAsString("changed");
  query.Post();
  query.Close();

  THalvexQuery check;
  check.SetSQL("SELECT s FROM t WHERE id = 5");
  check.Open();
  EXPECT_EQ(Column(check, "s"), std::vector<std::string>{"changed"}) << "the edit reached the table";
  EXPECT_TRUE(check.ReadOnly()) << "without RequestLive the result is a read-only copy";
}

TEST_F(OperatorTest, LiveResultFiltersThroughTheIndex) {
  TTestOwner owner;
  // Parsed without THalvexQuery, so that the operator tree can be inspected after Execute.
  auto statement = ParseStatement("SELECT * FROM t WHERE id = 5", owner);
  auto* query = dynamic_cast<THalvexSQLUnion*>(statement.get());
  ASSERT_NE(query, nullptr);
  bool readOnly = true;
  // readOnly is an output: Execute clears it when the result can be edited.
  query->Execute(true, readOnly, true);
  EXPECT_FALSE(readOnly);
  auto* table = dynamic_cast<THalvexAOTable*>(query->OperatorTree());
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->UsedDirectly());
  // The whole WHERE moved into the source cursor's filter, leaving the operator nothing to test
  // row by row.
  EXPECT_TRUE(table->Condition().empty()) << "the whole WHERE went to the source cursor";
  ASSERT_NE(table->SourceFilter(), nullptr);
  THalvexLocalCursor& cursor = *table->ResultCursor();
  THalvexDerivedConditions derived;
  // Deriving index conditions from that filter on the result cursor gives one condition, on ById,
  // that is reported as covered; the cursor already holds only row 5.
  DeriveIndexConditions(const_cast<THalvexExpression&>(*table->SourceFilter()), cursor, derived);
  ASSERT_EQ(derived.Conditions.size(), 1u);
  EXPECT_EQ(derived.Conditions[0].IndexID, cursor.IndexDefs.Items(cursor.IndexDefs.IndexOfName("ById"))->ObjectID);
  EXPECT_TRUE(derived.Covered);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

// Where each conjunct of WHERE ends, read from the tree itself.
TEST_F(OperatorTest, ConditionsEndAtTheLowestOperatorThatKeepsTheirMeaning) {
  MakeRowsTable("u", {{1, 10, "x"}, {2, 20, "y"}, {3, 30, "z"}});
  TTestOwner owner;
  {
    // t.id = u.id becomes the pair of the comma join, and t.a > 1 is pushed into t's own source
    // filter, so the join keeps no condition of its own.
    auto statement = ParseStatement("SELECT * FROM t, u WHERE t.id = u.id AND t.a > 1", owner);
    bool readOnly = true;
    statement->Execute(true, readOnly, false);
    auto* join = dynamic_cast<THalvexAOJoin*>(dynamic_cast<THalvexSQLUnion&>(*statement).OperatorTree());
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->JoinType(), 1) << "the comma join took its pair from WHERE";
    EXPECT_EQ(join->JoinFieldCount(), 1);
    EXPECT_TRUE(join->Condition().empty());
    auto* left = dynamic_cast<THalvexAOTable*>(join->Left());
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left->SourceFilter(), nullptr);
    EXPECT_EQ(DescribeExpression(left->SourceFilter()->Root()), "AND(>(t.a, 1))");
  }
  {
    // With the LEFT JOIN every t row survives, with u's columns NULL for ids 4 to 20. Filtering
    // u.a below the join would change that meaning, so the condition stays on the join and keeps
    // only id 1, the one row with u.a = 10.
    auto statement = ParseStatement("SELECT * FROM t LEFT JOIN u ON t.id = u.id WHERE u.a = 10", owner);
    bool readOnly = true;
    statement->Execute(true, readOnly, false);
    auto* join = dynamic_cast<THalvexAOJoin*>(dynamic_cast<THalvexSQLUnion&>(*statement).OperatorTree());
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->JoinType(), 2);
    ASSERT_EQ(join->Condition().size(), 1u) << "a condition on the null-supplying side stays above the join";
    EXPECT_EQ(DescribeExpression(join->Condition().front().get()), "=(u.a, 10)");
    EXPECT_EQ(join->RecordCount(), 1);
  }
}

// Both uses of :id share one parameter. Value 1 matches id = 1 or a = 1 (ids 1, 5, 9, 13, 17);
// value 17 matches only id 17, since no a is 17; value 2 matches a = 2 (ids 2, 6, 10, 14, 18).
TEST_F(OperatorTest, ParameterisedSelectIsParsedOnceAndRunWithNewValues) {
  THalvexQuery query;
  query.SetSQL("SELECT s FROM t WHERE id = :id OR a = :id");
  for (const auto& [id, expected] : std::vector<std::pair<int, std::vector<std::string>>>{
           {1, {"s1", "s5", "s9", "s13", "s17"}}, {17, {"s17"}}, {2, {"s2", "s6", "s10", "s14", "s18"}}}) {
    query.Params()[0].SetAsInteger(id);
    query.Open();
    std::vector<std::string> values = Column(query, "s");
    // Both sides are sorted because the query has no ORDER BY.
    std::sort(values.begin(), values.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted) << id;
    query.Close();
  }
  ASSERT_NE(query.Processor(), nullptr) << "a query with parameters stays prepared";
  // Three executions, but only one parse.
  EXPECT_EQ(query.Processor()->StatementsParsed(), 1);
}

TEST_F(OperatorTest, JoinAndGroupRunAgainWithNewParameterValues) {
  // Two u rows share id 2. With :low 0, id 1 totals 10 and id 2 totals 20 + 30 = 50; with :low 25
  // only the row with a = 30 passes, giving one group of one row.
  MakeRowsTable("u", {{1, 10, "x"}, {2, 20, "y"}, {2, 30, "z"}});
  THalvexQuery query;
  query.SetSQL("SELECT t.id, COUNT(*) AS n, SUM(u.a) AS total FROM t JOIN u ON t.id = u.id WHERE u.a >= :low "
               "GROUP BY t.id ORDER BY t.id");
  query.Params()[0].SetAsInteger(0);
  query.Open();
  EXPECT_EQ(Column(query, "total"), (std::vector<std::string>{"10", "50"}));
  query.Close();
  query.Params()[0].SetAsInteger(25);
  query.Open();
  EXPECT_EQ(Column(query, "total"), (std::vector<std::string>{"30"}));
  EXPECT_EQ(Column(query, "n"), (std::vector<std::string>{"1"}));
  query.Close();
  EXPECT_EQ(query.Processor()->StatementsParsed(), 1);
}

// A prepared join looks each outer row's inner rows up through the inner's
// index. Between its executions the inner table changes (rows with NULL and
// duplicate keys, enough that one key's entries span leaves, inserted,
// deleted and moved to other keys): every execution must see the table as
// it is then, with the index whole, for inner and left joins over an
// ascending and a descending index.
TEST_F(OperatorTest, PreparedJoinSeesTheInnersChangesBetweenExecutions) {
  // The model of one inner_u row: an empty id is a NULL key, and a is unique, so it names the row
  // in later UPDATEs.
  struct TInnerRow {
    std::optional<int> id;
    int a;
  };
  for (const bool descending : {false, true})
    for (const char* join : {"JOIN", "LEFT JOIN"}) {
      SCOPED_TRACE(std::string(join) + (descending ? " over a descending index" : ""));
      // Fixed seeds make each combination replay the same changes on every run.
      std::mt19937 random(descending ? 7321 : 1237);
      std::vector<TInnerRow> inner;
      int nextA = 0;
      {
        THalvexTable table;
        table.SetTableName("inner_u");
        table.FieldDefs().Add("id", platform::ftInteger);
        table.FieldDefs().Add("a", platform::ftInteger);
        table.FieldDefs().Add("s", platform::ftString, 8);
        platform::TIndexOptions options;
        if (descending) options.Include(platform::ixDescending);
        table.IndexDefs().Add("ByU", "id", options);
        table.CreateTable();
        table.Open();
        // 1500 rows: about one in 20 has a NULL key and the rest spread over keys 0 to 149, so
        // there are about ten rows per key.
        for (int i = 0; i < 1500; ++i) {
          TInnerRow row{std::nullopt, nextA++};
          if (random() % 20 != 0) row.id = static_cast<int>(random() % 150);
          table.Append();
          if (row.id) table.FieldByName("id").SetAsInteger(*row.id);
          table.FieldByName("a").SetAsInteger(row.a);
          table.Post();
          inner.push_back(row);
        }
        table.Close();
      }
      std::vector<TRow> outerRows;
      // Outer ids run to 159 while inner keys start in 0 to 149, so ids 150 to 159 find no inner
      // row at first. The INSERT adds an outer row with a NULL id and a = 999, which never
      // matches.
      for (int id = 0; id < 160; ++id) outerRows.push_back({id, 1000 + id, ""});
      MakeRowsTable("outer_o", outerRows, false);
      THalvexQuery nullOuter;
      nullOuter.SetSQL("INSERT INTO outer_o (a) VALUES (999)");
      nullOuter.ExecSQL();

      const std::string sql = std::string("SELECT o.a AS oa, u.a AS ua FROM outer_o o ") + join +
                              " inner_u u ON o.id = u.id WHERE o.a >= :low";
      {
        THalvexQuery planned;
        planned.SetSQL(sql);
        planned.Params()[0].SetAsInteger(0);
        // Planning a separate query checks that the lookup path is really taken: outer_o stays on
        // the left, and inner_u is looked up through ByU.
        const THalvexPlanNode plan = planned.Plan();
        ASSERT_EQ(plan.Kind, THalvexPlanKind::Join);
        EXPECT_FALSE(plan.LeftIsInner);
        EXPECT_TRUE(plan.LookupRan);
        EXPECT_EQ(plan.LookupIndex, "ByU");
      }
      THalvexQuery query;
      query.SetSQL(sql);
      // The model answer is a nested loop over outer and inner rows. A NULL outer id matches
      // nothing, and an empty inner id never equals a key; an unmatched outer row gives oa:NULL
      // only for LEFT JOIN. The rows are sorted because the SQL has no ORDER BY.
      auto expected = [&](int low) {
        std::vector<std::string> rows;
        std::vector<std::pair<int, std::optional<int>>> outer;
        for (int id = 0; id < 160; ++id) outer.emplace_back(1000 + id, id);
        outer.emplace_back(999, std::nullopt);
        for (const auto& [oa, id] : outer) {
          if (oa < low) continue;
          bool matched = false;
          for (const TInnerRow& row : inner)
            if (id && row.id == id) {
              rows.push_back(std::to_string(oa) + ":" + std::to_string(row.a));
              matched = true;
            }
          if (!matched && std::string(join) == "LEFT JOIN") rows.push_back(std::to_string(oa) + ":NULL");
        }
        std::sort(rows.begin(), rows.end());
        return rows;
      };
      auto run = [&](int low) {
        query.Params()[0].SetAsInteger(low);
        query.Open();
        std::vector<std::string> rows;
        for (query.First(); !query.EOF_(); query.Next())
          rows.push_back(query.FieldByName("oa").AsString() + ":" +
                         (query.FieldByName("ua").IsNull() ? "NULL" : query.FieldByName("ua").AsString()));
        query.Close();
        std::sort(rows.begin(), rows.end());
        return rows;
      };
      auto change = [](const std::string& statement) {
        THalvexQuery changing;
        changing.SetSQL(statement);
        changing.ExecSQL();
      };
      auto key = [](const std::optional<int>& id) { return id ? std::to_string(*id) : std::string("NULL"); };
      for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // low falls in 995 to 1034: at 1000 the NULL-keyed outer row (a = 999) drops out, and at
        // 1034 outer ids 0 to 33 drop out as well.
        const int low = 995 + static_cast<int>(random() % 40);
        ASSERT_EQ(run(low), expected(low));
        // A burst of one key (its entries then span leaves), a few others, one NULL.
        const int burst = static_cast<int>(random() % 150);
        // Thirty inserts share the burst key, nine take a key in 0 to 169 (some beyond every outer
        // id), and the fortieth has a NULL key; nextA keeps every a unique.
        for (int i = 0; i < 40; ++i) {
          std::optional<int> id = i < 30 ? std::optional<int>(burst) : std::optional<int>(random() % 170);
          if (i == 39) id.reset();
          change("INSERT INTO inner_u (id, a) VALUES (" + key(id) + ", " + std::to_string(nextA) + ")");
          inner.push_back({id, nextA++});
        }
        const int gone = static_cast<int>(random() % 150);
        // Every row of one key is deleted, in the table and in the model alike.
        change("DELETE FROM inner_u WHERE id = " + std::to_string(gone));
        inner.erase(std::remove_if(inner.begin(), inner.end(), [&](const TInnerRow& row) { return row.id == gone; }),
                    inner.end());
        // Up to ten rows, found by their unique a, move to another key, or to NULL one time in
        // eight.
        for (int i = 0; i < 10 && !inner.empty(); ++i) {
          TInnerRow& row = inner[random() % inner.size()];
          const std::optional<int> to = random() % 8 == 0 ? std::nullopt : std::optional<int>(random() % 160);
          change("UPDATE inner_u SET id = " + key(to) + " WHERE a = " + std::to_string(row.a));
          row.id = to;
        }
        THalvexTable table;
        table.SetTableName("inner_u");
        table.Open();
        THalvexLocalCursor& cursor = *table.Cursor();
        // The index is checked whole after each round of changes, before the next execution reads
        // it.
        ASSERT_NO_THROW(cursor.TableData()->IndexManager()->CheckInvariants(cursor.SessionContext()));
      }
      ASSERT_EQ(run(0), expected(0));
      EXPECT_EQ(query.Processor()->StatementsParsed(), 1);
      // The statement is let go before its tables are dropped; the next combination creates them
      // again under the same names.
      query.Unprepare();
      change("DROP TABLE inner_u");
      change("DROP TABLE outer_o");
    }
}

// A prepared point lookup keeps its result table (copied) or its source's
// record list (live) from one execution to the next; each execution must
// still read the table as it is then.
TEST_F(OperatorTest, ReExecutedPointLookupSeesTheDataOfEachExecution) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "copied");
    // Compared at the end: a copied result that is kept stays a temporary table until Unprepare.
    const std::int32_t tablesBefore = TemporaryTableCount();
    // What the lookups did, leaving out the changing statements.
    THalvexAOStatistics done;
    THalvexQuery query;
    query.SetRequestLive(live);
    query.SetSQL("SELECT * FROM t WHERE id = :id");
    auto run = [&](int id) {
      const THalvexAOStatistics before = AOStatistics();
      query.Params()[0].SetAsInteger(id);
      query.Open();
      std::vector<std::string> values = Column(query, "s");
      // Copied results are read-only; live ones are not.
      EXPECT_EQ(query.ReadOnly(), !live);
      query.Close();
      done.RowsCopied += AOStatistics().RowsCopied - before.RowsCopied;
      done.DirectResults += AOStatistics().DirectResults - before.DirectResults;
      done.TemporaryTables += AOStatistics().TemporaryTables - before.TemporaryTables;
      done.ResultTablesRefilled += AOStatistics().ResultTablesRefilled - before.ResultTablesRefilled;
      return values;
    };
    auto change = [](const std::string& sql) {
      THalvexQuery statement;
      statement.SetSQL(sql);
      statement.ExecSQL();
    };
    EXPECT_EQ(run(5), std::vector<std::string>{"s5"});
    EXPECT_EQ(run(6), std::vector<std::string>{"s6"}) << "a new value";
    change("UPDATE t SET s = 'x5' WHERE id = 5");
    EXPECT_EQ(run(5), std::vector<std::string>{"x5"}) << "the updated row";
    EXPECT_EQ(run(5), std::vector<std::string>{"x5"}) << "the same value again";
    change("DELETE FROM t WHERE id = 5");
    EXPECT_EQ(run(5), std::vector<std::string>{}) << "the deleted row is gone";
    change("INSERT INTO t (id, a, s) VALUES (5, 1, 'n5')");
    change("INSERT INTO t (id, a, s) VALUES (5, 2, 'm5')");
    // Two rows now carry id 5, and their order is not fixed, hence the sort.
    std::vector<std::string> both = run(5);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"m5", "n5"})) << "the inserted rows";
    EXPECT_EQ(run(99), std::vector<std::string>{}) << "no row";
    EXPECT_EQ(run(7), std::vector<std::string>{"s7"});
    EXPECT_EQ(query.Processor()->StatementsParsed(), 1);
    // Eight runs in all. Live, each run hands out the table. Copied, the first run builds one
    // result table and the seven after it refill it; the rows copied add up as 1+1+1+1+0+2+0+1 =
    // 7.
    if (live) {
      EXPECT_EQ(done.TemporaryTables, 0) << "nothing copied";
      EXPECT_EQ(done.RowsCopied, 0);
      EXPECT_EQ(done.DirectResults, 8);
    } else {
      EXPECT_EQ(done.TemporaryTables, 1) << "one result table";
      EXPECT_EQ(done.ResultTablesRefilled, 7) << "refilled ever after";
      EXPECT_EQ(done.RowsCopied, 7);
      EXPECT_EQ(TemporaryTableCount(), tablesBefore + 1) << "kept while prepared";
    }
    query.Unprepare();
    EXPECT_EQ(TemporaryTableCount(), tablesBefore) << "the kept table goes with the statement";
    // Restores row 5 as the fixture made it, so the second pass of the loop starts from the same
    // data.
    change("DELETE FROM t WHERE id = 5");
    change("INSERT INTO t (id, a, s) VALUES (5, 1, 's5')");
  }
}

// A detail query follows its master's moves, re-executed with the master's
// value each time, over the result it keeps.
TEST_F(OperatorTest, DetailQueryFollowsItsMasterOverTheKeptResult) {
  // The master walks t through ById. The detail's :id takes the master's current id through the
  // data source, so each move of the master re-executes the detail.
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "copied");
    const std::int32_t tablesBefore = TemporaryTableCount();
    THalvexTable master;
    master.SetTableName("t");
    master.SetIndexName("ById");
    master.Open();
    platform::TDataSource source;
    source.SetDataSet(&master);
    THalvexQuery detail;
    detail.SetRequestLive(live);
    detail.SetSQL("SELECT s FROM t WHERE id = :id");
    detail.SetDataSource(&source);
    detail.Open();
    // Opening puts the master on its first record in ById order, id 1.
    EXPECT_EQ(Column(detail, "s"), std::vector<std::string>{"s1"});
    master.Next();
    EXPECT_EQ(Column(detail, "s"), std::vector<std::string>{"s2"});
    master.Last();
    EXPECT_EQ(Column(detail, "s"), std::vector<std::string>{"s20"});
    master.Prior();
    EXPECT_EQ(Column(detail, "s"), std::vector<std::string>{"s19"});
    EXPECT_EQ(detail.Processor()->StatementsParsed(), 1);
    detail.Close();
    // Unprepare drops the processor and its kept result; Open then prepares again, and the master
    // still stands on id 19.
    detail.Unprepare();
    EXPECT_EQ(detail.Processor(), nullptr);
    EXPECT_EQ(TemporaryTableCount(), tablesBefore);
    detail.Open();
    EXPECT_EQ(Column(detail, "s"), std::vector<std::string>{"s19"}) << "prepared again after Unprepare";
    detail.Close();
    // The link is removed before the master closes.
    detail.SetDataSource(nullptr);
    master.Close();
  }
}

// Results whose table carries an index or more columns than it shows are
// made anew at each execution, and come out right.
TEST_F(OperatorTest, ReExecutedOrderedAndGroupedResultsAreMadeAnew) {
  THalvexQuery query;
  // id is not selected but orders the result, so it is a hidden sort column. a = 1 picks ids 1, 5,
  // 9, 13 and 17, listed in descending order.
  query.SetSQL("SELECT s, a FROM t WHERE a = :a ORDER BY id DESC");
  query.Params()[0].SetAsInteger(1);
  query.Open();
  EXPECT_EQ(Column(query, "s"), (std::vector<std::string>{"s17", "s13", "s9", "s5", "s1"}));
  query.Close();
  query.Params()[0].SetAsInteger(2);
  query.Open();
  EXPECT_EQ(Column(query, "s"), (std::vector<std::string>{"s18", "s14", "s10", "s6", "s2"}));
  EXPECT_EQ(query.FieldCount(), 2) << "the sort column stays hidden";
  query.Close();
  query.Unprepare();

  THalvexQuery grouped;
  // Without ORDER BY the group order is not fixed, but every case has equal counts, so the
  // comparison holds in any order. Ids 1 to 4 give one row for each a of 1, 2, 3 and 0; ids 1 and
  // 2 give two groups; all 20 rows give five each.
  grouped.SetSQL("SELECT a, COUNT(*) AS n FROM t WHERE id <= :last GROUP BY a");
  for (const auto& [last, counts] : std::vector<std::pair<int, std::vector<std::string>>>{
           {4, {"1", "1", "1", "1"}}, {2, {"1", "1"}}, {20, {"5", "5", "5", "5"}}}) {
    grouped.Params()[0].SetAsInteger(last);
    grouped.Open();
    EXPECT_EQ(Column(grouped, "n"), counts) << last;
    grouped.Close();
  }
}

// A re-execution takes the new parameter values even when they hash like the
// last ones.
TEST_F(OperatorTest, ReExecutionTakesNewValuesThatHashLikeTheOldOnes) {
  // Two values that ValuesHash maps alike: a result reused on equal hashes alone would show the
  // first value's row for the second.
  const std::string first = "yaczf";
  const std::string second = "glbpp";
  MakeRowsTable("h", {{1, 0, first}, {2, 0, second}});
  THalvexQuery query;
  query.SetSQL("SELECT id FROM h WHERE s = :s");
  std::uint32_t hashes[2] = {0, 0};
  int index = 0;
  for (const auto& [value, expected] :
       std::vector<std::pair<std::string, std::string>>{{first, "1"}, {second, "2"}, {first, "1"}}) {
    query.Params()[0].SetAsString(value);
    query.Open();
    // The hash is read from the processor after each of the first two executions.
    if (index < 2) hashes[index] = query.Processor()->Params().ValuesHash();
    ++index;
    EXPECT_EQ(Column(query, "id"), std::vector<std::string>{expected}) << value;
    query.Close();
  }
  EXPECT_EQ(hashes[0], hashes[1]) << "the values must hash alike for the test to mean anything";
  EXPECT_EQ(query.Processor()->StatementsParsed(), 1);
}

// Two different texts whose values hash alike (found once by a birthday
// search over short lower-case words).
std::pair<std::string, std::string> CollidingTexts() {
  // The same pair as above; the check confirms that RowHash of the two one-column rows collides,
  // so the test below exercises a real collision.
  const std::string first = "yaczf";
  const std::string second = "glbpp";
  THalvexVariant a;
  a.SetAsString(first);
  THalvexVariant b;
  b.SetAsString(second);
  EXPECT_EQ(RowHash({a}), RowHash({b})) << "the pair must collide for the test to mean anything";
  return {first, second};
}

TEST_F(OperatorTest, RowsSharingAHashStayApart) {
  const auto [first, second] = CollidingTexts();
  ASSERT_NE(first, second);
  // The s column made by MakeRowsTable holds eight characters.
  ASSERT_LE(second.size(), 8u);
  MakeRowsTable("h", {{1, 0, first}, {2, 0, second}, {3, 0, first}});
  MakeRowsTable("g", {{1, 0, second}});
  // Each case depends on telling the colliding values apart. DISTINCT keeps both, INTERSECT keeps
  // only the value g holds, and EXCEPT keeps only the other; matching by hash alone would merge
  // them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"SELECT DISTINCT s FROM h", {first, second}},
      {"SELECT s FROM h WHERE id = 1 UNION SELECT s FROM g", {first, second}},
      {"SELECT s FROM h INTERSECT SELECT s FROM g", {second}},
      {"SELECT s FROM h EXCEPT SELECT s FROM g", {first}},
  };
  for (const auto& [sql, expected] : cases) {
    THalvexQuery query;
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> values = Column(query, "s");
    std::sort(values.begin(), values.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted) << sql;
  }
}

// An operator of one plain column that no input feeds.
class TUnlinkedColumn final : public THalvexAO {
 public:
  // One visible integer column named a, shown as column 0, whose link names no input column for
  // its value.
  TUnlinkedColumn() {
    THalvexFieldLink link;
    link.Name = "a";
    link.DataType = hftInteger;
    link.Hidden = false;
    columns_.push_back(std::move(link));
    projection_.push_back(0);
  }
  // An input with no rows; only GetColumnValue matters here.
  void RawFirst() override {}
  void RawNext() override {}
  bool RawEof() override { return true; }
  std::int64_t RawRecordCount() override { return 0; }
};

// A column whose link leads nowhere is refused with its number and the
// operator's column count.
TEST(OperatorColumns, ColumnsWithoutSourceAreRefused) {
  THalvexVariant value;
  TUnlinkedColumn plain;
  try {
    // Reading the unlinked column must raise the invalid field number error, with FieldNo 0 and
    // FieldCount 1.
    plain.GetColumnValue(value, 0);
    ADD_FAILURE() << "read a column without source";
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.Message(), "Invalid field number - FieldNo = 0, FieldCount = 1 - Native error: 10377");
  }
  // A grouping's column that its input was told not to deliver.
  THalvexAOGroupBy grouping(std::make_unique<TUnlinkedColumn>(), {});
  // SourceColumn -1 marks the grouping's column as one that its input does not deliver.
  grouping.MutableColumns()[0].SourceColumn = -1;
  try {
    grouping.GetColumnValue(value, 0);
    ADD_FAILURE() << "read a column the input left out";
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.Message(), "Invalid field number - FieldNo = 0, FieldCount = 1 - Native error: 10377");
  }
}

// Add takes a hash the caller computed together with the row, and returns whether the row was new;
// equal hashes are only the first test, and the values then decide.
TEST(RowSet, HashMatchIsFollowedByAnExactComparison) {
  THalvexVariant one;
  one.SetAsInt64(1);
  THalvexVariant two;
  two.SetAsInt64(2);
  THalvexVariant none;
  THalvexRowSet set;
  EXPECT_TRUE(set.Add(7, {one}));
  EXPECT_TRUE(set.Add(7, {two})) << "same hash, other row";
  EXPECT_FALSE(set.Add(7, {one}));
  // A default THalvexVariant counts as NULL here: the first NULL is added and the second is
  // refused.
  EXPECT_TRUE(set.Add(7, {none}));
  EXPECT_FALSE(set.Add(7, {none})) << "NULLs are one value here";
  EXPECT_TRUE(set.Contains(7, {two}));
  // Contains looks only among the rows of the given hash: row two, stored under 7, is not found
  // under 8.
  EXPECT_FALSE(set.Contains(8, {two})) << "another hash is another row";
}

// Grouping and ordering build temporary tables; closing and destroying the query must free them
// all.
TEST_F(OperatorTest, TemporaryResultsGoWithTheQuery) {
  const std::int32_t before = TemporaryTableCount();
  {
    THalvexQuery query;
    query.SetSQL("SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY 2 DESC");
    query.Open();
    EXPECT_GT(TemporaryTableCount(), before);
    query.Close();
  }
  EXPECT_EQ(TemporaryTableCount(), before);
}

// A grouping reads its input in key order from sorted record ids instead
// of building a sort index, and compares integer keys as record bytes. The
// groups, their order and their values must be those of the index path
// (taken when the input does not fit one sort run) and of a simple model;
// a user's ORDER BY result keeps its index.
TEST(GroupingOrder, SortedIdsGroupAsTheIndexDoes) {
  // Started without a fixture; TStop's destructor stops the engine on every exit, including the
  // early return of a failed ASSERT.
  StartEngine();
  struct TStop {
    ~TStop() { StopEngine(); }
  } stop;
  // 8000 rows: over one sort run of the smallest bound (64 KiB of
  // 11-byte entries) for an integer key, so the bound below forces the index.
  const char* texts[] = {"a", "A", "b", "cs", "c", "\xE1", "zs", ""};  // "" is NULL
  // The model is a std::map keyed by an optional key, which orders the empty key before every
  // value: NULL first, then ascending, as the grouping must list them.
  std::map<std::optional<int>, std::pair<std::int64_t, std::int64_t>> model;  // k: COUNT(*), SUM(v)
  {
    THalvexTable table;
    table.SetTableName("g");
    table.FieldDefs().Add("k", platform::ftInteger);
    table.FieldDefs().Add("s", platform::ftString, 4);
    table.FieldDefs().Add("v", platform::ftInteger);
    table.CreateTable();
    table.Open();
    std::uint32_t seed = 20261214;
    // A fixed linear congruential sequence, so the table is the same on every run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int>(seed >> 8); };
    for (int i = 0; i < 8000; ++i) {
      table.Append();
      std::optional<int> k;
      // About one key in 20 is NULL; the others lie in -50 to 50, which is 101 values.
      if (next() % 20 != 0) k = next() % 101 - 50;
      if (k) table.FieldByName("k").SetAsInteger(*k);
      const std::string text = texts[next() % 8];
      if (!text.empty()) table.FieldByName("s").SetAsString(text);
      const int v = next() % 1000 - 300;
      table.FieldByName("v").SetAsInteger(v);
      auto& [count, sum] = model[k];
      ++count;
      sum += v;
      table.Post();
    }
    table.Close();
  }
  const char* queries[] = {
      "SELECT k, COUNT(*), SUM(v) FROM g GROUP BY k",
      "SELECT s, COUNT(*), MIN(v) FROM g GROUP BY s",
      "SELECT k, s, COUNT(*), MAX(v) FROM g GROUP BY k, s",
      "SELECT s, k, SUM(v) FROM g WHERE v > 0 GROUP BY s, k HAVING COUNT(*) > 20",
  };
  for (const char* sql : queries) {
    // An integer key alone is gathered by key in one pass, not sorted.
    const bool hashed = sql == queries[0];
    const std::int64_t before = AOStatistics().SortedWithoutIndex;
    const std::int64_t hashedBefore = AOStatistics().HashedGroupings;
    const std::vector<std::string> sorted = QueryRows(sql);
    EXPECT_EQ(AOStatistics().SortedWithoutIndex, before + (hashed ? 0 : 1)) << sql << ": read from sorted ids";
    EXPECT_EQ(AOStatistics().HashedGroupings, hashedBefore + (hashed ? 1 : 0)) << sql;
    std::vector<std::string> indexed;
    {
      // The smallest temporary bound makes the input too large for one sort run, which forces the
      // index path; both paths must give the same rows.
      TTemporaryLimitsOverride small(1, -1);
      indexed = QueryRows(sql);
    }
    EXPECT_EQ(AOStatistics().SortedWithoutIndex, before + (hashed ? 0 : 1)) << sql << ": too large for one run, indexed";
    EXPECT_FALSE(sorted.empty()) << sql;
    EXPECT_EQ(sorted, indexed) << sql;
  }
  std::vector<std::string> expected;
  // Each map entry becomes key, count and sum joined by bars, the form in which the first query's
  // rows are compared.
  for (const auto& [k, totals] : model)
    expected.push_back((k ? std::to_string(*k) : std::string("NULL")) + "|" + std::to_string(totals.first) + "|" +
                       std::to_string(totals.second));
  EXPECT_EQ(QueryRows(queries[0]), expected) << "NULL first, then ascending, one group each";

  const std::int64_t before = AOStatistics().SortedWithoutIndex;
  THalvexQuery ordered;
  ordered.SetSQL("SELECT k, v FROM g ORDER BY k");
  ordered.Open();
  // An ORDER BY result is not a grouping: it keeps one sort index instead of taking the sorted-ids
  // path.
  EXPECT_EQ(AOStatistics().SortedWithoutIndex, before) << "an ORDER BY result is an indexed table";
  ASSERT_NE(ordered.Cursor(), nullptr);
  EXPECT_EQ(ordered.Cursor()->IndexDefs.Count(), 1);
}

// A user's ORDER BY result is stored in key order while it is copied (one
// sort, text by collation sort keys made once) and its sort index is laid
// out from that same sort: the index walk reads the records in storage
// order. Rows and order must be those of a model that compares through the
// collation itself, with equal keys in source order; the result keeps a
// whole index that walks both ways. Rows too many for one sort run are
// posted as they come and indexed afterwards (there equal keys of later
// runs may interleave, so only the keys' order is compared).
TEST(SortedResult, RowsStoredInKeyOrderMatchAModel) {
  StartEngine();
  struct TStop {
    ~TStop() { StopEngine(); }
  } stop;
  // Hungarian digraphs, accents, case and NULL ("").
  const char* texts[] = {"cs", "c", "d", "dz", "dzs", "a", "A", "\xE1", "\xC1", "b", "zs", "z", "ny", "n", ""};
  struct TModelRow {
    std::optional<int> k;
    std::string s;  // "" is NULL
    int v;
  };
  std::vector<TModelRow> model;
  {
    THalvexTable table;
    table.SetTableName("o");
    table.FieldDefs().Add("k", platform::ftInteger);
    table.FieldDefs().Add("s", platform::ftString, 4);
    table.FieldDefs().Add("v", platform::ftInteger);
    table.CreateTable();
    table.Open();
    std::uint32_t seed = 7152026;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int>(seed >> 8); };
    // 8000 rows: over one sort run of the smallest bound (64 KiB).
    for (int v = 0; v < 8000; ++v) {
      // v is the row number, unique and ascending, so a stable sort of the model keeps equal keys
      // in source order.
      TModelRow row{std::nullopt, texts[next() % 15], v};
      // About one key in ten is NULL; the rest lie in -20 to 20.
      if (next() % 10 != 0) row.k = next() % 41 - 20;
      table.Append();
      if (row.k) table.FieldByName("k").SetAsInteger(*row.k);
      if (!row.s.empty()) table.FieldByName("s").SetAsString(row.s);
      table.FieldByName("v").SetAsInteger(v);
      table.Post();
      model.push_back(row);
    }
    table.Close();
  }
  auto value = [](const TModelRow& r, char column) {
    if (column == 'k') return r.k ? std::to_string(*r.k) : std::string("NULL");
    if (column == 's') return r.s.empty() ? std::string("NULL") : r.s;
    return std::to_string(r.v);
  };
  // NULL first, then the collation's order (ascending).
  auto compare = [](const TModelRow& a, const TModelRow& b, char column) {
    if (column == 'k') {
      if (!a.k || !b.k) return !a.k && b.k ? -1 : a.k.has_value() == b.k.has_value() ? 0 : 1;
      return *a.k < *b.k ? -1 : *a.k > *b.k ? 1 : 0;
    }
    if (a.s.empty() || b.s.empty()) return a.s.empty() && !b.s.empty() ? -1 : a.s.empty() == b.s.empty() ? 0 : 1;
    const int order = platform::CompareAnsiText(a.s.c_str(), -1, b.s.c_str(), -1, false);
    EXPECT_NE(order, platform::kCompareFailed);
    return order == platform::kCompareLess ? -1 : order == platform::kCompareEqual ? 0 : 1;
  };
  struct TResult {
    std::vector<std::string> rows, backward;
    bool storageOrder = true;
  };
  // indexed: the result is the sorted table itself (TOP copies its rows out
  // of it into a plain table).
  auto run = [](const std::string& sql, bool indexed) {
    TResult result;
    THalvexQuery query;
    query.SetSQL(sql);
    query.Open();
    THalvexLocalCursor* cursor = query.Cursor();
    EXPECT_NE(cursor, nullptr);
    if (cursor == nullptr) return result;
    EXPECT_EQ(cursor->IndexDefs.Count(), indexed ? 1 : 0) << sql << ": the result keeps its sort index";
    EXPECT_NO_THROW(cursor->TableData()->IndexManager()->CheckInvariants(cursor->SessionContext())) << sql;
    auto row = [&] {
      std::string text;
      for (std::int32_t f = 0; f < query.Fields().Count(); ++f)
        text += (query.Fields()[f].IsNull() ? std::string("NULL") : query.Fields()[f].AsString()) + "|";
      return text;
    };
    std::int64_t previous = -1;
    for (query.First(); !query.EOF_(); query.Next()) {
      result.rows.push_back(row());
      const std::int64_t number = RecordIDToNumber48(cursor->CurrentRecordID);
      // Once a record number fails to rise, storageOrder stays false.
      result.storageOrder = result.storageOrder && number > previous;
      previous = number;
    }
    for (query.Last(); !query.BOF(); query.Prior()) result.backward.push_back(row());
    std::reverse(result.backward.begin(), result.backward.end());
    return result;
  };
  struct TCase {
    const char* sql;
    std::string columns;  // selected, of k, s, v
    std::string order;    // k or s, upper case for DESC
    int above;            // WHERE v > above (-1: every row)
    // TOP n, m means n rows starting at the m-th, counting from 1.
    int topCount, topFrom;  // TOP n, m: n rows from the m-th; 0: no TOP
  };
  const TCase cases[] = {
      {"SELECT k, s, v FROM o ORDER BY s", "ksv", "s", -1, 0, 0},
      {"SELECT s, v FROM o ORDER BY s DESC", "sv", "S", -1, 0, 0},
      {"SELECT v, k FROM o ORDER BY k DESC", "vk", "K", -1, 0, 0},
      {"SELECT k, s, v FROM o ORDER BY s DESC, k", "ksv", "Sk", -1, 0, 0},
      {"SELECT s, k, v FROM o WHERE v > 100 ORDER BY k, s DESC", "skv", "kS", 100, 0, 0},
      {"SELECT DISTINCT s, k, v FROM o ORDER BY s, k DESC", "skv", "sK", -1, 0, 0},
      {"SELECT TOP 5, 20 s, v FROM o ORDER BY s", "sv", "s", -1, 5, 20},
      // No rows, packed and compared keys.
      {"SELECT s, v FROM o WHERE v > 9000 ORDER BY s", "sv", "s", 9000, 0, 0},
      {"SELECT k, s FROM o WHERE v > 9000 ORDER BY k, s", "ks", "ks", 9000, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<TModelRow> rows;
    for (const TModelRow& r : model)
      if (r.v > c.above) rows.push_back(r);
    // stable_sort keeps source order among equal keys; an upper-case order letter means DESC, so
    // there the greater key comes first.
    std::stable_sort(rows.begin(), rows.end(), [&](const TModelRow& a, const TModelRow& b) {
      for (const char o : c.order) {
        const int order = compare(a, b, static_cast<char>(std::tolower(o)));
        if (order != 0) return std::isupper(o) ? order > 0 : order < 0;
      }
      return false;
    });
    // At the smallest bound any non-empty input exceeds one run; only the empty cases still sort
    // in one, since v stops at 7999 and no v exceeds 9000.
    const bool overOneRun = !rows.empty();  // at the smallest bound
    if (c.topCount > 0)
      rows = std::vector<TModelRow>(rows.begin() + (c.topFrom - 1), rows.begin() + (c.topFrom - 1 + c.topCount));
    std::vector<std::string> expected, expectedKeys;
    for (const TModelRow& r : rows) {
      std::string text, key;
      for (const char column : c.columns) text += value(r, column) + "|";
      for (const char o : c.order) key += value(r, static_cast<char>(std::tolower(o))) + "|";
      expected.push_back(text);
      expectedKeys.push_back(key);
    }
    auto keysOf = [&](const std::vector<std::string>& got) {
      std::vector<std::string> keys;
      for (const std::string& row : got) {
        std::vector<std::string> fields;
        for (std::size_t at = 0, bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
          fields.push_back(row.substr(at, bar - at));
        std::string key;
        for (const char o : c.order) key += fields[c.columns.find(static_cast<char>(std::tolower(o)))] + "|";
        keys.push_back(key);
      }
      return keys;
    };

    // TOP copies its rows out of the sorted table into a plain one, so only results without TOP
    // keep an index.
    const bool indexed = c.topCount == 0;
    const std::int64_t before = AOStatistics().SortedLoads;
    const TResult sorted = run(c.sql, indexed);
    EXPECT_EQ(AOStatistics().SortedLoads, before + 1) << "stored in key order";
    EXPECT_TRUE(sorted.storageOrder) << "the index walk reads in storage order";
    EXPECT_EQ(sorted.rows, expected);
    EXPECT_EQ(sorted.backward, sorted.rows);

    TTemporaryLimitsOverride small(1, -1);
    const TResult posted = run(c.sql, indexed);
    // The posted path counts no sorted load: non-empty cases stay at one load, while empty ones
    // add a second.
    EXPECT_EQ(AOStatistics().SortedLoads, before + (overOneRun ? 1 : 2)) << "past one run: posted as the rows came";
    // Posted results are checked as a multiset plus the order of their keys, because equal keys
    // from later runs may interleave.
    if (indexed) {
      std::vector<std::string> all = posted.rows, want = expected;
      std::sort(all.begin(), all.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(all, want);
      EXPECT_EQ(keysOf(posted.rows), expectedKeys);
      EXPECT_EQ(posted.backward, posted.rows);
    }
  }
}

TEST_F(OperatorTest, SourceTablesAreReadLockedOnlyWhileTheTreeRuns) {
  // The table lock admits one holder: another thread can take it only when
  // the execution gave it back.
  auto otherThreadCanLock = [] {
    THalvexTable table;
    table.SetTableName("t");
    table.Open();
    THalvexTableData& data = *table.Cursor()->TableData();
    bool locked = false;
    // TryLock from a second thread on the same table data shows whether the lock is free; a lock
    // that is taken is given back right away.
    std::thread other([&] {
      locked = data.TryLock();
      if (locked) data.Unlock();
    });
    other.join();
    table.Close();
    return locked;
  };
  // A plain filter, a grouping and a sub-query; each check runs while its query is still open.
  for (const char* sql : {"SELECT a FROM t WHERE id < 3", "SELECT a, COUNT(*) FROM t GROUP BY a",
                          "SELECT id FROM t WHERE id IN (SELECT id FROM t WHERE id < 9)"}) {
    THalvexQuery query;
    query.SetSQL(sql);
    query.Open();
    EXPECT_GT(query.RecordCount(), 0) << sql;
    EXPECT_TRUE(otherThreadCanLock()) << sql << ": released after the execution";
    query.Close();
  }
}

TEST_F(OperatorTest, ScriptEndsAtAnEmptyStatementAndRowsComeFromTheLastQuery) {
  THalvexQuery query;
  // The empty statement between the two semicolons ends the script, so the third SELECT is never
  // run and the rows are those of the second.
  query.SetSQL("SELECT s FROM t WHERE id = 1; SELECT s FROM t WHERE id = 2;; SELECT s FROM t WHERE id = 3");
  query.Open();
  EXPECT_EQ(Column(query, "s"), std::vector<std::string>{"s2"});
}


// A plan is read from the opened tree: the index the search walked for a
// pushed condition, direct use, the inner input of a join and the index its
// lookups walked. Planning stores nothing and leaves the query usable.
TEST_F(OperatorTest, PlanTellsWhatTheOperatorsDecided) {
  // u has no index, so in the join below only t can be looked up.
  MakeRowsTable("u", {{1, 10, "x"}, {2, 20, "y"}, {3, 30, "z"}}, false);
  struct TCase {
    const char* Sql;
    THalvexPlanKind Kind;
    bool Direct;
    std::vector<std::pair<std::string, std::string>> Pushed;  // text, index
    std::string Walked;
  };
  // Pushed lists each condition with the index that serves it, or an empty name when none does: id
  // > 3 uses ById, while a = 1 is only filtered. DISTINCT builds a result, so it is not direct.
  const TCase cases[] = {
      {"SELECT * FROM t WHERE id = 5", THalvexPlanKind::Table, true, {{"=(id, 5)", "ById"}}, "ById"},
      {"SELECT * FROM t WHERE id > 3 AND a = 1", THalvexPlanKind::Table, true,
       {{">(id, 3)", "ById"}, {"=(a, 1)", ""}}, "ById"},
      {"SELECT * FROM t WHERE a = 1", THalvexPlanKind::Table, true, {{"=(a, 1)", ""}}, ""},
      {"SELECT DISTINCT a FROM t WHERE id = 5", THalvexPlanKind::Table, false, {{"=(id, 5)", "ById"}}, "ById"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    THalvexQuery query;
    query.SetRequestLive(true);
    query.SetSQL(c.Sql);
    const THalvexPlanNode plan = query.Plan();
    EXPECT_EQ(plan.Kind, c.Kind);
    EXPECT_EQ(plan.TableName, "t");
    EXPECT_EQ(plan.Direct, c.Direct);
    std::vector<std::pair<std::string, std::string>> pushed;
    for (const THalvexPlanCondition& condition : plan.Pushed) pushed.emplace_back(condition.Text, condition.IndexName);
    EXPECT_EQ(pushed, c.Pushed);
    EXPECT_EQ(plan.WalkedIndex, c.Walked);
    EXPECT_TRUE(plan.Inputs.empty());
  }

  THalvexQuery join;
  join.SetRequestLive(true);
  // The plan puts u outer and t inner, looked up through ById, with t.a > 0 pushed into t's input,
  // the second of the two inputs.
  join.SetSQL("SELECT u.s, t.s FROM u, t WHERE u.id = t.id AND t.a > 0");
  const THalvexPlanNode plan = join.Plan();
  EXPECT_EQ(plan.Kind, THalvexPlanKind::Join);
  EXPECT_EQ(plan.JoinType, "INNER");
  EXPECT_FALSE(plan.LeftIsInner) << "only t has an index on the join field";
  EXPECT_EQ(plan.LeftFields, std::vector<std::string>{"u.id"});
  EXPECT_EQ(plan.RightFields, std::vector<std::string>{"t.id"});
  EXPECT_TRUE(plan.LookupRan);
  EXPECT_EQ(plan.LookupIndex, "ById");
  ASSERT_EQ(plan.Inputs.size(), 2u);
  EXPECT_EQ(plan.Inputs[1].TableName, "t");
  ASSERT_EQ(plan.Inputs[1].Pushed.size(), 1u);
  EXPECT_EQ(plan.Inputs[1].Pushed[0].Text, ">(t.a, 0)");

  THalvexQuery into;
  // Planning a SELECT INTO must report the target, the TOP and the ORDER BY without creating the
  // table planned.
  into.SetSQL("SELECT TOP 2 a INTO planned FROM t ORDER BY a DESC");
  const THalvexPlanNode intoPlan = into.Plan();
  EXPECT_EQ(intoPlan.IntoTable, "planned");
  EXPECT_EQ(intoPlan.TopCount, 2);
  EXPECT_EQ(intoPlan.OrderBy, std::vector<std::string>{"t.a DESC"});
  THalvexTable planned;
  planned.SetTableName("planned");
  EXPECT_FALSE(planned.Exists()) << "a plan stores nothing";

  THalvexQuery parameterised;
  parameterised.SetRequestLive(true);
  parameterised.SetSQL("SELECT s FROM t WHERE id = :id");
  // A parameter value set before Plan lets its condition be pushed through ById.
  parameterised.Params().ParamByName("id").SetAsInteger(7);
  const THalvexPlanNode parameterPlan = parameterised.Plan();
  ASSERT_EQ(parameterPlan.Pushed.size(), 1u);
  EXPECT_EQ(parameterPlan.Pushed[0].IndexName, "ById");
  parameterised.Open();
  EXPECT_EQ(Column(parameterised, "s"), std::vector<std::string>{"s7"}) << "the query runs as before";

  // Changing statements show the tree of the rows they read and change nothing.
  auto rows = [this] {
    THalvexQuery all;
    all.SetSQL("SELECT id, a, s FROM t ORDER BY id");
    all.Open();
    std::vector<std::string> values = Column(all, "a");
    for (const std::string& text : Column(all, "s")) values.push_back(text);
    return values;
  };
  const std::vector<std::string> before = rows();
  struct TChange {
    const char* Sql;
    bool Direct;
    std::string Walked;
  };
  // UPDATE and DELETE read t directly, while INSERT ... SELECT reads it into a result; all three
  // walk ById to find id 5.
  const TChange changes[] = {
      {"UPDATE t SET a = 0 WHERE id = 5", true, "ById"},
      {"DELETE FROM t WHERE id = 5", true, "ById"},
      {"INSERT INTO t SELECT id + 100, a, s FROM t WHERE id = 5", false, "ById"},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Sql);
    THalvexQuery change;
    change.SetSQL(c.Sql);
    const THalvexPlanNode changePlan = change.Plan();
    EXPECT_EQ(changePlan.TableName, "t");
    EXPECT_EQ(changePlan.Direct, c.Direct);
    EXPECT_EQ(changePlan.WalkedIndex, c.Walked);
  }
  EXPECT_EQ(rows(), before) << "a plan changes nothing";
  THalvexQuery insert;
  insert.SetSQL("INSERT INTO t VALUES (1, 2, 'x')");
  // INSERT ... VALUES reads no rows, so Plan raises kSqlNothingToPlan.
  try {
    insert.Plan();
    ADD_FAILURE() << "INSERT ... VALUES planned";
  } catch (const EHalvexException& error) {
    EXPECT_EQ(error.NativeError(), kSqlNothingToPlan);
  }
}


// Two columns of one name cannot be fields of the source's dataset: a live
// query copies then, and the copy names them apart, as without RequestLive.
TEST_F(OperatorTest, ALiveResultWithTwoColumnsOfOneNameIsCopied) {
  // Both modes must give read-only results with fields named x and x_1: a live request falls back
  // to a copy here.
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "not live");
    THalvexQuery query;
    query.SetRequestLive(live);
    query.SetSQL("SELECT id AS x, a AS x FROM t WHERE id = 5");
    query.Open();
    ASSERT_EQ(query.FieldCount(), 2);
    EXPECT_EQ(query.Fields()[0].FieldName(), "x");
    EXPECT_EQ(query.Fields()[1].FieldName(), "x_1");
    EXPECT_EQ(Column(query, "x"), std::vector<std::string>{"5"});
    EXPECT_EQ(Column(query, "x_1"), std::vector<std::string>{"1"});
    EXPECT_TRUE(query.ReadOnly());
  }
}

// A column shown twice, plainly or under two aliases, is one column for the
// condition and the order that name it: live (the source handed out, when
// it can show the projection) and copied results alike.
TEST_F(OperatorTest, ARepeatedSelectItemLeavesItsConditionUnambiguous) {
  // Each case takes two selected columns from one source column, with a WHERE or an ORDER BY that
  // names it. Ids 13 and 17 are the a = 1 rows above id 10, and a = 3 below id 8 gives ids 3 and
  // 7.
  struct TCase {
    const char* sql;
    std::vector<std::string> names;
    std::vector<std::string> first, second;  // the two columns' values
  } cases[] = {
      {"SELECT id, id FROM t WHERE id = 5", {"id", "id_1"}, {"5"}, {"5"}},
      {"SELECT id AS c0, id AS c1 FROM t WHERE id = 5", {"c0", "c1"}, {"5"}, {"5"}},
      {"SELECT t.id AS c0, t.id AS c1 FROM t WHERE t.id < 4 ORDER BY t.id DESC", {"c0", "c1"}, {"3", "2", "1"},
       {"3", "2", "1"}},
      {"SELECT s, s AS again FROM t WHERE a = 1 AND id > 10 ORDER BY id", {"s", "again"}, {"s13", "s17"},
       {"s13", "s17"}},
      {"SELECT a AS x, a AS y FROM t WHERE a = 3 AND id < 8", {"x", "y"}, {"3", "3"}, {"3", "3"}},
  };
  for (const TCase& c : cases)
    for (const bool live : {false, true}) {
      SCOPED_TRACE(std::string(c.sql) + (live ? " (live)" : " (copied)"));
      THalvexQuery query;
      query.SetRequestLive(live);
      query.SetSQL(c.sql);
      ASSERT_NO_THROW(query.Open());
      ASSERT_EQ(query.FieldCount(), 2);
      EXPECT_EQ(query.Fields()[0].FieldName(), c.names[0]);
      EXPECT_EQ(query.Fields()[1].FieldName(), c.names[1]);
      EXPECT_EQ(Column(query, c.names[0]), c.first);
      EXPECT_EQ(Column(query, c.names[1]), c.second);
    }
}

// Sub-queries and derived tables run from their text rebuilt from tokens: a
// parameter whose name needs quotes reaches them under that name, in each
// of its three spellings.
TEST_F(OperatorTest, AParameterWithAQuotedNameReachesSubQueriesAndDerivedTables) {
  // The name is written with double quotes, single quotes or backquotes; the 'it''s' literal
  // checks that the rebuilt text keeps a doubled quote.
  const char* const queries[] = {
      "SELECT id FROM t WHERE id = :\"odd name\"",
      "SELECT id FROM t WHERE id IN (SELECT id FROM t WHERE id = :\"odd name\")",
      "SELECT id FROM t WHERE id IN (SELECT t.id FROM t WHERE t.id = :'odd name' AND t.s <> 'it''s')",
      "SELECT id FROM t WHERE EXISTS (SELECT * FROM t WHERE id = :`odd name`) AND id = :\"odd name\"",
      "SELECT id FROM t WHERE id = (SELECT MAX(t.id) FROM t WHERE t.id <= :\"odd name\")",
      "SELECT d.id FROM (SELECT id FROM t WHERE id = :`odd name`) d",
      "SELECT d.[the id] FROM (SELECT t.id AS [the id] FROM t WHERE t.id = :\"odd name\") AS d",
      "SELECT d.id FROM (SELECT id FROM t WHERE id IN (SELECT id FROM t WHERE id = :\"odd name\")) d",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    THalvexQuery query;
    query.SetSQL(sql);
    ASSERT_GE(query.Params().Count(), 1);
    // A name used twice may give more than one parameter, so each one is checked and set to 6.
    for (std::int32_t i = 0; i < query.Params().Count(); ++i) {
      EXPECT_EQ(query.Params()[i].Name(), "odd name");
      query.Params()[i].SetAsInteger(6);
    }
    ASSERT_NO_THROW(query.Open());
    const std::string field = query.Fields()[0].FieldName();
    EXPECT_EQ(Column(query, field), std::vector<std::string>{"6"});
  }
}

}  // namespace
}  // namespace halvex::testing
