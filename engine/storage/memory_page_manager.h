#pragma once
// THalvexMemoryPageManager: the index pages of one memory table. Every page
// number has a slot, a zero-filled buffer of PageSize bytes kept until the
// manager is destroyed; a fetched page works directly on its slot, and only
// a page that grew past PageSize has a buffer of its own (copied back on
// commit). A bit per number tells which numbers are in use.
//
// Page section of the table stream (little-endian):
//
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
// The values read are kept as read and written back unchanged, so a section
// written elsewhere survives a load and a save byte for byte.
//
// Thread safety: as the base (the owning table's lock).

#include <cstdint>
#include <vector>

#include "engine/access/bits_array.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/page_manager.h"

namespace halvex {

class THalvexMemoryPageManager : public THalvexPageManager {
 public:
  static constexpr std::uint16_t kDefaultPageSize = 4096;
  static constexpr std::int32_t kDefaultAllocBy = 50;

  // PageSize 4096, AllocBy 50, no slots, no page in use.
  THalvexMemoryPageManager() noexcept;
  // Frees everything without checks; Destroy checks first.
  ~THalvexMemoryPageManager() override;

  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) override;
  void MapPage(THalvexPage& page) override;
  void AllocatePage(THalvexPage& page) override;
  void FreePageNo(std::int32_t n) override;
  void ReadPage(THalvexPage& page) override;
  void WritePage(THalvexPage& page) override;

  // 20023 while page numbers are in use, then the base's checks.
  void Destroy() override;
  // Back to a manager without slots and pages.
  void Clear() noexcept override;
  void CheckInvariants() const override;
  const char* ClassName() const noexcept override { return "THalvexMemoryPageManager"; }

  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t AllocBy() const noexcept { return allocBy_; }
  std::int32_t MaxPageNo() const noexcept { return maxPageNo_; }
  const THalvexBitsArray& PageBits() const noexcept { return pageBits_; }
  std::int32_t SlotCount() const noexcept { return static_cast<std::int32_t>(slots_.size()); }
  // The stored bytes of page n (PageSize of them). REQUIRES: n < SlotCount.
  const std::uint8_t* Slot(std::int32_t n) const noexcept { return slots_[static_cast<std::size_t>(n)].Bytes(); }

 private:
  // Back to a manager without slots and pages (PageSize 4096, AllocBy 50).
  void Reset() noexcept;
  void CheckNumber(const THalvexPage& page, std::int32_t code) const;

  THalvexBitsArray pageBits_;  // one bit per number, set while in use
  std::int32_t capacity_ = 0;  // numbers pageBits_ covers
  std::int32_t allocBy_ = kDefaultAllocBy;
  std::int32_t maxPageNo_ = 0;
  std::vector<THalvexMemoryBlock> slots_;  // slot n holds page n
};

}  // namespace halvex
