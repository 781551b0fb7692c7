// THalvexSession: the engine's start and stop, the session list, automatic
// names, starting and stopping with the component managers, the session
// lock, and the database components a session makes on demand.

#include "engine/client/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/local_session.h"
#include "engine/client/names.h"
#include "engine/client/session_list.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/memory_database_data.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using platform::CreateComponent;
using platform::TComponent;
using testing::EngineTest;
using testing::ExpectDatabaseError;
using testing::ExpectHalvexError;
using testing::TFakeDataSet;

// The session belongs to owner through CreateComponent, and the name is set after it is made.
THalvexSession& NamedSession(TComponent& owner, std::string sessionName) {
  THalvexSession& session = CreateComponent<THalvexSession>(owner);
  session.SetSessionName(std::move(sessionName));
  return session;
}

// True when another thread can enter the session critical section now.
bool SessionSectionFree() {
  bool entered = false;
  // The probe runs on a separate thread because the test thread itself holds the section after
  // Lock, and its own attempt would not tell whether others are kept out. The join happens before
  // entered is read.
  std::thread([&] {
    entered = SessionCriticalSection().TryEnter();
    if (entered) SessionCriticalSection().Leave();
  }).join();
  return entered;
}

using Engine = EngineTest;

TEST_F(Engine, StartsWithMemoryTempAndTheDefaultSession) {
  THalvexDatabaseList& list = DatabaseList();
  // A started engine lists exactly two databases, MEMORY in memory and TEMP as temporary, and one
  // session.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->DatabaseName(), "MEMORY");
  EXPECT_TRUE(list.Items(0)->InMemory());
  EXPECT_EQ(list.Items(1)->DatabaseName(), "TEMP");
  EXPECT_TRUE(list.Items(1)->Temporary());

  ASSERT_EQ(SessionList().Count(), 1);
  THalvexSession& session = DefaultSession();
  EXPECT_EQ(SessionList().Items(0), &session);
  EXPECT_TRUE(session.IsDefault());
  EXPECT_EQ(session.SessionName(), "Default");
  EXPECT_EQ(session.Name(), "Default");
  EXPECT_EQ(session.Owner(), nullptr);
  EXPECT_FALSE(session.Active());
  EXPECT_TRUE(session.KeepConnections());
  // The empty name and any spelling of "Default" both find the default session.
  EXPECT_EQ(SessionList().FindSession(""), &session);
  EXPECT_EQ(SessionList().FindSession("DEFAULT"), &session);

  // StartEngine refuses to run a second time while the engine is already started.
  EXPECT_THROW(StartEngine(), std::logic_error);
}

TEST_F(Engine, StopFreesEverythingAndLetsGoOfWhatOthersOwn) {
  // Left alive on purpose: a form with a connected database component and a
  // session of its own, and a session without owner.
  auto form = std::make_unique<TComponent>();
  THalvexDatabase& formDatabase = CreateComponent<THalvexDatabase>(*form);
  formDatabase.Open();
  THalvexSession& formSession = NamedSession(*form, "FormSession");
  // Adopt puts a memory database named "Extra" in the list, so the form's session can open it on
  // demand.
  DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>("Extra"));
  ASSERT_NE(formSession.OpenDatabase("Extra"), nullptr);
  auto loose = std::make_unique<THalvexSession>(nullptr);
  loose->SetSessionName("Loose");
  THalvexDatabase* looseDatabase = loose->OpenDatabase("MEMORY");
  ASSERT_NE(looseDatabase, nullptr);
  DefaultSession().OpenDatabase("TEMP");

  // Stopping has to disconnect and detach the components that the form and loose still own,
  // without freeing them. The checks below read them after the stop.
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(SessionListOrNull(), nullptr);
  EXPECT_FALSE(formDatabase.Connected());
  EXPECT_EQ(formDatabase.Session(), nullptr);
  EXPECT_FALSE(formSession.Active());
  EXPECT_EQ(formSession.DatabaseCount(), 0);  // the on-demand one is freed
  EXPECT_FALSE(loose->Active());

  // After the stop, making or opening any session or database component fails with 20007 until the
  // engine starts again.
  ExpectHalvexError(20007, "Database Engine is not initialized", [] { OpenDatabaseForDataset("", "MEMORY"); });
  ExpectHalvexError(20007, "Database Engine is not initialized", [] { THalvexSession session(nullptr); });
  ExpectHalvexError(20007, "Database Engine is not initialized", [] { THalvexDatabase database(nullptr); });
  ExpectHalvexError(20007, "Database Engine is not initialized", [&] { formDatabase.Open(); });
  // Freed after the engine: nothing is left for them to touch.
  loose.reset();
  form.reset();
  StopEngine();  // a second stop does nothing
}

