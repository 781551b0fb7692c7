#pragma once
// THalvexSessionList: every session component of the process, the default
// session among them, and the numbers taken by automatically named sessions.
// Made by StartEngine and freed by StopEngine (database_list.h).
//
// The list owns the default session; any other session belongs to its owner
// component or to whoever made it, and removes itself when freed. Freeing the
// list frees the sessions it owns and stops and lets go of the others, last
// first.
//
// Thread safety: every operation takes the list lock. The session components
// also share one process-wide critical section, SessionCriticalSection().

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/threads.h"

namespace halvex {

class THalvexSession;

class THalvexSessionList {
 public:
  THalvexSessionList() = default;
  THalvexSessionList(const THalvexSessionList&) = delete;
  THalvexSessionList& operator=(const THalvexSessionList&) = delete;
  ~THalvexSessionList();

  // Lists a session; returns true when it is the first one, which becomes
  // the default session.
  bool Add(THalvexSession& session);
  void Remove(THalvexSession& session) noexcept;
  // Keeps a listed session until the list is freed.
  void Adopt(std::unique_ptr<THalvexSession> session);

  std::int32_t Count();
  THalvexSession* Items(std::int32_t index);
  // The first session listed, or null.
  THalvexSession* DefaultSession();
  // Empty name: the default session; otherwise the first whose SessionName
  // equals `name` ignoring case; null when none.
  THalvexSession* FindSession(std::string_view name);
  // As FindSession; none raises "Invalid session name '%s'" (20002).
  THalvexSession& Session(std::string_view name);

  // The lowest number not taken by an automatically named session, now
  // taken; ReleaseAutoNumber gives it back.
  std::int32_t TakeAutoNumber();
  void ReleaseAutoNumber(std::int32_t number) noexcept;

 private:
  platform::TCriticalSection lock_;
  std::vector<THalvexSession*> sessions_;                // guarded by lock_; not owned
  std::vector<std::unique_ptr<THalvexSession>> owned_;   // guarded by lock_
  std::vector<bool> autoNumbers_;                        // guarded by lock_
};

// The session list of the running engine; "Database Engine is not
// initialized" (20007) when the engine is not running.
THalvexSessionList& SessionList();
// The same, or null when the engine is not running.
THalvexSessionList* SessionListOrNull() noexcept;
// The default session "Default" of the running engine (20007 when none).
THalvexSession& DefaultSession();

// Shared by all session components: their Lock, OpenDatabase,
// ReleaseDatabase, starting and stopping. Recursive; lives for the process.
platform::TCriticalSection& SessionCriticalSection() noexcept;

namespace detail {
// Set by StartEngine and StopEngine.
void SetSessionList(THalvexSessionList* list) noexcept;
}  // namespace detail

}  // namespace halvex
