// Our engine against SQLite, workload by workload: the usual benchmark
// output on stderr, then one table of our time, the peer's time and their
// ratio on stdout.
//
// --album-records=10000,200000 chooses the sizes of the album-like table
// (200 000 entries hold 6 GB of pictures on each side). Built with the album,
// the program also runs the album's import and search filter:
// --import-files=1000 (0 leaves the import out), --import-mib=3 and
// --filter-records=100000 choose their sizes, and --album-session-mib=1024
// the catalogue the album is started and closed on (0 leaves it out).
//
// Every benchmark runs three times unless --benchmark_repetitions says
// otherwise: on a shared machine one run can move by half, and the table
// judges each goal by the medians.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef HALVEX_BENCH_ALBUM
#include <QApplication>
#endif

#include "bench/support/engine_tables.h"
#include "bench/support/paired_reporter.h"
#include "bench/support/prepared_tables.h"
#include "bench/workloads.h"

namespace {

std::vector<std::int64_t> ParseCounts(const char* text) {
  std::vector<std::int64_t> counts;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    counts.push_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> album = {10000, 200000};
  std::vector<std::int64_t> saved = {10000};
  // Our own options first; the rest belongs to the benchmark library.
  halvex::bench::TAlbumToolSizes albumTools;
  std::vector<std::int64_t> durableRecords = {100000};
  std::int64_t syncedRecords = 1000;
  std::int64_t albumSessionMiB = 1024;
  int kept = 1;
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
    if (std::strncmp(argv[i], "--album-records=", 16) == 0)
      album = ParseCounts(argv[i] + 16);
    else if (std::strncmp(argv[i], "--saved-records=", 16) == 0)
      saved = ParseCounts(argv[i] + 16);
    else if (std::strncmp(argv[i], "--import-files=", 15) == 0)
      albumTools.importFiles = std::atoi(argv[i] + 15);
    else if (std::strncmp(argv[i], "--import-mib=", 13) == 0)
      albumTools.importMiB = std::atoi(argv[i] + 13);
    else if (std::strncmp(argv[i], "--filter-records=", 17) == 0)
      albumTools.filterRecords = ParseCounts(argv[i] + 17);
    else if (std::strncmp(argv[i], "--album-session-mib=", 20) == 0)
      albumSessionMiB = std::atoll(argv[i] + 20);
    else if (std::strncmp(argv[i], "--durable-records=", 18) == 0)
      durableRecords = ParseCounts(argv[i] + 18);
    else if (std::strncmp(argv[i], "--synced-records=", 17) == 0)
      syncedRecords = std::atoll(argv[i] + 17);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  std::vector<char*> arguments(argv, argv + argc);
  static char defaultRepetitions[] = "--benchmark_repetitions=3";
  if (!repetitionsGiven) arguments.push_back(defaultRepetitions);
  arguments.push_back(nullptr);
  argc = static_cast<int>(arguments.size()) - 1;
  argv = arguments.data();
#ifdef HALVEX_BENCH_ALBUM
  // The album's code runs under an application object; no display is used.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  using namespace halvex::bench;
  TEngineRun engine;
  RegisterInsertBenchmarks(album);
  // Readers of our filled album tables first, then SQLite's, so that each
  // side fills its tables once.
  RegisterOurScans(album);
  RegisterOurSaveLoad(saved);
  RegisterSaveLoadLimits(saved);
  RegisterOurStoredScans(album);
  RegisterSqliteScans(album);
  RegisterSqliteSaveLoad(saved);
  RegisterBlobBenchmarks();
  RegisterMemoryBenchmarks();
  RegisterIndexBenchmarks();
  RegisterFilterBenchmarks();
  RegisterForeignKeyBenchmarks();
  RegisterSearchBenchmarks();
  RegisterTemporaryBenchmarks();
#ifdef HALVEX_BENCH_ALBUM
  RegisterAlbumToolBenchmarks(albumTools);
  RegisterPictureBenchmarks();
  RegisterAlbumSessionBenchmarks(albumSessionMiB);
#endif
  RegisterSqlBenchmarks();
  RegisterShellBenchmarks();
  RegisterDmlBenchmarks();
  RegisterDumpBenchmarks();
  RegisterJournalBenchmarks(durableRecords, syncedRecords);
  RegisterJournalReplayBenchmarks();

  TPairedReporter reporter;
#ifdef HALVEX_BENCH_ALBUM
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (...) {
    // Gigabytes of import files and of the album's catalogue must not stay
    // behind; the failure goes on.
    ReleaseAlbumToolFiles();
    ReleaseAlbumSessionFiles();
    throw;
  }
  ReleaseAlbumToolFiles();
  ReleaseAlbumSessionFiles();
#else
  benchmark::RunSpecifiedBenchmarks(&reporter);
#endif
  ReleaseSearchTables();
  ReleasePreparedTables();
  ReleaseSqlTables();
  benchmark::Shutdown();
  return 0;
}
