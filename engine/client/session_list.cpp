/*
 * Holds the process-wide pointer to the running engine's session list and implements that list.
 * The list is a lock-guarded vector of session pointers in listing order, plus a vector of the
 * sessions it owns and a flag vector of taken auto-name numbers. The free accessors reach the list
 * through the global pointer and raise 20007 when it, or its default session, is absent. The
 * destructor empties the list from the back: it frees owned sessions and detaches the others.
 */
#include "engine/client/session_list.h"

#include <algorithm>

#include "engine/client/names.h"
#include "engine/client/session.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {
// Set by StartEngine, cleared by StopEngine; both run on one thread while no
// other engine work is under way.
THalvexSessionList* gSessionList = nullptr;
}  // namespace

namespace detail {
void SetSessionList(THalvexSessionList* list) noexcept { gSessionList = list; }
}  // namespace detail

THalvexSessionList* SessionListOrNull() noexcept { return gSessionList; }

THalvexSessionList& SessionList() {
  // Raises instead of returning null; code that may run without an engine uses SessionListOrNull.
  if (!gSessionList) RaiseHalvex(20007, THalvexMessage::EngineNotInitialized);
  return *gSessionList;
}

THalvexSession& DefaultSession() {
  THalvexSession* session = SessionList().DefaultSession();
  // A running engine whose list holds no session marked default also raises 20007.
  if (!session) RaiseHalvex(20007, THalvexMessage::EngineNotInitialized);
  return *session;
}

platform::TCriticalSection& SessionCriticalSection() noexcept {
  // A function-local static, so it is built on first use and its initialisation is thread-safe.
  static platform::TCriticalSection section;
  return section;
}

THalvexSessionList::~THalvexSessionList() {
  // Last first. A session the list owns removes itself as it is freed; any
  // other is stopped and let go of, so that it no longer refers to the
  // databases that the engine frees next.
  for (;;) {
    THalvexSession* last = nullptr;
    std::unique_ptr<THalvexSession> owned;
    {
      platform::TCriticalSectionGuard hold(lock_);
      if (sessions_.empty()) break;
      last = sessions_.back();
      auto it = std::find_if(owned_.begin(), owned_.end(), [last](const auto& s) { return s.get() == last; });
      if (it != owned_.end()) {
        owned = std::move(*it);
        owned_.erase(it);
      }
    }
    if (owned) {
      owned.reset();
    } else {
      last->SetActive(false);
      last->LeaveSessionList();
    }
    Remove(*last);  // freed sessions are gone already; this is for the others
  }
}

bool THalvexSessionList::Add(THalvexSession& session) {
  platform::TCriticalSectionGuard hold(lock_);
  sessions_.push_back(&session);
  // True only for the first session, e.g. an empty list given one session has size 1 and returns
  // true, while a second Add returns false.
  return sessions_.size() == 1;
}

void THalvexSessionList::Remove(THalvexSession& session) noexcept {
  platform::TCriticalSectionGuard hold(lock_);
  // std::erase drops every entry equal to this pointer; a session that was never listed leaves the
  // list unchanged.
  std::erase(sessions_, &session);
}

// Adopt does not list the session. The destructor reaches owned sessions only through sessions_,
// so one adopted but never added is freed later, when owned_ itself is destroyed.
void THalvexSessionList::Adopt(std::unique_ptr<THalvexSession> session) {
  platform::TCriticalSectionGuard hold(lock_);
  owned_.push_back(std::move(session));
}

std::int32_t THalvexSessionList::Count() {
  platform::TCriticalSectionGuard hold(lock_);
  return static_cast<std::int32_t>(sessions_.size());
}

THalvexSession* THalvexSessionList::Items(std::int32_t index) {
  platform::TCriticalSectionGuard hold(lock_);
  // An index that is negative or not below Count gives null instead of raising.
  if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) return nullptr;
  return sessions_[static_cast<std::size_t>(index)];
}

THalvexSession* THalvexSessionList::DefaultSession() {
  platform::TCriticalSectionGuard hold(lock_);
  // Goes by each session's IsDefault rather than by position; the first match in listing order
  // wins.
  for (THalvexSession* session : sessions_)
    if (session->IsDefault()) return session;
  return nullptr;
}

THalvexSession* THalvexSessionList::FindSession(std::string_view name) {
  // Delegates before taking the lock, because DefaultSession takes the lock itself.
  if (name.empty()) return DefaultSession();
  platform::TCriticalSectionGuard hold(lock_);
  for (THalvexSession* session : sessions_)
    if (SameName(session->SessionName(), name)) return session;
  return nullptr;
}

THalvexSession& THalvexSessionList::Session(std::string_view name) {
  THalvexSession* session = FindSession(name);
  if (!session) RaiseHalvex(20002, THalvexMessage::InvalidSessionName, {name});
  return *session;
}

std::int32_t THalvexSessionList::TakeAutoNumber() {
  platform::TCriticalSectionGuard hold(lock_);
  // The lowest free slot is reused first: flags [true, false, true] give 1, while [true, true]
  // have no free slot, so a new flag is appended and 2 is returned.
  auto it = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  const auto number = static_cast<std::size_t>(it - autoNumbers_.begin());
  if (number == autoNumbers_.size()) autoNumbers_.push_back(false);
  autoNumbers_[number] = true;
  return static_cast<std::int32_t>(number);
}

void THalvexSessionList::ReleaseAutoNumber(std::int32_t number) noexcept {
  platform::TCriticalSectionGuard hold(lock_);
  // A number outside the flags taken so far is ignored.
  if (number >= 0 && static_cast<std::size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<std::size_t>(number)] = false;
}

}  // namespace halvex
