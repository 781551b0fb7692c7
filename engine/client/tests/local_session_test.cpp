// THalvexLocalSession against the engine's database list: connecting and
// numbering, the attachments, creation, transactions refused on every
// database the engine has, and what is forwarded to the database data.

#include "engine/client/local_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/data_types.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/stream_doubles.h"
#include "platform/rtl/string_list.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::EngineTest;
using testing::ExpectHalvexError;

enum class Kind { InMemory, Temporary, Disk };

// Each kind sets at most one of the session's two flags: InMemory sets only InMemory, Temporary
// sets only Temporary, and Disk leaves both false.
std::unique_ptr<THalvexLocalSession> MakeSession(std::string name, Kind kind = Kind::InMemory) {
  auto session = std::make_unique<THalvexLocalSession>();
  // DatabaseName takes a copy before the next line moves name away; swapping the two lines would
  // give DatabaseName a moved-from string.
  session->DatabaseName = name;
  session->DatabaseFileName = std::move(name);
  session->InMemory = kind == Kind::InMemory;
  session->Temporary = kind == Kind::Temporary;
  return session;
}

// An in-memory database data that records what the session asks of it.
class TProbeDatabaseData final : public THalvexDatabaseData {
 public:
  // Built as an in-memory database under the given name, so FindMemory and a session with that
  // name both reach the probe.
  explicit TProbeDatabaseData(std::string name) : THalvexDatabaseData(THalvexDatabaseKind::InMemory, std::move(name)) {}
  ~TProbeDatabaseData() override {
    // Runs only when a test asked for it: it asks the list, by this object's own kind and name,
    // whether it still hands back this object. The test expects false, which means the list
    // removed the probe before deleting it.
    if (listedWhileFreed) *listedWhileFreed = DatabaseList().Find(Kind(), DatabaseName()) == this;
    FreeAllTables();
  }

  // Throwing before the base call means the base registration never happens, so SessionCount stays
  // 0 for a refused session.
  void RegisterSession(THalvexSessionContext& session) override {
    if (refuseRegistration) RaiseHalvex(1, THalvexMessage::NilPointer);
    THalvexDatabaseData::RegisterSession(session);
  }
  // Counts instead of doing the base work; the tests expect exactly one release after a refused
  // connect or a disconnect.
  void ReleaseDatabase() override { ++releases; }
  THalvexTableData* CreateTableData(THalvexCursor&) override { return nullptr; }
  // Keeps the last session passed, so the test can compare it with the session pointer itself.
  void ReleaseSessionLocks(THalvexSessionContext& session) override { locksReleasedFor = &session; }

  bool refuseRegistration = false;
  int releases = 0;
  THalvexSessionContext* locksReleasedFor = nullptr;
  // Where the destructor notes whether the list still held the probe.
  bool* listedWhileFreed = nullptr;
};

// Listed the way the engine lists the databases it makes: the list owns it.
TProbeDatabaseData& ListProbe(std::string name) {
  // The reference is taken before ownership moves into the list. It stays valid only while the
  // list keeps the probe, so a caller must not touch it after the probe is freed or the engine
  // stops.
  auto probe = std::make_unique<TProbeDatabaseData>(std::move(name));
  TProbeDatabaseData& listed = *probe;
  DatabaseList().Adopt(std::move(probe));
  return listed;
}

using LocalSession = EngineTest;

// Numbers start at -1 before connecting, then go 0 and 1 in connect order. The third session gets
// 2 even though the first let go of 0, so freed numbers are not handed out again.
TEST_F(LocalSession, MemorySessionsAreNumberedInConnectOrderWithoutReuse) {
  auto first = MakeSession("MEMORY");
  auto second = MakeSession("MEMORY");
  EXPECT_EQ(first->SessionID, -1);
  first->SetConnected(true);
  second->SetConnected(true);
  EXPECT_EQ(first->SessionID, 0);
  EXPECT_EQ(second->SessionID, 1);
  EXPECT_EQ(first->DatabaseData(), FindMemory("MEMORY"));
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 2);

  first->SetConnected(false);
  EXPECT_FALSE(first->IsConnected());
  EXPECT_EQ(first->DatabaseData(), nullptr);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 1);

  auto third = MakeSession("MEMORY");
  third->SetConnected(true);
  EXPECT_EQ(third->SessionID, 2);
  third->SetConnected(true);  // already connected: not registered twice
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 2);
}

