/*
 * Reports physical memory in bytes. Available memory prefers the kernel's MemAvailable line,
 * converted from KiB, and otherwise falls back to a sysconf page count times the page size, giving
 * 0 when either count is not positive.
 */
#include "platform/rtl/system_memory.h"

#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

std::int64_t Pages(int name) {
  const long pages = ::sysconf(name);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

}  // namespace

std::int64_t AvailablePhysicalMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
    std::fclose(f);
    if (kib >= 0) return static_cast<std::int64_t>(kib) * 1024;
  }
  return Pages(_SC_AVPHYS_PAGES);
}

std::int64_t TotalPhysicalMemory() { return Pages(_SC_PHYS_PAGES); }

}  // namespace platform
