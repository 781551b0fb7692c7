#include "engine/access/database_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/read_write_sync.h"
#include "engine/client/base_session.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/stream.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_stream.h"

namespace halvex {

namespace {

// No table stream is shorter than its header, an empty name and the counter
// (a compressed body can be shorter than the raw body's lists).
constexpr std::int64_t kMinimumTableStreamSize = kTableStreamHeaderSize + 8;

void RequireInMemory(const THalvexDatabaseData& database) {
  if (!database.InMemory()) RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
}

// A cursor of the session on one table of its database, for one operation.
void PrepareAuxiliaryCursor(THalvexLocalCursor& cursor, THalvexBaseSession& session, const std::string& tableName) {
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = tableName;
}

}  // namespace

std::vector<std::string> LoadDatabase(THalvexDatabaseData& database, THalvexBaseSession& session,
                                      THalvexStream& stream) {
  RequireInMemory(database);
  // Held for writing while tables are locked: the foreign-key lock comes first.
  THalvexForeignKeyHold foreignKeys(&database);
  THalvexSyncHold hold(database.DatabaseLock(), THalvexSyncHold::Mode::Write);
  const std::int32_t count = ReadInt32(stream, 11760);
  RequireAvailable(stream, count < 0 ? -1 : count * kMinimumTableStreamSize, 11760);
  std::vector<std::string> notices;
  // Every table is read before any table of the database is let go: a load
  // that fails leaves the database as it was.
  std::vector<std::unique_ptr<THalvexTableData>> loaded;
  loaded.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexLocalCursor cursor;
    PrepareAuxiliaryCursor(cursor, session, {});
    std::vector<std::string> told;
    // The cursor detaches when it goes out of scope, also when loading fails.
    loaded.push_back(cursor.LoadTableApart(stream, told));
    for (std::string& notice : told) notices.push_back(std::move(notice));
  }
  // The tables replaced must all be free to go before the first goes.
  for (const auto& table : loaded)
    if (THalvexTableData* existing = database.FindTable(table->TableName()))
      if (existing->CursorCount() > 0) RaiseHalvex(20017, THalvexMessage::DeleteTableOpen, {existing->TableName()});
  THalvexLocalCursor cursor;
  PrepareAuxiliaryCursor(cursor, session, {});
  for (auto& table : loaded) {
    if (THalvexTableData* existing = database.FindTable(table->TableName())) existing->DeleteTable(&cursor, true, false);
    database.AddTable(std::move(table));
  }
  return notices;
}

void SaveDatabase(THalvexDatabaseData& database, THalvexBaseSession& session, THalvexStream& stream,
                  std::uint8_t compressionAlgorithm, std::uint8_t compressionMode, std::int64_t sizeValue) {
  RequireInMemory(database);
  // Held for reading: no table can come or go until every table is written.
  THalvexSyncHold hold(database.DatabaseLock(), THalvexSyncHold::Mode::Read);
  const std::int32_t count = database.TableCount();
  WriteInt32(stream, count, 11759);
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexTableData& table = *database.TableAt(i);
    THalvexLocalCursor cursor;
    PrepareAuxiliaryCursor(cursor, session, table.TableName());
    table.IncLockCount(&session);
    struct TLockCount {
      THalvexTableData& table;
      THalvexBaseSession& session;
      ~TLockCount() { table.DecLockCount(&session); }
    } lockCount{table, session};
    cursor.SaveTableToStream(stream, compressionAlgorithm, compressionMode, sizeValue, true, false);
  }
}

}  // namespace halvex
