// Executing a join with grouping and ordering under failing engine
// allocations: every failure raises cleanly, frees every temporary table,
// and leaves the source tables as they were and free to open exclusively.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/storage/temporary_limits.h"
#include "platform/db/field.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

std::vector<std::string> Rows(THalvexQuery& query) {
  std::vector<std::string> rows;
  for (query.First(); !query.EOF_(); query.Next()) {
    std::string row;
    for (std::int32_t f = 0; f < query.FieldCount(); ++f)
      row += (query.Fields()[f].IsNull() ? std::string("NULL") : query.Fields()[f].AsString()) + "|";
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Contents(const std::string& table) {
  THalvexQuery query;
  query.SetSQL("SELECT id, a, s FROM " + table + " ORDER BY id");
  query.Open();
  return Rows(query);
}

// Runs sql failing each engine allocation in turn: every failure raises
// cleanly (a temporary table that cannot grow refuses the record in the
// dataset layer's words, naming its generated name) and frees every
// temporary table; a run that gets through gives expected. check runs
// after each attempt.
void SweepRows(const char* operation, const std::string& sql, const std::vector<std::string>& expected,
               const std::function<void()>& check) {
  const std::int32_t temporary = TemporaryTableCount();
  TSweepOptions options;
  options.refusalPrefixes = {"Error adding record, table name = TEMPORARY_TABLE_"};
  options.limit = 20000;
  const std::int64_t allocations = SweepAllocationFailures(operation, [&](TSweepAttempt& attempt) {
    {
      THalvexQuery query;
      query.SetSQL(sql);
      std::vector<std::string> rows;
      const bool done = attempt.Run([&] {
        query.Open();
        rows = Rows(query);
        query.Close();
      }, [&] { query.Close(); });
      if (done) {
        EXPECT_EQ(rows, expected);
      }
    }
    EXPECT_EQ(TemporaryTableCount(), temporary) << "every temporary table is freed";
    check();
  }, options);
  EXPECT_GT(allocations, 0);
}

bool OpensExclusively(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.SetExclusive(true);
  table.Open();
  const bool open = table.Active();
  table.Close();
  return open;
}

class OperatorFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    std::vector<TRow> t;
    for (int id = 1; id <= 12; ++id) t.push_back({id, id % 3, "t" + std::to_string(id)});
    MakeRowsTable("t", t);
    MakeRowsTable("u", {{1, 5, "a"}, {2, 6, "b"}, {2, 7, "c"}, {4, 8, "d"}, {9, 9, "e"}}, false);
    // Enough groups of whole-number keys that gathering them by key grows
    // its table twice.
    std::vector<TRow> h;
    for (int id = 1; id <= 60; ++id) h.push_back({id % 40, id % 4, "h" + std::to_string(id)});
    MakeRowsTable("h", h, false);
  }
  void TearDown() override { StopEngine(); }
  // Runs sql, which gives expectedRows rows (its groups gathered by key or
  // not), failing each engine allocation in turn.
  void SweepQuery(const std::string& sql, std::size_t expectedRows, bool byKey);
  // Whether the last SweepQuery's join answered lookups from rows it remembered.
  bool remembered_ = false;
};

