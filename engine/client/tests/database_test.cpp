// THalvexDatabase: defaults, opening and closing, identity changes, creating
// and deleting databases, TableExists, loading and design time, and the path
// from a dataset to its database component.

#include "engine/client/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/access/local_cursor.h"
#include "engine/client/local_session.h"
#include "engine/client/session.h"
#include "engine/client/session_list.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/stream_doubles.h"
#include "platform/rtl/error_message.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using platform::CreateComponent;
using platform::TComponent;
using testing::EngineTest;
using testing::ExpectDatabaseError;
using testing::ExpectHalvexError;
using testing::TFakeDataSet;

// The error text that SetDatabaseName, SetSessionName, CreateDatabase and DeleteDatabase are
// expected to raise when the component or its name is in use.
const std::string kOpenDatabase = "Cannot perform this operation on an open database";

// Every component these tests make is owned by form_, so setting designing or loading on form_
// reaches each database built with Make.
class DatabaseComponent : public EngineTest {
 protected:
  // inMemory defaults to true; passing false gives a disk database, which the tests below show can
  // never connect, only be created, checked or deleted as a file.
  THalvexDatabase& Make(std::string name, bool inMemory = true) {
    THalvexDatabase& database = CreateComponent<THalvexDatabase>(form_);
    database.SetDatabaseName(std::move(name));
    database.SetInMemory(inMemory);
    return database;
  }
  TComponent form_;
};

// A freshly created component takes the default name MEMORY and registers under it in the default
// session, so FindDatabase there returns it before anything is opened.
TEST_F(DatabaseComponent, StartsInMemoryOnTheDefaultSession) {
  THalvexDatabase& database = CreateComponent<THalvexDatabase>(form_);
  EXPECT_EQ(database.DatabaseName(), "MEMORY");
  EXPECT_TRUE(database.InMemory());
  EXPECT_FALSE(database.Connected());
  EXPECT_TRUE(database.KeepConnection());
  EXPECT_TRUE(database.LocalEngine());
  EXPECT_FALSE(database.CreatedOnDemand());
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_EQ(database.UseCount(), 0);
  EXPECT_EQ(database.EngineSession(), nullptr);
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_EQ(database.SessionName(), "Default");
  EXPECT_EQ(DefaultSession().FindDatabase("MEMORY"), &database);

  // A database owned by a session joins that session rather than the default one and reports its
  // name.
  TComponent other;
  THalvexSession& session = CreateComponent<THalvexSession>(other);
  session.SetSessionName("Owner");
  THalvexDatabase& owned = CreateComponent<THalvexDatabase>(session);
  EXPECT_EQ(owned.Session(), &session);
  EXPECT_EQ(owned.SessionName(), "Owner");
}

// The design flag is global to the engine: creating under a non-designing owner leaves it false, a
// designing owner sets it, and the test clears it again so later tests start from false.
TEST_F(DatabaseComponent, AnOwnerBeingDesignedSetsTheEngineDesignFlag) {
  SetEngineDesignMode(false);
  CreateComponent<THalvexDatabase>(form_);
  EXPECT_FALSE(EngineDesignMode());
  TComponent designed;
  designed.SetDesigning(true);
  CreateComponent<THalvexDatabase>(designed);
  EXPECT_TRUE(EngineDesignMode());
  SetEngineDesignMode(false);
}

// Read-only is set before Open so the engine session is seen to inherit it on connect.
TEST_F(DatabaseComponent, OpenConnectsOnceAndCountsUses) {
  THalvexDatabase& database = Make("MEMORY");
  database.SetReadOnly(true);
  database.Open();
  ASSERT_TRUE(database.Connected());
  THalvexLocalSession& engine = *database.EngineSession();
  EXPECT_TRUE(engine.Registered());
  EXPECT_EQ(engine.DatabaseData(), FindMemory("MEMORY"));
  EXPECT_TRUE(engine.ReadOnly);
  EXPECT_EQ(engine.SessionID, 0);
  // Connecting also starts the session the component belongs to.
  EXPECT_TRUE(DefaultSession().Active());
  // A second Open reuses the same engine session and only raises the use count; the in-memory data
  // still counts a single session.
  database.Open();
  EXPECT_EQ(database.EngineSession(), &engine);
  EXPECT_EQ(database.UseCount(), 2);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 1);
}

