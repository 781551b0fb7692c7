// Several threads inserting, updating and deleting at once: on different
// tables, and on one table through different sessions. Every thread checks
// its own records; at the end no auto-increment value was given twice.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/storage/tests/support/foreign_key_tables.h"
#include "engine/storage/tests/support/memory_table_fixture.h"

namespace halvex::testing {
namespace {

using TableConcurrencyTest = TMemoryTableFixture;

TEST_F(TableConcurrencyTest, ThreadsChangeSharedAndSeparateTablesSafely) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 400;
  auto& shared = CreateTable("Shared", AlbumLikeFields());
  auto& separate = CreateTable("Separate", AlbumLikeFields(0));
  std::vector<TTestSession> sessions(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0-2 share a table; thread 3 has one to itself.
      THalvexMemoryTableData& table = t < 3 ? shared : separate;
      TTableClient client(table, &sessions[t]);
      std::vector<TRecordID> mine;
      for (int i = 0; i < kRecords; ++i) {
        const std::string picture(64 + i, static_cast<char>('a' + t));
        if (!client.Insert("t" + std::to_string(t), i, picture)) ++failures[t];
        mine.push_back(client.cursor.CurrentRecordID);
      }
      // Every even record gets a new number, every fourth is deleted.
      for (int i = 0; i < kRecords; i += 2) {
        client.cursor.CurrentRecordID = mine[i];
        client.cursor.BOF = client.cursor.EOF_ = false;
        if (table.Navigate(client.cursor, kNavCurrent) != kGetFound) {
          ++failures[t];
          continue;
        }
        if (i % 4 == 0) {
          if (!table.DeleteRecord(client.cursor)) ++failures[t];
        } else {
          client.SetNumber(-i);
          if (!table.UpdateRecord(client.cursor)) ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  for (THalvexMemoryTableData* table : {&shared, &separate}) {
    const int writers = table == &shared ? 3 : 1;
    TTableClient reader(*table, &session);
    std::set<std::int64_t> ids;
    int records = 0;
    reader.cursor.BOF = true;
    while (table->Navigate(reader.cursor, kNavNext) == kGetFound) {
      ++records;
      EXPECT_TRUE(ids.insert(reader.Id()).second) << "id " << reader.Id() << " given twice";
      const std::int32_t n = reader.Number();
      EXPECT_TRUE(n % 2 == 1 || (n < 0 && -n % 4 == 2)) << "record " << n;
      const int t = reader.Title()[1] - '0';
      const std::int32_t i = n < 0 ? -n : n;
      EXPECT_EQ(reader.Picture(), std::string(64 + i, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(records, writers * (kRecords - kRecords / 4));
    EXPECT_EQ(*ids.rbegin(), writers * kRecords) << "values 1.." << writers * kRecords << " handed out";
    table->MemoryRecordManager()->CheckInvariants();
  }
}

}  // namespace
}  // namespace halvex::testing

namespace halvex::testing {
namespace {

// A cursor copies the table's index definitions when it opens, while another
// session's inserts give the index new root pages: the copy must not race
// with them (ThreadSanitizer sees it), and it lists the index.
TEST(TableConcurrency, CursorsOpenWhileAnotherSessionInserts) {
  THalvexMemoryDatabaseData database{"OPENING"};
  TTestSession writer(&database), reader(&database);
  TIntegerTableDef({"ID", "Value"}).Primary("ByID", "ID").Create(writer, "Keyed");
  std::atomic<bool> done{false};
  std::thread inserts([&] {
    TIntegerRows rows(writer, "Keyed");
    for (std::int32_t id = 1; id <= 3000; ++id) rows.Insert({id, -id});
    done = true;
  });
  int opened = 0;
  do {
    TIntegerRows rows(reader, "Keyed");
    ASSERT_EQ(rows.cursor.IndexDefs.Count(), 1);
    ++opened;
  } while (!done.load());
  inserts.join();
  TIntegerRows rows(reader, "Keyed");
  EXPECT_EQ(rows.Rows().size(), 3000u);
  ASSERT_NO_THROW(rows.CheckIndexes());
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace halvex::testing
