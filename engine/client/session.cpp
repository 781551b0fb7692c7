/*
 * Implements session components: starting a session installs a component manager (the engine-wide
 * one for the default session, a private one otherwise) and records it as current in file-level
 * globals guarded by the process-wide session critical section, and stopping it closes or frees
 * its databases and drops the manager. Sessions list the database components attached to them
 * without owning them; OpenDatabase makes on-demand components owned by the session, and
 * ReleaseDatabase or StopSession frees them again. With AutoSessionName the session name is the
 * component name plus a number taken from the session list, and it is passed to sibling database
 * components and clients of the same owner. Each Lock enters the critical section and each Unlock
 * leaves it once; only the outermost Lock starts the session or switches the current manager.
 */
#include "engine/client/session.h"

#include <algorithm>

#include "engine/client/database.h"
#include "engine/client/database_client.h"
#include "engine/client/database_error.h"
#include "engine/client/database_list.h"
#include "engine/client/names.h"
#include "engine/client/session_list.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {
// Guarded by the session critical section.
std::unique_ptr<THalvexComponentManager> gEngineManager;  // while the default session is active
// Points at gEngineManager or a session's ownManager_; StopSession redirects it before freeing the
// manager it may point at.
THalvexComponentManager* gCurrentManager = nullptr;      // not owned
}  // namespace

THalvexComponentManager& EngineComponentManager() {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  // gEngineManager exists only between the default session's start and stop, so any other time
  // raises 20007.
  if (!gEngineManager) RaiseHalvex(20007, THalvexMessage::EngineNotInitialized);
  return *gEngineManager;
}

THalvexComponentManager* CurrentComponentManager() noexcept {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  return gCurrentManager;
}

THalvexSession::THalvexSession(platform::TComponent* owner) {
  // Checked before listing, so a refused session never enters the session list.
  if (owner)
    for (std::int32_t i = 0; i < owner->ComponentCount(); ++i)
      if (auto* other = dynamic_cast<THalvexSession*>(&owner->Components(i)); other && other->AutoSessionName())
        RaiseDatabaseError(THalvexMessage::AutoSessionNameAddSession, {other->SessionName()});
  THalvexSessionList& list = SessionList();
  // The list reports whether this session became the default one.
  isDefault_ = list.Add(*this);
  list_ = &list;
}

THalvexSession::~THalvexSession() {
  Destroying();
  // Stopping first closes or frees the databases and drops the manager while the session is still
  // listed.
  if (Active()) StopSession();
  // The components attached here that live on elsewhere must not keep a
  // pointer to this session; those it owns are freed below.
  while (!databases_.empty()) {
    THalvexDatabase* database = databases_.back();
    // Popped before SessionGone, so each component is told once and the loop ends whatever that
    // call does.
    databases_.pop_back();
    database->SessionGone(isDefault_);
  }
  if (list_) {
    list_->Remove(*this);
    // The auto number goes back to the list for a later session to reuse.
    if (autoNumber_ >= 0) list_->ReleaseAutoNumber(autoNumber_);
  }
  // Frees the on-demand databases this session owns; they were already detached above.
  DestroyComponents();
}

void THalvexSession::LeaveSessionList() noexcept {
  if (list_ && autoNumber_ >= 0) list_->ReleaseAutoNumber(autoNumber_);
  autoNumber_ = -1;
  list_ = nullptr;
}

void THalvexSession::SetActive(bool active) {
  // While loading the value is only kept; Loaded applies it after the streamed name and settings
  // are in place.
  if (InState(platform::csLoading)) {
    streamedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active)
    StartSession();
  else
    StopSession();
}

void THalvexSession::StartSession() {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  if (OnStartup) OnStartup(*this);
  // OnStartup runs before this check, so a handler can still supply the session name.
  if (sessionName_.empty()) RaiseDatabaseError(THalvexMessage::SessionNameMissing);
  if (!isDefault_) {
    THalvexSession& defaultSession = DefaultSession();
    // A non-default session starts the default one first, so the engine-wide manager exists when
    // it starts.
    if (!defaultSession.Active()) defaultSession.StartSession();
    ownManager_ = std::make_unique<THalvexComponentManager>(*this);
    componentManager_ = ownManager_.get();
  } else {
    if (!gEngineManager) gEngineManager = std::make_unique<THalvexComponentManager>(*this);
    componentManager_ = gEngineManager.get();
  }
  gCurrentManager = componentManager_;
}