// The fake datasets write to journal when closed; Close must close them in the reverse of the
// order they attached, then drop them and disconnect fully.
TEST_F(DatabaseComponent, CloseClosesItsDatasetsLastFirst) {
  THalvexDatabase& database = Make("MEMORY");
  std::vector<std::string> journal;
  TFakeDataSet first(journal, "first"), second(journal, "second");
  database.Open();
  first.UseDatabase(database);
  second.UseDatabase(database);
  ASSERT_EQ(database.DataSetCount(), 2);
  database.Close();
  EXPECT_EQ(journal, (std::vector<std::string>{"close second", "close first"}));
  EXPECT_EQ(database.DataSetCount(), 0);
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.UseCount(), 0);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
}

// SetConnected(true) is Open and SetConnected(false) is Close, but only on a change, so repeating
// true leaves the use count at 1.
TEST_F(DatabaseComponent, ConnectedFollowsOpenAndClose) {
  THalvexDatabase& database = Make("MEMORY");
  database.SetConnected(true);
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.UseCount(), 1);
  database.SetConnected(true);  // unchanged: no second use
  EXPECT_EQ(database.UseCount(), 1);
  database.SetConnected(false);
  EXPECT_FALSE(database.Connected());
}

// Three ways Open fails: a non-local engine gives the generic open error, an unknown session name
// is only rejected at Open (20002), and a disk database gives 20093 with the use count left at 0.
TEST_F(DatabaseComponent, OpenFailures) {
  THalvexDatabase& remote = Make("MEMORY");
  remote.SetLocalEngine(false);
  ExpectDatabaseError("Database open error", [&] { remote.Open(); });
  EXPECT_FALSE(remote.Connected());

  THalvexDatabase& lost = Make("Lost");
  lost.SetSessionName("Nobody");  // no such session: it stays where it is
  EXPECT_EQ(lost.Session(), &DefaultSession());
  ExpectHalvexError(20002, "Invalid session name 'Nobody'", [&] { lost.Open(); });

  THalvexDatabase& disk = Make("Disk", false);
  ExpectHalvexError(20093, "Cannot connect to database 'Disk' - only in-memory and temporary databases are available",
                    [&] { disk.Open(); });
  EXPECT_FALSE(disk.Connected());
  EXPECT_EQ(disk.UseCount(), 0);
}

// ShowErrorMessage is swapped for a collector and restored before the assertions; at design time
// the failure is shown once, with the native error code appended, instead of thrown.
TEST_F(DatabaseComponent, DesignTimeFailuresAreShownNotRaised) {
  std::vector<std::string> shown;
  const auto previous = platform::ShowErrorMessage;
  platform::ShowErrorMessage = [&](const std::string& message) { shown.push_back(message); };
  form_.SetDesigning(true);
  THalvexDatabase& disk = Make("Disk", false);
  disk.SetConnected(true);
  platform::ShowErrorMessage = previous;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "Cannot connect to database 'Disk' - only in-memory and temporary databases are available - Native "
            "error: 20093");
  EXPECT_FALSE(disk.Connected());
  // The designing owner turned the global design flag on when the component was created, so it is
  // cleared here.
  SetEngineDesignMode(false);
}

// SetConnected(true) during loading is only remembered; EndLoading then resolves the session made
// later in the same load, moves the component to it and connects, which also starts that session.
TEST_F(DatabaseComponent, ConnectedIsRememberedWhileLoading) {
  THalvexDatabase& database = Make("MEMORY");
  form_.BeginLoading();
  database.SetConnected(true);
  database.SetSessionName("Later");  // the session is made after the component
  EXPECT_FALSE(database.Connected());
  THalvexSession& later = CreateComponent<THalvexSession>(form_);
  later.SetSessionName("Later");
  form_.EndLoading();
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.Session(), &later);
  EXPECT_TRUE(later.Active());
}

// With no Connected request, EndLoading only moves the component into the named session and leaves
// the session inactive.
TEST_F(DatabaseComponent, LoadedWithoutConnectingOnlyAttaches) {
  THalvexDatabase& database = Make("MEMORY");
  form_.BeginLoading();
  database.SetSessionName("Later");
  THalvexSession& later = CreateComponent<THalvexSession>(form_);
  later.SetSessionName("Later");
  form_.EndLoading();
  EXPECT_EQ(database.Session(), &later);
  EXPECT_FALSE(later.Active());
  EXPECT_FALSE(database.Connected());
}

