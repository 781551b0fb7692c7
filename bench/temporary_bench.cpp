// Temporary tables against SQLite's temporary tables on the same 10 000 000
// narrow rows (an integer and an 8-character string): appending every row
// and reading them back in order, with the real memory bound and with a
// lowered one that sends most records to the record file; the peak of the
// engine's memory against that bound; and sorting by building an index on
// the filled table against SQLite's CREATE INDEX on its temporary table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/local_session.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/temporary_limits.h"

namespace halvex::bench {
namespace {

constexpr double kTemporaryGoal = 1.0;
// The lowered bound: records past a tenth of it go to the record file.
constexpr std::int64_t kLoweredMemory = 256LL * 1024 * 1024;
enum : std::int32_t { kTempA = 0, kTempS };

// a is a permutation of 0 .. records-1, so an index on it really sorts.
std::int32_t AOf(std::size_t i, std::size_t records) { return static_cast<std::int32_t>((i * 7919) % records); }
void SOf(std::size_t i, char (&text)[16]) { std::snprintf(text, sizeof text, "s%07zu", i % 10000000); }

// The session of "TEMP", held for one workload.
class TTempSession {
 public:
  TTempSession() : database_(OpenDatabaseForDataset("", "TEMP")) {}
  ~TTempSession() { ReleaseDatabaseForDataset(database_); }
  TTempSession(const TTempSession&) = delete;
  TTempSession& operator=(const TTempSession&) = delete;
  THalvexBaseSession* Session() const { return database_.EngineSession(); }

 private:
  THalvexDatabase& database_;
};

// A temporary table of the narrow rows with one open cursor; it frees itself
// when the cursor closes.
class TTempTable {
 public:
  explicit TTempTable(THalvexBaseSession* session) {
    THalvexFieldDefs fields;
    fields.AddField("A", hftInteger, 0);
    fields.AddField("S", hftVarchar, 8);
    fields.ComputeLayout();
    cursor.Session = session;
    cursor.Temporary = true;
    cursor.InMemory = false;
    cursor.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer.Reset(cursor.AllocRecordBuffer());
    cursor.RecordBuffer = buffer.Bytes();
  }
  ~TTempTable() {
    cursor.RecordBuffer = nullptr;
    cursor.CloseTable();
  }
  TTempTable(const TTempTable&) = delete;
  TTempTable& operator=(const TTempTable&) = delete;

  void Append(std::size_t records) {
    char s[16];
    for (std::size_t i = 0; i < records; ++i) {
      const std::int32_t a = AOf(i, records);
      SOf(i, s);
      cursor.InsertRecord(true);
      cursor.InitRecordBuffer(buffer.Bytes(), false);
      cursor.WriteFieldData(kTempA, &a);
      cursor.WriteFieldData(kTempS, s);
      cursor.PostRecord(true);
      if (cursor.LastResult != kResultOK) throw std::runtime_error("append refused: " + cursor.LastErrorText);
    }
  }
  // Every record in the cursor's order; the sum of a and of the string
  // lengths, so that nothing is optimised away.
  std::int64_t ReadAll() {
    std::int64_t sum = 0;
    std::int32_t a = 0;
    char s[16];
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      cursor.ReadFieldData(kTempA, &a);
      cursor.ReadFieldData(kTempS, s);
      sum += a + static_cast<std::int64_t>(s[7]);
    }
    return sum;
  }

  THalvexLocalCursor cursor;
  THalvexMemoryBlock buffer;
};

std::int64_t ExpectedSum(std::size_t records) {
  std::int64_t sum = 0;
  char s[16];
  for (std::size_t i = 0; i < records; ++i) {
    SOf(i, s);
    sum += AOf(i, records) + static_cast<std::int64_t>(s[7]);
  }
  return sum;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 unreadable.
double ProcStatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      double kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// Starts the resident high-water mark afresh from the resident size now.
void ResetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct TPeak {
  // The resident memory the process gained at most during the work. The
  // engine's own accounting counts an enlarged block beside the old one
  // while the heap grows it in place, so it is shown as a counter only.
  double peak = -1;
  double accounted = -1;  // engine memory manager's peak above what it held before
  double bound = -1;      // a tenth of the memory the limit was computed from
};
TPeak realPeak, loweredPeak;

// Appends and reads back once; the engine's peak memory during it.
TPeak AppendAndRead(benchmark::State* state, std::size_t records, std::int64_t availableOverride) {
  TTemporaryLimitsOverride limits(availableOverride, -1);
  TTempSession session;
  const std::int64_t before = MemoryManager().AllocatedBytes();
  MemoryManager().ResetPeakAllocatedBytes();
  ResetResidentPeak();
  const double residentBefore = ProcStatusBytes("VmRSS");
  std::int64_t sum = 0;
  {
    TTempTable table(session.Session());
    table.Append(records);
    sum = table.ReadAll();
  }
  TPeak peak;
  peak.peak = ProcStatusBytes("VmHWM") - residentBefore;
  peak.accounted = static_cast<double>(MemoryManager().PeakAllocatedBytes() - before);
  peak.bound = static_cast<double>(TemporaryAvailableMemory() / 10);
  if (state != nullptr && sum != ExpectedSum(records)) state->SkipWithError("the records read back differ");
  return peak;
}

void AppendReadOurs(benchmark::State& state, std::int64_t availableOverride, TPeak& peak) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) peak = AppendAndRead(&state, records, availableOverride);
  state.counters["peak MiB"] = peak.peak / 1048576.0;
  state.counters["accounted MiB"] = peak.accounted / 1048576.0;
  state.counters["bound MiB"] = peak.bound / 1048576.0;
  state.counters["goal sqlite"] = kTemporaryGoal;
}
void AppendReadOursReal(benchmark::State& state) { AppendReadOurs(state, 0, realPeak); }
void AppendReadOursLowered(benchmark::State& state) { AppendReadOurs(state, kLoweredMemory, loweredPeak); }

