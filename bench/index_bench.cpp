// Indexes: the narrow rows inserted into a table with an index on a text
// column (S1) and one on an integer column (C), walked in the order of the
// text index, and searched by C, against SQLite with the same two indexes.
// The memory the index pages take per row is reported beside the bytes
// SQLite's two indexes add; both indexes are also built over a filled table.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"
#include "bench/support/prepared_tables.h"
#include "bench/support/timed_fill.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"
#include "engine/access/btree_index.h"
#include "engine/access/index.h"
#include "engine/storage/index_def.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex::bench {
namespace {

constexpr double kIndexGoal = 1.0;
constexpr std::size_t kLookups = 100000;

// Builds a fresh set of two index definitions on each call: ByS1 over S1 and ByC over C, one
// column each. Callers dereference the returned temporary, which lives until the end of the full
// expression.
std::unique_ptr<THalvexIndexDefs> NarrowIndexes() {
  auto indexes = std::make_unique<THalvexIndexDefs>();
  for (const auto& [name, column] : {std::pair{"ByS1", "S1"}, std::pair{"ByC", "C"}}) {
    auto index = std::make_unique<THalvexIndexDef>();
    index->SetName(name);
    index->Columns.push_back({column, 0, 0});
    indexes->Add(std::move(index));
  }
  return indexes;
}

// The indexes are created before the rows go in, so SQLite's insert time includes keeping both
// indexes up to date, as ours does with indexes defined at table creation.
void FillIndexedSqlite(TSqliteDb& db, std::size_t records) {
  db.Exec("CREATE TABLE narrow(A INTEGER, B INTEGER, C INTEGER, D INTEGER, S1 TEXT, S2 TEXT)");
  db.Exec("CREATE INDEX narrow_s1 ON narrow(S1)");
  db.Exec("CREATE INDEX narrow_c ON narrow(C)");
  FillNarrowRows(db, records);
}

// The C values searched: existing ones, in a fixed random order.
std::vector<std::int32_t> LookupKeys(std::size_t records) {
  const auto& rows = NarrowRows(records);
  // The fixed seed gives the same key sequence to ours and to SQLite. Keys may repeat, and records
  // must be nonzero for the modulo.
  std::mt19937 random(77);
  std::vector<std::int32_t> keys(kLookups);
  for (std::int32_t& key : keys) key = rows[random() % records].C;
  return keys;
}

void InsertOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  // The table is created with both index definitions, so every insert of the fill also updates
  // ByS1 and ByC.
  TimeCursorFill(state, "Indexed", *NarrowFields(), *NarrowIndexes(),
                 [records](TOpenCursor& open) { FillNarrow(open, records); });
  state.counters["goal sqlite"] = kIndexGoal;
}

void InsertSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TimeSqliteFill(state, [records](TSqliteDb& db) { FillIndexedSqlite(db, records); });
}

void WalkOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TScratchTable scratch("IndexedWalk", *NarrowFields(), *NarrowIndexes());
  TOpenCursor open(scratch.Name());
  // The table is filled before the timed loop, so only the walk is measured.
  FillNarrow(open, records);
  THalvexLocalCursor& cursor = open.cursor;
  // Selects the S1 index, so the walk visits records in S1 order rather than insertion order.
  cursor.SetIndexName("ByS1");
  std::int64_t sum = 0;
  std::size_t rows = 0;
  char s1[32], s2[32];
  for (auto _ : state) {
    // Reset on each pass, so the check after the loop compares only the last pass with the record
    // count.
    rows = 0;
    // Rewinds before each pass; without it the second pass would start at the end and find
    // nothing.
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      // Reads fields kNarrowA through kNarrowD as 32-bit integers; sum only keeps these reads from
      // being optimised away.
      for (std::int32_t field = kNarrowA; field <= kNarrowD; ++field) {
        std::int32_t value = 0;
        cursor.ReadFieldData(field, &value);
        sum += value;
      }
      // Both strings are copied out, matching the SQLite side's copies into std::string.
      cursor.ReadFieldData(kNarrowS1, s1);
      cursor.ReadFieldData(kNarrowS2, s2);
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(s1);
    benchmark::DoNotOptimize(s2);
  }
  if (rows != records) state.SkipWithError("the walk missed records");
  state.counters["goal sqlite"] = kIndexGoal;
}

void WalkSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  FillIndexedSqlite(db, records);
  // Asks for the same S1 order as the walk over ByS1.
  TSqliteStatement select(db, "SELECT A, B, C, D, S1, S2 FROM narrow ORDER BY S1");
  std::int64_t sum = 0;
  std::size_t rows = 0;
  std::string s1, s2;
  for (auto _ : state) {
    rows = 0;
    while (select.Step()) {
      sqlite3_stmt* row = select.Handle();
      for (int i = 0; i < 4; ++i) sum += sqlite3_column_int(row, i);
      s1.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 4)), sqlite3_column_bytes(row, 4));
      s2.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 5)), sqlite3_column_bytes(row, 5));
      ++rows;
    }
    // Rewinds the statement so the next pass steps from the first row again.
    select.Reset();
    benchmark::DoNotOptimize(sum);
  }
  if (rows != records) state.SkipWithError("the walk missed records");
}

// The cursor's condition search directly: an equal condition on the key of
// C, the first entry found, and the record read by its id.
void LookupOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TScratchTable scratch("IndexedLookup", *NarrowFields(), *NarrowIndexes());
  TOpenCursor open(scratch.Name());
  FillNarrow(open, records);
  const std::vector<std::int32_t> keys = LookupKeys(records);
  THalvexLocalCursor& cursor = open.cursor;
  cursor.SetIndexName("ByC");
  // Reaches the B-tree behind the cursor's current index, which is ByC after the call above, to
  // drive the search directly.
  THalvexBTreeIndex& index = cursor.TableData()->IndexManager()->Index(cursor.IndexID);
  const std::int32_t session = SessionIDOf(cursor.SessionContext());
  std::vector<std::uint8_t> key(static_cast<std::size_t>(index.KeyRef().KeySize()));
  // The condition points at key.data(). The buffer is rewritten in place for each lookup and never
  // reallocated, so this one condition stays valid throughout.
  const THalvexIndexCondition condition{kConditionEqual, key.data(), 1};
  std::unique_ptr<THalvexRangeScanState> scan = index.CreateRangeScanState();
  std::int64_t sum = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::int32_t value : keys) {
      // The key is built from the record buffer, so C must be written there first. Otherwise
      // BuildKey would take the previous value.
      cursor.WriteFieldData(kNarrowC, &value);
      index.KeyRef().BuildKey(open.buffer, key.data());
      // The single scan state is reused, so it must be marked unstarted or the search would
      // continue after the previous match.
      scan->Started = false;
      TRecordID id;
      // Only the first match is taken. A miss skips the record and leaves found short, which fails
      // the check below.
      if (!index.RangeScanNext(session, true, scan.get(), id, open.buffer, nullptr, &condition, true)) continue;
      // Places the cursor on the found record and clears BOF/EOF, so GetRecord(kNavCurrent) reads
      // that record.
      cursor.CurrentRecordID = id;
      cursor.BOF = cursor.EOF_ = false;
      if (cursor.GetRecord(kNavCurrent) != kGetFound) continue;
      std::int32_t a = 0;
      cursor.ReadFieldData(kNarrowA, &a);
      sum += a;
      ++found;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (found != keys.size()) state.SkipWithError("a lookup missed its key");
  state.counters["goal sqlite"] = kIndexGoal;
}

void LookupSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  FillIndexedSqlite(db, records);
  const std::vector<std::int32_t> keys = LookupKeys(records);
  TSqliteStatement select(db, "SELECT A, B, C, D, S1, S2 FROM narrow WHERE C = ?1");
  std::int64_t sum = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::int32_t key : keys) {
      select.BindInt(1, key);
      // Only the first matching row is stepped, like the single RangeScanNext on our side.
      if (select.Step()) {
        sum += sqlite3_column_int(select.Handle(), 0);
        ++found;
      }
      // Reset after every key, so the next BindInt and Step start afresh.
      select.Reset();
    }
    benchmark::DoNotOptimize(sum);
  }
  if (found != keys.size()) state.SkipWithError("a lookup missed its key");
}

void MemoryOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  double bytes = 0;
  for (auto _ : state) {
    // Registered with one iteration, so the table is built and filled once. The count covers every
    // used page of the table's page manager.
    TScratchTable scratch("IndexedMemory", *NarrowFields(), *NarrowIndexes());
    TOpenCursor open(scratch.Name());
    FillNarrow(open, records);
    THalvexPageManager* pages = open.cursor.TableData()->GetPageManager();
    bytes = static_cast<double>(pages->GetUsedPageCount()) * pages->PageSize();
  }
  state.counters["bytes"] = bytes;
}

void MemorySqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  double bytes = 0;
  for (auto _ : state) {
    std::int64_t plain = 0;
    {
      const std::int64_t before = sqlite3_memory_used();
      TSqliteDb db;
      FillNarrow(db, records);
      plain = sqlite3_memory_used() - before;
    }
    const std::int64_t before = sqlite3_memory_used();
    TSqliteDb db;
    FillIndexedSqlite(db, records);
    bytes = static_cast<double>(sqlite3_memory_used() - before - plain);
  }
  state.counters["bytes"] = bytes;
}

// Both indexes built over the filled table at once (the fill is outside the
// time): ours through the cursor's AddIndex, SQLite by CREATE INDEX.
void BuildOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  // This table is created without indexes; both are added inside the loop.
  TScratchTable scratch("IndexBuild", *NarrowFields());
  TOpenCursor open(scratch.Name());
  FillNarrow(open, records);
  THalvexLocalCursor& cursor = open.cursor;
  const auto indexes = NarrowIndexes();
  for (auto _ : state) {
    // Only the AddIndex calls are timed. Deleting the indexes is paused so the next iteration
    // builds over the same bare table.
    for (std::int32_t i = 0; i < indexes->Count(); ++i) cursor.AddIndex(*indexes->Items(i));
    state.PauseTiming();
    for (std::int32_t i = 0; i < indexes->Count(); ++i) cursor.DeleteIndex(indexes->Items(i)->Name());
    state.ResumeTiming();
  }
  state.counters["goal sqlite"] = kIndexGoal;
}

void BuildSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  TSqliteDb db;
  FillNarrow(db, records);
  for (auto _ : state) {
    // As on our side, only the CREATE INDEX statements are timed, and the drops restore the
    // unindexed table.
    db.Exec("CREATE INDEX narrow_s1 ON narrow(S1)");
    db.Exec("CREATE INDEX narrow_c ON narrow(C)");
    state.PauseTiming();
    db.Exec("DROP INDEX narrow_s1");
    db.Exec("DROP INDEX narrow_c");
    state.ResumeTiming();
  }
}

}  // namespace

void RegisterIndexBenchmarks() {
  // One size, a million rows, serves every index workload.
  const std::vector<std::int64_t> records = {1000000};
  RegisterWorkload("indexed insert:ours cursor", InsertOurs, records);
  RegisterWorkload("indexed insert:sqlite", InsertSqlite, records);
  RegisterWorkload("index walk:ours cursor", WalkOurs, records);
  RegisterWorkload("index walk:sqlite", WalkSqlite, records);
  RegisterWorkload("point lookup:ours cursor", LookupOurs, records);
  RegisterWorkload("point lookup:sqlite", LookupSqlite, records);
  RegisterWorkload("index build:ours cursor", BuildOurs, records);
  RegisterWorkload("index build:sqlite", BuildSqlite, records);
  // The memory workloads are registered directly rather than through RegisterWorkload: each is
  // fixed at one iteration and reported in real milliseconds, because every iteration fills a
  // whole table.
  for (auto [name, function] : {std::pair{"index pages memory:ours", &MemoryOurs},
                                std::pair{"index pages memory:sqlite", &MemorySqlite}}) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    b->Arg(records[0])->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace halvex::bench