// The session's on-demand component holds MEMORY; a rename to it, compared ignoring case, fails
// while that component is in use.
TEST_F(DatabaseComponent, RenamingLikeAnUnusedOnDemandComponentFreesIt) {
  THalvexSession& session = DefaultSession();
  THalvexDatabase* onDemand = session.OpenDatabase("MEMORY");
  ASSERT_NE(onDemand, nullptr);
  THalvexDatabase& mine = Make("Mine");

  ExpectDatabaseError(kOpenDatabase, [&] { mine.SetDatabaseName("memory"); });  // in use
  EXPECT_EQ(mine.DatabaseName(), "Mine");
  EXPECT_EQ(session.FindDatabase("MEMORY"), onDemand);

  // With KeepConnection set the released on-demand component stays registered but unused, which is
  // what lets the rename at the next step free and disconnect it.
  onDemand->SetKeepConnection(true);
  session.ReleaseDatabase(*onDemand);  // unused now, kept
  ASSERT_EQ(session.FindDatabase("MEMORY"), onDemand);
  mine.SetDatabaseName("memory");
  EXPECT_EQ(mine.DatabaseName(), "memory");
  EXPECT_EQ(session.FindDatabase("MEMORY"), &mine);
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);  // the freed one disconnected

  THalvexDatabase& another = Make("Another");  // a component of one's own never gives way
  ExpectDatabaseError(kOpenDatabase, [&] { another.SetDatabaseName("MEMORY"); });
  EXPECT_EQ(another.DatabaseName(), "Another");
}

// Setting InMemory to its current value is no change; a new name or a new InMemory value closes an
// open component.
TEST_F(DatabaseComponent, IdentityChangesCloseAConnectedComponent) {
  THalvexDatabase& database = Make("MEMORY");
  database.Open();
  database.SetInMemory(true);  // unchanged: stays open
  EXPECT_TRUE(database.Connected());
  database.SetDatabaseName("Other");
  EXPECT_FALSE(database.Connected());
  database.Open();
  database.SetInMemory(false);
  EXPECT_FALSE(database.Connected());
}

// While connected the session name can only be set to its current value.
TEST_F(DatabaseComponent, SessionNameCannotChangeWhileConnected) {
  THalvexDatabase& database = Make("MEMORY");
  database.Open();
  ExpectDatabaseError(kOpenDatabase, [&] { database.SetSessionName("Elsewhere"); });
  EXPECT_EQ(database.SessionName(), "Default");
  database.SetSessionName("Default");  // unchanged: allowed
}

// The move fails because Busy already has a database named Shared, yet the component ends up in
// Busy with its name cleared to avoid the clash.
TEST_F(DatabaseComponent, MovingToASessionWithTheSameNameClearsTheName) {
  TComponent other;
  THalvexSession& session = CreateComponent<THalvexSession>(other);
  session.SetSessionName("Busy");
  THalvexDatabase& there = CreateComponent<THalvexDatabase>(session);
  there.SetDatabaseName("Shared");
  THalvexDatabase& here = Make("Shared");
  ExpectDatabaseError(kOpenDatabase, [&] { here.SetSessionName("Busy"); });
  EXPECT_EQ(here.DatabaseName(), "");
  EXPECT_EQ(here.Session(), &session);
}

// CreateDatabase makes the in-memory data without connecting to it; a second call fails with
// 20092, an open component gets the open-database error, and a disk database fails with 20096
// rather than Open's 20093.
TEST_F(DatabaseComponent, CreateDatabase) {
  THalvexDatabase& album = Make("Album");
  album.CreateDatabase();
  ASSERT_NE(FindMemory("Album"), nullptr);
  EXPECT_FALSE(album.Connected());
  EXPECT_EQ(FindMemory("Album")->SessionCount(), 0);
  ExpectHalvexError(20092, "Cannot create database. Database is already open", [&] { album.CreateDatabase(); });

  album.Open();
  ExpectDatabaseError(kOpenDatabase, [&] { album.CreateDatabase(); });

  THalvexDatabase& nameless = Make("");
  ExpectDatabaseError("Database name missing", [&] { nameless.CreateDatabase(); });
  THalvexDatabase& remote = Make("Remote");
  remote.SetLocalEngine(false);
  ExpectDatabaseError("Cannot create database", [&] { remote.CreateDatabase(); });
  EXPECT_EQ(FindMemory("Remote"), nullptr);
  THalvexDatabase& disk = Make("Disk", false);
  ExpectHalvexError(20096, "Cannot connect to database 'Disk' - only in-memory and temporary databases are available",
                    [&] { disk.CreateDatabase(); });
}