// SQLite's side of a fill: the same rows into a temporary table, in one
// transaction through a prepared statement.
void FillSqliteTemp(TSqliteDb& db, std::size_t records) {
  db.Exec("CREATE TEMP TABLE t(a INTEGER, s TEXT)");
  db.Exec("BEGIN");
  {
    TSqliteStatement insert(db, "INSERT INTO t VALUES(?1, ?2)");
    char s[16];
    for (std::size_t i = 0; i < records; ++i) {
      SOf(i, s);
      insert.BindInt(1, AOf(i, records));
      insert.BindText(2, std::string_view(s, 8));
      insert.Run();
    }
  }
  db.Exec("COMMIT");
}

void AppendReadSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::int64_t expected = ExpectedSum(records);
  std::int64_t sum = 0;
  for (auto _ : state) {
    TSqliteDb db;
    FillSqliteTemp(db, records);
    sum = 0;
    TSqliteStatement select(db, "SELECT a, s FROM t");
    while (select.Step())
      sum += sqlite3_column_int64(select.Handle(), 0) +
             static_cast<std::int64_t>(reinterpret_cast<const char*>(sqlite3_column_text(select.Handle(), 1))[7]);
  }
  if (sum != expected) state.SkipWithError("SQLite read back other rows");
}

// The peak of one append-and-read against its bound; measured here when the
// timed row did not run.
void PeakOurs(benchmark::State& state, std::int64_t availableOverride, TPeak& peak) {
  for (auto _ : state)
    if (peak.peak < 0) peak = AppendAndRead(&state, static_cast<std::size_t>(state.range(0)), availableOverride);
  state.counters["bytes"] = peak.peak;
  state.counters["accounted MiB"] = peak.accounted / 1048576.0;
  state.counters["goal bound"] = kTemporaryGoal;
}
void PeakBound(benchmark::State& state, std::int64_t availableOverride) {
  TTemporaryLimitsOverride limits(availableOverride, -1);
  for (auto _ : state) benchmark::DoNotOptimize(state.range(0));
  state.counters["bytes"] = static_cast<double>(TemporaryAvailableMemory() / 10);
}
void PeakOursReal(benchmark::State& state) { PeakOurs(state, 0, realPeak); }
void PeakOursLowered(benchmark::State& state) { PeakOurs(state, kLoweredMemory, loweredPeak); }
void PeakBoundReal(benchmark::State& state) { PeakBound(state, 0); }
void PeakBoundLowered(benchmark::State& state) { PeakBound(state, kLoweredMemory); }

// Sorting: an index on a built over the filled table (the fill is not timed).
void SortOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TTempSession session;
  TTempTable table(session.Session());
  table.Append(records);
  THalvexIndexDef index;
  index.SetName("ByA");
  index.Columns.push_back({"A", 0, 0});
  for (auto _ : state) {
    table.cursor.AddIndex(index);
    state.PauseTiming();
    table.cursor.DeleteIndex("ByA");
    state.ResumeTiming();
  }
  // The index lists the records in order of a.
  table.cursor.AddIndex(index);
  table.cursor.SetIndexName("ByA");
  table.cursor.SetBOF();
  std::int32_t previous = -1, a = 0;
  std::size_t seen = 0;
  while (table.cursor.GetRecord(kNavNext) == kGetFound) {
    table.cursor.ReadFieldData(kTempA, &a);
    if (a != previous + 1) break;
    previous = a;
    ++seen;
  }
  if (seen != records) state.SkipWithError("the index does not list the records in order");
  state.counters["goal sqlite"] = kTemporaryGoal;
}

void SortSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  FillSqliteTemp(db, records);
  for (auto _ : state) {
    db.Exec("CREATE INDEX temp.t_a ON t(a)");
    state.PauseTiming();
    db.Exec("DROP INDEX temp.t_a");
    state.ResumeTiming();
  }
}

void RegisterOnce(const char* name, void (*function)(benchmark::State&), std::int64_t records) {
  benchmark::RegisterBenchmark(name, function)
      ->Arg(records)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

void RegisterTemporaryBenchmarks() {
  constexpr std::int64_t kRecords = 10000000;
  RegisterOnce("temporary append+read:ours", AppendReadOursReal, kRecords);
  RegisterOnce("temporary append+read:ours file", AppendReadOursLowered, kRecords);
  RegisterOnce("temporary append+read:sqlite", AppendReadSqlite, kRecords);
  RegisterOnce("temporary peak memory:ours", PeakOursReal, kRecords);
  RegisterOnce("temporary peak memory:bound", PeakBoundReal, kRecords);
  RegisterOnce("temporary peak memory (file):ours", PeakOursLowered, kRecords);
  RegisterOnce("temporary peak memory (file):bound", PeakBoundLowered, kRecords);
  RegisterOnce("temporary index sort:ours", SortOurs, kRecords);
  RegisterOnce("temporary index sort:sqlite", SortSqlite, kRecords);
}

}  // namespace halvex::bench
