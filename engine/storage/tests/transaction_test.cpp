// Transactions, driven through a database that owns a database-wide page
// manager and answers the table-lock operations as a test sets it up: the
// cursor snapshot restored by Rollback and left alone by Commit, the page
// work committed or rolled back, and the lock protocol with its refusals.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/memory_page_manager.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/transaction.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// One lock or unlock call that the scripted database received, kept in order so a test can check
// each table name and mode the transaction asked for.
struct TLockCall {
  std::string name;
  std::int32_t mode;  // -1 for an unlock
};

// A memory database with a page manager of its own and table locks that a
// test scripts: the locks it reports, and the modes it refuses.
class TTransactionDatabase final : public THalvexMemoryDatabaseData {
 public:
  TTransactionDatabase() : THalvexMemoryDatabaseData("TX") {}
  // Returning the database's own manager means that Commit and Rollback do real page work here,
  // which CommitAndRollbackEndTheSessionsPageWork then counts.
  THalvexPageManager* PageManager() noexcept override { return &pages; }
  // The transaction's constructor takes over whatever heldLocks holds; lockedSession records which
  // session ID it asked about.
  void GetSessionTableLocks(std::int32_t sessionID, std::vector<THalvexTableLockEntry>& locks) override {
    lockedSession = sessionID;
    locks = heldLocks;
  }
  // With markWrittenOnIRW set, an IRW lock leaves Counters[3] at 1. Commit reads that counter to
  // decide which tables need the commit-mode lock. Any mode in refusedModes is refused, and the
  // call is still recorded.
  bool LockTable(std::string_view name, std::int32_t, THalvexTableLockState& state, std::int32_t mode) override {
    calls.push_back({std::string(name), mode});
    if (mode == kLockModeIRW) state.Counters[3] = markWrittenOnIRW ? 1 : 0;
    return !refusedModes.contains(mode);
  }
  // Recorded with mode -1; refuseUnlock makes every unlock fail, which Rollback reports as 10825
  // and Commit swallows.
  bool UnlockTable(std::string_view name, std::int32_t, THalvexTableLockState&) override {
    calls.push_back({std::string(name), -1});
    return !refuseUnlock;
  }

  THalvexMemoryPageManager pages;
  std::vector<THalvexTableLockEntry> heldLocks;
  std::set<std::int32_t> refusedModes;
  bool refuseUnlock = false;
  bool markWrittenOnIRW = false;
  // A value no session has, so a test can see that the lock query was made for session 3.
  std::int32_t lockedSession = -100;
  std::vector<TLockCall> calls;
};

// Sessions 3 and 4 share one database and the table Album. The client of session 3 fills it with
// records T0 to T3, so the tests have positions to move between.
class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() {
    session.AssignSessionID(3);
    other.AssignSessionID(4);
    THalvexLocalCursor creator;
    creator.TableName = "Album";
    THalvexTableData* created = database.GetTableData(creator);
    created->CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), THalvexIndexDefs());
    table = created;
    client = std::make_unique<TTableClient>(*table, &session);
    otherClient = std::make_unique<TTableClient>(*table, &other);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(client->Insert("T" + std::to_string(i), i));
  }
  // The clients and their cursors are dropped before the page cache is cleared.
  ~TransactionTest() override {
    client.reset();
    otherClient.reset();
    database.pages.ClearCache();
  }

  // Builds a lock entry as GetSessionTableLocks hands it over, with the given counters and flag
  // and an upper- or lower-case name.
  static THalvexTableLockEntry Lock(std::string name, std::array<std::int32_t, 5> counters, std::uint8_t flag = 0) {
    THalvexTableLockEntry entry;
    entry.TableName = std::move(name);
    entry.State.Counters = counters;
    entry.State.Flag = flag;
    return entry;
  }

  TTransactionDatabase database;
  TTestSession session{&database};
  TTestSession other{&database};
  THalvexTableData* table = nullptr;
  std::unique_ptr<TTableClient> client;
  std::unique_ptr<TTableClient> otherClient;
};

