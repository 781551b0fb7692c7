/*
 * Keeps a temporary table's index pages in two places. Page numbers below the memory page limit
 * live in an inner memory page manager; higher ones live in a temporary stream at (number − limit)
 * × kPageSize, which is made on first need. A bitmap of used pages, the page count (the highest
 * number handed out plus one) and the allocated count are kept in step on every allocate, free,
 * load and clear, and CheckInvariants verifies that they agree. Save writes the memory pages, the
 * bitmap, the counters and the raw stream bytes; load validates all of them before taking any.
 */
#include "engine/storage/temporary_page_manager.h"

#include <algorithm>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_stream.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// The bytes the stream pages below pageCount take.
std::int64_t StreamOffsetFor(std::int32_t pageCount, std::int32_t memoryPageLimit) noexcept {
  // Example: with limit 100 and page count 103, the stream pages 100 to 102 take 3 × kPageSize
  // bytes.
  return static_cast<std::int64_t>(pageCount - memoryPageLimit) * THalvexTemporaryPageManager::kPageSize;
}

}  // namespace

THalvexTemporaryPageManager::THalvexTemporaryPageManager()
    : THalvexTemporaryPageManager(TemporaryMemoryPageLimit()) {}

// A negative limit becomes 0, which puts every page in the stream.
THalvexTemporaryPageManager::THalvexTemporaryPageManager(std::int32_t memoryPageLimit)
    : THalvexPageManager(kPageSize),
      memoryPageLimit_(std::max(memoryPageLimit, 0)),
      memoryPages_(std::make_unique<THalvexMemoryPageManager>()) {}

THalvexTemporaryPageManager::~THalvexTemporaryPageManager() {
  // Page objects may map the memory pages' slots: they go first.
  FreeAll();
}

std::int64_t THalvexTemporaryPageManager::PageStreamSize() const noexcept {
  return pageStream_ ? pageStream_->GetSize() : 0;
}

THalvexTemporaryStream& THalvexTemporaryPageManager::EnsurePageStream() {
  if (!pageStream_) pageStream_ = std::make_unique<THalvexTemporaryStream>();
  return *pageStream_;
}

void THalvexTemporaryPageManager::CheckAllocated(std::int32_t n, std::int32_t code) const {
  if (n < 0 || n >= usedPages_.BitCount() || !usedPages_.GetBit(n)) RaiseHalvex(code, THalvexMessage::PageNotReleased);
}

void THalvexTemporaryPageManager::AllocatePage(THalvexPage& page) {
  // At INT32_MAX the pageCount_ + 1 below would overflow.
  if (pageCount_ == INT32_MAX) RaiseHalvex(20064, THalvexMessage::InvalidPageNumber);
  // Room for the bit first: nothing can fail once a number is handed out.
  const std::int32_t oldBits = usedPages_.BitCount();
  usedPages_.SetBitCount(pageCount_ + 1);
  std::int32_t n = 0;
  try {
    // The branch is chosen by pageCount_. Below the limit the memory manager picks the number;
    // past it, a stream page always takes the next new number.
    if (pageCount_ < memoryPageLimit_) {
      memoryPages_->AllocatePage(page);
      n = page.PageNo();
    } else {
      EnsurePageStream();
      if (!page.Buffer()) page.InitBuffer();
      n = pageCount_;
      page.SetPageNo(n);
    }
  } catch (...) {
    usedPages_.SetBitCount(oldBits);
    throw;
  }
  // A memory number below pageCount_ leaves the count unchanged; a new number raises it to n + 1.
  pageCount_ = std::max(pageCount_, n + 1);
  // Shrinking back to PageCount bits keeps the bytes' room: it cannot fail.
  if (usedPages_.BitCount() != pageCount_) usedPages_.SetBitCount(pageCount_);
  usedPages_.SetBit(n, true);
  ++allocatedPages_;
  SetUsedPageCount(allocatedPages_);
}

