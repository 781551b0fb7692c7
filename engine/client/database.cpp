/*
 * Implements the database component. It joins a session when created, makes and connects an engine
 * session on the first Open and counts each use; Close shuts the registered datasets and drops the
 * engine session. Changing the name or InMemory closes the component and runs a duplicate-name
 * check, which may free an unused on-demand component of the same session. AttachToSession moves
 * the component between sessions, together with its free-notification link. A dataset pairs
 * OpenDatabaseForDataset with ReleaseDatabaseForDataset; once the session is gone, the release
 * lowers the count itself.
 */
#include "engine/client/database.h"

#include <algorithm>

#include "engine/client/database_client.h"
#include "engine/client/database_error.h"
#include "engine/access/cursor.h"
#include "engine/client/database_list.h"
#include "engine/client/local_session.h"
#include "engine/client/names.h"
#include "engine/client/session.h"
#include "engine/client/session_list.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "platform/rtl/error_message.h"
#include "platform/rtl/file.h"

namespace halvex {

THalvexDatabase::THalvexDatabase(platform::TComponent* owner) {
  // A null owner, or any owner that is not a session, puts the component in the default session.
  auto* ownerSession = dynamic_cast<THalvexSession*>(owner);
  THalvexSession& session = ownerSession ? *ownerSession : DefaultSession();
  session_ = &session;
  sessionName_ = session.SessionName();
  session.AddDatabase(*this);
  // When the session is removed, this makes the news arrive in Notification, which drops session_.
  FreeNotification(session);
  if (owner && owner->InState(platform::csDesigning)) SetEngineDesignMode(true);
}

THalvexDatabase::~THalvexDatabase() {
  // Once marked as destroying, the component is refused, not freed, by another component's
  // CheckDuplicateName.
  Destroying();
  Close();
  // Close removes the datasets it closes; clearing drops any entries that are left.
  dataSets_.clear();
  if (session_) {
    session_->RemoveDatabase(*this);
    RemoveFreeNotification(*session_);
    session_ = nullptr;
  }
}

void THalvexDatabase::SetDatabaseName(std::string databaseName) {
  // Setting the same name does nothing, so it does not close a connected component.
  if (databaseName == databaseName_) return;
  // Runs before the assignment: if it raises, the old name stays.
  PrepareIdentityChange(databaseName);
  databaseName_ = std::move(databaseName);
}

void THalvexDatabase::SetInMemory(bool inMemory) {
  if (inMemory == inMemory_) return;
  // The check uses the current name, since only the kind of database changes.
  PrepareIdentityChange(databaseName_);
  inMemory_ = inMemory;
}

void THalvexDatabase::PrepareIdentityChange(std::string_view name) {
  if (!dropMode_ && Connected()) Close();
  // The check is skipped while properties are being streamed in.
  if (!InState(platform::csLoading)) CheckDuplicateName(name);
}

void THalvexDatabase::CheckDuplicateName(std::string_view name) {
  // An empty name never conflicts.
  if (!session_ || name.empty()) return;
  for (std::int32_t i = 0; i < session_->DatabaseCount(); ++i) {
    THalvexDatabase& other = session_->Databases(i);
    // Names are compared with SameName, not with ==; entries with an empty name are passed over.
    if (&other == this || other.DatabaseName().empty() || !SameName(other.DatabaseName(), name)) continue;
    // An unused on-demand component gives way; any other keeps its name.
    if (!other.CreatedOnDemand() || other.UseCount() != 0 || other.InState(platform::csDestroying) || !other.Owner())
      RaiseDatabaseError(THalvexMessage::OpenDatabaseOperation);
    // RemoveComponent hands back ownership, and reset frees the other component, which leaves the
    // session in its destructor; the loop stops because the list has just changed.
    other.Owner()->RemoveComponent(other).reset();
    return;
  }
}

void THalvexDatabase::SetConnected(bool connected) {
  if (InState(platform::csLoading)) {
    // Only remembered here; Loaded applies it once every property has been read.
    streamedConnected_ = connected;
    return;
  }
  if (connected == Connected()) return;
  if (!InState(platform::csDesigning)) {
    connected ? Open() : Close();
    return;
  }
  try {
    connected ? Open() : Close();
  } catch (const platform::Exception& e) {
    platform::ShowErrorMessage(e.Message());  // a designer shows the failure, it does not raise
  }
}

void THalvexDatabase::SetKeepConnection(bool keepConnection) {
  keepConnection_ = keepConnection;
  // Turning KeepConnection off closes at once only when the use count is 0.
  if (!keepConnection && useCount_ == 0 && Connected()) Close();
}

void THalvexDatabase::SetSessionName(std::string sessionName) {
  if (InState(platform::csLoading)) {
    sessionName_ = std::move(sessionName);
    return;
  }
  THalvexSessionList* list = SessionListOrNull();
  // The same name still counts as a change when the session of that name is no longer the one
  // attached, so a re-created session is joined again.
  if (sessionName == sessionName_ && session_ && list && list->FindSession(sessionName_) == session_) return;
  if (Connected()) RaiseDatabaseError(THalvexMessage::OpenDatabaseOperation);
  sessionName_ = std::move(sessionName);
  // With mustExist false, an unknown session name is only stored.
  AttachToSession(false);
}

std::unique_ptr<THalvexLocalSession> THalvexDatabase::MakeEngineSession() const {
  if (!localEngine_) return nullptr;
  auto engine = std::make_unique<THalvexLocalSession>();
  engine->InMemory = inMemory_;
  engine->DatabaseName = databaseName_;
  // The on-demand "TEMP" component gets a temporary engine database, never an in-memory one.
  if (createdOnDemand_ && databaseName_ == "TEMP") {
    engine->Temporary = true;
    engine->InMemory = false;
  }
  // In-memory and temporary databases are opened by name, and only a disk database by file name;
  // for example, InMemory with the name "MEMORY" passes "MEMORY".
  engine->DatabaseFileName = (engine->InMemory || engine->Temporary) ? databaseName_ : fileName_;
  engine->DatabaseFileNameUnicode = fileNameUnicode_;
  engine->ReadOnly = readOnly_;
  return engine;
}

void THalvexDatabase::Open() {
  if (!Connected()) {
    AttachToSession(true);
    std::unique_ptr<THalvexLocalSession> engine = MakeEngineSession();
    if (!engine) RaiseDatabaseError(THalvexMessage::DatabaseOpenError);
    engine->SetConnected(true);
    // Copied back after connecting, because the engine session then holds the setting.
    readOnly_ = engine->ReadOnly;
    // Stored only after a successful connect: if it throws, the local unique_ptr frees the engine
    // session, Connected() stays false and the count does not change.
    engineSession_ = std::move(engine);
  }
  // Raised on every call, connected or not: two datasets opening give a count of 2.
  ++useCount_;
}

void THalvexDatabase::Close() {
  // Last first; a dataset leaves the list as it closes.
  for (std::size_t i = dataSets_.size(); i-- > 0;) {
    // If closing one dataset took more than its own entry off the list, the index may now be past
    // the end.
    if (i >= dataSets_.size()) continue;
    dataSets_[i]->CloseForDatabase();
  }
  // Moved out first, so Connected() is already false while the engine session disconnects.
  if (std::unique_ptr<THalvexLocalSession> engine = std::move(engineSession_)) engine->SetConnected(false);
  useCount_ = 0;
}

void THalvexDatabase::AttachToSession(bool mustExist) {
  THalvexSessionList& list = SessionList();
  // Session() raises 20002 for an unknown name; FindSession returns null instead.
  THalvexSession* named = mustExist ? &list.Session(sessionName_) : list.FindSession(sessionName_);
  if (named && named != session_) {
    if (session_) {
      session_->RemoveDatabase(*this);
      RemoveFreeNotification(*session_);
    }
    session_ = named;
    named->AddDatabase(*this);
    FreeNotification(*named);
    try {
      CheckDuplicateName(databaseName_);
    } catch (...) {
      // Cleared so that the clashing name does not stay in the new session; the error still
      // propagates.
      databaseName_.clear();
      throw;
    }
  }
  if (mustExist) session_->SetActive(true);
}

void THalvexDatabase::CheckNameAndSession() {
  // An on-demand component may have an empty name.
  if (databaseName_.empty() && !createdOnDemand_) RaiseDatabaseError(THalvexMessage::DatabaseNameMissing);
  AttachToSession(true);
  if (Connected()) RaiseDatabaseError(THalvexMessage::OpenDatabaseOperation);
}

void THalvexDatabase::CreateDatabase() {
  CheckNameAndSession();
  THalvexSessionLock lock(*session_);
  std::unique_ptr<THalvexLocalSession> engine = MakeEngineSession();
  if (!engine) RaiseDatabaseError(THalvexMessage::CannotCreateDatabase);
  engine->CreateDatabase();
  // The engine session is never stored, so the component stays unconnected after the database is
  // created.
  engine->SetConnected(false);
}

void THalvexDatabase::DeleteDatabase() {
  // Drop mode skips the name, session and connected checks.
  if (!dropMode_) CheckNameAndSession();
  if (!inMemory_) {
    // The wide-character file name wins whenever it is set.
    platform::DeleteFile(fileNameUnicode_.empty() ? fileName_ : platform::Utf16ToUtf8(fileNameUnicode_));
    return;
  }
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  THalvexDatabaseData* data = list.Find(THalvexDatabaseKind::InMemory, databaseName_);
  // An unknown in-memory database leaves nothing to delete.
  if (!data) return;
  // Registered sessions point at the data; freeing it under them would leave
  // them dangling, so drop mode is refused as well.
  if (data->SessionCount() > 0) RaiseHalvex(11747, THalvexMessage::DatabaseUsedByOtherSessions, {databaseName_});
  list.Free(*data);
}

bool THalvexDatabase::TableExists(std::string_view tableName) {
  // An empty name returns false without connecting.
  if (tableName.empty()) return false;
  const bool wasConnected = Connected();
  if (!wasConnected) {
    try {
      Open();
    } catch (const platform::Exception&) {
      return false;  // a database that cannot be connected has no tables
    }
  }
  bool exists = false;
  try {
    exists = engineSession_->TableExists(tableName);
  } catch (...) {
    // Restores the unconnected state before rethrowing; Close also sets the use count raised by
    // Open back to 0.
    if (!wasConnected) Close();
    throw;
  }
  if (!wasConnected) Close();
  return exists;
}

void THalvexDatabase::Loaded() {
  platform::TComponent::Loaded();
  // Applies the Connected value remembered while loading; otherwise the component only joins its
  // session if that session exists.
  if (streamedConnected_)
    SetConnected(true);
  else
    AttachToSession(false);
}

void THalvexDatabase::Notification(platform::TComponent& component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  // Only the removal of this component's own session matters.
  if (operation != platform::opRemove || &component != session_) return;
  // A session lets go of its components before it is destroyed, so one heard
  // of here was only taken from its owner and is still whole.
  THalvexSession* session = session_;
  session->RemoveDatabase(*this);
  SessionGone(session->IsDefault());
}

void THalvexDatabase::SessionGone(bool wasDefault) {
  if (session_) RemoveFreeNotification(*session_);
  session_ = nullptr;
  // A component of the default session keeps its connection and its session name.
  if (wasDefault) return;
  Close();
  sessionName_.clear();
}

void THalvexDatabase::AddDataSet(THalvexDatabaseClient& dataSet) {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  // Adding the same dataset twice keeps a single entry.
  if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end()) dataSets_.push_back(&dataSet);
}

