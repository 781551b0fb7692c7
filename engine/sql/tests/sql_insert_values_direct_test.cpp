// INSERT ... VALUES of whole-number constants into a table nobody watches
// builds and posts its record on the table's cursor. Random statements run
// that way and through the dataset's insert (kept there by an insert
// handler that does nothing) must give the same rows, counts and errors:
// NULLs, defaults, reordered column lists, values that do not fit, texts,
// parameters, and a unique key that refuses a repeated value.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/sql/tests/sql_test_support.h"
#include "platform/db/params.h"
#include "platform/rtl/exception.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

// Runs SELECT * on the table and returns RowTexts of the open query, one string per row with
// fields joined by "|" and NULL spelled out, in the order the query reads them, so equal vectors
// mean equal rows in equal order.
std::vector<std::string> Rows(const std::string& table) {
  THalvexQuery query;
  query.SetSQL("SELECT * FROM " + table);
  query.Open();
  return RowTexts(query);
}

// One generated statement, kept apart from any table so that the same text and parameters can run
// once against each of two tables.
struct TStatement {
  std::string text;                // "%T" stands for the table's name
  std::vector<std::int64_t> params;  // for :p0, :p1, ... when prepared
};

// Each value draw is 1 in 10 NULL, 1 in 10 the literal 3000000000 (past the 32-bit range), 1 in 10
// a quoted number, 1 in 10 a negative number, and otherwise 0 to 49; each of the five statement
// shapes is drawn 1 in 5.
TStatement RandomStatement(std::mt19937& random) {
  auto value = [&]() -> std::string {
    switch (random() % 10) {
      case 0:
        return "NULL";
      case 1:
        return "3000000000";  // does not fit an INTEGER column
      case 2:
        return "'" + std::to_string(random() % 50) + "'";
      case 3:
        return "-" + std::to_string(random() % 50);
      default:
        return std::to_string(random() % 50);
    }
  };
  TStatement statement;
  switch (random() % 5) {
    case 0:
      statement.text = "INSERT INTO %T VALUES (" + value() + ", " + value() + ", " + value() + ")";
      break;
    case 1:
      statement.text = "INSERT INTO %T (big, id) VALUES (" + value() + ", " + value() + ")";
      break;
    case 2:
      // A bare INSERT INTO with neither a column list nor values.
      statement.text = "INSERT INTO %T";
      break;
    case 3:
      statement.text = "INSERT INTO %T (id, tag) VALUES (" + value() + ", 'x')";
      break;
    default:
      statement.text = "INSERT INTO %T (id, big) VALUES (:p0, :p1)";
      // The second parameter is 0 to 6 shifted left by 40, e.g. 3 << 40 = 3298534883328, which
      // only fits the LARGEINT column big.
      statement.params = {static_cast<std::int64_t>(random() % 50), static_cast<std::int64_t>(random() % 7) << 40};
      break;
  }
  return statement;
}

// Reduces a run to "rows N" or the error message with every occurrence of the table's name
// replaced by "<t>", so that runs against "fast" and "slow" compare as equal strings.
std::string Outcome(const TStatement& statement, const std::string& table) {
  std::string text = statement.text;
  // Only the first "%T" is replaced; each template in RandomStatement holds exactly one.
  text.replace(text.find("%T"), 2, table);
  THalvexQuery query;
  query.SetSQL(text);
  try {
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
      platform::TParam& param = query.Params().ParamByName("p" + std::to_string(i));
      // p0 is always drawn from 0 to 49 and fits a 32-bit integer; p1 needs the large-integer
      // setter.
      if (i == 0)
        param.SetAsInteger(static_cast<std::int32_t>(statement.params[i]));
      else
        param.SetAsLargeInt(statement.params[i]);
    }
    query.ExecSQL();
    return "rows " + std::to_string(query.RowsAffected());
  } catch (const platform::Exception& e) {
    std::string message = e.Message();
    for (std::size_t at; (at = message.find(table)) != std::string::npos;) message.replace(at, table.size(), "<t>");
    return message;
  }
}

