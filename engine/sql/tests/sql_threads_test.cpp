// Sessions on threads of their own query shared tables of "MEMORY" while
// others insert, update and delete in them: every SELECT gives what a lone
// session gets, each writer's rows end as it left them, and the operators'
// counters add up per thread and over the process. Run under ThreadSanitizer
// this is where a race on state shared between sessions shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/session.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/tests/sql_test_support.h"
#include "platform/rtl/exception.h"

namespace halvex::testing {
namespace {

constexpr int kItems = 60;       // items(id, grp, qty, name): id 1..60, grp = id % 5
constexpr int kWindow = 6;       // rows each writer keeps in moves
constexpr int kWriterSteps = 40;  // at most kItems: a step's number is an item's id
constexpr int kReaderRounds = 12;

std::string ItemName(int id) { return (id < 10 ? "n0" : "n") + std::to_string(id); }

// A query component of the given session, on this thread.
std::vector<std::string> SessionRows(const std::string& session, const std::string& sql) {
  THalvexQuery query;
  query.SetSessionName(session);
  query.SetSQL(sql);
  query.Open();
  return RowTexts(query);
}

std::int32_t SessionExec(const std::string& session, const std::string& sql) {
  THalvexQuery query;
  query.SetSessionName(session);
  query.SetSQL(sql);
  query.ExecSQL();
  return query.RowsAffected();
}

// What one thread did wrong, in its own words; filled on its thread, read
// after the join.
struct TThreadOutcome {
  std::vector<std::string> errors;
  void Expect(bool holds, const std::string& what) {
    if (!holds && errors.size() < 20) errors.push_back(what);
  }
};

// Runs body on kThreads threads, each with the session named by its index,
// and ends the process when no step is made for a minute: a deadlock would
// otherwise hang the suite.
template <typename TBody>
void RunThreads(const std::vector<std::string>& sessions, std::vector<TThreadOutcome>& outcomes,
                std::atomic<std::int64_t>& steps, TBody body) {
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < sessions.size(); ++t) {
    threads.emplace_back([&, t] {
      try {
        body(t, sessions[t], outcomes[t]);
      } catch (const platform::Exception& e) {
        outcomes[t].errors.push_back(e.Message());
      } catch (const std::exception& e) {
        outcomes[t].errors.push_back(e.what());
      }
      ++finished;
    });
  }
  std::int64_t seen = -1;
  auto lastMove = std::chrono::steady_clock::now();
  while (finished.load() < static_cast<int>(sessions.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::int64_t now = steps.load();
    if (now != seen) {
      seen = now;
      lastMove = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(60)) {
      std::fprintf(stderr, "no step for 60 s after %lld steps: the sessions wait for each other\n",
                   static_cast<long long>(now));
      std::abort();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

class SqlThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    ExecSql("CREATE TABLE items (id INTEGER, grp INTEGER, qty INTEGER, name VARCHAR(8))");
    ExecSql("CREATE INDEX ItemsById ON items (id)");
    for (int id = 1; id <= kItems; ++id)
      ExecSql("INSERT INTO items VALUES (" + std::to_string(id) + ", " + std::to_string(id % 5) + ", " +
              std::to_string(id) + ", '" + ItemName(id) + "')");
    ExecSql("CREATE TABLE groups (grp INTEGER, label VARCHAR(4))");
    ExecSql("CREATE INDEX GroupsByGrp ON groups (grp)");
    for (int g = 0; g < 5; ++g)
      ExecSql("INSERT INTO groups VALUES (" + std::to_string(g) + ", 'g" + std::to_string(g) + "')");
    ExecSql("CREATE TABLE moves (wid INTEGER, n INTEGER, v INTEGER)");
    ExecSql("CREATE INDEX MovesByN ON moves (n)");
  }
  void TearDown() override {
    sessions_.clear();
    StopEngine();
  }

  // Session components named "Worker0", "Worker1", ..., one per thread.
  std::vector<std::string> MakeSessions(int count) {
    std::vector<std::string> names;
    for (int t = 0; t < count; ++t) {
      sessions_.push_back(std::make_unique<THalvexSession>(nullptr));
      names.push_back("Worker" + std::to_string(t));
      sessions_.back()->SetSessionName(names.back());
    }
    return names;
  }

 private:
  std::vector<std::unique_ptr<THalvexSession>> sessions_;
};

// The reader's queries over the tables nobody writes, with the number of
// rows each gives.
struct TReaderQuery {
  const char* Sql;
  std::size_t Rows;
};
const TReaderQuery kReaderQueries[] = {
    {"SELECT id, name FROM items WHERE qty > 10 ORDER BY name DESC", kItems - 10},
    {"SELECT grp, COUNT(*) AS c, SUM(qty) AS s FROM items GROUP BY grp ORDER BY grp", 5},
    // DISTINCT aggregates gather their values in scratch tables of "TEMP".
    {"SELECT grp, COUNT(DISTINCT qty) AS c, GROUP_CONCAT(DISTINCT name) AS n FROM items WHERE id < 12 "
     "GROUP BY grp ORDER BY grp", 5},
    {"SELECT i.id, g.label FROM items i INNER JOIN groups g ON i.grp = g.grp WHERE i.qty <= 20 ORDER BY i.id", 20},
    {"SELECT g.label, COUNT(*) AS c FROM groups g LEFT JOIN items i ON g.grp = i.grp GROUP BY g.label", 5},
    {"SELECT id FROM items WHERE grp IN (SELECT grp FROM groups WHERE label = 'g2') ORDER BY id", kItems / 5},
    {"SELECT label FROM groups WHERE grp IN (SELECT grp FROM items WHERE id < 3) ORDER BY label", 2},
    {"SELECT DISTINCT grp FROM items WHERE id < 8 UNION SELECT grp FROM groups WHERE grp > 2", 5},
};

// A writer's rows in moves after step i, newest first, as "n|v": the last
// kWindow steps' rows, each raised once by every step since its insert.
std::vector<std::string> WriterRows(int step) {
  std::vector<std::string> rows;
  for (int n = step; n > std::max(0, step - kWindow); --n) rows.push_back(std::to_string(n) + "|" + std::to_string(step - n + 1));
  return rows;
}

TEST_F(SqlThreads, ReadersAndWritersInTheirOwnSessionsSeeWhatALoneSessionSees) {
  // What a lone session gets, before any thread starts.
  std::vector<std::vector<std::string>> expected;
  for (const TReaderQuery& q : kReaderQueries) {
    expected.push_back(QueryRows(q.Sql));
    ASSERT_EQ(expected.back().size(), q.Rows) << q.Sql;
  }
  EXPECT_EQ(expected[0].front(), "60|n60");
  EXPECT_EQ(expected[2][1], "1|3|n01,n06,n11");
  EXPECT_EQ(expected[3][6], "7|g2");

  // Threads 0 and 1 write, each its own rows of moves; thread 2 reads.
  const std::vector<std::string> sessions = MakeSessions(3);
  std::vector<TThreadOutcome> outcomes(sessions.size());
  std::atomic<std::int64_t> steps{0};
  RunThreads(sessions, outcomes, steps, [&](std::size_t t, const std::string& session, TThreadOutcome& out) {
    if (t < 2) {
      const std::string wid = std::to_string(t + 1);
      for (int i = 1; i <= kWriterSteps; ++i) {
        const std::string n = std::to_string(i);
        out.Expect(SessionExec(session, "INSERT INTO moves VALUES (" + wid + ", " + n + ", 0)") == 1,
                   "insert " + n);
        if (i > kWindow) {
          const std::string old = std::to_string(i - kWindow);
          out.Expect(SessionExec(session, "DELETE FROM moves WHERE wid = " + wid +
                                              " AND n IN (SELECT id FROM items WHERE id = " + old + ")") == 1,
                     "delete " + old);
        }
        // Raised by one: the sub-query counts the one group 0.
        out.Expect(SessionExec(session, "UPDATE moves SET v = v + (SELECT COUNT(*) FROM groups WHERE grp = 0) "
                                        "WHERE wid = " + wid) == std::min(i, kWindow),
                   "update at " + n);
        out.Expect(SessionRows(session, "SELECT n, v FROM moves WHERE wid = " + wid + " ORDER BY n DESC") ==
                       WriterRows(i),
                   "own rows at " + n);
        ++steps;
      }
      return;
    }
    for (int round = 0; round < kReaderRounds; ++round) {
      for (std::size_t q = 0; q < std::size(kReaderQueries); ++q)
        out.Expect(SessionRows(session, kReaderQueries[q].Sql) == expected[q], kReaderQueries[q].Sql);
      // The writers' table as it is: between one step's insert and delete a
      // writer has one row more than its window.
      for (const std::string& row : SessionRows(session,
                                                "SELECT m.wid, COUNT(*) AS c FROM moves m INNER JOIN items i "
                                                "ON m.n = i.id GROUP BY m.wid")) {
        const int count = std::stoi(row.substr(row.find('|') + 1));
        out.Expect(count >= 1 && count <= kWindow + 1, "moves per writer: " + row);
      }
      ++steps;
    }
  });
  for (std::size_t t = 0; t < outcomes.size(); ++t)
    EXPECT_TRUE(outcomes[t].errors.empty()) << "thread " << t << ": " << outcomes[t].errors.front();

  std::vector<std::string> final;
  for (int wid = 1; wid <= 2; ++wid) {
    std::vector<std::string> rows = WriterRows(kWriterSteps);
    std::reverse(rows.begin(), rows.end());
    for (const std::string& row : rows) final.push_back(std::to_string(wid) + "|" + row);
  }
  EXPECT_EQ(QueryRows("SELECT wid, n, v FROM moves ORDER BY wid, n"), final);
  CheckMemoryTable("moves");
  CheckMemoryTable("items");
  for (std::size_t q = 0; q < std::size(kReaderQueries); ++q)
    EXPECT_EQ(QueryRows(kReaderQueries[q].Sql), expected[q]) << kReaderQueries[q].Sql;
}

// Each thread counts what its own queries did; the process-wide figures are
// the sum, also after the threads ended.
TEST_F(SqlThreads, OperatorCountersAddUpPerThreadAndOverTheProcess) {
  const char* sql = "SELECT grp, COUNT(*) AS c FROM items WHERE id > 3 GROUP BY grp ORDER BY grp";
  const THalvexAOStatistics alone = AOThreadStatistics();
  ASSERT_EQ(QueryRows(sql).size(), 5u);
  const THalvexAOStatistics once = AOThreadStatistics();
  const std::int64_t rowsOnce = once.RowsCopied - alone.RowsCopied;
  const std::int64_t tablesOnce = once.TemporaryTables - alone.TemporaryTables;
  ASSERT_GT(rowsOnce, 0);
  ASSERT_GT(tablesOnce, 0);

  constexpr int kRuns = 8;
  const std::vector<std::string> sessions = MakeSessions(3);
  std::vector<TThreadOutcome> outcomes(sessions.size());
  std::atomic<std::int64_t> steps{0};
  const THalvexAOStatistics before = AOStatistics();
  RunThreads(sessions, outcomes, steps, [&](std::size_t, const std::string& session, TThreadOutcome& out) {
    const THalvexAOStatistics mine = AOThreadStatistics();
    for (int run = 0; run < kRuns; ++run) {
      out.Expect(SessionRows(session, sql).size() == 5, "rows");
      ++steps;
    }
    const THalvexAOStatistics after = AOThreadStatistics();
    out.Expect(after.RowsCopied - mine.RowsCopied == kRuns * rowsOnce,
               "rows copied by this thread: " + std::to_string(after.RowsCopied - mine.RowsCopied));
    out.Expect(after.TemporaryTables - mine.TemporaryTables == kRuns * tablesOnce, "tables made by this thread");
  });
  for (std::size_t t = 0; t < outcomes.size(); ++t)
    EXPECT_TRUE(outcomes[t].errors.empty()) << "thread " << t << ": " << outcomes[t].errors.front();
  const THalvexAOStatistics after = AOStatistics();
  const std::int64_t threads = static_cast<std::int64_t>(sessions.size());
  EXPECT_EQ(after.RowsCopied - before.RowsCopied, threads * kRuns * rowsOnce);
  EXPECT_EQ(after.TemporaryTables - before.TemporaryTables, threads * kRuns * tablesOnce);
  EXPECT_EQ(AOThreadStatistics().RowsCopied, once.RowsCopied) << "the other threads' rows are not this thread's";
}

}  // namespace
}  // namespace halvex::testing