void THalvexSession::StopSession() {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  if (gCurrentManager == componentManager_) gCurrentManager = isDefault_ ? nullptr : gEngineManager.get();
  // Last first; freeing an on-demand component takes it out of the list.
  for (std::size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;
    THalvexDatabase& database = *databases_[i];
    if (database.CreatedOnDemand())
      FreeOnDemand(database);
    else
      database.Close();
  }
  if (isDefault_) {
    if (gCurrentManager == gEngineManager.get()) gCurrentManager = nullptr;
    gEngineManager.reset();
  } else {
    ownManager_.reset();
    // After a non-default session stops, the engine-wide manager becomes current whatever was
    // current before.
    gCurrentManager = gEngineManager.get();
  }
  componentManager_ = nullptr;
}

void THalvexSession::FreeOnDemand(THalvexDatabase& database) {
  // A component already being destroyed is not taken from its owner again.
  if (database.InState(platform::csDestroying)) return;
  if (platform::TComponent* owner = database.Owner())
    owner->RemoveComponent(database).reset();
  else
    database.Close();  // not ours to free: an on-demand component always has its session as owner
}

void THalvexSession::SetSessionName(std::string sessionName) { SetSessionNameChecked(std::move(sessionName), false); }

void THalvexSession::SetSessionNameChecked(std::string sessionName, bool byAutoName) {
  // While AutoSessionName is set, only UpdateAutoSessionName may rename.
  if (autoSessionName_ && !byAutoName) RaiseDatabaseError(THalvexMessage::SessionNameAutoEnabled);
  if (Active()) RaiseDatabaseError(THalvexMessage::ActiveSessionOperation);
  // An empty name skips the duplicate check; StartSession refuses it later. Items returns null
  // past the end, which ends the loop.
  if (!sessionName.empty() && list_)
    for (std::int32_t i = 0; THalvexSession* other = list_->Items(i); ++i)
      if (other != this && SameName(other->SessionName(), sessionName))
        RaiseDatabaseError(THalvexMessage::DuplicateSessionName, {sessionName});
  sessionName_ = std::move(sessionName);
}