// holder_ keeps a table open so that its database component can be reached to set
// BeforeInsertRecord; TearDown closes it before the engine stops.
class SqlInsertValuesDirect : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    holder_.Close();
    StopEngine();
  }
  THalvexTable holder_;
};

// Whole numbers and NULL written as literals take the cursor's insert as
// constant expressions do; a text, or a number too large for its column,
// takes the dataset's.
TEST_F(SqlInsertValuesDirect, LiteralNumbersAndNullTakeTheCursorsInsert) {
  ExecSql("CREATE TABLE t (id INTEGER, big LARGEINT, tag VARCHAR(4))");
  const struct {
    const char* sql;
    // How much CopyStatistics().DirectInserts should grow for the statement: 1 on the cursor's
    // insert, 0 on the dataset's.
    std::int64_t direct;
  } cases[] = {
      {"INSERT INTO t (id, big) VALUES (1, 9000000000)", 1},
      {"INSERT INTO t (id, big) VALUES (NULL, 2)", 1},
      {"INSERT INTO t (id, big) VALUES ((3), NULL)", 1},
      {"INSERT INTO t (id, tag) VALUES (4, 'x')", 0},
      {"INSERT INTO t (id, big) VALUES ('5', 5)", 0},
  };
  for (const auto& c : cases) {
    const std::int64_t before = CopyStatistics().DirectInserts;
    ExecSql(c.sql);
    EXPECT_EQ(CopyStatistics().DirectInserts - before, c.direct) << c.sql;
  }
  const std::int64_t before = CopyStatistics().DirectInserts;
  // A value too large for the INTEGER id column throws and adds neither a direct insert nor a row,
  // so the table below holds exactly the five rows inserted above.
  EXPECT_THROW(ExecSql("INSERT INTO t (id) VALUES (3000000000)"), platform::Exception);
  EXPECT_EQ(CopyStatistics().DirectInserts, before);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|9000000000|NULL", "NULL|2|NULL", "3|NULL|NULL", "4|NULL|x",
                                                 "5|5|NULL"}));
}

TEST_F(SqlInsertValuesDirect, GivesTheRowsCountsAndErrorsOfTheDatasetsInsert) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const char* name : {"fast", "slow"}) {
      // Both tables share one structure, with a default of 7 on n; on even seeds a unique index on
      // id makes repeated ids fail.
      ExecSql(std::string("CREATE TABLE ") + name + "(id INTEGER, big LARGEINT, n INTEGER DEFAULT 7, tag VARCHAR(4))");
      if (seed % 2 == 0) ExecSql(std::string("CREATE UNIQUE INDEX ") + name + "_id ON " + name + "(id)");
    }
    // The database is reached through "fast"; the handler is set on that same database while
    // "slow" runs.
    holder_.SetTableName("fast");
    holder_.Open();
    THalvexDatabase& db = *holder_.Database();
    std::mt19937 random(seed);
    int failed = 0;
    const std::int64_t direct = CopyStatistics().DirectInserts;
    for (int i = 0; i < 150; ++i) {
      const TStatement statement = RandomStatement(random);
      const std::string fast = Outcome(statement, "fast");
      // The empty handler exists only around the slow run and is cleared at once, so the next fast
      // run can still take the cursor's insert.
      db.BeforeInsertRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                                 bool&) {};
      const std::string slow = Outcome(statement, "slow");
      db.BeforeInsertRecord = nullptr;
      EXPECT_EQ(fast, slow) << statement.text;
      failed += fast.starts_with("rows") ? 0 : 1;
    }
    // At least one failing statement per seed ensures that error messages are compared too, not
    // only row counts.
    EXPECT_GT(failed, 0) << "no statement failed";
    // More than 30 of the 150 statements must have taken the cursor's insert, or the comparison
    // proves little.
    EXPECT_GT(CopyStatistics().DirectInserts - direct, 30) << "the cursor's insert was hardly taken";
    EXPECT_EQ(Rows("fast"), Rows("slow"));
    holder_.Close();
    ExecSql("DROP TABLE fast");
    ExecSql("DROP TABLE slow");
  }
}

