// Replaying a journal of 100 000 changes onto the stream it extends, against
// loading the table those changes make from a stream of its own: what a
// start after a crash costs beside a start after a clean close.
//
// The table: an integer primary key, a 40-character title, a 200-character
// text and a 1 KiB picture (pseudo-random bytes, stored as they are). The
// journal: 70 000 inserts through the table component, 20 000 title updates
// and 10 000 deletes through SQL, on a table saved empty with its journal (no syncs: the fill is
// outside the time). The peer: the 60 000 rows that remain, saved as a
// stream with the body not compressed and loaded through the table component.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/prepared_tables.h"
#include "bench/workloads.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/db/params.h"

namespace halvex::bench {
namespace {

constexpr const char* kTable = "JournalReplay";
constexpr std::int64_t kInserts = 70000;
constexpr std::int64_t kUpdates = 20000;
constexpr std::int64_t kDeletes = 10000;
constexpr double kGoal = 2.0;

std::string EmptyStream() { return ScratchFile("journal-replay-empty.hxt"); }
std::string Journal() { return ScratchFile("journal-replay.journal"); }
std::string FullStream() { return ScratchFile("journal-replay-full.hxt"); }

void Run(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
}

void Drop() {
  THalvexTable table;
  table.SetTableName(kTable);
  if (table.Exists()) table.DeleteTable(true);
}

std::unique_ptr<THalvexTable> Journaled(const std::string& journal) {
  auto table = std::make_unique<THalvexTable>();
  table->SetTableName(kTable);
  table->SetJournalFileName(journal);
  table->SetJournalDurability(THalvexJournalDurability::jdNoSync);
  return table;
}

// The empty stream with the journal of the changes, and the stream of the
// table they make; once per run.
void MakeFiles() {
  static bool made = false;
  if (made) return;
  Drop();
  std::filesystem::remove(Journal());
  Run(std::string("CREATE TABLE ") + kTable +
      " (Id INTEGER, Title VARCHAR(40), Body VARCHAR(200), Pic BLOB BLOBCOMPRESSIONALGORITHM NONE, "
      "PRIMARY KEY pk (Id))");
  Journaled(Journal())->SaveToFile(EmptyStream());
  {
    // Inserted through the dataset, as the album adds an entry.
    THalvexTable data;
    data.SetTableName(kTable);
    data.Open();
    platform::TField& id = data.FieldByName("Id");
    platform::TField& title = data.FieldByName("Title");
    platform::TField& body = data.FieldByName("Body");
    platform::TField& pic = data.FieldByName("Pic");
    std::string picture(1024, '\0');
    std::uint32_t seed = 12345;
    for (std::int64_t i = 0; i < kInserts; ++i) {
      for (char& c : picture) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
      }
      data.Append();
      id.SetAsInteger(static_cast<std::int32_t>(i));
      title.SetAsString("Title " + std::to_string(i) + std::string(30, 't'));
      body.SetAsString(std::string(200, static_cast<char>('a' + i % 26)));
      pic.SetAsString(picture);
      data.Post();
    }
    data.Close();
    THalvexQuery update;
    update.SetSQL(std::string("UPDATE ") + kTable + " SET Title = :title WHERE Id = :id");
    update.Prepare();
    for (std::int64_t i = 0; i < kUpdates; ++i) {
      update.Params().ParamByName("id").SetAsInteger(static_cast<std::int32_t>(i * 3));
      update.Params().ParamByName("title").SetAsString("Changed " + std::to_string(i));
      update.ExecSQL();
    }
    THalvexQuery remove;
    remove.SetSQL(std::string("DELETE FROM ") + kTable + " WHERE Id = :id");
    remove.Prepare();
    for (std::int64_t i = 0; i < kDeletes; ++i) {
      remove.Params().ParamByName("id").SetAsInteger(static_cast<std::int32_t>(i * 7 + 1));
      remove.ExecSQL();
    }
  }
  Journaled(Journal())->StopJournal();
  THalvexTable table;
  table.SetTableName(kTable);
  table.SaveToFile(FullStream());
  Drop();
  made = true;
}

void ReplayOurs(benchmark::State& state) {
  MakeFiles();
  const std::int64_t changes = kInserts + kUpdates + kDeletes;
  for (auto _ : state) {
    std::unique_ptr<THalvexTable> table = Journaled(Journal());
    table->LoadFromFile(EmptyStream());
    state.PauseTiming();
    if (table->JournalChangeCount() != changes) state.SkipWithError("the journal replayed another number of changes");
    // Keeps the journal: it holds the changes.
    table->StopJournal();
    Drop();
    state.ResumeTiming();
  }
  state.counters["goal stream load"] = kGoal;
}

void LoadStream(benchmark::State& state) {
  MakeFiles();
  for (auto _ : state) {
    THalvexTable table;
    table.LoadFromFile(FullStream());
    state.PauseTiming();
    Drop();
    state.ResumeTiming();
  }
}

}  // namespace

void RegisterJournalReplayBenchmarks() {
  const std::vector<std::int64_t> changes = {kInserts + kUpdates + kDeletes};
  RegisterWorkload("journal replay:ours", ReplayOurs, changes);
  RegisterWorkload("journal replay:stream load", LoadStream, changes);
}

}  // namespace halvex::bench
