#include "engine/client/database_list.h"

#include <algorithm>
#include <stdexcept>

#include "engine/client/session.h"
#include "engine/client/session_list.h"
#include "engine/storage/crc32.h"
#include "engine/storage/database_data.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/temporary_database_data.h"
#include "engine/storage/temporary_limits.h"

namespace halvex {

namespace {
// Set by StartEngine, cleared by StopEngine; both run on one thread while no
// other engine work is under way.
THalvexDatabaseList* gDatabaseList = nullptr;
// What StartEngine made, in that order; freed by StopEngine in reverse.
// The holders themselves are never destroyed: a program that ends with
// exit() while the engine runs must not have the engine torn down among the
// static objects, some of which it uses and which may be gone by then; the
// process's end takes the memory back.
struct TEngineOwned {
  std::unique_ptr<THalvexDatabaseList> databases;
  std::unique_ptr<THalvexSessionList> sessions;
};
TEngineOwned& Owned() {
  static TEngineOwned* owned = new TEngineOwned();
  return *owned;
}
}  // namespace

namespace detail {
void SetDatabaseList(THalvexDatabaseList* list) noexcept { gDatabaseList = list; }
}  // namespace detail

THalvexDatabaseList::~THalvexDatabaseList() = default;

THalvexDatabaseData& THalvexDatabaseList::Adopt(std::unique_ptr<THalvexDatabaseData> database) {
  platform::TCriticalSectionGuard hold(lock_);
  databases_.push_back(std::move(database));
  return *databases_.back();
}

void THalvexDatabaseList::Free(THalvexDatabaseData& database) noexcept {
  std::unique_ptr<THalvexDatabaseData> freed;
  {
    platform::TCriticalSectionGuard hold(lock_);
    auto it = std::find_if(databases_.begin(), databases_.end(), [&](const auto& d) { return d.get() == &database; });
    if (it == databases_.end()) return;
    freed = std::move(*it);
    databases_.erase(it);
  }
  // Outside the list lock: the database takes its own locks while it frees
  // its tables.
  freed.reset();
}

THalvexDatabaseData* THalvexDatabaseList::Find(THalvexDatabaseKind kind, std::string_view name) {
  const std::uint32_t hash = NameHash(name);
  platform::TCriticalSectionGuard hold(lock_);
  for (const auto& database : databases_)
    if (database->Kind() == kind && database->DatabaseNameHash() == hash) return database.get();
  return nullptr;
}

std::int32_t THalvexDatabaseList::Count() {
  platform::TCriticalSectionGuard hold(lock_);
  return static_cast<std::int32_t>(databases_.size());
}

THalvexDatabaseData* THalvexDatabaseList::Items(std::int32_t index) {
  platform::TCriticalSectionGuard hold(lock_);
  if (index < 0 || static_cast<std::size_t>(index) >= databases_.size()) return nullptr;
  return databases_[static_cast<std::size_t>(index)].get();
}

bool EngineStarted() noexcept { return gDatabaseList != nullptr; }

void StartEngine() {
  if (EngineStarted()) throw std::logic_error("the engine is already started");
  try {
    Owned().databases = std::make_unique<THalvexDatabaseList>();
    gDatabaseList = Owned().databases.get();
    gDatabaseList->Adopt(std::make_unique<THalvexMemoryDatabaseData>("MEMORY"));
    ComputeTemporaryMemoryPageLimit();
    gDatabaseList->Adopt(std::make_unique<THalvexTemporaryDatabaseData>("TEMP"));
    Owned().sessions = std::make_unique<THalvexSessionList>();
    detail::SetSessionList(Owned().sessions.get());
    auto session = std::make_unique<THalvexSession>(nullptr);
    THalvexSession& defaultSession = *session;
    Owned().sessions->Adopt(std::move(session));
    defaultSession.SetName("Default");
    defaultSession.SetSessionName("Default");
  } catch (...) {
    StopEngine();
    throw;
  }
}

void StopEngine() {
  if (!EngineStarted()) return;
  // The sessions go while the list can still be reached: each leaves it as
  // it is freed.
  Owned().sessions.reset();
  detail::SetSessionList(nullptr);
  // From the front; the list takes each database out before freeing it.
  while (THalvexDatabaseData* first = gDatabaseList->Items(0)) gDatabaseList->Free(*first);
  gDatabaseList = nullptr;
  Owned().databases.reset();
  // Memory kept for the next large request goes back to the system.
  MemoryManager().ReleaseKeptBlocks();
}

THalvexDatabaseList& DatabaseList() {
  if (!gDatabaseList) throw std::logic_error("the engine is not started");
  return *gDatabaseList;
}

}  // namespace halvex
