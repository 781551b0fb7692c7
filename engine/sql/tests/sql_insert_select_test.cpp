// INSERT ... SELECT * FROM one table reads that table in place instead of a
// copy of its rows, unless the table is the target or an insert handler
// could change it meanwhile. Reading in place must not be told from the
// copy: the same rows, counts and error logs on random tables, and a table
// copied into itself doubles exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/exception.h"

namespace halvex::testing {
namespace {

std::vector<std::string> Rows(const std::string& table) {
  THalvexQuery query;
  query.SetSQL("SELECT * FROM " + table);
  query.Open();
  return RowTexts(query);
}

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SqlInsertSelect : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    holder_.Close();
    StopEngine();
  }

  // The MEMORY database component, kept open through a table on it so
  // that its record events can be set.
  THalvexDatabase& MemoryDatabase(const std::string& anyTable) {
    if (!holder_.Active()) {
      holder_.SetTableName(anyTable);
      holder_.Open();
    }
    return *holder_.Database();
  }

  THalvexTable holder_;
};

struct TResult {
  std::int32_t rows = -1;
  std::string error;  // the statement's message, the target's name made neutral
  bool readInPlace = false;
};

TResult CopyInto(const std::string& target, const std::string& source) {
  TResult result;
  const std::int64_t temporaries = AOStatistics().TemporaryTables;
  try {
    result.rows = ExecSql("INSERT INTO " + target + " SELECT * FROM " + source);
  } catch (const EHalvexException& e) {
    result.error = e.Message();
    for (std::size_t at; (at = result.error.find(target)) != std::string::npos;)
      result.error.replace(at, target.size(), "<target>");
  }
  result.readInPlace = AOStatistics().TemporaryTables == temporaries;
  return result;
}

// The two copies of one source into two targets of one structure: one as
// it runs, one with an insert handler that does nothing, which makes the
// statement copy the query's rows first and post each record through the
// dataset.
TEST_F(SqlInsertSelect, ReadingTheSourceInPlaceGivesWhatTheCopiedRowsGive) {
  int logged = 0;
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const bool text = seed % 3 == 0;  // a text column: no plain byte copy
    ExecSql(std::string("CREATE TABLE s(id INTEGER, a INTEGER, w FLOAT") + (text ? ", name VARCHAR(8))" : ")"));
    const int rows = seed % 5 == 0 ? 0 : 20 + static_cast<int>(random() % 300);
    std::uniform_int_distribution<int> key(0, rows / 2 + 1);
    for (int i = 0; i < rows; ++i) {
      std::string values = std::to_string(key(random)) + ", " +
                           (random() % 6 == 0 ? std::string("NULL") : std::to_string(key(random))) + ", " +
                           std::to_string(key(random)) + ".5";
      if (text) values += ", 'n" + std::to_string(key(random)) + "'";
      ExecSql("INSERT INTO s VALUES (" + values + ")");
    }
    if (seed % 4 == 1) ExecSql("DELETE FROM s WHERE a < 5");
    // Targets with the columns in another order, one the source lacks, and
    // now and then a unique key that refuses repeated ids.
    const std::string shape = std::string("(w FLOAT, extra INTEGER, id INTEGER, a INTEGER") + (text ? ", name VARCHAR(8))" : ")");
    for (const char* name : {"live_copy", "kept_copy"}) {
      ExecSql(std::string("CREATE TABLE ") + name + shape);
      if (seed % 4 == 2) ExecSql(std::string("CREATE UNIQUE INDEX ") + name + "_id ON " + name + "(id)");
      if (seed % 4 == 3) ExecSql(std::string("CREATE INDEX ") + name + "_a ON " + name + "(a)");
    }
    THalvexDatabase& db = MemoryDatabase("s");
    const TResult live = CopyInto("live_copy", "s");
    db.BeforeInsertRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                               bool&) {};
    const TResult kept = CopyInto("kept_copy", "s");
    db.BeforeInsertRecord = nullptr;
    EXPECT_TRUE(live.readInPlace);
    EXPECT_FALSE(kept.readInPlace);
    EXPECT_EQ(live.rows, kept.rows);
    EXPECT_EQ(live.error, kept.error);
    logged += live.error.empty() ? 0 : 1;
    EXPECT_EQ(Rows("live_copy"), Rows("kept_copy"));
    holder_.Close();
    for (const char* name : {"s", "live_copy", "kept_copy"}) ExecSql(std::string("DROP TABLE ") + name);
  }
  EXPECT_GT(logged, 0) << "no seed refused a row";
}

// The rows the statement adds to its own source are not read again: the
// table doubles once, also where earlier deletes left room that the new
// rows take, and with an index on the table.
TEST_F(SqlInsertSelect, ATableCopiedIntoItselfDoublesExactlyOnce) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    ExecSql("CREATE TABLE t(id INTEGER, a INTEGER)");
    if (indexed) ExecSql("CREATE INDEX t_id ON t(id)");
    for (int i = 0; i < 200; ++i) ExecSql("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) + ")");
    ExecSql("DELETE FROM t WHERE a = 3");
    const std::vector<std::string> before = Rows("t");
    const TResult doubled = CopyInto("t", "t");
    EXPECT_EQ(doubled.error, "");
    EXPECT_EQ(doubled.rows, static_cast<std::int32_t>(before.size()));
    EXPECT_FALSE(doubled.readInPlace);
    std::vector<std::string> twice = before;
    twice.insert(twice.end(), before.begin(), before.end());
    EXPECT_EQ(Sorted(Rows("t")), Sorted(twice));
    ExecSql("DROP TABLE t");
  }
}

// A statement kept for re-execution reads its source again each time.
TEST_F(SqlInsertSelect, APreparedCopyReadsTheSourceAgainOnEachExecution) {
  ExecSql("CREATE TABLE s(id INTEGER, a INTEGER)");
  ExecSql("CREATE TABLE c(id INTEGER, a INTEGER)");
  ExecSql("INSERT INTO s VALUES (1, 10)");
  THalvexQuery query;
  query.SetSQL("INSERT INTO c SELECT * FROM s");
  query.Prepare();
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  ExecSql("INSERT INTO s VALUES (2, 20)");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 2);
  query.Unprepare();
  EXPECT_EQ(Sorted(Rows("c")), (std::vector<std::string>{"1|10", "1|10", "2|20"}));
}

}  // namespace
}  // namespace halvex::testing