// Destroying the session while it is still connected must unregister it; the count drops from 1 to
// 0 without any SetConnected(false).
TEST_F(LocalSession, FreeingAConnectedSessionUnregistersIt) {
  auto session = MakeSession("MEMORY");
  session->SetConnected(true);
  session.reset();
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
}

// The lookup ignores case, so "memory" reaches MEMORY. An unknown name makes a new database under
// the name as written ("Album"), and FindMemory("ALBUM") still finds it.
TEST_F(LocalSession, ConnectFindsInMemoryDatabasesIgnoringCaseAndMakesMissingOnes) {
  auto lower = MakeSession("memory");
  lower->SetConnected(true);
  EXPECT_EQ(lower->DatabaseData(), FindMemory("MEMORY"));

  const std::int32_t before = DatabaseList().Count();
  auto fresh = MakeSession("Album");
  fresh->SetConnected(true);
  ASSERT_NE(FindMemory("ALBUM"), nullptr);
  EXPECT_EQ(fresh->DatabaseData(), FindMemory("Album"));
  EXPECT_EQ(fresh->DatabaseData()->DatabaseName(), "Album");
  EXPECT_EQ(DatabaseList().Count(), before + 1);
  EXPECT_EQ(fresh->SessionID, 0);  // a new database numbers from 0
  fresh->SetConnected(false);
  EXPECT_NE(FindMemory("Album"), nullptr);  // databases outlive their sessions
}

// TEMP registers the session (SessionCount 1) but gives it no number, so SessionID stays at -1.
TEST_F(LocalSession, TemporarySessionReachesTempWithoutANumber) {
  auto session = MakeSession("TEMP", Kind::Temporary);
  session->SetConnected(true);
  ASSERT_NE(session->DatabaseData(), nullptr);
  EXPECT_TRUE(session->DatabaseData()->Temporary());
  EXPECT_EQ(session->SessionID, -1);
  EXPECT_EQ(session->DatabaseData()->SessionCount(), 1);
}

// Every path refuses a disk database with its own error code but the same message. The unchanged
// list count shows that nothing was made along the way.
TEST_F(LocalSession, DiskDatabasesCannotBeReachedOnAnyPath) {
  struct Case {
    const char* what;
    std::int32_t code;
    std::function<void(THalvexLocalSession&)> operation;
  };
  const Case cases[] = {
      {"connect", 20093, [](THalvexLocalSession& s) { s.SetConnected(true); }},
      {"attach", 20094, [](THalvexLocalSession& s) { s.TableExists("T"); }},
      {"temporary attachment", 20095, [](THalvexLocalSession& s) { s.RepairDatabase(); }},
      {"create", 20096, [](THalvexLocalSession& s) { s.CreateDatabase(); }},
      // A temporary database other than "TEMP" is never made either.
      {"temporary other than TEMP", 20093,
       [](THalvexLocalSession& s) {
         // The flags are flipped inside the operation. The name is still the disk path rather than
         // "TEMP", so connecting fails with the connect code 20093.
         s.InMemory = false;
         s.Temporary = true;
         s.SetConnected(true);
       }},
  };
  const std::int32_t before = DatabaseList().Count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = MakeSession("/data/photos.db", Kind::Disk);
    // The expected message is built from the session's own DatabaseName, so it quotes the path as
    // given.
    ExpectHalvexError(c.code,
                      "Cannot connect to database '" + session->DatabaseName +
                          "' - only in-memory and temporary databases are available",
                      [&] { c.operation(*session); });
    EXPECT_FALSE(session->IsConnected());
  }
  EXPECT_EQ(DatabaseList().Count(), before);
}