void THalvexTemporaryPageManager::FreePageNo(std::int32_t n) {
  if (n < 0 || n >= pageCount_) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  // A number given back twice must not count twice.
  if (!usedPages_.GetBit(n)) return;
  // A stream page only loses its bit; its bytes stay in the page stream.
  if (n < memoryPageLimit_) memoryPages_->FreePageNo(n);
  usedPages_.SetBit(n, false);
  --allocatedPages_;
  SetUsedPageCount(allocatedPages_);
}

void THalvexTemporaryPageManager::MapPage(THalvexPage& page) {
  if (page.PageNo() < memoryPageLimit_) {
    memoryPages_->MapPage(page);
    return;
  }
  // A stream page reused by its session: the B-tree writes it anew.
  CheckAllocated(page.PageNo(), 10396);
  if (!page.Buffer()) page.InitBuffer();
}

void THalvexTemporaryPageManager::ReadPage(THalvexPage& page) {
  const std::int32_t n = page.PageNo();
  CheckAllocated(n, 10396);
  if (n < memoryPageLimit_) {
    memoryPages_->ReadPage(page);
    return;
  }
  if (!page.Buffer()) page.InitBuffer();
  THalvexTemporaryStream& stream = EnsurePageStream();
  // A page that is allocated but never written may lie past the stream's end, so the read comes up
  // short and raises EReadError.
  if (stream.Seek(StreamOffset(n), platform::TSeekOrigin::soBeginning) != StreamOffset(n) ||
      stream.Read(page.Buffer(), kPageSize) != kPageSize)
    throw platform::EReadError();
}

void THalvexTemporaryPageManager::WritePage(THalvexPage& page) {
  const std::int32_t n = page.PageNo();
  CheckAllocated(n, 10397);
  if (n < memoryPageLimit_) {
    memoryPages_->WritePage(page);
    return;
  }
  THalvexTemporaryStream& stream = EnsurePageStream();
  // A page without a buffer has nothing to write and raises EWriteError, as does a short seek or
  // write.
  if (!page.Buffer() || stream.Seek(StreamOffset(n), platform::TSeekOrigin::soBeginning) != StreamOffset(n) ||
      stream.Write(page.Buffer(), kPageSize) != kPageSize)
    throw platform::EWriteError();
}

void THalvexTemporaryPageManager::Destroy() {
  // Refuses while any page is still allocated (20036) and runs CheckNoSessionPages before anything
  // is dropped.
  if (allocatedPages_ > 0) RaiseHalvex(20036, THalvexMessage::IndexPagesNotReleased);
  CheckNoSessionPages();
  Clear();
}

void THalvexTemporaryPageManager::Clear() noexcept {
  // As in the destructor, page objects go before the memory pages they may map; afterwards the
  // next allocation starts again from number 0.
  FreeAll();
  memoryPages_->Clear();
  pageStream_.reset();
  usedPages_.SetBitCount(0);
  pageCount_ = 0;
  allocatedPages_ = 0;
  SetUsedPageCount(0);
}

// The fields are written in the order LoadFromStream reads them.
void THalvexTemporaryPageManager::SaveToStream(platform::TStream& stream) {
  memoryPages_->SaveToStream(stream);
  usedPages_.SaveToStream(stream);
  WriteInt32(stream, pageCount_, 11196);
  WriteInt32(stream, memoryPageLimit_, 11197);
  WriteUInt16(stream, PageSize(), 11198);
  WriteUInt16(stream, SecondSetting(), 11199);
  WriteInt32(stream, allocatedPages_, 11200);
  const std::int64_t size = PageStreamSize();
  WriteInt64(stream, size, 11201);
  if (size > 0) {
    pageStream_->Seek(0, platform::TSeekOrigin::soBeginning);
    CopyExact(*pageStream_, stream, size, 11201, 11201);
  }
}

