#pragma once
// THalvexDatabase: one engine database (by name, in memory or not) as a
// component. While connected it owns the engine session (THalvexLocalSession)
// that is registered with the database's data. It carries the record and SQL
// events that datasets and queries raise.
//
// Owns: the engine session while connected. Knows, without owning: its
// session component (free-notification linked) and the datasets that hold a
// database-use flag on it.
//
// Used on the thread of its datasets.
//
// OpenDatabaseForDataset and ReleaseDatabaseForDataset are the path by which a
// dataset reaches and lets go of its database component.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/component.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexDatabaseClient;
class THalvexLocalSession;
class THalvexSession;
class THalvexVariant;

using THalvexArrayOfTHalvexVariant = std::vector<THalvexVariant>;

// Sender, table name, field values, abort (starts false; true blocks).
using THalvexBeforeRecordEvent = std::function<void(platform::TComponent* sender, const std::string& tableName,
                                                    const THalvexArrayOfTHalvexVariant& fieldValues, bool& abort)>;
using THalvexAfterRecordEvent = std::function<void(platform::TComponent* sender, const std::string& tableName,
                                                   const THalvexArrayOfTHalvexVariant& fieldValues)>;
// Sender, table name, old field values, new field values, abort.
using THalvexBeforeUpdateRecordEvent =
    std::function<void(platform::TComponent* sender, const std::string& tableName,
                       const THalvexArrayOfTHalvexVariant& oldFieldValues,
                       const THalvexArrayOfTHalvexVariant& newFieldValues, bool& abort)>;
using THalvexAfterUpdateRecordEvent =
    std::function<void(platform::TComponent* sender, const std::string& tableName,
                       const THalvexArrayOfTHalvexVariant& oldFieldValues,
                       const THalvexArrayOfTHalvexVariant& newFieldValues)>;
using THalvexBeforeExecuteSQLEvent = std::function<void(platform::TComponent* sender, bool& abort)>;
using THalvexAfterExecuteSQLEvent = std::function<void(platform::TComponent* sender)>;
using THalvexErrorEvent = std::function<void(platform::TComponent* sender, std::int32_t errorCode,
                                             std::int32_t nativeError, const std::string& errorMessage)>;

// A database component: one engine database by name, holding the engine session while connected.
class THalvexDatabase : public platform::TComponent {
 public:
  // Attaches to `owner` when that is a session, else to the default session
  // (20007 when the engine is not running). DatabaseName "MEMORY", InMemory.
  explicit THalvexDatabase(platform::TComponent* owner);
  // Closes and leaves its session.
  ~THalvexDatabase() override;

  // --- published -----------------------------------------------------------
  const std::string& DatabaseName() const noexcept { return databaseName_; }
  // A connected component is closed first (not in drop mode); another
  // component of the session with that name is freed when it was made on
  // demand and is unused, otherwise the change is refused with "Cannot
  // perform this operation on an open database".
  void SetDatabaseName(std::string databaseName);
  // Whether the database is an in-memory database.
  bool InMemory() const noexcept { return inMemory_; }
  // Sets InMemory, with the checks of SetDatabaseName.
  void SetInMemory(bool inMemory);
  // Whether the component holds a connected engine session.
  bool Connected() const noexcept { return engineSession_ != nullptr; }
  // While loading only remembered. At design time a failure is shown through
  // platform::ShowErrorMessage instead of being raised.
  void SetConnected(bool connected);

  // Raised before a dataset of this database inserts a record; may abort it.
  THalvexBeforeRecordEvent BeforeInsertRecord;
  // Raised after a record was inserted.
  THalvexAfterRecordEvent AfterInsertRecord;
  // Raised before a record is changed; may abort it.
  THalvexBeforeUpdateRecordEvent BeforeUpdateRecord;
  // Raised after a record was changed.
  THalvexAfterUpdateRecordEvent AfterUpdateRecord;
  // Raised before a record is deleted; may abort it.
  THalvexBeforeRecordEvent BeforeDeleteRecord;
  // Raised after a record was deleted.
  THalvexAfterRecordEvent AfterDeleteRecord;
  // Raised before a query of this database executes; may block it.
  THalvexBeforeExecuteSQLEvent BeforeExecuteSQL;
  // Raised after a query executed.
  THalvexAfterExecuteSQLEvent AfterExecuteSQL;
  THalvexErrorEvent OnError;  // no operation of the engine raises it

