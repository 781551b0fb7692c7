// Two sessions changing two tables that reference each other at once: A's
// rows reference B with cascading deletes, B's rows reference A (set null,
// or cascade as well). Each thread inserts into both tables and deletes
// from both, so that checks and cascades run from either side while the
// other thread works the other way round. The run must finish (a watchdog
// ends the process if it stops moving), and afterwards every reference
// points at a row that exists and every index is whole.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/tests/support/foreign_key_tables.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

enum : std::int32_t { kID = 0, kRef = 1 };

constexpr int kThreads = 2;
constexpr int kIterations = 3000;
constexpr std::size_t kRecent = 16;

struct TMutualCase {
  const char* name;
  std::uint8_t bToADelete;  // what deleting an A row does to the B rows referencing it
};

void PrintTo(const TMutualCase& c, std::ostream* os) { *os << c.name; }

// Ids of rows inserted lately by either thread, for the other to reference
// and delete.
struct TRecentIDs {
  std::array<std::atomic<std::int32_t>, kRecent> ids{};
  std::atomic<std::uint32_t> next{0};
  void Add(std::int32_t id) { ids[next.fetch_add(1) % kRecent].store(id); }
  std::int32_t Pick(std::mt19937& random) { return ids[random() % kRecent].load(); }
};

struct TThreadOutcome {
  int inserted = 0;
  int refused = 0;  // the referenced row was gone: inserted without the reference
  int deleted = 0;
  int cascaded = 0;  // rows that went with, or lost their reference to, a deleted row
  std::vector<std::string> errors;
};

class MutualForeignKeys : public ::testing::TestWithParam<TMutualCase> {};

