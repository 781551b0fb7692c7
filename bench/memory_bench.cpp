// Memory: the bytes the engine's memory manager counts for the narrow table
// of 1 000 000 rows, against sqlite3_memory_used for the same rows and against
// the raw bytes of the values.

#include <benchmark/benchmark.h>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"
#include "bench/support/prepared_tables.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"

namespace halvex::bench {
namespace {

constexpr double kRawGoal = 1.5;

void MemoryOurs(benchmark::State& state) {
  // Any tables ReleasePreparedTables frees are dropped before the loop; inside it the result is a
  // difference, so only what happens after the snapshot counts.
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  double bytes = 0;
  for (auto _ : state) {
    // The snapshot comes before the scratch table exists, so its creation, the rows and whatever
    // the engine keeps for them are all counted.
    const std::int64_t before = EngineAllocatedBytes();
    TScratchTable scratch("NarrowMemory", *NarrowFields());
    {
      // The cursor is closed at the end of this block, before the second reading. The scratch
      // table lives until the end of the iteration, so its rows are still counted.
      TOpenCursor open(scratch.Name());
      FillNarrow(open, records);
    }
    bytes = static_cast<double>(EngineAllocatedBytes() - before);
  }
  state.counters["bytes"] = bytes;
  state.counters["goal raw bytes"] = kRawGoal;
}

void MemorySqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  ReleasePreparedTables();
  double bytes = 0;
  for (auto _ : state) {
    // The database is built after the snapshot and lives until the end of the iteration, so its
    // schema and rows are inside the difference.
    const std::int64_t before = sqlite3_memory_used();
    TSqliteDb db;
    FillNarrow(db, records);
    bytes = static_cast<double>(sqlite3_memory_used() - before);
  }
  state.counters["bytes"] = bytes;
}

void MemoryRaw(benchmark::State& state) {
  // The loop does no measured work. The byte count is computed once from the record count, outside
  // the loop.
  for (auto _ : state) benchmark::DoNotOptimize(state.range(0));
  state.counters["bytes"] = static_cast<double>(NarrowRawBytes(static_cast<std::size_t>(state.range(0))));
}

}  // namespace

void RegisterMemoryBenchmarks() {
  const std::vector<std::int64_t> records = {1000000};
  for (auto [name, function] : {std::pair{"narrow memory:ours", &MemoryOurs}, std::pair{"narrow memory:sqlite", &MemorySqlite},
                                std::pair{"narrow memory:raw bytes", &MemoryRaw}}) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    // One iteration each, since one fill of a million rows is the measurement itself.
    b->Arg(records[0])->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace halvex::bench
