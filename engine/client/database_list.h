#pragma once
// The process-wide list of database data objects and the engine's start-up
// and shutdown.
//
// StartEngine creates, in this order, the database list, the in-memory
// database "MEMORY", the temporary database "TEMP", the session list and the
// session "Default". StopEngine frees the session list (every session
// component, last first), then every database data object still listed,
// from the front, each taken out of the list before it is freed, then the
// list. Both are called from one thread while no other engine work
// is under way (the album's main, the shell's main, a test fixture);
// THalvexEngineScope pairs them.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/threads.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexDatabaseData;
enum class THalvexDatabaseKind : std::uint8_t;

// The process-wide list of databases; it owns every database it lists.
class THalvexDatabaseList {
 public:
  THalvexDatabaseList() = default;
  THalvexDatabaseList(const THalvexDatabaseList&) = delete;
  THalvexDatabaseList& operator=(const THalvexDatabaseList&) = delete;
  ~THalvexDatabaseList();

  // The list lock: held for the whole of a lookup, connect, disconnect,
  // create and temporary attachment. Recursive.
  platform::TCriticalSection& Lock() noexcept { return lock_; }

  // Every operation below takes the lock itself.
  // Lists a database and keeps it until Free or shutdown. The list owns
  // every database it lists, so none can go without leaving it first.
  THalvexDatabaseData& Adopt(std::unique_ptr<THalvexDatabaseData> database);
  // Takes the database out of the list, then frees it; one not listed is
  // left alone.
  void Free(THalvexDatabaseData& database) noexcept;
  // The first database data of that kind whose name hash equals the hash of
  // `name` (upper-cased CRC-32), or null.
  THalvexDatabaseData* Find(THalvexDatabaseKind kind, std::string_view name);
  std::int32_t Count();
  THalvexDatabaseData* Items(std::int32_t index);

 private:
  platform::TCriticalSection lock_;
  // Guarded by lock_. In list order.
  std::vector<std::unique_ptr<THalvexDatabaseData>> databases_;
};

// REQUIRES: the engine is not running (std::logic_error otherwise). A
// failure part way leaves the engine stopped.
void StartEngine();
// Does nothing when the engine is not running. Sessions owned outside the
// engine that are still alive are stopped and let go of (their database
// components closed), so nothing refers to the freed databases. The large
// memory blocks the engine kept for reuse go back to the system.
void StopEngine();
bool EngineStarted() noexcept;


// The list exists exactly while the engine runs.
// REQUIRES: the engine is started (std::logic_error otherwise: a programmer error).
THalvexDatabaseList& DatabaseList();

// Starts the engine for a scope and stops it at the end of the scope.
class THalvexEngineScope {
 public:
  THalvexEngineScope() { StartEngine(); }
  ~THalvexEngineScope() { StopEngine(); }
  THalvexEngineScope(const THalvexEngineScope&) = delete;
  THalvexEngineScope& operator=(const THalvexEngineScope&) = delete;
};

}  // namespace halvex