// A program may end with exit() while the engine runs and its sessions are
// open: the process's static objects go then, and the engine must not be
// torn down through them.
TEST_F(Engine, AProgramMayExitWithTheEngineRunning) {
  // EXPECT_EXIT runs the block in a child process, which must end with code 7. A crash while the
  // engine is torn down would give a different result. The empty pattern accepts any output.
  EXPECT_EXIT(
      {
        static TComponent* form = new TComponent();  // never freed, as at an exit from anywhere
        THalvexSession& formSession = NamedSession(*form, "FormSession");
        DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>("Extra"));
        formSession.OpenDatabase("Extra");
        THalvexDatabase& formDatabase = CreateComponent<THalvexDatabase>(*form);
        formDatabase.Open();
        DefaultSession().OpenDatabase("TEMP");
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Engine, RestartsClean) {
  // Scratch is adopted only to check that a stop and a new start drop it, leaving the two
  // databases and the one idle session of a fresh start.
  DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>("Scratch"));
  ASSERT_NE(DefaultSession().OpenDatabase("Scratch"), nullptr);
  StopEngine();
  StartEngine();
  EXPECT_EQ(DatabaseList().Count(), 2);
  EXPECT_EQ(FindMemory("Scratch"), nullptr);
  EXPECT_EQ(SessionList().Count(), 1);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
  EXPECT_FALSE(DefaultSession().Active());
}

using SessionNames = EngineTest;

TEST_F(SessionNames, AutomaticNamesTakeTheLowestFreeNumber) {
  // An automatic name is the component name, "_" and the lowest free number.
  auto makeAuto = [](TComponent& owner) -> THalvexSession& {
    THalvexSession& session = CreateComponent<THalvexSession>(owner);
    session.SetName("S");
    session.SetAutoSessionName(true);
    return session;
  };
  auto a = std::make_unique<TComponent>();
  TComponent b, c;
  // a gets S_1 and b gets S_2. Freeing a gives 1 back, so c gets S_1 again.
  EXPECT_EQ(makeAuto(*a).SessionName(), "S_1");
  THalvexSession& second = makeAuto(b);
  EXPECT_EQ(second.SessionName(), "S_2");
  a.reset();
  EXPECT_EQ(makeAuto(c).SessionName(), "S_1");

  second.SetName("Photos");  // renaming re-forms the name
  // Renaming keeps the number 2 and rebuilds only the prefix.
  EXPECT_EQ(second.SessionName(), "Photos_2");
  second.SetAutoSessionName(false);  // gives the number back
  TComponent d;
  // Turning the automatic name off gives 2 back, so d takes it. second keeps the text Photos_2,
  // and the two names still differ.
  EXPECT_EQ(makeAuto(d).SessionName(), "S_2");
  EXPECT_EQ(second.SessionName(), "Photos_2");
}

TEST_F(SessionNames, RefusedChanges) {
  TComponent form;
  THalvexSession& automatic = CreateComponent<THalvexSession>(form);
  automatic.SetName("Auto");
  automatic.SetAutoSessionName(true);
  TComponent other;
  THalvexSession& plain = NamedSession(other, "Plain");
  THalvexSession& second = CreateComponent<THalvexSession>(other);

  struct Case {
    const char* text;
    std::function<void()> operation;
  };
  // Session names are compared without regard to case, so 'plain' clashes with "Plain" and
  // 'DEFAULT' with "Default". The message for an added session names the automatic session by its
  // formed name, Auto_1.
  const Case cases[] = {
      {"Cannot modify SessionName while AutoSessionName is enabled", [&] { automatic.SetSessionName("X"); }},
      {"Duplicate session name 'plain'", [&] { second.SetSessionName("plain"); }},
      {"Duplicate session name 'DEFAULT'", [&] { second.SetSessionName("DEFAULT"); }},
      {"Cannot enable AutoSessionName property with more than one session on a form or data-module",
       [&] { plain.SetAutoSessionName(true); }},
      {"Cannot add a session to the form or data-module while session 'Auto_1' has AutoSessionName enabled",
       [&] { CreateComponent<THalvexSession>(form); }},
      {"Session name missing", [&] { second.SetActive(true); }},
  };
  for (const Case& c : cases) ExpectDatabaseError(c.text, c.operation);
  // None of the refused calls changed anything. The session refused on form was not kept, so form
  // still has one component.
  EXPECT_EQ(second.SessionName(), "");
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(plain.AutoSessionName());
  EXPECT_EQ(form.ComponentCount(), 1);

  plain.SetActive(true);
  ExpectDatabaseError("Cannot perform this operation on an active session", [&] { plain.SetSessionName("Y"); });
  ExpectDatabaseError("Cannot perform this operation on an active session",
                      [&] { plain.SetAutoSessionName(true); });
  EXPECT_EQ(plain.SessionName(), "Plain");
  // Setting an empty name runs no duplicate check, so any number of sessions may stay unnamed.
  second.SetSessionName("");  // several sessions may stay unnamed
}

