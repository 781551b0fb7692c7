/*
 * Keeps a memory table's index pages in one zero-filled slot buffer per page number, with one bit
 * per number marking it in use. AllocatePage takes the first clear bit, or the number after
 * maxPageNo_, and grows bits and slots together, rolling back on failure; only then does it mark
 * the number and map the page onto its slot. FreePageNo only clears the bit, so slot buffers
 * persist until Reset. LoadFromStream checks every field against the others and the stream's
 * remaining length, builds slots in a local vector, and resets the manager on any failure.
 * SaveToStream writes the same fields back in the same order.
 */
#include "engine/storage/memory_page_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/stream.h"

namespace halvex {

THalvexMemoryPageManager::THalvexMemoryPageManager() noexcept : THalvexPageManager(kDefaultPageSize) {}

THalvexMemoryPageManager::~THalvexMemoryPageManager() {
  // Page objects map the slots: they go first.
  FreeAll();
}

void THalvexMemoryPageManager::Reset() noexcept {
  // Page objects are released first because mapped pages point into slot buffers that clear()
  // frees.
  FreeAll();
  slots_.clear();
  // Shrinking to nothing frees the bits and cannot fail.
  pageBits_.SetBitCount(0);
  capacity_ = 0;
  allocBy_ = kDefaultAllocBy;
  maxPageNo_ = 0;
  SetPageSize(kDefaultPageSize);
  SetSecondSetting(0);
  SetUsedPageCount(0);
}

void THalvexMemoryPageManager::Clear() noexcept { Reset(); }

void THalvexMemoryPageManager::Destroy() {
  // Nothing is cleared when this raises, so the manager stays usable.
  if (UsedPageCount() > 0) RaiseHalvex(20023, THalvexMessage::IndexPagesNotReleased);
  CheckNoSessionPages();
  Reset();
}

void THalvexMemoryPageManager::MapPage(THalvexPage& page) {
  // A number reused from a session's freed list comes from the caller.
  CheckNumber(page, 10392);
  // CheckNumber has confirmed that n is in range, has a slot and is in use, so this index is in
  // bounds.
  page.MapBuffer(slots_[static_cast<std::size_t>(page.PageNo())].Bytes());
}

void THalvexMemoryPageManager::AllocatePage(THalvexPage& page) {
  std::int32_t n = pageBits_.FindFirst(false);
  // FindFirst gives -1 when every bit is set. A manager without capacity starts at 0, because its
  // maxPageNo_ of 0 was never handed out. Otherwise, with capacity 50 all in use and maxPageNo_
  // 49, n becomes 50.
  if (n < 0) n = capacity_ == 0 ? 0 : maxPageNo_ + 1;
  // maxPageNo_ + 1 wraps negative only when maxPageNo_ is the int32 maximum.
  if (n < 0) RaiseHalvex(20064, THalvexMessage::InvalidPageNumber);  // past the last number there is
  // A number still in use handed out again would give two indexes one page.
  if (n < capacity_ && pageBits_.GetBit(n)) RaiseHalvex(20037, THalvexMessage::PageNotReleased);

  // Everything that can fail comes first; a failure puts back what grew.
  std::int32_t capacity = capacity_;
  if (n >= capacity) {
    // Computed in 64 bits to avoid overflow. Example: capacity 50, allocBy_ 50, n 50 gives
    // max(100, 51) = 100.
    const std::int64_t grown = std::max<std::int64_t>(std::int64_t{capacity} + allocBy_, std::int64_t{n} + 1);
    if (grown > std::numeric_limits<std::int32_t>::max()) RaiseHalvex(20064, THalvexMessage::InvalidPageNumber);
    capacity = static_cast<std::int32_t>(grown);
  }
  const std::int32_t oldBits = pageBits_.BitCount();
  const std::size_t oldSlots = slots_.size();
  try {
    // Growing the bits can throw; the catch below restores the old count.
    if (capacity != oldBits) pageBits_.SetBitCount(capacity);
    if (static_cast<std::size_t>(n) >= oldSlots) {
      // Example: n 50, 50 old slots, allocBy_ 50 gives max(51, 100) = 100 slots. The max with 1
      // ensures at least one slot is added.
      const std::size_t target =
          std::max(static_cast<std::size_t>(n) + 1, oldSlots + static_cast<std::size_t>(std::max(allocBy_, 1)));
      slots_.reserve(target);
      while (slots_.size() < target) slots_.emplace_back(PageSize(), true);
    }
  } catch (...) {
    // Shrinking destroys the new blocks, which frees their memory.
    slots_.resize(oldSlots);
    if (pageBits_.BitCount() != oldBits) pageBits_.SetBitCount(oldBits);
    throw;
  }
  // Members change only after every allocation has succeeded, so a failed call leaves the manager
  // as it was.
  capacity_ = capacity;
  pageBits_.SetBit(n, true);
  SetUsedPageCount(UsedPageCount() + 1);
  maxPageNo_ = std::max(maxPageNo_, n);
  page.SetPageNo(n);
  // MapPage checks the number again; it passes because the bit was just set.
  MapPage(page);
}

void THalvexMemoryPageManager::FreePageNo(std::int32_t n) {
  // Slot contents are kept; the number can be reused by a later AllocatePage.
  if (n < 0 || n >= capacity_) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  // A number given back twice must not count twice.
  if (!pageBits_.GetBit(n)) return;
  pageBits_.SetBit(n, false);
  SetUsedPageCount(UsedPageCount() - 1);
}

void THalvexMemoryPageManager::CheckNumber(const THalvexPage& page, std::int32_t code) const {
  const std::int32_t n = page.PageNo();
  if (n < 0 || n >= capacity_ || static_cast<std::size_t>(n) >= slots_.size() || !pageBits_.GetBit(n))
    RaiseHalvex(code, THalvexMessage::PageNotReleased);
}

void THalvexMemoryPageManager::ReadPage(THalvexPage& page) { MapPage(page); }

// A page without its own buffer is mapped onto its slot, so there is nothing to copy.
void THalvexMemoryPageManager::WritePage(THalvexPage& page) {
  CheckNumber(page, 10393);
  // A mapped page is its slot already.
  if (page.OwnsBuffer() && page.Buffer())
    std::memcpy(slots_[static_cast<std::size_t>(page.PageNo())].Bytes(), page.Buffer(), PageSize());
}

void THalvexMemoryPageManager::LoadFromStream(platform::TStream& stream) {
  Reset();
  try {
    // Fields are read in the order SaveToStream writes them; each error code names the field that
    // failed.
    const std::int32_t capacity = ReadInt32(stream, 10369);
    const std::int32_t maxPageNo = ReadInt32(stream, 10370);
    const std::int32_t allocBy = ReadInt32(stream, 10371);
    const std::uint16_t pageSize = ReadUInt16(stream, 10372);
    const std::uint16_t secondSetting = ReadUInt16(stream, 10373);
    const std::int32_t usedPageCount = ReadInt32(stream, 10374);
    pageBits_.LoadFromStream(stream);
    // The pages come from outside: their total is checked against what the
    // stream still holds before anything is allocated for them.
    const std::int64_t bytes = static_cast<std::int64_t>(capacity) * pageSize;
    if (capacity < 0) RaiseHalvex(10369, THalvexMessage::InvalidStreamValue, {"Capacity", capacity});
    // Slots of no bytes would let a tiny stream claim any number of them.
    if (capacity > 0 && pageSize == 0) RaiseHalvex(10372, THalvexMessage::InvalidStreamValue, {"PageSize", 0});
    RequireAvailable(stream, bytes, 10375);
    // Checked after RequireAvailable, so an oversized claim first fails on the stream's length.
    if (bytes > std::numeric_limits<std::int32_t>::max())
      RaiseHalvex(10369, THalvexMessage::InvalidStreamValue, {"Capacity", capacity});
    // The manager works with these numbers: they must agree with each other.
    if (pageBits_.BitCount() != capacity)
      RaiseHalvex(10401, THalvexMessage::InvalidStreamValue, {"BitCount", pageBits_.BitCount()});
    if (usedPageCount != pageBits_.SetCount())
      RaiseHalvex(10374, THalvexMessage::InvalidStreamValue, {"UsedPageCount", usedPageCount});
    if (allocBy <= 0) RaiseHalvex(10371, THalvexMessage::InvalidStreamValue, {"AllocBy", allocBy});
    // A maxPageNo of 0 is allowed with capacity 0, which matches CheckInvariants.
    if (maxPageNo < 0 || (maxPageNo > 0 && maxPageNo >= capacity))
      RaiseHalvex(10370, THalvexMessage::InvalidStreamValue, {"MaxPageNo", maxPageNo});
    // Numbers beyond MaxPageNo were never handed out.
    for (std::int32_t n = maxPageNo + 1; n < capacity; ++n)
      if (pageBits_.GetBit(n)) RaiseHalvex(10370, THalvexMessage::InvalidStreamValue, {"MaxPageNo", maxPageNo});
    // Slots are built here so that slots_ is untouched until every page has been read.
    std::vector<THalvexMemoryBlock> slots;
    slots.reserve(static_cast<std::size_t>(capacity));
    for (std::int32_t slot = 0; slot < capacity; ++slot) {
      slots.emplace_back(pageSize, true);
      ReadExact(slots.back().Bytes(), pageSize, stream, 10375);
    }
    slots_ = std::move(slots);
    capacity_ = capacity;
    maxPageNo_ = maxPageNo;
    allocBy_ = allocBy;
    SetPageSize(pageSize);
    SetSecondSetting(secondSetting);
    SetUsedPageCount(usedPageCount);
  } catch (...) {
    // A failed load leaves an empty default manager rather than a partial one.
    Reset();
    throw;
  }
}

void THalvexMemoryPageManager::SaveToStream(platform::TStream& stream) {
  WriteInt32(stream, capacity_, 10362);
  WriteInt32(stream, maxPageNo_, 10363);
  WriteInt32(stream, allocBy_, 10364);
  WriteUInt16(stream, PageSize(), 10365);
  WriteUInt16(stream, SecondSetting(), 10366);
  WriteInt32(stream, UsedPageCount(), 10367);
  pageBits_.SaveToStream(stream);
  // Every slot is written, used or not, which matches what LoadFromStream reads.
  for (std::int32_t slot = 0; slot < capacity_; ++slot)
    WriteExact(slots_[static_cast<std::size_t>(slot)].Bytes(), PageSize(), stream, 10368);
}

void THalvexMemoryPageManager::CheckInvariants() const {
  THalvexPageManager::CheckInvariants();
  if (pageBits_.BitCount() != capacity_) Broken("the page bits do not cover Capacity");
  if (SlotCount() != capacity_) Broken("the slots do not match Capacity");
  for (const THalvexMemoryBlock& slot : slots_)
    if (!slot) Broken("a slot without buffer");
  if (UsedPageCount() != pageBits_.SetCount()) Broken("UsedPageCount differs from the bits set");
  // An empty manager must keep maxPageNo_ at 0, which is the state Reset leaves.
  if (maxPageNo_ < 0 || (capacity_ > 0 && maxPageNo_ >= capacity_) || (capacity_ == 0 && maxPageNo_ != 0))
    Broken("MaxPageNo outside the slots");
  for (std::int32_t n = maxPageNo_ + 1; n < capacity_; ++n)
    if (pageBits_.GetBit(n)) Broken("a number in use beyond MaxPageNo");
  const auto inUse = [&](std::int32_t n) { return n >= 0 && n < capacity_ && pageBits_.GetBit(n); };
  const auto checkPage = [&](const THalvexPage* page) {
    if (!inUse(page->PageNo())) Broken("a page object of a number not in use");
    // A page that owns its buffer may differ from its slot until WritePage copies it back.
    if (!page->OwnsBuffer() && page->Buffer() != Slot(page->PageNo())) Broken("a mapped page is not on its slot");
  };
  for (std::int32_t i = 0; i < SharedPages().Count(); ++i) checkPage(SharedPages().Items(i));
  for (std::int32_t e = 0; e < SessionEntryCount(); ++e) {
    const THalvexPageSessionEntry& entry = SessionEntry(e);
    for (std::int32_t i = 0; i < entry.Pages.Count(); ++i) checkPage(entry.Pages.Items(i));
    // Numbers allocated or freed within a session stay marked in use until the session ends.
    for (std::int32_t i = 0; i < entry.NewPageNos.Count(); ++i)
      if (!inUse(entry.NewPageNos[i])) Broken("a number allocated in a session is not in use");
    for (std::int32_t i = 0; i < entry.FreedPageNos.Count(); ++i)
      if (!inUse(entry.FreedPageNos[i])) Broken("a number freed in a session before its commit is not in use");
  }
}

}  // namespace halvex
