#pragma once
// THalvexTemporaryPageManager: the index pages of one temporary table.
// Page numbers below MemoryPageLimit live in a THalvexMemoryPageManager;
// from the limit on, page n lives in PageStream (a temporary stream) at
// (n - MemoryPageLimit) x PageSize, its place coming into being when it is
// first written. Once PageCount has reached the limit every new page is a
// stream page, even when memory numbers were freed; a stream page's place is
// never reused.
//
// Saved state (little-endian; codes raised when a field cannot be written,
// read):
//   order  width           content                                 codes
//   1                      the memory pages' section
//                          (memory_page_manager.h)
//   2                      UsedPages: bit count, set count, bits
//                          (bits_array.h)
//   3      4               PageCount                               11196 11202
//   4      4               MemoryPageLimit                         11197 11203
//   5      2               PageSize (4096)                         11198 11204
//   6      2               the base's second page setting (0)      11199 11205
//   7      4               AllocatedPages                          11200 11206
//   8      8               PageStreamSize (0 without stream)       11201 11207
//   9      PageStreamSize  the bytes of PageStream                 11201 11207
//
// Owns MemoryPages and PageStream. Thread safety: as the base (the owning
// table's operations).

#include <cstdint>
#include <memory>

#include "engine/access/bits_array.h"
#include "engine/storage/page_manager.h"

namespace halvex {

class THalvexMemoryPageManager;
class THalvexTemporaryStream;

class THalvexTemporaryPageManager final : public THalvexPageManager {
 public:
  static constexpr std::uint16_t kPageSize = 4096;

  // MemoryPageLimit from the engine-wide value (temporary_limits.h).
  THalvexTemporaryPageManager();
  explicit THalvexTemporaryPageManager(std::int32_t memoryPageLimit);
  ~THalvexTemporaryPageManager() override;

  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) override;
  void MapPage(THalvexPage& page) override;
  void AllocatePage(THalvexPage& page) override;
  void FreePageNo(std::int32_t n) override;
  // "Not released page is allocated" (10396 reading, 10397 writing) for a
  // number not allocated; a short transfer of a stream page raises the
  // platform's EReadError or EWriteError.
  void ReadPage(THalvexPage& page) override;
  void WritePage(THalvexPage& page) override;

  // "Index pages are not released" (20036) while pages are allocated, then
  // the base's checks.
  void Destroy() override;
  // Back to a manager without pages and without stream.
  void Clear() noexcept override;
  void CheckInvariants() const override;
  const char* ClassName() const noexcept override { return "THalvexTemporaryPageManager"; }

  std::int32_t MemoryPageLimit() const noexcept { return memoryPageLimit_; }
  std::int32_t PageCount() const noexcept { return pageCount_; }
  std::int32_t AllocatedPages() const noexcept { return allocatedPages_; }
  const THalvexBitsArray& UsedPages() const noexcept { return usedPages_; }
  const THalvexMemoryPageManager& MemoryPages() const noexcept { return *memoryPages_; }
  bool HasPageStream() const noexcept { return pageStream_ != nullptr; }
  std::int64_t PageStreamSize() const noexcept;

 private:
  void CheckAllocated(std::int32_t n, std::int32_t code) const;
  THalvexTemporaryStream& EnsurePageStream();
  std::int64_t StreamOffset(std::int32_t n) const noexcept {
    return static_cast<std::int64_t>(n - memoryPageLimit_) * kPageSize;
  }

  std::int32_t memoryPageLimit_;
  std::unique_ptr<THalvexMemoryPageManager> memoryPages_;
  std::unique_ptr<THalvexTemporaryStream> pageStream_;
  THalvexBitsArray usedPages_;  // PageCount bits, set while allocated
  std::int32_t pageCount_ = 0;
  std::int32_t allocatedPages_ = 0;
};

}  // namespace halvex