void THalvexSession::SetAutoSessionName(bool autoSessionName) {
  if (autoSessionName == autoSessionName_) return;
  // Turning it off returns the number but keeps the current session name.
  if (!autoSessionName) {
    if (autoNumber_ >= 0 && list_) list_->ReleaseAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  if (Active()) RaiseDatabaseError(THalvexMessage::ActiveSessionOperation);
  // AutoSessionName is allowed only for the sole session of its owner.
  if (platform::TComponent* owner = Owner())
    for (std::int32_t i = 0; i < owner->ComponentCount(); ++i)
      if (&owner->Components(i) != this && dynamic_cast<THalvexSession*>(&owner->Components(i)))
        RaiseDatabaseError(THalvexMessage::AutoSessionNameMultiple);
  if (!list_) RaiseHalvex(20007, THalvexMessage::EngineNotInitialized);
  autoNumber_ = list_->TakeAutoNumber();
  autoSessionName_ = true;
  // If naming fails, for example on a duplicate name, the number and the flag are rolled back.
  try {
    UpdateAutoSessionName();
  } catch (...) {
    list_->ReleaseAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    throw;
  }
}

void THalvexSession::UpdateAutoSessionName() {
  // Name "Session1" with autoNumber_ 0 gives "Session1_1".
  SetSessionNameChecked(platform::Format("%s_%d", {Name(), autoNumber_ + 1}), true);
  // While loading, Loaded passes the name on instead.
  if (!InState(platform::csLoading)) PassNameOn();
}

void THalvexSession::SetName(std::string name) {
  std::string previous = Name();
  platform::TComponent::SetName(std::move(name));
  if (!autoSessionName_) return;
  try {
    UpdateAutoSessionName();
  } catch (...) {
    // Restoring the component name keeps it in step with the session name it failed to form.
    platform::TComponent::SetName(std::move(previous));
    throw;
  }
}

void THalvexSession::PassNameOn() {
  platform::TComponent* owner = Owner();
  if (!owner) return;
  for (std::int32_t i = 0; i < owner->ComponentCount(); ++i) {
    platform::TComponent& component = owner->Components(i);
    if (auto* client = dynamic_cast<THalvexDatabaseClient*>(&component)) {
      // Clients are renamed only when their name differs; database components always are, which
      // moves them to this session.
      if (!SameName(client->SessionName(), sessionName_)) client->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<THalvexDatabase*>(&component)) {
      database->SetSessionName(sessionName_);
    }
  }
}

void THalvexSession::Loaded() {
  platform::TComponent::Loaded();
  if (autoSessionName_) PassNameOn();
  if (streamedActive_) SetActive(true);
}

void THalvexSession::Notification(platform::TComponent& component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  // Only components newly inserted into the same owner are renamed, and only with AutoSessionName
  // set.
  if (operation != platform::opInsert || !autoSessionName_ || &component == this || !Owner() ||
      component.Owner() != Owner())
    return;
  if (auto* client = dynamic_cast<THalvexDatabaseClient*>(&component))
    client->SetSessionName(sessionName_);
  else if (auto* database = dynamic_cast<THalvexDatabase*>(&component))
    database->SetSessionName(sessionName_);  // moves it to this session
}

void THalvexSession::Lock() {
  platform::TCriticalSection& section = SessionCriticalSection();
  section.Enter();
  // Nested Locks only count and enter the section again.
  if (lockCount_ == 0) {
    try {
      if (!Active())
        StartSession();
      else
        gCurrentManager = componentManager_;
    } catch (...) {
      // A failed start leaves the section entered here and keeps lockCount_ unchanged.
      section.Leave();
      throw;
    }
  }
  ++lockCount_;
}

void THalvexSession::Unlock() noexcept {
  // An Unlock without a matching Lock does nothing, so the section is never left more often than
  // entered.
  if (lockCount_ == 0) return;
  --lockCount_;
  SessionCriticalSection().Leave();
}

THalvexDatabase* THalvexSession::FindDatabase(std::string_view name) const {
  for (THalvexDatabase* database : databases_)
    if (!database->DatabaseName().empty() && SameName(database->DatabaseName(), name)) return database;
  return nullptr;
}

THalvexDatabase* THalvexSession::OpenDatabase(std::string_view name) {
  // Holding the lock starts the session if needed and keeps the lookup and creation inside the
  // critical section.
  THalvexSessionLock lock(*this);
  THalvexDatabase* database = FindDatabase(name);
  const bool created = database == nullptr;
  if (created) {
    database = &platform::CreateComponent<THalvexDatabase>(*this);
    try {
      database->SetDatabaseName(std::string(name));
      database->SetInMemory(name == "MEMORY" ||
                            DatabaseList().Find(THalvexDatabaseKind::InMemory, name) != nullptr);
      // Without KeepConnection, ReleaseDatabase frees the component once its use count reaches 0.
      database->SetKeepConnection(false);
      database->createdOnDemand_ = true;
    } catch (...) {
      // A setup failure removes the new component from this session and deletes it.
      RemoveComponent(*database).reset();
      throw;
    }
  }
  try {
    database->Open();
  } catch (const platform::Exception&) {
    // The dataset reports the failure with the database's name.
    if (created) FreeOnDemand(*database);
    // Platform exceptions become a null result; any other exception is rethrown after the same
    // cleanup.
    return nullptr;
  } catch (...) {
    if (created) FreeOnDemand(*database);
    throw;
  }
  return database;
}

void THalvexSession::ReleaseDatabase(THalvexDatabase& database) {
  platform::TCriticalSectionGuard hold(SessionCriticalSection());
  // The count never drops below 0; a release with no use left still closes or frees the component.
  if (database.useCount_ > 0) --database.useCount_;
  if (database.useCount_ != 0 || database.KeepConnection()) return;
  if (database.CreatedOnDemand())
    FreeOnDemand(database);
  else
    database.Close();
}

THalvexDatabase& THalvexSession::Databases(std::int32_t index) const {
  if (index < 0 || index >= DatabaseCount())
    throw platform::ERangeError(platform::Format("List index out of bounds (%d)", {index}));
  return *databases_[static_cast<std::size_t>(index)];
}

void THalvexSession::AddDatabase(THalvexDatabase& database) {
  // Attaching twice keeps one entry.
  if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end())
    databases_.push_back(&database);
}

void THalvexSession::RemoveDatabase(THalvexDatabase& database) noexcept { std::erase(databases_, &database); }

}  // namespace halvex
