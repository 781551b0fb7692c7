#pragma once
// Prints, after the usual per-run lines (on stderr), one table on stdout
// that sets our time beside the time of the same work done by SQLite or by
// the practical limit, with their ratio.
//
// Benchmarks are named "<workload>:<side>/<records>". Sides starting with
// "ours" are our engine (one row each); every other side ("sqlite",
// "zlib limit", "memcpy", ...) is a peer they are compared with; a peer
// side "<peer>@<ours side>" is compared with that one of ours only. A run with
// the counter "bytes" is a memory figure, shown in MiB instead of a time.
// A counter "goal <peer>" on our run is the largest ratio we accept against
// that peer. With repetitions, the medians are used: the ratio is our median
// over the peer's, and a goal counts as met only when that ratio meets it.
// The table ends with the number of goal rows missed and their names.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex::bench {

class TPairedReporter : public benchmark::ConsoleReporter {
 public:
  TPairedReporter();
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;

 private:
  struct TValue {
    double Value = 0;  // milliseconds, or bytes
    bool Bytes = false;
    std::int64_t Repetitions = 1;  // runs the median was taken from
    std::map<std::string, double> Goals;  // peer side -> largest accepted ratio
  };
  struct TGroup {
    std::string Workload;
    std::string Records;
    std::vector<std::string> Order;  // sides in the order first seen
    std::map<std::string, TValue> Sides;
  };
  void Note(const Run& run);

  std::vector<TGroup> groups_;
  std::map<std::string, std::size_t> index_;  // workload + records -> groups_ index
};

}  // namespace halvex::bench