// Each pass snapshots session 3 at T1 and then moves it to T3. Rollback brings back T1 with its
// record buffer and flags, while Commit keeps T3. Session 4's cursor is never snapshotted, so it
// stays at T0 either way.
TEST_F(TransactionTest, RollbackRestoresTheSessionsCursorsAndCommitLeavesThem) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_TRUE(client->GoTo("T1"));
    ASSERT_TRUE(otherClient->GoTo("T2"));
    const TRecordID start = client->cursor.CurrentRecordID;
    const std::vector<std::uint8_t> startBuffer = client->buffer;
    // The constructor snapshots here, while session 3 is on T1 and session 4 is on T2.
    THalvexTransaction transaction(session, database);
    ASSERT_TRUE(client->GoTo("T3"));
    ASSERT_TRUE(otherClient->GoTo("T0"));
    const TRecordID moved = client->cursor.CurrentRecordID;
    ASSERT_NE(moved, start);
    if (commit) {
      transaction.Commit(true);
      EXPECT_EQ(client->cursor.CurrentRecordID, moved);
      EXPECT_EQ(client->Title(), "T3");
    } else {
      transaction.Rollback();
      EXPECT_EQ(client->cursor.CurrentRecordID, start);
      EXPECT_FALSE(client->cursor.BOF);
      EXPECT_FALSE(client->cursor.EOF_);
      EXPECT_EQ(client->buffer, startBuffer);
      EXPECT_EQ(client->Title(), "T1");
    }
    EXPECT_EQ(otherClient->Title(), "T0") << "another session's cursor is not the transaction's";
    EXPECT_TRUE(transaction.Finished());
    EXPECT_FALSE(client->cursor.TransactionPosition) << "the snapshot is freed at the end";
    EXPECT_FALSE(client->cursor.TransactionBuffer);
  }
}

// With no record buffer, SnapshotCursors saves only the position. RestoreCursors then restores the
// position and copies no bytes.
TEST_F(TransactionTest, ACursorWithoutRecordBufferAtTheStartIsLeftWithoutOne) {
  ASSERT_TRUE(client->GoTo("T2"));
  const TRecordID start = client->cursor.CurrentRecordID;
  client->cursor.RecordBuffer = nullptr;
  THalvexTransaction transaction(session, database);
  EXPECT_FALSE(client->cursor.TransactionBuffer);
  EXPECT_TRUE(client->cursor.TransactionPosition);
  // Moving to EOF makes the restore visible: Rollback clears EOF_ and returns to T2.
  client->cursor.SetEOF();
  transaction.Rollback();
  EXPECT_EQ(client->cursor.RecordBuffer, nullptr);
  EXPECT_EQ(client->cursor.CurrentRecordID, start);
  EXPECT_FALSE(client->cursor.EOF_);
  // Gives the client its buffer back for the rest of its life.
  client->cursor.RecordBuffer = client->buffer.data();
}

// The first block commits a page of session 3, so one page stays used. The second adds a page and
// rolls it back, so the count goes from 2 to 1. After either, the session's page list is empty.
TEST_F(TransactionTest, CommitAndRollbackEndTheSessionsPageWork) {
  THalvexMemoryPageManager& pages = database.pages;
  {
    THalvexTransaction transaction(session, database);
    pages.ReleasePage(pages.AddPage(3));
    transaction.Commit(false);
    EXPECT_EQ(pages.FindSessionEntry(3)->Pages.Count(), 0);
    EXPECT_EQ(pages.UsedPageCount(), 1);
  }
  {
    THalvexTransaction transaction(session, database);
    pages.ReleasePage(pages.AddPage(3));
    EXPECT_EQ(pages.UsedPageCount(), 2);
    transaction.Rollback();
    EXPECT_EQ(pages.UsedPageCount(), 1);
    EXPECT_EQ(pages.FindSessionEntry(3)->Pages.Count(), 0);
  }
  pages.CheckInvariants();
  pages.FreePage(3, 0);
  pages.CommitSession(3);
}

// Album has Counters[0] at 1, so it is taken over as exclusive (X). photos has all counters at
// zero, so it gets IS and then IRW. FindOrAddLock upper-cases both names.
TEST_F(TransactionTest, TheSessionsLocksAreTakenOverInTheirModes) {
  database.heldLocks = {Lock("Album", {1, 0, 0, 0, 0}), Lock("photos", {0, 0, 0, 0, 0})};
  THalvexTransaction transaction(session, database);
  EXPECT_EQ(database.lockedSession, 3);
  ASSERT_EQ(transaction.TableLocks().size(), 2u);
  EXPECT_EQ(transaction.TableLocks()[0]->TableName, "ALBUM");
  EXPECT_EQ(transaction.TableLocks()[1]->TableName, "PHOTOS");
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"ALBUM", kLockModeX}, {"PHOTOS", kLockModeIS}, {"PHOTOS", kLockModeIRW}};
  ASSERT_EQ(database.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(database.calls[i].name, expected[i].first);
    EXPECT_EQ(database.calls[i].mode, expected[i].second);
  }
  database.calls.clear();
  // Counters[3] stayed 0, so no commit-mode lock is asked for, and the only calls are the two
  // unlocks.
  transaction.Commit(false);
  ASSERT_EQ(database.calls.size(), 2u);
  EXPECT_EQ(database.calls[0].mode, -1);
  EXPECT_EQ(database.calls[1].mode, -1);
  EXPECT_TRUE(transaction.TableLocks().empty());
}

