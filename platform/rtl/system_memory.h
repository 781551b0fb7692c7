#pragma once
// The physical memory of the machine as the operating system reports it.
//
// Linux: MemAvailable from /proc/meminfo (memory that can be handed out
// without swapping, page cache included), else the free pages sysconf
// reports; the total from sysconf. Thread-safe; each call asks anew.

#include <cstdint>

namespace platform {

// Bytes of physical memory available for new allocations; 0 when the
// system tells nothing.
std::int64_t AvailablePhysicalMemory();
// Bytes of physical memory installed; 0 when the system tells nothing.
std::int64_t TotalPhysicalMemory();

}  // namespace platform