// Under failing allocations the cursor's insert raises cleanly and leaks
// nothing: one statement's row is there whole or not at all, and a
// prepared statement re-executed on its kept table keeps the rows it
// inserted before the failure.
TEST_F(SqlInsertValuesDirect, AFailedAllocationLeavesEachRowWholeOrAbsent) {
  TSweepOptions options;
  // Errors for adding a record to t, either exactly this message or this message followed by a
  // comma and more, are accepted as refusals.
  options.refusals = {"Error adding record, table name = t"};
  options.refusalPrefixes = {"Error adding record, table name = t,"};
  options.limit = 50000;
  // Removes t through a table component's DeleteTable.
  auto drop = [] {
    THalvexTable table;
    table.SetTableName("t");
    table.DeleteTable();
  };
  // Each attempt starts from one row (1, 10, 1) under a unique index on id.
  auto make = [] {
    ExecSql("CREATE TABLE t(id INTEGER, big LARGEINT, n INTEGER DEFAULT 7)");
    ExecSql("CREATE UNIQUE INDEX t_id ON t(id)");
    ExecSql("INSERT INTO t VALUES (1, 10, 1)");
  };
  const std::int64_t before = CopyStatistics().DirectInserts;
  const std::int64_t one = SweepAllocationFailures("direct insert", [&](TSweepAttempt& attempt) {
    make();
    const bool done = attempt.Run([&] { ExecSql("INSERT INTO t (big, id) VALUES (5, 2)"); });
    const std::vector<std::string> rows = Rows("t");
    // Column n is left out of the statement, so a completed insert shows n's default of 7.
    const std::vector<std::string> expected =
        done ? std::vector<std::string>{"1|10|1", "2|5|7"} : std::vector<std::string>{"1|10|1"};
    EXPECT_EQ(rows, expected);
    drop();
  }, options);
  EXPECT_GT(one, 0);
  constexpr int kRows = 400;
  const std::int64_t many = SweepAllocationFailures("direct prepared insert", [&](TSweepAttempt& attempt) {
    make();
    THalvexQuery query;
    query.SetSQL("INSERT INTO t (id, big) VALUES (:id, :big)");
    // Counts only the executions that returned, so it matches the rows that must survive a failure
    // part way through.
    int inserted = 0;
    // Run receives this as its second argument, and it is called again below when the loop
    // completes. The expected rows are id 100 up to 100 + inserted − 1 with big = −id, e.g.
    // inserted = 2 gives "100|-100|7" and "101|-101|7"; both sides are sorted because the order is
    // not asserted.
    auto checkAndDrop = [&] {
      query.Unprepare();
      std::vector<std::string> expected = {"1|10|1"};
      for (int id = 100; id < 100 + inserted; ++id) expected.push_back(std::to_string(id) + "|" + std::to_string(-id) + "|7");
      std::vector<std::string> rows = Rows("t");
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(rows, expected);
      drop();
    };
    const bool done = attempt.Run(
        [&] {
          for (int id = 100; id < 100 + kRows; ++id) {
            query.Params().ParamByName("id").SetAsInteger(id);
            query.Params().ParamByName("big").SetAsInteger(-id);
            query.ExecSQL();
            ++inserted;
          }
        },
        checkAndDrop);
    if (done) checkAndDrop();
  }, options);
  EXPECT_GT(many, 0);
  // Together the two sweeps must add more than kRows = 400 direct inserts, showing that the
  // failures hit the cursor's insert.
  EXPECT_GT(CopyStatistics().DirectInserts - before, kRows) << "the sweeps did not reach the cursor's insert";
}

}  // namespace
}  // namespace halvex::testing