  // --- public settings and state -------------------------------------------
  bool KeepConnection() const noexcept { return keepConnection_; }
  // Turning it off closes a connected component that nobody uses.
  void SetKeepConnection(bool keepConnection);
  // Copied to the engine session before connecting and back afterwards.
  bool ReadOnly() const noexcept { return readOnly_; }
  // Sets ReadOnly; it applies from the next connect.
  void SetReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
  // The name of the session this component belongs to.
  const std::string& SessionName() const noexcept { return sessionName_; }
  // Refused on a connected component; attaches to the named session when it
  // exists (not while loading).
  void SetSessionName(std::string sessionName);
  // File names of a disk database.
  const std::string& DatabaseFileName() const noexcept { return fileName_; }
  // Sets DatabaseFileName.
  void SetDatabaseFileName(std::string fileName) { fileName_ = std::move(fileName); }
  // The file name in wide characters; empty when not used.
  const std::u16string& DatabaseFileNameUnicode() const noexcept { return fileNameUnicode_; }
  // Sets DatabaseFileNameUnicode.
  void SetDatabaseFileNameUnicode(std::u16string fileName) { fileNameUnicode_ = std::move(fileName); }
  // The engine has only local sessions: a component marked otherwise gets no
  // engine session.
  bool LocalEngine() const noexcept { return localEngine_; }
  // Sets LocalEngine.
  void SetLocalEngine(bool localEngine) noexcept { localEngine_ = localEngine; }
  // Used by the statement that drops a database.
  bool DropMode() const noexcept { return dropMode_; }
  // Sets DropMode.
  void SetDropMode(bool dropMode) noexcept { dropMode_ = dropMode; }
  // Whether a session made this component for a dataset.
  bool CreatedOnDemand() const noexcept { return createdOnDemand_; }
  // How many datasets and callers have opened it.
  std::int32_t UseCount() const noexcept { return useCount_; }
  // The session component, or null once that session is gone.
  THalvexSession* Session() const noexcept { return session_; }
  // The engine session while connected, else null. Owned by this component.
  THalvexLocalSession* EngineSession() const noexcept { return engineSession_.get(); }

  // --- operations ------------------------------------------------------------
  // Connects when not connected (the session must exist and is started);
  // raises the use count in any case. "Database open error" when no engine
  // session can be made.
  void Open();
  // Closes every dataset (last first), disconnects and frees the engine
  // session; use count 0.
  void Close();
  // Looks up the session named by SessionName: with mustExist it must exist
  // ("Invalid session name '%s'", 20002) and is started; without, a missing
  // session leaves the component where it is. Moving to another session runs
  // the duplicate-name check; when that fails DatabaseName is cleared.
  void AttachToSession(bool mustExist);
  // Makes the database in the engine: "Database name missing", "Cannot
  // perform this operation on an open database", "Cannot create database",
  // "Cannot create database. Database is already open" (20092).
  void CreateDatabase();
  // In-memory: frees the database data of that name ("Error - database '%s'
  // is used by other sessions", 11747, while any session is registered).
  // Otherwise deletes the database file.
  void DeleteDatabase();
  // False for an empty name or a database that cannot be connected; leaves
  // the connection as it found it.
  bool TableExists(std::string_view tableName);

  void Loaded() override;
  void Notification(platform::TComponent& component, platform::TOperation operation) override;

  // The datasets holding a database-use flag on this component. The list
  // changes under the session critical section: the engine's own temporary
  // tables reach "TEMP" through the default session's component from every
  // thread that runs a statement.
  void AddDataSet(THalvexDatabaseClient& dataSet);
  // Takes a dataset off the list of datasets using this component.
  void RemoveDataSet(THalvexDatabaseClient& dataSet) noexcept;
  // The number of datasets using this component.
  std::int32_t DataSetCount() const noexcept { return static_cast<std::int32_t>(dataSets_.size()); }
  // The dataset at index among those using this component.
  THalvexDatabaseClient& DataSets(std::int32_t index) const;

 private:
  friend class THalvexSession;
  friend void ReleaseDatabaseForDataset(THalvexDatabase& database);

  // Closes (outside drop mode) and runs the duplicate-name check for `name`.
  void PrepareIdentityChange(std::string_view name);
  void CheckDuplicateName(std::string_view name);
  void CheckNameAndSession();
  // A new engine session with this component's parameters, not connected;
  // null when the component is not local.
  std::unique_ptr<THalvexLocalSession> MakeEngineSession() const;
  // The session is going away: close (unless it is the default session) and
  // forget it.
  void SessionGone(bool wasDefault);

  std::vector<THalvexDatabaseClient*> dataSets_;  // not owned
  bool keepConnection_ = true;
  bool streamedConnected_ = false;
  bool readOnly_ = false;
  std::unique_ptr<THalvexLocalSession> engineSession_;
  std::int32_t useCount_ = 0;
  std::string sessionName_;
  THalvexSession* session_ = nullptr;  // not owned; free-notification linked
  std::string fileName_;
  std::u16string fileNameUnicode_;
  bool localEngine_ = true;
  bool createdOnDemand_ = false;
  bool dropMode_ = false;
  std::string databaseName_ = "MEMORY";
  bool inMemory_ = true;
};

// The database component a dataset uses: the session named `sessionName`
// (empty: the default session; unknown: "Invalid session name '%s'", 20002,
// before any database is opened), its component for `databaseName` (made on
// demand), opened. "Cannot open database '%s'" (11245) when it cannot be
// opened. Each call needs one ReleaseDatabaseForDataset.
THalvexDatabase& OpenDatabaseForDataset(std::string_view sessionName, std::string_view databaseName);
// Lowers the use count; at 0, unless it keeps its connection, an on-demand
// component is freed (the reference is then dangling) and any other closed.
void ReleaseDatabaseForDataset(THalvexDatabase& database);

}  // namespace halvex