void THalvexTemporaryPageManager::LoadFromStream(platform::TStream& stream) {
  // The load starts from empty and clears again on any failure, so a failed load leaves an empty
  // manager rather than a mix of old and read state.
  Clear();
  try {
    memoryPages_->LoadFromStream(stream);
    usedPages_.LoadFromStream(stream);
    const std::int32_t pageCount = ReadInt32(stream, 11202);
    const std::int32_t memoryPageLimit = ReadInt32(stream, 11203);
    const std::uint16_t pageSize = ReadUInt16(stream, 11204);
    const std::uint16_t secondSetting = ReadUInt16(stream, 11205);
    const std::int32_t allocatedPages = ReadInt32(stream, 11206);
    const std::int64_t streamSize = ReadInt64(stream, 11207);
    // What the manager works with must agree before it is taken.
    if (pageSize != kPageSize) RaiseHalvex(11204, THalvexMessage::InvalidStreamValue, {"PageSize", pageSize});
    if (memoryPageLimit < 0)
      RaiseHalvex(11203, THalvexMessage::InvalidStreamValue, {"MemoryPageLimit", memoryPageLimit});
    // The bitmap just read must span exactly pageCount bits and hold exactly allocatedPages set
    // bits.
    if (pageCount < 0 || usedPages_.BitCount() != pageCount)
      RaiseHalvex(11202, THalvexMessage::InvalidStreamValue, {"PageCount", pageCount});
    if (allocatedPages != usedPages_.SetCount())
      RaiseHalvex(11206, THalvexMessage::InvalidStreamValue, {"AllocatedPages", allocatedPages});
    // Example: with count 5 and limit 3, only numbers 0 to 2 are compared with the memory pages;
    // numbers 3 and 4 are stream pages.
    for (std::int32_t n = 0; n < std::min(pageCount, memoryPageLimit); ++n) {
      const bool inMemory = n < memoryPages_->Capacity() && memoryPages_->PageBits().GetBit(n);
      if (inMemory != usedPages_.GetBit(n))
        RaiseHalvex(11202, THalvexMessage::InvalidStreamValue, {"UsedPages", n});
    }
    // Example: with count 103 and limit 100, the stream may hold up to 3 × kPageSize bytes; with
    // the count at or below the limit it must be empty.
    const std::int64_t needed = pageCount > memoryPageLimit ? StreamOffsetFor(pageCount, memoryPageLimit) : 0;
    if (streamSize < 0 || streamSize > needed)
      RaiseHalvex(11207, THalvexMessage::InvalidStreamValue, {"PageStreamSize", streamSize});
    RequireAvailable(stream, streamSize, 11207);
    if (streamSize > 0) CopyExact(stream, EnsurePageStream(), streamSize, 11207, 11207);
    // The counters take the read values only after every check and the copy have passed.
    pageCount_ = pageCount;
    memoryPageLimit_ = memoryPageLimit;
    SetSecondSetting(secondSetting);
    allocatedPages_ = allocatedPages;
    SetUsedPageCount(allocatedPages);
  } catch (...) {
    Clear();
    throw;
  }
}

void THalvexTemporaryPageManager::CheckInvariants() const {
  THalvexPageManager::CheckInvariants();
  memoryPages_->CheckInvariants();
  if (usedPages_.BitCount() != pageCount_) Broken("UsedPages does not cover PageCount");
  if (usedPages_.SetCount() != allocatedPages_) Broken("AllocatedPages differs from the bits set");
  if (UsedPageCount() != allocatedPages_) Broken("UsedPageCount differs from AllocatedPages");
  for (std::int32_t n = 0; n < std::min(pageCount_, memoryPageLimit_); ++n) {
    const bool inMemory = n < memoryPages_->Capacity() && memoryPages_->PageBits().GetBit(n);
    if (inMemory != usedPages_.GetBit(n)) Broken("a memory page number differs between UsedPages and MemoryPages");
  }
  if (memoryPages_->UsedPageCount() > 0 && memoryPages_->MaxPageNo() >= memoryPageLimit_)
    Broken("a memory page at or beyond MemoryPageLimit");
  if (pageCount_ > memoryPageLimit_ && !pageStream_) Broken("stream pages without a page stream");
  // The stream may be shorter than its pages cover but never longer; taking the max keeps the
  // bound non-negative when the count is below the limit.
  if (PageStreamSize() > StreamOffsetFor(std::max(pageCount_, memoryPageLimit_), memoryPageLimit_))
    Broken("the page stream is longer than its pages");
}

}  // namespace halvex
