#pragma once
// THalvexSession: groups database components under a session name. Datasets
// and database components find their session by that name in the session
// list (session_list.h); a session makes database components on demand for
// datasets that name a database it has no component for.
//
// Owns: the on-demand database components (as their owner), its own
// component manager while active. Knows, without owning: every database
// component attached to it.
//
// Used on the thread of its datasets; starting, stopping, OpenDatabase and
// ReleaseDatabase run inside the process-wide session critical section.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/component.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexDatabase;
class THalvexSession;
class THalvexSessionList;

// Present while a session is active: the default session uses the engine-wide
// one, any other session its own. It carries nothing else in this engine.
class THalvexComponentManager {
 public:
  explicit THalvexComponentManager(THalvexSession& session) : session_(session) {}
  THalvexSession& Session() const noexcept { return session_; }

 private:
  THalvexSession& session_;
};

// A session component: groups database components under a session name; one per thread that uses the engine.
class THalvexSession : public platform::TComponent {
 public:
  // Refused with "Cannot add a session to the form or data-module while
  // session '%s' has AutoSessionName enabled" when `owner` already holds
  // such a session. Lists itself in the session list (20007 when the engine
  // is not running); the first session listed is the default session.
  explicit THalvexSession(platform::TComponent* owner);
  // Stops, lets go of its database components, leaves the session list.
  ~THalvexSession() override;

  // --- published -----------------------------------------------------------
  bool Active() const noexcept { return componentManager_ != nullptr; }
  // While loading only remembered; otherwise starts or stops the session.
  void SetActive(bool active);
  // Whether the session name is made from the component name.
  bool AutoSessionName() const noexcept { return autoSessionName_; }
  // Sets AutoSessionName (refused while active).
  void SetAutoSessionName(bool autoSessionName);
  // A stored setting; true after creation.
  bool KeepConnections() const noexcept { return keepConnections_; }
  // Sets KeepConnections.
  void SetKeepConnections(bool keepConnections) noexcept { keepConnections_ = keepConnections; }
  // The name datasets and database components find this session by.
  const std::string& SessionName() const noexcept { return sessionName_; }
  // Names the session (refused while active, or when another session has the name).
  void SetSessionName(std::string sessionName);
  // Raised when the session starts.
  platform::TNotifyEvent OnStartup;

  // --- operations ------------------------------------------------------------
  // Re-forms the automatic session name when AutoSessionName is set.
  void SetName(std::string name) override;
  void Loaded() override;
  void Notification(platform::TComponent& component, platform::TOperation operation) override;

  // A lock counter: the first Lock makes this session's component manager
  // the current one, starting the session when it is not active (a failure
  // undoes the lock). Every Lock holds the session critical section until
  // its Unlock.
  void Lock();
  // Undoes one Lock.
  void Unlock() noexcept;

  // The first database component of this session whose DatabaseName equals
  // `name` ignoring case; an empty DatabaseName never matches.
  THalvexDatabase* FindDatabase(std::string_view name) const;
  // The component for `name`, made on demand when there is none, opened (or
  // its use count raised). Null when it cannot be opened; a component made
  // for the call is then freed again.
  THalvexDatabase* OpenDatabase(std::string_view name);
  // Lowers the use count; at 0, unless the component keeps its connection,
  // an on-demand component is freed and any other closed.
  void ReleaseDatabase(THalvexDatabase& database);

  // The number of database components attached to this session.
  std::int32_t DatabaseCount() const noexcept { return static_cast<std::int32_t>(databases_.size()); }
  // The database component at index.
  THalvexDatabase& Databases(std::int32_t index) const;
  // Whether this is the default session "Default".
  bool IsDefault() const noexcept { return isDefault_; }
  // The component manager while active, else null.
  THalvexComponentManager* ComponentManager() const noexcept { return componentManager_; }

  // Called by THalvexDatabase when it attaches to or leaves this session.
  void AddDatabase(THalvexDatabase& database);
  // Called by THalvexDatabase when it leaves this session.
  void RemoveDatabase(THalvexDatabase& database) noexcept;
  // Called by the session list when it goes away before this session.
  void LeaveSessionList() noexcept;

 private:
  void StartSession();
  void StopSession();
  void FreeOnDemand(THalvexDatabase& database);
  void UpdateAutoSessionName();
  void PassNameOn();
  void SetSessionNameChecked(std::string sessionName, bool byAutoName);

  std::vector<THalvexDatabase*> databases_;  // attached components; not owned
  THalvexComponentManager* componentManager_ = nullptr;  // own or engine-wide; non-null while active
  std::unique_ptr<THalvexComponentManager> ownManager_;  // any session but the default, while active
  bool isDefault_ = false;
  bool streamedActive_ = false;
  std::int32_t autoNumber_ = -1;
  std::int32_t lockCount_ = 0;
  bool autoSessionName_ = false;
  bool keepConnections_ = true;
  std::string sessionName_;
  THalvexSessionList* list_ = nullptr;  // the list it is in; null once that is gone
};

// Holds Lock for a scope.
class THalvexSessionLock {
 public:
  explicit THalvexSessionLock(THalvexSession& session) : session_(session) { session_.Lock(); }
  ~THalvexSessionLock() { session_.Unlock(); }
  THalvexSessionLock(const THalvexSessionLock&) = delete;
  THalvexSessionLock& operator=(const THalvexSessionLock&) = delete;

 private:
  THalvexSession& session_;
};

// The engine-wide component manager, made when the default session starts
// and freed when it stops; "Database Engine is not initialized" (20007) when
// there is none.
THalvexComponentManager& EngineComponentManager();
// The manager of the session that last took the session lock or started; may
// be null.
THalvexComponentManager* CurrentComponentManager() noexcept;

}  // namespace halvex
