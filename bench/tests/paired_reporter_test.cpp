// The benchmark table's verdicts: each side is the median of its runs, a
// goal row is met only when the ratio of the medians meets the goal, and
// the table ends with the goal rows missed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/support/paired_reporter.h"

namespace halvex::bench {
namespace {

using TRun = benchmark::BenchmarkReporter::Run;

// One repetition (or, with aggregate set, one statistic) of a side, in ms.
TRun Side(const std::string& name, double milliseconds, const char* aggregate = nullptr, double goal = 0) {
  TRun run;
  run.run_name.function_name = name;
  run.run_name.args = "1";
  run.time_unit = benchmark::kMillisecond;
  run.iterations = 1;
  run.real_accumulated_time = milliseconds / 1e3;  // seconds, as the library keeps them
  run.repetitions = 3;
  if (aggregate) {
    run.run_type = TRun::RT_Aggregate;
    run.aggregate_name = aggregate;
  }
  if (goal > 0) run.counters["goal peer"] = goal;
  return run;
}

// The runs of one benchmark as the library hands them over: three
// repetitions, then their mean and median.
std::vector<TRun> Repeated(const std::string& name, std::vector<double> times, double mean, double median,
                          double goal = 0) {
  std::vector<TRun> runs;
  for (const double t : times) runs.push_back(Side(name, t, nullptr, goal));
  runs.push_back(Side(name, mean, "mean", goal));
  runs.push_back(Side(name, median, "median", goal));
  return runs;
}

std::string Table(const std::vector<std::vector<TRun>>& benchmarks) {
  TPairedReporter reporter;
  ::testing::internal::CaptureStderr();  // the per-run lines
  ::testing::internal::CaptureStdout();
  for (const auto& runs : benchmarks) reporter.ReportRuns(runs);
  reporter.Finalize();
  const std::string table = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  return table;
}

// The row of a workload in the table: the line that starts with its name.
std::string Row(const std::string& table, const std::string& workload) {
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end - at);
    if (line.rfind(workload + " ", 0) == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

TEST(PairedReporterTest, GoalsAreJudgedByTheMediansOfTheRuns) {
  struct TCase {
    const char* workload;
    std::vector<double> ours;
    double oursMean, oursMedian;
    double peerMedian;
    double goal;
    bool met;
  };
  const TCase cases[] = {
      // One slow run pulls the mean over the goal; the median meets it.
      {"slow outlier", {90, 300, 95}, 161, 95, 100, 1.0, true},
      // One fast run pulls the mean under the goal; the median misses it.
      {"fast outlier", {110, 10, 112}, 77, 110, 100, 1.0, false},
      // On the goal exactly counts as met.
      {"on the goal", {105, 105, 105}, 105, 105, 100, 1.05, true},
  };
  std::vector<std::vector<TRun>> benchmarks;
  for (const TCase& c : cases) {
    benchmarks.push_back(Repeated(std::string(c.workload) + ":ours", c.ours, c.oursMean, c.oursMedian, c.goal));
    benchmarks.push_back(Repeated(std::string(c.workload) + ":peer", {c.peerMedian, c.peerMedian, c.peerMedian},
                                  c.peerMedian, c.peerMedian));
  }
  const std::string table = Table(benchmarks);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.workload);
    const std::string row = Row(table, c.workload);
    ASSERT_FALSE(row.empty()) << table;
    EXPECT_NE(row.find(c.met ? " met" : " MISSED"), std::string::npos) << row;
    EXPECT_NE(row.find(" 3  <="), std::string::npos) << "the runs the medians rest on: " << row;
  }
  EXPECT_NE(table.find("1 of 3 goal rows missed"), std::string::npos) << table;
  EXPECT_NE(table.find("  fast outlier (1 records) against peer: 1.10, goal <= 1.0"), std::string::npos) << table;
  EXPECT_EQ(table.find("  slow outlier (1 records)"), std::string::npos) << table;
}

TEST(PairedReporterTest, ARunWithoutRepetitionsIsJudgedAsItIs) {
  const std::string table = Table({{Side("single:ours", 120, nullptr, 1.0)}, {Side("single:peer", 100)}});
  const std::string row = Row(table, "single");
  EXPECT_NE(row.find(" 1.20 "), std::string::npos) << row;
  EXPECT_NE(row.find(" MISSED"), std::string::npos) << row;
  EXPECT_NE(table.find("1 of 1 goal rows missed"), std::string::npos) << table;
}

}  // namespace
}  // namespace halvex::bench
