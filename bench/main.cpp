// Our engine against SQLite, workload by workload: the usual benchmark
// output on stderr, then one table of our time, the peer's time and their
// ratio on stdout.

#include <benchmark/benchmark.h>

#include "bench/support/engine_tables.h"
#include "bench/support/paired_reporter.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  halvex::bench::TEngineRun engine;
  halvex::bench::TPairedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
