// Loads any bytes as a whole memory database (a table count and table
// streams) into a fresh database. Bad input may only end in
// EHalvexException; the tables that loaded must save as a database that
// loads back and saves the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/access/database_stream.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "tests/support/test_session.h"

namespace {

using namespace halvex;

constexpr std::int64_t kMemoryLimit = std::int64_t{512} << 20;

std::vector<std::uint8_t> Save(THalvexMemoryDatabaseData& database, testing::TTestSession& session) {
  THalvexMemoryStream stream;
  SaveDatabase(database, session, stream, 0, 1, 0);
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryManager().SetMemoryLimit(kMemoryLimit);
  THalvexMemoryDatabaseData database("FUZZ");
  testing::TTestSession session(&database);
  THalvexMemoryStream stream;
  stream.Write(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  try {
    LoadDatabase(database, session, stream);
  } catch (const EHalvexException&) {
    // The tables before the failing one stay loaded.
  }
  try {
    const std::vector<std::uint8_t> saved = Save(database, session);
    THalvexMemoryDatabaseData again("AGAIN");
    testing::TTestSession againSession(&again);
    THalvexMemoryStream copy;
    copy.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
    copy.SetPosition(0);
    LoadDatabase(again, againSession, copy);
    if (again.TableCount() != database.TableCount() || Save(again, againSession) != saved) std::abort();
  } catch (const EHalvexException& e) {
    // Only the memory limit may stop loaded tables from saving and loading back.
    if (e.NativeError() != 30004) std::abort();
  }
  return 0;
}
