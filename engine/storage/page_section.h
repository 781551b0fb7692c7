#pragma once
// THalvexPageSection: a read-only look at the index pages of a table as the
// table stream carries them (memory_page_manager.h documents the section).
// It reads the table's memory page manager, which owns the pages; a table
// without one shows the section of a manager without pages.
//
// Not thread-safe: read under the table lock, like the manager.

#include <cstdint>

#include "engine/access/bits_array.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexMemoryPageManager;
class THalvexPageManager;

class THalvexPageSection {
 public:
  static constexpr std::int32_t kDefaultAllocBy = 50;
  static constexpr std::uint16_t kDefaultPageSize = 4096;

  THalvexPageSection() = default;
  THalvexPageSection(const THalvexPageSection&) = delete;
  THalvexPageSection& operator=(const THalvexPageSection&) = delete;

  // The manager looked at; null or one of another kind shows no pages.
  // Not owned; it outlives the section or is replaced first.
  void SetPageManager(THalvexPageManager* manager) noexcept;

  std::int32_t Capacity() const noexcept;
  std::int32_t MaxPageNo() const noexcept;
  std::int32_t AllocBy() const noexcept;
  std::uint16_t PageSize() const noexcept;
  std::uint16_t SecondSetting() const noexcept;
  std::int32_t UsedPageCount() const noexcept;
  // Capacity x PageSize bytes, every slot in slot order: a copy made on each
  // call, valid until the next one; null when there are none.
  const std::uint8_t* Pages() const;

 private:
  const THalvexMemoryPageManager* manager_ = nullptr;  // not owned
  mutable THalvexMemoryBlock copy_;
};

}  // namespace halvex