// A refused registration still ends with one release, the same outcome a disconnect has, and
// leaves no session counted.
TEST_F(LocalSession, FailedRegistrationLeavesTheSessionDisconnected) {
  TProbeDatabaseData& probe = ListProbe("Probe");
  probe.refuseRegistration = true;
  auto session = MakeSession("Probe");
  EXPECT_THROW(session->SetConnected(true), EHalvexException);
  EXPECT_FALSE(session->IsConnected());
  EXPECT_EQ(probe.releases, 1);
  EXPECT_EQ(probe.SessionCount(), 0);
}

TEST_F(LocalSession, DisconnectUnregistersAndReleases) {
  TProbeDatabaseData& probe = ListProbe("Probe");
  auto session = MakeSession("Probe");
  session->SetConnected(true);
  EXPECT_EQ(probe.SessionCount(), 1);
  session->SetConnected(false);
  // A second disconnect does nothing: releases stays at 1.
  session->SetConnected(false);  // already disconnected: nothing more
  EXPECT_EQ(probe.SessionCount(), 0);
  EXPECT_EQ(probe.releases, 1);
}

// Two ways a listed database gets destroyed: an explicit Free, or stopping the engine with every
// database it lists.
TEST_F(LocalSession, TheListTakesADatabaseOutBeforeFreeingIt) {
  struct Case {
    const char* what;
    std::function<void(THalvexDatabaseData&)> free;
  };
  const Case cases[] = {
      {"freed", [](THalvexDatabaseData& probe) { DatabaseList().Free(probe); }},
      {"engine stopped",
       [](THalvexDatabaseData&) {
         // Starting the engine again after the stop lets the checks after this one, and the next
         // case, run against a running engine.
         StopEngine();
         StartEngine();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew in each case, after whatever the previous case left in the list.
    const std::int32_t before = DatabaseList().Count();
    // Starts true, so the check below also fails if the destructor never runs and never writes
    // false.
    bool listedWhileFreed = true;
    TProbeDatabaseData& probe = ListProbe("Probe");
    probe.listedWhileFreed = &listedWhileFreed;
    c.free(probe);
    EXPECT_FALSE(listedWhileFreed);
    EXPECT_EQ(FindMemory("Probe"), nullptr);
    EXPECT_EQ(DatabaseList().Count(), before);
  }
}

// CreateDatabase lists an in-memory database without connecting to it. Any later create is refused
// with 20092 when the name is already listed, including TEMP and "memory", which matches MEMORY
// ignoring case.
TEST_F(LocalSession, CreateDatabaseListsANewDatabaseAndKeepsNone) {
  auto session = MakeSession("Archive");
  session->CreateDatabase();
  THalvexDatabaseData* made = FindMemory("Archive");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->InMemory());
  EXPECT_FALSE(session->IsConnected());
  EXPECT_EQ(made->SessionCount(), 0);
  ExpectHalvexError(20092, "Cannot create database. Database is already open", [&] { session->CreateDatabase(); });
  ExpectHalvexError(20092, "Cannot create database. Database is already open",
                    [&] { MakeSession("TEMP", Kind::Temporary)->CreateDatabase(); });
  ExpectHalvexError(20092, "Cannot create database. Database is already open",
                    [&] { MakeSession("memory")->CreateDatabase(); });
}

// In-memory names are checked against the list and are never created by the check. Disk names are
// checked as files: DatabaseFileName first, then DatabaseFileNameUnicode when that is empty, and
// the answer is false when both are empty.
TEST_F(LocalSession, DatabaseExistsByListForMemoryAndByFileOtherwise) {
  EXPECT_TRUE(MakeSession("memory")->DatabaseExists());
  EXPECT_FALSE(MakeSession("Nowhere")->DatabaseExists());
  EXPECT_EQ(FindMemory("Nowhere"), nullptr);  // asking makes nothing

  testing::TScratchDirectory dir;
  const std::string path = dir.File("photos.db");
  auto disk = MakeSession(path, Kind::Disk);
  EXPECT_FALSE(disk->DatabaseExists());
  std::ofstream(path) << "x";
  EXPECT_TRUE(disk->DatabaseExists());
  disk->DatabaseFileName = "";
  disk->DatabaseFileNameUnicode = u"";
  EXPECT_FALSE(disk->DatabaseExists());
  // Widens each byte of path into one char16_t.
  disk->DatabaseFileNameUnicode = std::u16string(path.begin(), path.end());
  EXPECT_TRUE(disk->DatabaseExists());
}

// TableExists attaches the session without registering it. The name match ignores case, and an
// empty name is false.
TEST_F(LocalSession, TableQueriesAttachWithoutRegistering) {
  THalvexDatabaseData& memory = *FindMemory("MEMORY");
  AddTable(memory, "Photos");
  AddTable(memory, "Notes");

  auto session = MakeSession("MEMORY");
  EXPECT_TRUE(session->TableExists("PHOTOS"));
  EXPECT_FALSE(session->TableExists("Missing"));
  EXPECT_FALSE(session->TableExists(""));
  // Attached and it stays so, without a number and unknown to the database.
  EXPECT_EQ(session->DatabaseData(), &memory);
  EXPECT_TRUE(session->IsConnected());
  EXPECT_FALSE(session->Registered());
  EXPECT_EQ(session->SessionID, -1);
  EXPECT_EQ(memory.SessionCount(), 0);

  platform::TStringList names;
  MakeSession("MEMORY")->GetTableNames(names);
  // Names come back in the order AddTable added them (Photos, then Notes), not sorted.
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Photos");
  EXPECT_EQ(names.Strings(1), "Notes");

  // Connecting an attached session registers it after all.
  session->SetConnected(true);
  EXPECT_TRUE(session->Registered());
  EXPECT_EQ(session->SessionID, 0);
  EXPECT_EQ(memory.SessionCount(), 1);
}

// Unlike DatabaseExists, attaching through TableExists makes the missing in-memory database.
TEST_F(LocalSession, AttachingToAMissingInMemoryDatabaseMakesIt) {
  auto session = MakeSession("Fresh");
  EXPECT_FALSE(session->TableExists("T"));
  EXPECT_NE(FindMemory("Fresh"), nullptr);
}

TEST_F(LocalSession, DatabaseStreamsAttachToTheSessionsDatabase) {
  auto creatorSession = MakeSession("MEMORY");
  creatorSession->SetConnected(true);
  {
    THalvexFieldDefs fields;
    fields.AddField("Title", hftVarchar, 20);
    THalvexLocalCursor creator;
    creator.Session = creatorSession.get();
    creator.TableName = "Photos";
    creator.InMemory = true;
    creator.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
  }

  auto saver = MakeSession("MEMORY");
  THalvexMemoryStream stream;
  // The save attaches an unregistered session, just as TableExists does.
  saver->SaveDatabaseToStream(stream, 0, 9, 1234);
  EXPECT_EQ(saver->DatabaseData(), FindMemory("MEMORY"));
  EXPECT_FALSE(saver->Registered());
  // The count, then the one table with the options passed on.
  ASSERT_GT(stream.Size(), 4 + 43);
  EXPECT_EQ(stream.Buffer()[0], 1);
  // Bytes 40 and 41 are read low byte first: 1234 is 0x04D2, so 0xD2 sits at offset 40 and 0x04 at
  // offset 41.
  EXPECT_EQ(stream.Buffer()[4 + 36] | stream.Buffer()[4 + 37] << 8, 1234);
  EXPECT_EQ(stream.Buffer()[4 + 41], 9);

  auto loader = MakeSession("Copy");
  stream.SetPosition(0);
  // The load reads the whole stream, makes the missing "Copy" database and attaches the loader to
  // it.
  loader->LoadDatabaseFromStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_NE(FindMemory("Copy"), nullptr);
  EXPECT_EQ(loader->DatabaseData(), FindMemory("Copy"));
  EXPECT_TRUE(FindMemory("Copy")->TableExists("Photos"));

  // The stream is rewound so the refusal comes from the temporary session (11392), not from an
  // exhausted stream.
  stream.SetPosition(0);
  ExpectHalvexError(11392, "Error - operation is not supported",
                    [&] { MakeSession("TEMP", Kind::Temporary)->LoadDatabaseFromStream(stream); });
}

TEST_F(LocalSession, LocksAreReleasedThroughTheDatabaseData) {
  TProbeDatabaseData& probe = ListProbe("Probe");
  auto other = MakeSession("Probe");
  // With no database attached, nothing reaches the probe.
  other->ReleaseSessionLocks();  // not connected: nothing to release
  EXPECT_EQ(probe.locksReleasedFor, nullptr);
  other->SetConnected(true);
  other->ReleaseSessionLocks();
  // The probe receives the session itself as its context.
  EXPECT_EQ(probe.locksReleasedFor, other.get());
  other->ReleasePages();  // no database-wide page manager: nothing happens
  EXPECT_TRUE(other->IsConnected());
}

TEST_F(LocalSession, FixedAnswersOfTheDiskGroup) {
  auto session = MakeSession("MEMORY");
  // This call fails with 11235 before any query has attached the session. After the three queries
  // below, the same call succeeds.
  ExpectHalvexError(11235, "Nil pointer occured", [&] { session->OpenDatabaseFiles(); });
  EXPECT_FALSE(session->DatabaseFilesExist());
  EXPECT_EQ(session->DatabaseVersion(), 0);
  EXPECT_FALSE(session->IsDatabaseEncrypted());
  session->OpenDatabaseFiles();  // attached now
  ExpectHalvexError(10888, "Error - operation is not supported", [&] { session->LockDatabase(); });
  ExpectHalvexError(10889, "Error - operation is not supported", [&] { session->UnlockDatabase(); });
  ExpectHalvexError(10890, "Error - operation is not supported", [&] { session->ExecuteCommand("x"); });
}

// Each maintenance operation attaches only for its own duration and leaves the connection state as
// it found it.
TEST_F(LocalSession, TemporaryAttachmentLeavesTheSessionAsItCame) {
  const std::function<void(THalvexLocalSession&)> operations[] = {
      [](THalvexLocalSession& s) { s.RepairDatabase(); },   [](THalvexLocalSession& s) { s.CompactDatabase(); },
      [](THalvexLocalSession& s) { s.ChangeDatabasePassword("pw"); },
      [](THalvexLocalSession& s) { s.UpgradeDatabase(); }, [](THalvexLocalSession& s) { s.VerifyDatabase(); },
      [](THalvexLocalSession& s) { s.BackupDatabase("/tmp/b"); },
  };
  const std::int32_t before = DatabaseList().Count();
  for (const auto& operation : operations) {
    // A database made for the call is freed after it.
    auto fresh = MakeSession("Passing");
    operation(*fresh);
    EXPECT_FALSE(fresh->IsConnected());
    EXPECT_EQ(FindMemory("Passing"), nullptr);
    EXPECT_EQ(DatabaseList().Count(), before);
    // An existing one stays; a connected session stays connected to it.
    auto existing = MakeSession("MEMORY");
    operation(*existing);
    EXPECT_FALSE(existing->IsConnected());
    existing->SetConnected(true);
    operation(*existing);
    EXPECT_TRUE(existing->IsConnected());
    EXPECT_NE(FindMemory("MEMORY"), nullptr);
  }
}

// "Other" is created first, so the three cases cover two in-memory databases and TEMP. Each one
// refuses with 10831, records no transaction and keeps the session connected.
TEST_F(LocalSession, TransactionsAreRefusedOnEveryDatabaseOfTheEngine) {
  auto other = MakeSession("Other");
  other->CreateDatabase();
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"MEMORY", Kind::InMemory}, Case{"Other", Kind::InMemory}, Case{"TEMP", Kind::Temporary}}) {
    SCOPED_TRACE(c.name);
    auto session = MakeSession(c.name, c.kind);
    session->SetConnected(true);
    ExpectHalvexError(10831, "Cannot start transaction. Only disk databases are allowed for this",
                      [&] { session->StartTransaction(); });
    EXPECT_FALSE(session->InTransaction());
    EXPECT_EQ(session->Transaction, nullptr);
    EXPECT_TRUE(session->IsConnected());
  }
}

