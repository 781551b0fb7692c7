#pragma once
// The memory bounds of temporary tables: a tenth of the available physical
// memory for the records of each table (measured when its record manager is
// made) and a tenth for the index pages of each table (measured once, when
// the engine starts).
//
// Tests lower both through the seam below, so that spilling to the record
// file and the page stream is exercised with small data.
//
// Thread safety: the values are atomics; the seam is meant for tests that
// run while no temporary table is being created.

#include <cstdint>

namespace halvex {

// The memory the limits are computed from: the seam's value when set,
// else the engine memory manager's AvailableMemory().
std::int64_t TemporaryAvailableMemory();

// Records of recordSize bytes a temporary table keeps in memory: available
// memory / 10 / recordSize, capped so that the memory area's size fits a
// 32-bit block. REQUIRES: recordSize > 0.
std::int32_t TemporaryMemoryRecordLimit(std::int32_t recordSize);

// The engine-wide page limit: pages numbered below it stay in memory.
std::int32_t TemporaryMemoryPageLimit() noexcept;
// Computes the page limit from TemporaryAvailableMemory() (engine start).
void ComputeTemporaryMemoryPageLimit();

// Test seam: memory in bytes the limits are computed from (0: the real
// available memory), and a page limit to use directly (-1: computed).
void SetTemporaryAvailableMemoryOverride(std::int64_t bytes) noexcept;
void SetTemporaryMemoryPageLimitOverride(std::int32_t pages) noexcept;

// Sets both overrides for a scope and puts the previous ones back.
class TTemporaryLimitsOverride {
 public:
  TTemporaryLimitsOverride(std::int64_t availableBytes, std::int32_t pageLimit) noexcept;
  ~TTemporaryLimitsOverride();
  TTemporaryLimitsOverride(const TTemporaryLimitsOverride&) = delete;
  TTemporaryLimitsOverride& operator=(const TTemporaryLimitsOverride&) = delete;

 private:
  std::int64_t previousBytes_;
  std::int32_t previousPages_;
};

}  // namespace halvex
