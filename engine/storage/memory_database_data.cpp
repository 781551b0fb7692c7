#include "engine/storage/memory_database_data.h"

#include "engine/access/local_cursor.h"
#include "engine/client/base_session.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/table_stream.h"

namespace halvex {

THalvexMemoryDatabaseData::THalvexMemoryDatabaseData(std::string name)
    : THalvexDatabaseData(THalvexDatabaseKind::InMemory, std::move(name)) {}

// The tables go first, while the memory database they belong to still exists.
THalvexMemoryDatabaseData::~THalvexMemoryDatabaseData() { FreeAllTables(); }

void THalvexMemoryDatabaseData::RegisterSession(THalvexBaseSession& session) {
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Write);
  THalvexDatabaseData::RegisterSession(session);
  session.SessionID = ++lastSessionID_;
}

std::int32_t THalvexMemoryDatabaseData::LastSessionID() {
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Read);
  return lastSessionID_;
}

namespace {

// No table stream is shorter than its header, an empty name and the counter
// (a compressed body can be shorter than the raw body's lists).
constexpr std::int64_t kMinimumTableStreamSize = kTableStreamHeaderSize + 8;

// A cursor of the session on one table of this database, for one operation.
void PrepareAuxiliaryCursor(THalvexLocalCursor& cursor, THalvexBaseSession& session, const std::string& tableName) {
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = tableName;
}

}  // namespace

void THalvexMemoryDatabaseData::LoadDatabase(THalvexBaseSession& session, THalvexStream& stream) {
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Write);
  const std::int32_t count = ReadInt32(stream, 11760);
  RequireAvailable(stream, count < 0 ? -1 : count * kMinimumTableStreamSize, 11760);
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexLocalCursor cursor;
    PrepareAuxiliaryCursor(cursor, session, {});
    // The cursor detaches when it goes out of scope, also when loading fails.
    cursor.LoadTableFromStream(stream);
  }
}

void THalvexMemoryDatabaseData::SaveDatabase(THalvexBaseSession& session, THalvexStream& stream,
                                             std::uint8_t compressionAlgorithm, std::uint8_t compressionMode,
                                             std::int64_t sizeValue) {
  THalvexSyncHold hold(DatabaseLock(), THalvexSyncHold::Mode::Read);
  WriteInt32(stream, static_cast<std::int32_t>(tables_.size()), 11759);
  for (const auto& table : tables_) {
    THalvexLocalCursor cursor;
    PrepareAuxiliaryCursor(cursor, session, table->TableName());
    table->IncLockCount(&session);
    struct TLockCount {
      THalvexTableData& table;
      THalvexBaseSession& session;
      ~TLockCount() { table.DecLockCount(&session); }
    } lockCount{*table, session};
    cursor.SaveTableToStream(stream, compressionAlgorithm, compressionMode, sizeValue, true, false);
  }
}

THalvexTableData* THalvexMemoryDatabaseData::CreateTableData(THalvexCursor& cursor) {
  return AddTable(std::make_unique<THalvexMemoryTableData>(this, cursor.TableName, cursor.MemoryTableAllocBy));
}

}  // namespace halvex