TEST_F(SessionNames, AutomaticNameIsPassedToTheOwnersDatasetsAndDatabases) {
  TComponent form;
  TFakeDataSet& early = CreateComponent<TFakeDataSet>(form);
  THalvexDatabase& earlyDatabase = CreateComponent<THalvexDatabase>(form);
  earlyDatabase.SetDatabaseName("Early");  // two components of one session need two names
  ASSERT_EQ(earlyDatabase.Session(), &DefaultSession());
  THalvexSession& session = CreateComponent<THalvexSession>(form);
  session.SetName("Album");
  // Turning the automatic name on pulls the form's existing dataset and database over to Album_1.
  // The database moves from the default session's count to this one.
  session.SetAutoSessionName(true);
  EXPECT_EQ(early.SessionName(), "Album_1");
  EXPECT_EQ(earlyDatabase.SessionName(), "Album_1");
  EXPECT_EQ(earlyDatabase.Session(), &session);
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);

  // Components made on the form after that also pick up the automatic session.
  TFakeDataSet& late = CreateComponent<TFakeDataSet>(form);
  THalvexDatabase& lateDatabase = CreateComponent<THalvexDatabase>(form);
  EXPECT_EQ(late.SessionName(), "Album_1");
  EXPECT_EQ(lateDatabase.Session(), &session);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);

  TComponent elsewhere;  // components of other owners are left alone
  TFakeDataSet& stranger = CreateComponent<TFakeDataSet>(elsewhere);
  EXPECT_EQ(stranger.SessionName(), "");
}

TEST_F(SessionNames, TakenNumbersAreDistinctAcrossThreads) {
  constexpr int kThreads = 4, kRounds = 100;
  std::vector<std::vector<std::int32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &taken] {
      // 4 threads take 100 numbers each, 400 in all. After sorting they must be exactly 0 to 399,
      // with no number given twice and none skipped.
      for (int r = 0; r < kRounds; ++r) taken[t].push_back(SessionList().TakeAutoNumber());
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::int32_t> all;
  for (const auto& numbers : taken) all.insert(all.end(), numbers.begin(), numbers.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<std::int32_t>(i));
  // A released number is taken before any new one, so the next take gives 7 rather than 400.
  SessionList().ReleaseAutoNumber(7);
  EXPECT_EQ(SessionList().TakeAutoNumber(), 7);
}

using SessionStart = EngineTest;

TEST_F(SessionStart, OtherSessionsStartTheDefaultFirstAndUseTheirOwnManager) {
  // The engine-wide manager does not exist until the default session is active, and asking for it
  // before then fails with 20007.
  ExpectHalvexError(20007, "Database Engine is not initialized", [] { EngineComponentManager(); });
  TComponent form;
  THalvexSession& session = NamedSession(form, "Mine");
  int startups = 0;
  session.OnStartup = [&](TComponent& sender) {
    EXPECT_EQ(&sender, &session);
    ++startups;
  };
  // Activating a session of its own starts the default session first. OnStartup fires once, for
  // this session only.
  session.SetActive(true);
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(DefaultSession().Active());
  THalvexComponentManager& engineWide = EngineComponentManager();
  EXPECT_EQ(DefaultSession().ComponentManager(), &engineWide);
  ASSERT_NE(session.ComponentManager(), nullptr);
  EXPECT_NE(session.ComponentManager(), &engineWide);
  EXPECT_EQ(&session.ComponentManager()->Session(), &session);
  // The manager of the most recently started session is the current one.
  EXPECT_EQ(CurrentComponentManager(), session.ComponentManager());

  session.SetActive(false);
  EXPECT_EQ(session.ComponentManager(), nullptr);
  // Stopping a session makes the manager before it current again. With the default stopped as
  // well, there is none, and the engine-wide manager is gone again.
  EXPECT_EQ(CurrentComponentManager(), &engineWide);
  DefaultSession().SetActive(false);
  EXPECT_EQ(CurrentComponentManager(), nullptr);
  ExpectHalvexError(20007, "Database Engine is not initialized", [] { EngineComponentManager(); });
}