TEST_F(DatabaseComponent, DeleteInMemoryDatabase) {
  THalvexDatabase& album = Make("Album");
  album.CreateDatabase();
  // A bare engine session, not a component, connected straight to Album by name; it counts as
  // another session using the data.
  auto user = std::make_unique<THalvexLocalSession>();
  user->InMemory = true;
  user->DatabaseName = user->DatabaseFileName = "Album";
  user->SetConnected(true);

  ExpectHalvexError(11747, "Error - database 'Album' is used by other sessions", [&] { album.DeleteDatabase(); });
  EXPECT_NE(FindMemory("Album"), nullptr);
  // Drop mode skips the component checks but not this one: the session would
  // be left pointing at freed data.
  album.SetDropMode(true);
  ExpectHalvexError(11747, "Error - database 'Album' is used by other sessions", [&] { album.DeleteDatabase(); });
  EXPECT_EQ(user->DatabaseData(), FindMemory("Album"));

  // Once the outside session disconnects, deletion succeeds, and deleting a database that no
  // longer exists does nothing.
  user->SetConnected(false);
  album.SetDropMode(false);
  album.DeleteDatabase();
  EXPECT_EQ(FindMemory("Album"), nullptr);
  album.DeleteDatabase();  // gone already: nothing to do

  album.Open();
  ExpectDatabaseError(kOpenDatabase, [&] { album.DeleteDatabase(); });
  THalvexDatabase& nameless = Make("");
  ExpectDatabaseError("Database name missing", [&] { nameless.DeleteDatabase(); });
}

// A disk database can be deleted without connecting: DeleteDatabase removes the file named by the
// database file name.
TEST_F(DatabaseComponent, DeleteDiskDatabaseRemovesItsFile) {
  testing::TScratchDirectory dir;
  const std::string path = dir.File("photos.db");
  // Writing one byte makes the file exist on disk.
  std::ofstream(path) << "x";
  THalvexDatabase& disk = Make("Photos", false);
  disk.SetDatabaseFileName(path);
  ASSERT_TRUE(FileExists(path, u""));
  disk.DeleteDatabase();
  EXPECT_FALSE(FileExists(path, u""));

  std::ofstream(path) << "x";  // the wide name wins when it is set
  disk.SetDatabaseFileName(dir.File("other.db"));
  // When both names are set, the wide one decides which file is removed, so the narrow name
  // pointing at other.db is ignored.
  disk.SetDatabaseFileNameUnicode(std::u16string(path.begin(), path.end()));
  disk.DeleteDatabase();
  EXPECT_FALSE(FileExists(path, u""));
}

// TableExists matches names ignoring case; when the component is not connected it connects only
// for the check and leaves no session on the data, and an empty or missing name gives false.
TEST_F(DatabaseComponent, TableExistsLeavesTheConnectionAsItWas) {
  AddTable(*FindMemory("MEMORY"), "Photos");
  THalvexDatabase& database = Make("MEMORY");
  EXPECT_TRUE(database.TableExists("photos"));
  EXPECT_FALSE(database.Connected());
  EXPECT_FALSE(database.TableExists("Missing"));
  EXPECT_FALSE(database.TableExists(""));
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);

  // When already connected the check neither adds a use nor closes the connection.
  database.Open();
  EXPECT_TRUE(database.TableExists("PHOTOS"));
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.UseCount(), 1);

  THalvexDatabase& disk = Make("Disk", false);
  EXPECT_FALSE(disk.TableExists("Photos"));  // cannot connect: no tables
}

// The database learns of the session's removal because both share an owner; RemoveComponent hands
// ownership to taken, which keeps the session alive for the checks that follow.
TEST_F(DatabaseComponent, HearingItsSessionRemovedClosesAndForgetsIt) {
  auto owner = std::make_unique<TComponent>();
  THalvexSession& session = CreateComponent<THalvexSession>(*owner);
  session.SetSessionName("Passing");
  THalvexDatabase& database = CreateComponent<THalvexDatabase>(*owner);  // hears it through the owner
  database.SetSessionName("Passing");
  database.Open();
  std::unique_ptr<TComponent> taken = owner->RemoveComponent(session);
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), nullptr);
  EXPECT_EQ(database.SessionName(), "");
  EXPECT_EQ(session.DatabaseCount(), 0);
}

using DatasetPath = EngineTest;

