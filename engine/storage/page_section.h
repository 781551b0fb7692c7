#pragma once
// THalvexPageSection: the index pages of a table as the table stream carries
// them (the memory page manager's section). Until the page manager exists,
// a loaded table keeps the section whole, pages as opaque blocks, and writes
// it back unchanged, so that index pages written elsewhere survive a load and
// a save; a table made here holds the section of a manager without pages.
//
// Stream form, little-endian:
//   offset  width                field
//   0       4                    Capacity, signed 32-bit: page slots
//   4       4                    MaxPageNo, signed 32-bit: highest page number handed out
//   8       4                    AllocBy, signed 32-bit (50)
//   12      2                    PageSize, unsigned 16-bit (4096)
//   14      2                    a second setting, unsigned 16-bit (0)
//   16      4                    UsedPageCount, signed 32-bit
//   20      4                    page-usage bits: BitCount, signed 32-bit
//   24      4                    SetCount, signed 32-bit
//   28      ceil(BitCount / 8)   the bits (bits_array.h)
//   then    Capacity x PageSize  every slot's page, used or not, in slot order
//
// Owns the pages (one block of engine memory). Guarded by the table lock.

#include <cstdint>

#include "engine/access/bits_array.h"
#include "engine/storage/memory_manager.h"
#include "platform/rtl/stream.h"

namespace halvex {

class THalvexPageSection {
 public:
  static constexpr std::int32_t kDefaultAllocBy = 50;
  static constexpr std::uint16_t kDefaultPageSize = 4096;

  THalvexPageSection() = default;
  THalvexPageSection(const THalvexPageSection&) = delete;
  THalvexPageSection& operator=(const THalvexPageSection&) = delete;

  // Reads the section. A Capacity below 0, slots with a PageSize of 0, or
  // pages the rest of the stream cannot hold, are refused before anything is
  // allocated; on any failure the section is that of a manager without pages.
  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;

  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t MaxPageNo() const noexcept { return maxPageNo_; }
  std::int32_t AllocBy() const noexcept { return allocBy_; }
  std::uint16_t PageSize() const noexcept { return pageSize_; }
  std::uint16_t SecondSetting() const noexcept { return secondSetting_; }
  std::int32_t UsedPageCount() const noexcept { return usedPageCount_; }
  const THalvexBitsArray& PageBits() const noexcept { return pageBits_; }
  // Capacity x PageSize bytes; null when there are none.
  const std::uint8_t* Pages() const noexcept { return pages_.Bytes(); }

 private:
  void Reset();

  std::int32_t capacity_ = 0;
  std::int32_t maxPageNo_ = 0;
  std::int32_t allocBy_ = kDefaultAllocBy;
  std::uint16_t pageSize_ = kDefaultPageSize;
  std::uint16_t secondSetting_ = 0;
  std::int32_t usedPageCount_ = 0;
  THalvexBitsArray pageBits_;
  THalvexMemoryBlock pages_;
};

}  // namespace halvex