TEST_F(SessionStart, LockStartsTheSessionAndHoldsTheSection) {
  TComponent form;
  THalvexSession& session = NamedSession(form, "Locked");
  // Lock activates the session if needed. Each Lock must be matched by an Unlock before the
  // section is free for another thread.
  session.Lock();
  EXPECT_TRUE(session.Active());
  session.Lock();
  EXPECT_FALSE(SessionSectionFree());
  session.Unlock();
  EXPECT_FALSE(SessionSectionFree());
  session.Unlock();
  EXPECT_TRUE(SessionSectionFree());
  session.Unlock();  // unbalanced: ignored
  EXPECT_TRUE(SessionSectionFree());

  // Locking another session makes that session's manager current, here the engine-wide one of the
  // default session.
  DefaultSession().Lock();  // another session's lock makes its manager current
  EXPECT_EQ(CurrentComponentManager(), &EngineComponentManager());
  DefaultSession().Unlock();

  THalvexSession& unnamed = CreateComponent<THalvexSession>(form);
  // Lock on an unnamed session fails while activating it, and leaves neither the section held nor
  // a lock counted.
  ExpectDatabaseError("Session name missing", [&] { unnamed.Lock(); });
  EXPECT_TRUE(SessionSectionFree());  // the failed lock was undone
  unnamed.SetSessionName("Named");
  THalvexSessionLock hold(unnamed);  // and the counter starts over
  EXPECT_TRUE(unnamed.Active());
}

TEST_F(SessionStart, ActiveIsRememberedWhileLoading) {
  TComponent form;
  THalvexSession& session = NamedSession(form, "Loaded");
  form.BeginLoading();
  // While the owner is loading, SetActive(true) is only recorded. The session starts at
  // EndLoading.
  session.SetActive(true);
  EXPECT_FALSE(session.Active());
  form.EndLoading();
  EXPECT_TRUE(session.Active());
}

TEST_F(SessionStart, StoppingFreesOnDemandComponentsAndClosesTheOthers) {
  TComponent form;
  THalvexSession& session = NamedSession(form, "Work");
  // Own is owned by the session and opened directly, which leaves a memory database named "Own"
  // for the check at the end.
  THalvexDatabase& own = CreateComponent<THalvexDatabase>(session);
  own.SetDatabaseName("Own");
  own.Open();
  THalvexDatabase* onDemand = session.OpenDatabase("MEMORY");
  ASSERT_NE(onDemand, nullptr);
  EXPECT_EQ(session.DatabaseCount(), 2);
  // Stopping frees the component made on demand for MEMORY and only closes the one the session
  // owns. Each of them then leaves its engine session count at 0.
  session.SetActive(false);
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);
  EXPECT_FALSE(own.Connected());
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
  EXPECT_EQ(FindMemory("Own")->SessionCount(), 0);
}

TEST_F(SessionStart, FreeingASessionLetsItsDatabaseComponentsGo) {
  TComponent form;
  auto session = std::make_unique<THalvexSession>(nullptr);
  session->SetSessionName("Short");
  // The form's database is bound to the ownerless session by its name alone, and freeing that
  // session is the only thing that ends the link.
  THalvexDatabase& database = CreateComponent<THalvexDatabase>(form);
  database.SetSessionName("Short");
  ASSERT_EQ(database.Session(), session.get());
  database.Open();
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), nullptr);
  EXPECT_EQ(database.SessionName(), "");
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
  // A database component with an empty session name binds to the default session when it opens.
  database.Open();  // an empty session name leads to the default session
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_TRUE(database.Connected());
}

using OnDemand = EngineTest;

TEST_F(OnDemand, FindDatabaseIgnoresCaseAndNamelessComponents) {
  THalvexSession& session = DefaultSession();
  TComponent form;
  THalvexDatabase& nameless = CreateComponent<THalvexDatabase>(form);
  nameless.SetDatabaseName("");
  THalvexDatabase& photos = CreateComponent<THalvexDatabase>(form);
  photos.SetDatabaseName("Photos");
  EXPECT_EQ(session.FindDatabase("PHOTOS"), &photos);
  // An empty name never matches, not even a component whose database name is empty.
  EXPECT_EQ(session.FindDatabase(""), nullptr);
  EXPECT_EQ(session.FindDatabase("Other"), nullptr);
}