// An empty session name means the default session; the lower-case name reaches the existing MEMORY
// data through an on-demand component, and DatabaseList keeps its count of 2.
TEST_F(DatasetPath, LowerCaseMemoryReachesMemory) {
  THalvexDatabase& database = OpenDatabaseForDataset("", "memory");
  EXPECT_TRUE(database.InMemory());
  EXPECT_TRUE(database.CreatedOnDemand());
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_EQ(database.EngineSession()->DatabaseData(), FindMemory("MEMORY"));
  EXPECT_EQ(DatabaseList().Count(), 2);  // nothing new was made
  // Releasing the last use removes the on-demand component from the session.
  ReleaseDatabaseForDataset(database);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

// A dataset path may only reach an existing in-memory database: an unknown name raises 11245 and
// registers no component and creates no data.
TEST_F(DatasetPath, ANameThatIsNoInMemoryDatabaseCannotBeOpened) {
  ExpectHalvexError(11245, "Cannot open database 'Photos'", [] { OpenDatabaseForDataset("", "Photos"); });
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
  EXPECT_EQ(FindMemory("Photos"), nullptr);
  EXPECT_EQ(DatabaseList().Count(), 2);
}

// The session name is checked first, so the default session is neither started nor connected when
// it is wrong.
TEST_F(DatasetPath, UnknownSessionFailsBeforeAnyDatabaseIsOpened) {
  ExpectHalvexError(20002, "Invalid session name 'Nobody'", [] { OpenDatabaseForDataset("Nobody", "MEMORY"); });
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
  EXPECT_FALSE(DefaultSession().Active());
  EXPECT_EQ(FindMemory("MEMORY")->SessionCount(), 0);
}

// The session is found ignoring case and started; TEMP gives a temporary engine session and data,
// and a second open returns the same component with a use count of 2, so two releases are needed
// to empty the session.
TEST_F(DatasetPath, NamedSessionIsFoundIgnoringCaseAndStarted) {
  TComponent form;
  THalvexSession& session = CreateComponent<THalvexSession>(form);
  session.SetSessionName("Album");
  THalvexDatabase& database = OpenDatabaseForDataset("ALBUM", "TEMP");
  EXPECT_EQ(database.Session(), &session);
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(database.EngineSession()->Temporary);
  EXPECT_TRUE(database.EngineSession()->DatabaseData()->Temporary());
  THalvexDatabase& again = OpenDatabaseForDataset("album", "temp");
  EXPECT_EQ(&again, &database);
  EXPECT_EQ(database.UseCount(), 2);
  ReleaseDatabaseForDataset(again);
  ReleaseDatabaseForDataset(database);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

// A component whose session name was set before that session existed waits in the default session;
// opening through the dataset path under that name moves it to the new session and connects it.
TEST_F(DatasetPath, AComponentWaitingInTheDefaultSessionMovesToItsOwn) {
  TComponent form;
  THalvexDatabase& database = CreateComponent<THalvexDatabase>(form);
  database.SetDatabaseName("Work");
  database.SetSessionName("Late");  // no such session yet: stays in the default one
  ASSERT_EQ(database.Session(), &DefaultSession());
  // Adopt registers in-memory data named Work so the later open has something to connect to.
  DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>("Work"));
  THalvexSession& late = CreateComponent<THalvexSession>(form);
  late.SetSessionName("Late");

  THalvexDatabase& opened = OpenDatabaseForDataset("Late", "work");
  EXPECT_EQ(&opened, &database);
  EXPECT_EQ(database.Session(), &late);
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(DefaultSession().FindDatabase("Work"), nullptr);
  ReleaseDatabaseForDataset(opened);
  // Unlike an on-demand component, a form's own component stays connected after the dataset
  // releases it.
  EXPECT_TRUE(database.Connected());  // its own component keeps the connection
}

// A table created through the on-demand component's engine session lives in the MEMORY data, so
// releasing the component leaves it, and a new component finds it without connecting.
TEST_F(DatasetPath, TablesMadeThroughTheEngineSessionOutliveIt) {
  THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
  {
    THalvexLocalCursor creator;
    creator.Session = database.EngineSession();
    creator.TableName = "Photos";
    creator.InMemory = true;
    creator.CreateTable(*testing::AlbumLikeFieldList(), THalvexIndexDefs(), THalvexConstraintDefs());
  }
  ReleaseDatabaseForDataset(database);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);

  TComponent form;
  THalvexDatabase& later = CreateComponent<THalvexDatabase>(form);
  EXPECT_TRUE(later.TableExists("PHOTOS"));
  EXPECT_FALSE(later.Connected());
}

}  // namespace
}  // namespace halvex
