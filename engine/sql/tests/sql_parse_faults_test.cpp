// Parsing a query with parameters under failing engine allocations (the
// parameter values, their copies in constants and derived tables): every
// failure raises cleanly and leaves nothing behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/sql_params.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_union.h"
#include "engine/sql/tests/sql_test_support.h"
#include "tests/support/allocation_sweep.h"

namespace halvex {
namespace {

using testing::SweepAllocationFailures;
using testing::TSweepAttempt;
using testing::TTestOwner;

// The sweep repeats the parse, and each attempt reports whether it completed. A completed parse
// must yield a union query; a failed one must leave no statement behind.
TEST(SqlParseFaults, ComplexQueryWithParameters) {
  TTestOwner owner;
  THalvexSQLParams params;
  params.Add().SetName("name");
  params.Items(0).SetAsString("a text long enough to need its own buffer");
  params.Add().SetName("n");
  params.Items(1).SetAsInt64(42);
  const std::string sql =
      "SELECT DISTINCT TOP 5 a.id, b.title AS t, :n + a.v, COUNT(*) FROM t1 a "
      "LEFT JOIN (SELECT id, title FROM t2 WHERE title <> :name) AS b ON a.id = b.id "
      "NATURAL JOIN t3 USING (k), MEMORY t4 c "
      "WHERE a.v > :n AND b.title LIKE :name GROUP BY a.id, b.title HAVING COUNT(*) > :n "
      "UNION ALL SELECT id, :name, 1, 2 FROM t5 ORDER BY 1 DESC";
  const std::int64_t allocations = SweepAllocationFailures("parse a query", [&](TSweepAttempt& attempt) {
    std::unique_ptr<THalvexSQLCommand> statement;
    const bool done = attempt.Run([&] { statement = testing::ParseStatement(sql, owner, &params); });
    if (done) {
      auto* query = dynamic_cast<THalvexSQLUnion*>(statement.get());
      ASSERT_NE(query, nullptr);
      // Six parameter uses appear in the text, but the one inside the derived table lives in that
      // table's own text and parameter copy, so five are collected here.
      EXPECT_EQ(query->ParameterConstants().size(), 5u);
    } else {
      EXPECT_EQ(statement, nullptr);
    }
    // Destroying the statement inside each attempt puts its frees in the same attempt as its
    // allocations.
    statement.reset();
  });
  // A count of zero would mean no allocation was reached and the sweep tested nothing.
  EXPECT_GT(allocations, 0) << "the sweep must meet the parameter values";
}

TEST(SqlParseFaults, ReExecutionCopiesNewValues) {
  TTestOwner owner;
  THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsString("first value, long enough for a buffer");
  SweepAllocationFailures("refresh parameter values", [&](TSweepAttempt& attempt) {
    // Only the refresh runs inside attempt.Run; parsing here is expected to succeed every time.
    auto statement = testing::ParseStatement("SELECT a FROM (SELECT a FROM t WHERE b = :p) d WHERE a = :p", owner, &params);
    ASSERT_NE(statement, nullptr);
    THalvexSQLParams fresh;
    // The upper-case name P still matches the query's :p, because parameter lookups ignore case.
    fresh.Add().SetName("P");
    fresh.Items(0).SetAsString("second value, long enough for a buffer too");
    attempt.Run([&] { statement->UpdateParameters(fresh); });
    statement.reset();
  });
}

}  // namespace
}  // namespace halvex
