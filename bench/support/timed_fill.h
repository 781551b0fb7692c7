#pragma once
// Timing a fill on a fresh table in every iteration: making the table (or
// the SQLite database) and dropping it again are left out of the time.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"

namespace halvex::bench {

// fill(TOpenCursor&) on a cursor opened on a new table of those definitions.
template <typename Fill>
void TimeCursorFill(benchmark::State& state, const std::string& table, const THalvexFieldDefs& fields,
                    const THalvexIndexDefs& indexes, Fill&& fill) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TScratchTable> scratch(std::in_place, table, fields, indexes);
    std::optional<TOpenCursor> open(std::in_place, table);
    state.ResumeTiming();
    fill(*open);
    state.PauseTiming();
    open.reset();
    scratch.reset();
    state.ResumeTiming();
  }
}

// fill(TSqliteDb&) on a new in-memory database.
template <typename Fill>
void TimeSqliteFill(benchmark::State& state, Fill&& fill) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqliteDb> db(std::in_place);
    state.ResumeTiming();
    fill(*db);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

}  // namespace halvex::bench
