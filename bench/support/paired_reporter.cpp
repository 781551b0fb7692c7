/*
 * Extends the console reporter. Per-run lines still go to stderr, while ReportRuns passes the
 * chosen results to Note, which groups them by workload and record count and keeps one value per
 * side. Finalize then prints to stdout one row for each pairing of an "ours" side with a matching
 * peer, giving the ratio, the smaller repetition count and the goal verdict, followed by a summary
 * of missed goals. index_ maps a workload and record count to a position in groups_, so groups
 * print in the order they were first seen; each group's Order does the same for sides.
 */
#include "bench/support/paired_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace halvex::bench {
namespace {

// Any unit not listed falls through unchanged.
double ToMilliseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return value / 1e6;
    case benchmark::kMicrosecond: return value / 1e3;
    case benchmark::kMillisecond: return value;
    case benchmark::kSecond: return value * 1e3;
  }
  return value;
}

// Examples: 3 145 728 bytes gives "3.0 MiB", 123.4 gives "123 ms", and 12.345 gives "12.35 ms".
std::string Shown(double value, bool bytes) {
  char text[32];
  if (bytes)
    std::snprintf(text, sizeof text, "%.1f MiB", value / (1024.0 * 1024.0));
  else if (value >= 100)
    std::snprintf(text, sizeof text, "%.0f ms", value);
  else
    std::snprintf(text, sizeof text, "%.2f ms", value);
  return text;
}

}  // namespace

TPairedReporter::TPairedReporter() : ConsoleReporter(OO_Tabular) { SetOutputStream(&std::cerr); }

bool TPairedReporter::ReportContext(const Context& context) {
  // The per-run lines go to stderr, so the table alone can be captured.
  SetOutputStream(&std::cerr);
  SetErrorStream(&std::cerr);
  return ConsoleReporter::ReportContext(context);
}

void TPairedReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  // With repetitions, only the median aggregate is noted, and mean, stddev and the single runs are
  // skipped. Without them, every iteration run is noted. A later run for the same side overwrites
  // the earlier value.
  const bool aggregated = std::any_of(reports.begin(), reports.end(),
                                      [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
  for (const Run& run : reports) {
    if (run.error_occurred) continue;
    if (aggregated ? run.aggregate_name == "median" : run.run_type == Run::RT_Iteration) Note(run);
  }
}

void TPairedReporter::Note(const Run& run) {
  // For example, "temporary append+read:ours file" with args "10000000" splits at the last colon
  // into the workload "temporary append+read" and the side "ours file". Names without a colon are
  // ignored.
  const std::string& name = run.run_name.function_name;
  const std::size_t colon = name.rfind(':');
  if (colon == std::string::npos) return;
  const std::string workload = name.substr(0, colon);
  const std::string side = name.substr(colon + 1);
  std::string records = run.run_name.args;
  // The newline separator keeps a workload name from running into the record count in the key.
  const std::string key = workload + '\n' + records;
  auto [it, added] = index_.try_emplace(key, groups_.size());
  if (added) groups_.push_back({workload, records, {}, {}});
  TGroup& group = groups_[it->second];
  if (!group.Sides.count(side)) group.Order.push_back(side);
  TValue& value = group.Sides[side];
  const auto bytes = run.counters.find("bytes");
  // A run that has the "bytes" counter is a memory figure, and its Value is that counter instead
  // of a time.
  value.Bytes = bytes != run.counters.end();
  value.Repetitions = run.run_type == Run::RT_Aggregate ? run.repetitions : 1;
  value.Value = value.Bytes ? bytes->second.value : ToMilliseconds(run.GetAdjustedRealTime(), run.time_unit);
  // For example, the counter "goal sqlite" = 1.0 becomes Goals["sqlite"] = 1.0; substr(5) removes
  // "goal ".
  for (const auto& [counter, goal] : run.counters)
    if (counter.rfind("goal ", 0) == 0) value.Goals[counter.substr(5)] = goal.value;
}

void TPairedReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("%-40s %8s %12s  %-11s %12s %7s %4s  %s\n", "workload", "records", "ours", "peer", "peer time", "ratio",
              "runs", "goal");
  std::vector<std::string> missed;
  std::size_t goalRows = 0;
  for (const TGroup& group : groups_) {
    for (const std::string& oursSide : group.Order) {
      // Only sides starting with "ours" make rows. "ours" is labelled with the bare workload name,
      // and "ours file" becomes "<workload> (file)".
      if (oursSide.rfind("ours", 0) != 0) continue;
      const TValue& ours = group.Sides.at(oursSide);
      const std::string label = oursSide == "ours" ? group.Workload : group.Workload + " (" + oursSide.substr(5) + ")";
      bool printed = false;
      for (const std::string& peerSide : group.Order) {
        if (peerSide.rfind("ours", 0) == 0) continue;
        // "<peer>@<ours side>": a limit that applies to that variant only.
        const std::size_t at = peerSide.find('@');
        // For example, "bound@ours file" pairs only with "ours file". With no "@", substr(0, npos)
        // keeps the whole side name as the label.
        if (at != std::string::npos && peerSide.compare(at + 1, std::string::npos, oursSide) != 0) continue;
        const std::string peerLabel = peerSide.substr(0, at);
        const TValue& peer = group.Sides.at(peerSide);
        // A peer value of zero or less gives a ratio of 0, printed as 0.00.
        const double ratio = peer.Value > 0 ? ours.Value / peer.Value : 0;
        // The fewer runs of the two sides: what the medians of this row rest on.
        const std::int64_t runs = std::min(ours.Repetitions, peer.Repetitions);
        std::string goal;
        // Goals are keyed by the full peer side, including any "@" suffix.
        if (const auto g = ours.Goals.find(peerSide); g != ours.Goals.end()) {
          // A peer that took no time gives no ratio to hold to the goal.
          // A ratio on the goal meets it, whatever the last bit of the division.
          const bool met = peer.Value > 0 && ratio <= g->second * (1 + 1e-9);
          char bound[16];
          // One decimal unless the goal needs two (1.05).
          const bool tenths = std::abs(g->second * 10 - std::round(g->second * 10)) < 1e-9;
          std::snprintf(bound, sizeof bound, tenths ? "%.1f" : "%.2f", g->second);
          goal = std::string("<= ") + bound + (met ? " met" : " MISSED");
          ++goalRows;
          if (!met) {
            char line[200];
            std::snprintf(line, sizeof line, "%s (%s records) against %s: %.2f, goal <= %s", label.c_str(),
                          group.Records.c_str(), peerLabel.c_str(), ratio, bound);
            missed.emplace_back(line);
          }
        }
        std::printf("%-40s %8s %12s  %-11s %12s %7.2f %4lld  %s\n", label.c_str(), group.Records.c_str(),
                    Shown(ours.Value, ours.Bytes).c_str(), peerLabel.c_str(), Shown(peer.Value, peer.Bytes).c_str(),
                    ratio, static_cast<long long>(runs), goal.c_str());
        printed = true;
      }
      // An ours side with no peer still gets a row, with blank peer columns and its own repetition
      // count.
      if (!printed)
        std::printf("%-40s %8s %12s  %-11s %12s %7s %4lld\n", label.c_str(), group.Records.c_str(),
                    Shown(ours.Value, ours.Bytes).c_str(), "", "", "", static_cast<long long>(ours.Repetitions));
    }
  }
  std::printf("\n%zu of %zu goal rows missed (by the median of their runs)%s\n", missed.size(), goalRows,
              missed.empty() ? "" : ":");
  for (const std::string& line : missed) std::printf("  %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace halvex::bench