TEST_F(LocalSession, CommitAndRollbackWithoutATransaction) {
  auto session = MakeSession("MEMORY");
  struct Case {
    std::int32_t code;
    std::string text;
    std::function<void()> operation;
  };
  // Before connecting, each operation has its own code, all with the nil-pointer message.
  const Case disconnected[] = {
      {10813, "Nil pointer occured", [&] { session->StartTransaction(); }},
      {10815, "Nil pointer occured", [&] { session->Commit(true); }},
      {10817, "Nil pointer occured", [&] { session->Rollback(); }},
  };
  for (const Case& c : disconnected) ExpectHalvexError(c.code, c.text, c.operation);

  session->SetConnected(true);
  // Once connected, Commit gives 10816 for either flag value and Rollback gives 10818, and the
  // message names the database.
  const Case connected[] = {
      {10816, "Transaction is not started in database 'MEMORY'", [&] { session->Commit(true); }},
      {10816, "Transaction is not started in database 'MEMORY'", [&] { session->Commit(false); }},
      {10818, "Transaction is not started in database 'MEMORY'", [&] { session->Rollback(); }},
  };
  for (const Case& c : connected) {
    ExpectHalvexError(c.code, c.text, c.operation);
    EXPECT_TRUE(session->IsConnected());
  }
}