// A text aggregate reads its input sorted by the key; whole-number keys and
// aggregates gather the groups by key.
TEST_F(OperatorFaults, JoinWithGroupingAndOrdering) {
  struct TCase {
    const char* sql;
    std::size_t rows;
    bool byKey;
    // Memory the temporary limits are taken from (0: the real one).
    std::int64_t memory = 0;
  };
  const TCase cases[] = {
      {"SELECT t.a, COUNT(*) AS n, SUM(u.a) AS total, MAX(u.s) AS top_s FROM t LEFT JOIN u ON t.id = u.id "
       "WHERE t.id < 11 GROUP BY t.a HAVING COUNT(*) > 0 ORDER BY 3 DESC",
       3, false},
      {"SELECT h.id, u.a, COUNT(*) AS n, SUM(h.a) AS total, MIN(h.a) FROM h LEFT JOIN u ON h.id = u.id "
       "WHERE h.id > 0 GROUP BY h.id, u.a HAVING COUNT(*) > 0 ORDER BY 4 DESC, 1",
       40, true},
      // More groups than their memory holds: the input is made again sorted.
      {"SELECT h.id, u.a, COUNT(*) AS n, SUM(h.a) AS total, MIN(h.a) FROM h LEFT JOIN u ON h.id = u.id "
       "WHERE h.id > 0 GROUP BY h.id, u.a HAVING COUNT(*) > 0 ORDER BY 4 DESC, 1",
       40, false, 20000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TTemporaryLimitsOverride limits(c.memory, -1);
    SweepQuery(c.sql, c.rows, c.byKey);
    // h's keys repeat: the sweep passes through the join's remembered rows.
    EXPECT_EQ(remembered_, std::string(c.sql).find("FROM h") != std::string::npos);
  }
}

void OperatorFaults::SweepQuery(const std::string& sql, std::size_t expectedRows, bool byKey) {
  std::vector<std::string> expected;
  {
    const std::int64_t hashed = AOStatistics().HashedGroupings;
    const std::int64_t remembered = AOStatistics().JoinLookupsRemembered;
    THalvexQuery query;
    query.SetSQL(sql);
    query.Open();
    expected = Rows(query);
    EXPECT_EQ(AOStatistics().HashedGroupings - hashed, byKey ? 1 : 0);
    remembered_ = AOStatistics().JoinLookupsRemembered > remembered;
  }
  ASSERT_EQ(expected.size(), expectedRows);
  const std::vector<std::string> tBefore = Contents("t");
  const std::vector<std::string> uBefore = Contents("u");
  const std::vector<std::string> hBefore = Contents("h");
  SweepRows("run a join with grouping", sql, expected, [&] {
    EXPECT_EQ(Contents("t"), tBefore);
    EXPECT_EQ(Contents("u"), uBefore);
    EXPECT_EQ(Contents("h"), hBefore);
    EXPECT_TRUE(OpensExclusively("t"));
    EXPECT_TRUE(OpensExclusively("u"));
    EXPECT_TRUE(OpensExclusively("h"));
  });
}

// An ORDER BY result holds its rows back, stores them in key order and
// lays its index out from that sort; rows too many for one sort run are
// posted as they came and indexed afterwards. A failure anywhere on either
// path raises cleanly, frees every temporary table and leaves the source
// as it was.
TEST_F(OperatorFaults, OrderedResults) {
  std::vector<TRow> many;
  for (int id = 1; id <= 3000; ++id) many.push_back({id, id % 5, id % 9 == 0 ? "" : "m" + std::to_string(id % 37)});
  MakeRowsTable("m", many);
  // Texts alike but for case, and equal ones: their sort keys are made
  // during the sort, where the order prefixes tie.
  const char* alike[] = {"abc", "ABC", "Abc", "w1234567", "W1234567", "abc", "", "cs", "zz"};
  std::vector<TRow> ties;
  for (int id = 1; id <= 40; ++id) ties.push_back({id, id % 4, alike[id % 9]});
  MakeRowsTable("k", ties);
  struct TCase {
    const char* sql;
    bool oneRun;  // false: a bound of one sort run too small for the rows
  };
  const TCase cases[] = {
      {"SELECT id, s FROM t ORDER BY s DESC, id", true},
      {"SELECT DISTINCT a, s FROM t WHERE id > 2 ORDER BY a, s", true},
      {"SELECT TOP 3, 2 s, id FROM t ORDER BY s", true},
      {"SELECT s, id FROM m ORDER BY s, a DESC", false},
      {"SELECT s, id FROM k ORDER BY s, id DESC", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::optional<TTemporaryLimitsOverride> small;
    if (!c.oneRun) small.emplace(1, -1);
    std::vector<std::string> expected;
    const std::int64_t loads = AOStatistics().SortedLoads;
    {
      THalvexQuery query;
      query.SetSQL(c.sql);
      query.Open();
      expected = Rows(query);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(AOStatistics().SortedLoads, loads + (c.oneRun ? 1 : 0)) << "the path this case sweeps";
    const std::vector<std::string> tBefore = Contents("t");
    SweepRows("run an ordered query", c.sql, expected, [&] {
      EXPECT_EQ(Contents("t"), tBefore);
      EXPECT_TRUE(OpensExclusively("t"));
      EXPECT_TRUE(OpensExclusively("m"));
      EXPECT_TRUE(OpensExclusively("k"));
    });
  }
}

// Memo and BLOB values copied into a result go into its own BLOB storage:
// a failure on the way raises cleanly and leaves nothing behind.
TEST_F(OperatorFaults, ResultsWithMemoAndBlobValues) {
  for (const char* sql : {"CREATE TABLE mb (id INTEGER, m MEMO, b BLOB)",
                          "INSERT INTO mb VALUES (1, 'first note', TOBLOB('aGk=', MIME64))",
                          "INSERT INTO mb VALUES (2, NULL, TOBLOB('Ynll', MIME64))",
                          "INSERT INTO mb VALUES (3, 'third note', NULL)"}) {
    THalvexQuery statement;
    statement.SetSQL(sql);
    statement.ExecSQL();
  }
  for (const char* sql : {"SELECT id, m, b FROM mb ORDER BY id DESC", "SELECT DISTINCT m, b FROM mb",
                          "SELECT a.id, b.m FROM mb a JOIN mb b ON a.id = b.id"}) {
    SCOPED_TRACE(sql);
    std::vector<std::string> expected;
    {
      THalvexQuery query;
      query.SetSQL(sql);
      query.Open();
      expected = Rows(query);
    }
    ASSERT_EQ(expected.size(), 3u);
    SweepRows("copy memo and BLOB values", sql, expected, [] { EXPECT_TRUE(OpensExclusively("mb")); });
  }
}

// A prepared query run again with a new value refills what the last
// execution kept (its result table, the source's record list, the values
// of its parameters): a failure there raises cleanly, frees every table,
// and the next execution starts afresh with the right rows.
TEST_F(OperatorFaults, ReExecutionWithNewValues) {
  struct TCase {
    const char* sql;
    bool live;
    int first, second;
  };
  const TCase cases[] = {
      {"SELECT * FROM t WHERE id = :p", false, 3, 7},
      {"SELECT * FROM t WHERE id = :p", true, 3, 7},
      {"SELECT t.a, COUNT(*) AS n, SUM(u.a) AS total FROM t LEFT JOIN u ON t.id = u.id WHERE t.id < :p "
       "GROUP BY t.a ORDER BY 1",
       false, 5, 11},
      {"SELECT id, s FROM t WHERE a = :p", false, 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.live ? " (live)" : ""));
    auto run = [&](THalvexQuery& query, int value) {
      query.Params()[0].SetAsInteger(value);
      query.Open();
      std::vector<std::string> rows = Rows(query);
      query.Close();
      return rows;
    };
    std::vector<std::string> expected;
    {
      THalvexQuery query;
      query.SetRequestLive(c.live);
      query.SetSQL(c.sql);
      expected = run(query, c.second);
    }
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> tBefore = Contents("t");
    const std::int32_t temporary = TemporaryTableCount();
    TSweepOptions options;
    options.refusalPrefixes = {"Error adding record, table name = TEMPORARY_TABLE_"};
    options.limit = 20000;
    const std::int64_t allocations = SweepAllocationFailures("run a prepared query again", [&](TSweepAttempt& attempt) {
      {
        THalvexQuery query;
        query.SetRequestLive(c.live);
        query.SetSQL(c.sql);
        run(query, c.first);
        std::vector<std::string> rows;
        const bool done = attempt.Run([&] { rows = run(query, c.second); }, [&] { query.Close(); });
        if (done) {
          EXPECT_EQ(rows, expected);
        }
        EXPECT_EQ(run(query, c.second), expected) << "the next execution after a failure";
      }
      EXPECT_EQ(TemporaryTableCount(), temporary) << "every temporary table is freed";
      EXPECT_EQ(Contents("t"), tBefore);
      EXPECT_TRUE(OpensExclusively("t"));
      EXPECT_TRUE(OpensExclusively("u"));
    }, options);
    EXPECT_GT(allocations, 0);
  }
}

}  // namespace
}  // namespace halvex::testing
