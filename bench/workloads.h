#pragma once
// The workloads of the program, registered by main in an order that lets the
// reading workloads share one filled table per side.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/sqlite_db.h"

namespace halvex::bench {

// Times in milliseconds of wall time: the work includes file I/O.
template <typename Function>
void RegisterWorkload(const char* name, Function function, const std::vector<std::int64_t>& records) {
  auto* b = benchmark::RegisterBenchmark(name, function);
  for (const std::int64_t n : records) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void RegisterInsertBenchmarks(const std::vector<std::int64_t>& albumRecords);
void RegisterOurScans(const std::vector<std::int64_t>& albumRecords);
void RegisterOurStoredScans(const std::vector<std::int64_t>& albumRecords);
void RegisterSqliteScans(const std::vector<std::int64_t>& albumRecords);
void RegisterOurSaveLoad(const std::vector<std::int64_t>& albumRecords);
void RegisterSqliteSaveLoad(const std::vector<std::int64_t>& albumRecords);
void RegisterSaveLoadLimits(const std::vector<std::int64_t>& albumRecords);
void RegisterBlobBenchmarks();
void RegisterMemoryBenchmarks();
void RegisterIndexBenchmarks();
void RegisterFilterBenchmarks();
void RegisterForeignKeyBenchmarks();
void RegisterSearchBenchmarks();
void RegisterTemporaryBenchmarks();
// Frees the search workloads' tables; main calls it before the engine stops.
void ReleaseSearchTables();

// The album's import and search filter (built with the album, which needs Qt).
struct TAlbumToolSizes {
  int importFiles = 1000;  // 0 leaves the import rows out
  int importMiB = 3;
  std::vector<std::int64_t> filterRecords = {100000};
};
void RegisterAlbumToolBenchmarks(const TAlbumToolSizes& sizes);
// The preview and the thumbnails against whole decodes with the same decoder.
void RegisterPictureBenchmarks();
// Removes the import's files; main calls it after the run (also after a failure).
void ReleaseAlbumToolFiles();
// The built album started on a catalogue of mib MiB of pictures until its
// list shows, and closed after one change (0 leaves them out).
void RegisterAlbumSessionBenchmarks(std::int64_t mib);
// Removes that catalogue and the program's copy; main calls it after the run
// (also after a failure).
void ReleaseAlbumSessionFiles();
void RegisterSqlBenchmarks();
// The shell's startup and .tables on a catalogue against loading it alone.
void RegisterShellBenchmarks();
// INSERT, UPDATE, DELETE and the restructure; each run makes its own tables.
void RegisterDmlBenchmarks();
// A table's dump script run into an empty database, statement by statement.
void RegisterDumpBenchmarks();
// Album-like rows into a journaled table (grouped syncs, and every row
// synced) against SQLite on a file in WAL mode.
void RegisterJournalBenchmarks(const std::vector<std::int64_t>& groupedRecords, std::int64_t syncedRecords);
// A journal of 100 000 changes replayed onto its stream, against loading
// the table they make from a stream of its own.
void RegisterJournalReplayBenchmarks();
// Drops the SQL workloads' tables; called before the engine stops.
void ReleaseSqlTables();

// Reads every row of "entries" the way the scan workload does; with
// inflateImage each picture is inflated (uncompress) instead of copied.
void ScanSqliteAlbum(TSqliteDb& db, std::size_t records, bool inflateImage);

}  // namespace halvex::bench
