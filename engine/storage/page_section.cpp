/*
 * Exposes the settings and pages of a memory page manager, with zero or default values when no
 * such manager is set; Pages copies every slot into one contiguous block that the section keeps.
 */
#include "engine/storage/page_section.h"

#include <cstring>
#include <limits>

#include "engine/storage/memory_page_manager.h"
#include "platform/rtl/exception.h"

namespace halvex {

void THalvexPageSection::SetPageManager(THalvexPageManager* manager) noexcept {
  // A manager of another kind casts to null, so every getter then returns its fallback.
  manager_ = dynamic_cast<const THalvexMemoryPageManager*>(manager);
}

std::int32_t THalvexPageSection::Capacity() const noexcept { return manager_ ? manager_->Capacity() : 0; }
std::int32_t THalvexPageSection::MaxPageNo() const noexcept { return manager_ ? manager_->MaxPageNo() : 0; }
std::int32_t THalvexPageSection::AllocBy() const noexcept { return manager_ ? manager_->AllocBy() : kDefaultAllocBy; }
std::uint16_t THalvexPageSection::PageSize() const noexcept {
  return manager_ ? manager_->PageSize() : kDefaultPageSize;
}
std::uint16_t THalvexPageSection::SecondSetting() const noexcept { return manager_ ? manager_->SecondSetting() : 0; }
std::int32_t THalvexPageSection::UsedPageCount() const noexcept { return manager_ ? manager_->UsedPageCount() : 0; }

const std::uint8_t* THalvexPageSection::Pages() const {
  // The previous copy goes first, so an earlier returned pointer is invalid even when this call
  // returns null or throws.
  copy_.Free();
  // Computed in 64 bits: 600000 slots of 4096 bytes exceed the 32-bit maximum and throw.
  const std::int64_t bytes = std::int64_t{Capacity()} * PageSize();
  if (bytes <= 0) return nullptr;
  // One engine block holds at most 2^31 - 1 bytes.
  if (bytes > std::numeric_limits<std::int32_t>::max()) throw platform::ERangeError("Range check error");
  THalvexMemoryBlock copy(static_cast<std::int32_t>(bytes));
  for (std::int32_t n = 0; n < Capacity(); ++n)
    std::memcpy(copy.Bytes() + std::int64_t{n} * PageSize(), manager_->Slot(n), PageSize());
  copy_ = std::move(copy);
  return copy_.Bytes();
}

}  // namespace halvex