// Sequence values are kept per session, and names match with case, so "RECID" finds nothing.
// Setting an existing name replaces its value.
TEST_F(LocalSession, SequenceValuesBelongToOneSessionAndMatchCase) {
  auto a = MakeSession("MEMORY");
  auto b = MakeSession("MEMORY");
  EXPECT_EQ(a->FindSequenceValue("RecID"), nullptr);
  a->SetSequenceValue("RecID", 5);
  b->SetSequenceValue("RecID", 6);
  a->SetSequenceValue("Other", 1);
  ASSERT_NE(a->FindSequenceValue("RecID"), nullptr);
  EXPECT_EQ(a->FindSequenceValue("RecID")->Value, 5);
  EXPECT_EQ(b->FindSequenceValue("RecID")->Value, 6);
  EXPECT_EQ(a->FindSequenceValue("RECID"), nullptr);
  a->SetSequenceValue("RecID", 7);  // replaces, does not append
  EXPECT_EQ(a->FindSequenceValue("RecID")->Value, 7);
  EXPECT_EQ(a->FindSequenceValue("RecID")->Name, "RecID");
  EXPECT_EQ(a->FindSequenceValue("Other")->Value, 1);
}

// Four threads each connect 50 sessions to MEMORY, 200 in all, while also making and dropping a
// database of their own to put load on the list. Each session is freed at the end of its round.
TEST_F(LocalSession, ConcurrentSessionsGetDistinctNumbers) {
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::vector<std::int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] {
      for (int r = 0; r < kRounds; ++r) {
        auto session = MakeSession("MEMORY");
        session->SetConnected(true);
        seen[t].push_back(session->SessionID);
        // Each thread also makes and drops a database of its own.
        auto own = MakeSession("T" + std::to_string(t));
        own->SetConnected(true);
        own->SetConnected(false);
      }
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::int32_t> all;
  for (const auto& ids : seen) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
  // The sorted numbers must be exactly 0 to 199 (all[i] == i), so no number was given twice or
  // skipped, even though earlier sessions were already freed.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<std::int32_t>(i));
  // Every session was destroyed within its own round, so none is left registered.
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
}

}  // namespace
}  // namespace halvex
