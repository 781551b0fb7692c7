#pragma once
// THalvexDatabaseData: the catalogue of the tables of one database and the
// registry of the engine sessions that use it. Subclasses hold the storage
// kind: in memory (memory_database_data.h) or temporary.
//
// Owns its table data objects. Knows nothing of the process-wide database
// list: the client layer lists the databases it makes, owns them there and
// takes each out of the list before freeing it.
//
// Thread safety: the database lock guards the table and session lists; the
// tables guard their own contents.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/read_write_sync.h"
#include "engine/storage/sequence_def.h"
#include "platform/rtl/threads.h"

namespace platform {
class TStringList;
}

namespace halvex {

class THalvexCursor;
class THalvexPageManager;
class THalvexSessionContext;
class THalvexTableData;
struct THalvexTableLockEntry;
struct THalvexTableLockState;

enum class THalvexDatabaseKind : std::uint8_t { InMemory, Temporary };

class THalvexDatabaseData {
 public:
  THalvexDatabaseData(THalvexDatabaseKind kind, std::string name);
  THalvexDatabaseData(const THalvexDatabaseData&) = delete;
  THalvexDatabaseData& operator=(const THalvexDatabaseData&) = delete;
  // Frees the tables (subclasses free theirs first, see FreeAllTables).
  virtual ~THalvexDatabaseData();

  // --- virtual operations, in slot order ---------------------------------
  virtual void RegisterSession(THalvexSessionContext& session);
  virtual void UnregisterSession(THalvexSessionContext& session);
  virtual void ReleaseDatabase() {}
  virtual void GetTableNames(platform::TStringList& list);
  virtual bool TableExists(std::string_view tableName);
  // Saving and loading the whole database goes through cursors, so it lives
  // with them (engine/access/database_stream.h).
  virtual void CreateStorage() {}
  virtual THalvexTableData* CreateTableData(THalvexCursor& cursor) = 0;
  // A new empty table like CreateTableData's that is not in the catalogue
  // yet (AddTable puts it there); null where tables cannot stand apart.
  virtual std::unique_ptr<THalvexTableData> NewTableData(THalvexCursor& cursor);
  virtual THalvexTableData* FindTableData(THalvexCursor& cursor);
  virtual THalvexTableData* GetTableData(THalvexCursor& cursor);
  // Hooks of disk databases, answered with fixed results.
  virtual void OpenFiles() {}
  virtual double Version() { return 0.0; }
  virtual std::int64_t FileSize() { return 0; }
  virtual std::int32_t PageSize() { return 0; }
  virtual bool IsEncrypted() { return false; }
  virtual bool Repair() { return true; }
  virtual bool Compact() { return true; }
  virtual void ChangePassword(std::string_view) {}
  virtual void Flush() {}
  virtual bool IsReadOnlyFile() { return false; }
  // The table locks a session holds (transaction.h): a database without
  // table locks reports none and grants every request.
  virtual void GetSessionTableLocks(std::int32_t /*sessionID*/, std::vector<THalvexTableLockEntry>& /*locks*/) {}
  virtual bool LockTable(std::string_view /*name*/, std::int32_t /*sessionID*/, THalvexTableLockState& /*state*/,
                         std::int32_t /*mode*/) {
    return true;
  }
  virtual bool UnlockTable(std::string_view /*name*/, std::int32_t /*sessionID*/, THalvexTableLockState& /*state*/) {
    return true;
  }
  virtual void ReleaseSessionLocks(THalvexSessionContext&) {}

  // --- catalogue ------------------------------------------------------------
  THalvexDatabaseKind Kind() const noexcept { return kind_; }
  bool InMemory() const noexcept { return kind_ == THalvexDatabaseKind::InMemory; }
  bool Temporary() const noexcept { return kind_ == THalvexDatabaseKind::Temporary; }
  const std::string& DatabaseName() const noexcept { return name_; }
  // CRC-32 of the upper-cased name, as tables are hashed.
  std::uint32_t DatabaseNameHash() const noexcept { return nameHash_; }
  // Number of registered sessions, read under the database lock.
  std::int32_t SessionCount();
  // Next value of the object-ID sequence; a value beyond int32 is a range error.
  std::int32_t NextObjectID();
  // Raises the counter to `value` when that is larger (loading a table).
  void RaiseObjectIDCounter(std::int64_t value);
  std::int64_t ObjectIDCounter();

  THalvexReadWriteThreadSync& DatabaseLock() noexcept { return *databaseLock_; }
  // Held for writing, before the database lock and any table lock, around
  // every change of a table that takes part in a foreign key (such a change
  // reads and writes other tables), and around the operations that hold the
  // database lock for writing while they take a table lock. Two sessions
  // changing tables that reference each other thus never wait for each
  // other's table lock while holding their own.
  THalvexReadWriteThreadSync& ForeignKeyLock() noexcept { return *foreignKeyLock_; }
  // The database-wide page manager that transactions commit and roll back;
  // null in the in-memory and temporary databases, whose tables each own
  // theirs. Owned by the subclass that has one.
  virtual THalvexPageManager* PageManager() noexcept { return nullptr; }

  // The first table whose name hash equals the hash of `name`, or null; an
  // empty name finds nothing. Takes the database lock for reading.
  THalvexTableData* FindTable(std::string_view name);
  // The same by a name hash already computed (crc32.h NameHash).
  THalvexTableData* FindTableByHash(std::uint32_t hash);
  // Number of tables and the table at a catalogue position, under the lock.
  std::int32_t TableCount();
  THalvexTableData* TableAt(std::int32_t index);
  // Appends a table to the catalogue (taking ownership) and returns it.
  THalvexTableData* AddTable(std::unique_ptr<THalvexTableData> table);
  // Removes the table from the catalogue and frees it; a table not in the
  // catalogue is left alone. Returns whether it was freed.
  bool FreeTable(THalvexTableData* table);

 protected:
  // Frees every table, last first (each may still refer to the others while
  // it empties itself). Subclasses call it from their destructor, while the
  // subclass's part of the object still exists.
  void FreeAllTables() noexcept;

  // Guarded by the database lock.
  std::vector<THalvexSessionContext*> sessions_;           // not owned
  std::vector<std::unique_ptr<THalvexTableData>> tables_;  // catalogue order

 private:
  const THalvexDatabaseKind kind_;
  const std::string name_;
  const std::uint32_t nameHash_;
  std::unique_ptr<THalvexReadWriteThreadSync> databaseLock_;
  std::unique_ptr<THalvexReadWriteThreadSync> foreignKeyLock_;
  // Object ids are drawn while table locks are held, so the sequence has a
  // lock of its own, innermost, instead of the database lock.
  platform::TCriticalSection objectIDLock_;
  THalvexSequenceDef objectIDSequence_;  // guarded by objectIDLock_
};

}  // namespace halvex