TEST_F(OnDemand, UseCountDecidesWhenAComponentGoes) {
  THalvexSession& session = DefaultSession();
  // A component made on demand is owned by the session, does not keep its connection, and starts
  // with a use count of 1.
  THalvexDatabase* database = session.OpenDatabase("MEMORY");
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->CreatedOnDemand());
  EXPECT_TRUE(database->InMemory());
  EXPECT_FALSE(database->KeepConnection());
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->Owner(), &session);
  EXPECT_EQ(database->UseCount(), 1);
  // A second open under any spelling of the name returns the same component and raises its count
  // to 2, still on one engine session.
  EXPECT_EQ(session.OpenDatabase("memory"), database);
  EXPECT_EQ(database->UseCount(), 2);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 1);  // one engine session for both

  // The first release takes the count from 2 to 1 and keeps the component. The second takes it to
  // 0, which frees it and ends its engine session.
  session.ReleaseDatabase(*database);
  EXPECT_EQ(session.FindDatabase("MEMORY"), database);
  session.ReleaseDatabase(*database);
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
}

TEST_F(OnDemand, OwnComponentsCloseAtZeroUnlessTheyKeepTheirConnection) {
  THalvexSession& session = DefaultSession();
  TComponent form;
  THalvexDatabase& database = CreateComponent<THalvexDatabase>(form);
  database.SetKeepConnection(false);
  // The form's component has not been given a database name, yet it is found as MEMORY, so
  // OpenDatabase uses it instead of making one on demand.
  ASSERT_EQ(session.OpenDatabase("MEMORY"), &database);
  session.ReleaseDatabase(database);
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(session.FindDatabase("MEMORY"), &database);  // closed, not freed

  database.SetKeepConnection(true);
  session.OpenDatabase("MEMORY");
  session.ReleaseDatabase(database);
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.UseCount(), 0);
  // Releasing at a count of 0 does not take the count below 0.
  session.ReleaseDatabase(database);  // already 0: stays 0
  EXPECT_EQ(database.UseCount(), 0);
  // Dropping KeepConnection on a component with a count of 0 closes it at once.
  database.SetKeepConnection(false);  // unused: closes now
  EXPECT_FALSE(database.Connected());
}

TEST_F(OnDemand, AComponentThatCannotOpenIsNotKept) {
  THalvexSession& session = DefaultSession();
  // No memory database is called "Photos" and the name is not MEMORY, so the open fails. Nothing
  // is kept and no memory database is made.
  EXPECT_EQ(session.OpenDatabase("Photos"), nullptr);
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_EQ(FindMemory("Photos"), nullptr);

  TComponent form;  // a component of one's own stays, closed
  THalvexDatabase& disk = CreateComponent<THalvexDatabase>(form);
  disk.SetDatabaseName("Disk");
  disk.SetInMemory(false);
  // A failed open of a component the form owns leaves it in the session, closed and with a count
  // of 0.
  EXPECT_EQ(session.OpenDatabase("Disk"), nullptr);
  EXPECT_EQ(session.FindDatabase("Disk"), &disk);
  EXPECT_FALSE(disk.Connected());
  EXPECT_EQ(disk.UseCount(), 0);
}

TEST_F(OnDemand, InMemoryWhenSuchADatabaseExistsOrTheNameIsExactlyMemory) {
  THalvexSession& session = DefaultSession();
  DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>("Album"));
  struct Case {
    const char* name;
    bool inMemory;
    bool temporary;
  };
  // MEMORY in either case and album, which matches the adopted "Album", open in memory. TEMP opens
  // as temporary and not in memory.
  for (const Case& c : {Case{"MEMORY", true, false}, Case{"memory", true, false}, Case{"album", true, false},
                        Case{"TEMP", false, true}}) {
    SCOPED_TRACE(c.name);
    THalvexDatabase* database = session.OpenDatabase(c.name);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->InMemory(), c.inMemory);
    THalvexLocalSession& engine = *database->EngineSession();
    EXPECT_EQ(engine.InMemory, c.inMemory);
    EXPECT_EQ(engine.Temporary, c.temporary);
    // The engine session keeps the spelling passed in, while the database it reaches is matched
    // with SameName.
    EXPECT_EQ(engine.DatabaseName, c.name);
    EXPECT_EQ(engine.DatabaseFileName, c.name);
    EXPECT_TRUE(SameName(engine.DatabaseData()->DatabaseName(), c.name));
    // Each database is released in turn, so the session holds none at the end.
    session.ReleaseDatabase(*database);
  }
  EXPECT_EQ(session.DatabaseCount(), 0);
}

}  // namespace
}  // namespace halvex
