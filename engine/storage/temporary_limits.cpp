/*
 * Computes the memory bounds of temporary tables from the available memory and keeps them in
 * relaxed atomics, together with test overrides that take precedence when set. The page limit is
 * computed once and cached by ComputeTemporaryMemoryPageLimit, while the record limit is computed
 * anew on each call.
 */
#include "engine/storage/temporary_limits.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/storage/memory_manager.h"

namespace halvex {
namespace {

constexpr std::int64_t kTemporaryPageSize = 4096;

// 0 and -1 mean no override: a positive byte count, or a non-negative page count, replaces the
// computed value.
std::atomic<std::int64_t> gAvailableOverride{0};
std::atomic<std::int32_t> gPageLimitOverride{-1};
std::atomic<std::int32_t> gPageLimit{0};

std::int32_t ClampToInt32(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int64_t TemporaryAvailableMemory() {
  const std::int64_t override = gAvailableOverride.load(std::memory_order_relaxed);
  return override > 0 ? override : MemoryManager().AvailableMemory();
}

std::int32_t TemporaryMemoryRecordLimit(std::int32_t recordSize) {
  // Example: 8 GiB available and 100-byte records give 8589934592 / 10 / 100 = 8589934 records;
  // the second bound keeps records × recordSize within INT32_MAX, here 21474836 records, so the
  // first bound wins.
  const std::int64_t limit = TemporaryAvailableMemory() / 10 / recordSize;
  // The memory area is one engine block, whose size is a signed 32-bit number.
  return ClampToInt32(std::min<std::int64_t>(limit, std::numeric_limits<std::int32_t>::max() / recordSize));
}

std::int32_t TemporaryMemoryPageLimit() noexcept {
  const std::int32_t override = gPageLimitOverride.load(std::memory_order_relaxed);
  return override >= 0 ? override : gPageLimit.load(std::memory_order_relaxed);
}

void ComputeTemporaryMemoryPageLimit() {
  // Example: with 4096-byte pages, 1 GiB available gives 1073741824 / 10 / 4096 = 26214 pages.
  gPageLimit.store(ClampToInt32(TemporaryAvailableMemory() / 10 / kTemporaryPageSize), std::memory_order_relaxed);
}

void SetTemporaryAvailableMemoryOverride(std::int64_t bytes) noexcept {
  gAvailableOverride.store(bytes, std::memory_order_relaxed);
}

void SetTemporaryMemoryPageLimitOverride(std::int32_t pages) noexcept {
  gPageLimitOverride.store(pages, std::memory_order_relaxed);
}

TTemporaryLimitsOverride::TTemporaryLimitsOverride(std::int64_t availableBytes, std::int32_t pageLimit) noexcept
    : previousBytes_(gAvailableOverride.load(std::memory_order_relaxed)),
      previousPages_(gPageLimitOverride.load(std::memory_order_relaxed)) {
  SetTemporaryAvailableMemoryOverride(availableBytes);
  SetTemporaryMemoryPageLimitOverride(pageLimit);
}

TTemporaryLimitsOverride::~TTemporaryLimitsOverride() {
  SetTemporaryAvailableMemoryOverride(previousBytes_);
  SetTemporaryMemoryPageLimitOverride(previousPages_);
}

}  // namespace halvex