// A lock with Counters[2], [3] or [4] above zero, or with a nonzero flag, makes the constructor
// raise 10824. The message carries the name as held ('Album') and not upper-cased.
TEST_F(TransactionTest, StartRefusesLocksThatAreMoreThanReadOrWrite) {
  struct Case {
    std::array<std::int32_t, 5> counters;
    std::uint8_t flag;
  };
  for (const Case& c : {Case{{0, 0, 1, 0, 0}, 0}, Case{{0, 0, 0, 1, 0}, 0}, Case{{0, 0, 0, 0, 1}, 0},
                        Case{{0, 0, 0, 0, 0}, 1}}) {
    database.heldLocks = {Lock("Album", c.counters, c.flag)};
    // The constructor throws, so no transaction object exists and its destructor, with its 10819,
    // never runs.
    ExpectHalvexError(10824, "Cannot start transaction due to remaining table locks in table 'Album'",
                      [&] { THalvexTransaction transaction(session, database); });
  }
  // The second counter is the database's own business.
  database.heldLocks = {Lock("Album", {0, 5, 0, 0, 0})};
  // Counters[0] is 0, so this lock is taken over as IS plus IRW. The Rollback finishes the
  // transaction so that its destructor does not raise.
  THalvexTransaction transaction(session, database);
  transaction.Rollback();
}

// In the IRW case, IS is granted first and IRW is then refused. Each message quotes the name as
// passed, not the upper-cased entry name.
TEST_F(TransactionTest, LockRefusalsNameTheMode) {
  struct Case {
    std::int32_t refused;
    bool exclusive;
    std::int32_t code;
    const char* mode;
  };
  for (const Case& c : {Case{kLockModeX, true, 10827, "X"}, Case{kLockModeIS, false, 10828, "IS"},
                        Case{kLockModeIRW, false, 10829, "IRW"}}) {
    database.refusedModes = {c.refused};
    THalvexTransaction transaction(session, database);
    ExpectHalvexError(c.code,
                      std::string("Error - cannot lock table in '") + c.mode +
                          "' mode, table name = 'Album', SessionID = 3",
                      [&] { transaction.LockTable("Album", c.exclusive); });
    database.refusedModes.clear();
    transaction.Rollback();
  }
}

// The lower-case name finds or creates the entry ALBUM. Because IRW marks it as written, Commit
// asks for the commit-mode lock, is refused, and rolls back: the page is gone and the cursor is
// back at T1. Only then does it raise 10826.
TEST_F(TransactionTest, ACommitThatCannotLockAWrittenTableRollsBack) {
  database.markWrittenOnIRW = true;
  database.refusedModes = {kLockModeCommit};
  THalvexMemoryPageManager& pages = database.pages;
  ASSERT_TRUE(client->GoTo("T1"));
  const TRecordID start = client->cursor.CurrentRecordID;
  THalvexTransaction transaction(session, database);
  transaction.LockTable("album", false);
  pages.ReleasePage(pages.AddPage(3));
  ASSERT_TRUE(client->GoTo("T3"));
  ExpectHalvexError(10826,
                    "Commit operation failed - rollback called. Some of modified tables are locked by other sessions",
                    [&] { transaction.Commit(false); });
  EXPECT_TRUE(transaction.Finished());
  EXPECT_EQ(pages.UsedPageCount(), 0) << "the page work was rolled back";
  EXPECT_EQ(client->cursor.CurrentRecordID, start);
  EXPECT_TRUE(transaction.TableLocks().empty());
}

// Rollback lets the unlock refusal through as 10825, naming the upper-cased table, yet it still
// finishes and empties the lock list. Commit swallows the same refusal.
TEST_F(TransactionTest, UnlockRefusalsReachTheCallerOfRollbackOnly) {
  database.refuseUnlock = true;
  {
    THalvexTransaction transaction(session, database);
    transaction.LockTable("Album", true);
    ExpectHalvexError(10825, "Cannot unlock table 'ALBUM' in transaction, SessionID = 3",
                      [&] { transaction.Rollback(); });
    EXPECT_TRUE(transaction.Finished());
    EXPECT_TRUE(transaction.TableLocks().empty());
  }
  THalvexTransaction transaction(session, database);
  transaction.LockTable("Album", true);
  transaction.Commit(false);
  EXPECT_TRUE(transaction.Finished());
}

// Allocating with new lets the test run the destructor inside the expectation. Neither Commit nor
// Rollback ran, so the destructor clears the lock entries and then raises 10819.
TEST_F(TransactionTest, DestroyingAnUnfinishedTransactionIsRefused) {
  auto* transaction = new THalvexTransaction(session, database);
  transaction->LockTable("Album", false);
  // A delete whose destructor raises still frees the object.
  ExpectHalvexError(10819, "Transaction is not finished", [&] { delete transaction; });
}

}  // namespace
}  // namespace halvex::testing