void THalvexDatabase::RemoveDataSet(THalvexDatabaseClient& dataSet) noexcept {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  std::erase(dataSets_, &dataSet);
}

THalvexDatabaseClient& THalvexDatabase::DataSets(std::int32_t index) const {
  if (index < 0 || index >= DataSetCount())
    throw platform::ERangeError(platform::Format("List index out of bounds (%d)", {index}));
  return *dataSets_[static_cast<std::size_t>(index)];
}

THalvexDatabase& OpenDatabaseForDataset(std::string_view sessionName, std::string_view databaseName) {
  THalvexSessionList& list = SessionList();
  // Resolved before the lock, so an unknown session name raises 20002 before any database is
  // touched.
  THalvexSession& session = list.Session(sessionName);
  // The sessions' lists of components change on every thread that opens a
  // dataset (the default session's above all): look and open under their
  // critical section.
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  // A component that the default session holds for this name although it
  // names another session goes to that session first.
  if (!session.FindDatabase(databaseName)) {
    THalvexSession* defaultSession = list.DefaultSession();
    // Moves the default session's component into the named session, so OpenDatabase finds it there
    // instead of making a second one.
    if (defaultSession && defaultSession != &session)
      if (THalvexDatabase* held = defaultSession->FindDatabase(databaseName)) held->AttachToSession(true);
  }
  // The session opens its component for this name, making one on demand when there is none.
  THalvexDatabase* database = session.OpenDatabase(databaseName);
  if (!database) RaiseHalvex(11245, THalvexMessage::CannotOpenDatabase, {databaseName});
  return *database;
}

void ReleaseDatabaseForDataset(THalvexDatabase& database) {
  if (THalvexSession* session = database.Session()) {
    // The session does the release, including any freeing of an on-demand component.
    session->ReleaseDatabase(database);
    return;
  }
  // Its session is gone: nothing can free it on demand any more.
  if (database.useCount_ > 0) --database.useCount_;
  if (database.useCount_ == 0 && !database.KeepConnection()) database.Close();
}

}  // namespace halvex