TEST_P(MutualForeignKeys, TwoSessionsChangingBothTablesFinishAndKeepEveryReference) {
  THalvexMemoryDatabaseData database{"MUTUAL"};
  TTestSession setup(&database);
  TIntegerTableDef({"ID", "ARef"}).Primary("BPK", "ID").Create(setup, "B");
  TIntegerTableDef({"ID", "BRef"}).Primary("APK", "ID").ForeignKey("AToB", "BRef", "B", 1).Create(setup, "A");
  {
    THalvexLocalCursor b;
    b.Session = &setup;
    b.TableName = "B";
    b.InMemory = true;
    b.Exclusive = true;
    b.AddForeignKey(*TIntegerTableDef::ForeignKeyDef("BToA", "ARef", "A", GetParam().bToADelete));
  }

  TRecentIDs recentA, recentB;
  std::atomic<int> finished{0};
  std::atomic<std::int64_t> steps{0};
  std::vector<std::unique_ptr<TTestSession>> sessions;
  for (int t = 0; t < kThreads; ++t) sessions.push_back(std::make_unique<TTestSession>(&database));
  std::vector<TThreadOutcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TThreadOutcome& out = outcomes[static_cast<std::size_t>(t)];
      try {
        TIntegerRows a(*sessions[static_cast<std::size_t>(t)], "A");
        TIntegerRows b(*sessions[static_cast<std::size_t>(t)], "B");
        std::mt19937 random(static_cast<std::uint32_t>(1234 + t));
        // A row referencing a row the other thread deleted meanwhile is
        // refused; it then goes in without the reference.
        auto insert = [&](TIntegerRows& rows, std::int32_t id, std::int32_t ref) {
          if (ref != 0) {
            try {
              rows.Insert({id, ref});
              ++out.inserted;
              return;
            } catch (const platform::Exception& e) {
              if (e.Message().find("Constraint foreign key") == std::string::npos) throw;
              ++out.refused;
            }
          }
          rows.Insert({id, std::nullopt});
          ++out.inserted;
        };
        auto remove = [&](TIntegerRows& rows, std::int32_t id) {
          if (id == 0 || !rows.GoTo(kID, id)) return;
          rows.cursor.DeleteRecord();
          if (rows.cursor.LastResult == kResultOK) {
            ++out.deleted;
            return;
          }
          // Refused only when the other thread deleted it first.
          const std::string refusal = rows.cursor.LastErrorText;
          if (rows.GoTo(kID, id)) out.errors.push_back("delete of " + std::to_string(id) + " refused: " + refusal);
        };
        for (int i = 1; i <= kIterations; ++i) {
          // Thread 0 inserts into B then A, thread 1 into A then B, each
          // second row referencing the first: the lock orders cross.
          const std::int32_t id = (t + 1) * 1000000 + i;
          TIntegerRows& first = t == 0 ? b : a;
          TIntegerRows& second = t == 0 ? a : b;
          TRecentIDs& firstRecent = t == 0 ? recentB : recentA;
          TRecentIDs& secondRecent = t == 0 ? recentA : recentB;
          insert(first, id, secondRecent.Pick(random));
          firstRecent.Add(id);
          // Mostly the row just inserted, so that deleting it cascades.
          insert(second, id, random() % 4 ? id : firstRecent.Pick(random));
          secondRecent.Add(id);
          // The first row of a few steps back goes, and the second row of
          // that step with it (or loses its reference) when it still
          // referenced it: thread 0 cascades from B into A, thread 1 from A
          // into B. The tables stay small, so steps stay quick.
          const std::int32_t old = id - 8;
          const bool referenced = second.GoTo(kID, old) && second.Read()[kRef] == old;
          remove(first, old);
          if (referenced && !first.GoTo(kID, old)) {
            if (!second.GoTo(kID, old) || second.Read()[kRef] != old)
              ++out.cascaded;
            else
              out.errors.push_back("row " + std::to_string(old) + " kept a reference to a deleted row");
          }
          remove(second, old);
          // And rows either thread inserted lately, from both tables.
          remove(first, firstRecent.Pick(random));
          remove(second, secondRecent.Pick(random));
          ++steps;
        }
      } catch (const platform::Exception& e) {
        out.errors.push_back(e.Message());
      } catch (const std::exception& e) {
        out.errors.push_back(e.what());
      }
      ++finished;
    });
  }

  // A deadlock stops every step: end the process rather than hang the suite.
  std::int64_t seen = -1;
  auto lastMove = std::chrono::steady_clock::now();
  while (finished.load() < kThreads) {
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

  for (int t = 0; t < kThreads; ++t) {
    const TThreadOutcome& out = outcomes[static_cast<std::size_t>(t)];
    std::printf("thread %d: %d rows inserted, %d refused, %d deleted, %d reached by a cascade\n", t, out.inserted,
                out.refused, out.deleted, out.cascaded);
    EXPECT_TRUE(out.errors.empty()) << "thread " << t << ": " << out.errors.front();
    EXPECT_EQ(out.inserted, 2 * kIterations) << "thread " << t;
    EXPECT_GT(out.deleted, kIterations / 4) << "thread " << t << " deleted too little";
    EXPECT_GT(out.cascaded, kIterations / 100) << "thread " << t << " ran too few cascades";
  }

  TIntegerRows a(setup, "A");
  TIntegerRows b(setup, "B");
  std::set<std::int32_t> aIDs, bIDs;
  const std::vector<TIntRow> aRows = a.Rows(), bRows = b.Rows();
  for (const TIntRow& row : aRows) aIDs.insert(*row[kID]);
  for (const TIntRow& row : bRows) bIDs.insert(*row[kID]);
  for (const TIntRow& row : aRows) {
    if (!row[kRef]) continue;
    EXPECT_TRUE(bIDs.count(*row[kRef])) << "A " << *row[kID] << " references a B row that is gone";
  }
  for (const TIntRow& row : bRows) {
    if (!row[kRef]) continue;
    EXPECT_TRUE(aIDs.count(*row[kRef])) << "B " << *row[kID] << " references an A row that is gone";
  }
  for (TIntegerRows* rows : {&a, &b}) {
    ASSERT_NO_THROW(rows->CheckIndexes());
    rows->Table().MemoryRecordManager()->CheckInvariants();
  }
}

INSTANTIATE_TEST_SUITE_P(Both, MutualForeignKeys,
                         ::testing::Values(TMutualCase{"BSetNull", 2}, TMutualCase{"BCascade", 1}),
                         [](const ::testing::TestParamInfo<TMutualCase>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::testing
