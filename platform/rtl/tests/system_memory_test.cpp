/*
 * Checks AvailablePhysicalMemory and TotalPhysicalMemory against each other and against the
 * MemAvailable line read directly from /proc/meminfo.
 */
#include "platform/rtl/system_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace platform {
namespace {

TEST(SystemMemory, AvailableIsPositiveAndNoMoreThanInstalled) {
  const std::int64_t total = TotalPhysicalMemory();
  const std::int64_t available = AvailablePhysicalMemory();
  EXPECT_GT(total, 0);
  EXPECT_GT(available, 0);
  EXPECT_LE(available, total);
}

TEST(SystemMemory, AvailableIsWhatTheKernelReportsAsMemAvailable) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  long long kib = -1;
  while (std::getline(meminfo, line))
    if (std::sscanf(line.c_str(), "MemAvailable: %lld kB", &kib) == 1) break;
  if (kib < 0) GTEST_SKIP() << "no MemAvailable line on this system";
  // Read at two moments: the figure moves with the page cache.
  const double reported = static_cast<double>(kib) * 1024;
  // The tolerance is 10% of the reported figure plus 64 MiB; 8 GiB reported allows about 0.86 GiB
  // of drift.
  EXPECT_NEAR(static_cast<double>(AvailablePhysicalMemory()), reported, reported * 0.1 + 64.0 * 1024 * 1024);
}

}  // namespace
}  // namespace platform
