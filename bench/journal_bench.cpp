// Durable inserts: the album-like rows into a table whose changes go into a
// journal on disk, against SQLite on a file in WAL mode, both in the same
// temporary folder.
//
// - grouped: every row through the dataset, the journal synced in the
//   background at most every 100 ms and once at the end (the time includes
//   that last sync), against SQLite with synchronous=NORMAL committing every
//   100 rows.
// - synced: every row synced to the disk before its post returns, against
//   SQLite with synchronous=FULL committing every row.
//
// The pictures are stored as they are on both sides. Each iteration starts
// from an empty table and an empty folder, outside the time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "bench/support/album_fill.h"
#include "bench/support/sqlite_db.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/journal_writer.h"
#include "platform/db/field.h"

namespace halvex::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kDurableGoal = 1.0;
constexpr const char* kGroupedPeer = "sqlite WAL NORMAL";
constexpr const char* kSyncedPeer = "sqlite WAL FULL";
constexpr std::size_t kRowsPerTransaction = 100;

// A folder of its own beside the other temporary files, removed with its files.
class TBenchFolder {
 public:
  TBenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvex-journal-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TBenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The album's entries with a primary key (a journaled table needs one),
// saved once so that its journal starts; open.
std::unique_ptr<THalvexTable> JournaledTable(const TBenchFolder& folder, THalvexJournalDurability durability) {
  auto table = std::make_unique<THalvexTable>();
  table->SetDatabaseName("MEMORY");
  table->SetTableName("DurableEntries");
  table->FieldDefs().Add("Title", platform::ftString, 100);
  table->FieldDefs().Add("Text", platform::ftMemo);
  table->FieldDefs().Add("RecID", platform::ftAutoInc);
  table->FieldDefs().Add("Image", platform::ftBlob);
  table->IndexDefs().Add("ByRecID", "RecID", {platform::ixPrimary});
  if (table->Exists()) table->DeleteTable(true);
  table->CreateTable();
  table->SetJournalFileName(folder.File("entries.hx.journal"));
  table->SetJournalDurability(durability);
  table->SetJournalGroupInterval(std::chrono::milliseconds(100));
  table->SaveToFile(folder.File("entries.hx"));
  table->Open();
  return table;
}

void DurableOurs(benchmark::State& state, THalvexJournalDurability durability) {
  const auto records = static_cast<std::size_t>(state.range(0));
  AlbumData(records);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TBenchFolder> folder(std::in_place);
    std::unique_ptr<THalvexTable> table = JournaledTable(*folder, durability);
    state.ResumeTiming();
    FillAlbum(*table, records);
    table->Close();
    table->StopJournal();  // the last changes' sync
    state.PauseTiming();
    table->DeleteTable(true);
    table.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters[std::string("goal ") +
                 (durability == THalvexJournalDurability::jdSync ? kSyncedPeer : kGroupedPeer)] = kDurableGoal;
}

// The same rows into a file in WAL mode, `rowsPerCommit` to a transaction.
void DurableSqlite(benchmark::State& state, const char* synchronous, std::size_t rowsPerCommit) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const TAlbumData& data = AlbumData(records);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TBenchFolder> folder(std::in_place);
    std::optional<TSqliteDb> db(std::in_place, folder->File("entries.sqlite"));
    db->Exec("PRAGMA journal_mode=WAL");
    db->Exec(std::string("PRAGMA synchronous=") + synchronous);
    db->Exec("CREATE TABLE entries(RecID INTEGER PRIMARY KEY, Title TEXT, Text TEXT, Image BLOB)");
    std::optional<TSqliteStatement> insert(std::in_place, *db,
                                           "INSERT INTO entries(Title, Text, Image) VALUES(?1, ?2, ?3)");
    state.ResumeTiming();
    for (std::size_t i = 0; i < records; ++i) {
      if (i % rowsPerCommit == 0) db->Exec("BEGIN");
      insert->BindText(1, data.Titles[i]);
      insert->BindText(2, data.Texts[i]);
      insert->BindBlob(3, data.Picture(i));
      insert->Run();
      if ((i + 1) % rowsPerCommit == 0 || i + 1 == records) db->Exec("COMMIT");
    }
    state.PauseTiming();
    insert.reset();
    db.reset();
    folder.reset();
    state.ResumeTiming();
  }
}

}  // namespace

void RegisterJournalBenchmarks(const std::vector<std::int64_t>& groupedRecords, std::int64_t syncedRecords) {
  RegisterWorkload("durable album insert grouped:ours", [](benchmark::State& state) {
    DurableOurs(state, THalvexJournalDurability::jdGrouped);
  }, groupedRecords);
  RegisterWorkload((std::string("durable album insert grouped:") + kGroupedPeer).c_str(),
                   [](benchmark::State& state) { DurableSqlite(state, "NORMAL", kRowsPerTransaction); },
                   groupedRecords);
  RegisterWorkload("durable single-row insert synced:ours", [](benchmark::State& state) {
    DurableOurs(state, THalvexJournalDurability::jdSync);
  }, {syncedRecords});
  RegisterWorkload((std::string("durable single-row insert synced:") + kSyncedPeer).c_str(),
                   [](benchmark::State& state) { DurableSqlite(state, "FULL", 1); }, {syncedRecords});
}

}  // namespace halvex::bench
