#include "engine/storage/page_section.h"

#include <limits>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"

namespace halvex {
void THalvexPageSection::Reset() {
  capacity_ = 0;
  maxPageNo_ = 0;
  allocBy_ = kDefaultAllocBy;
  pageSize_ = kDefaultPageSize;
  secondSetting_ = 0;
  usedPageCount_ = 0;
  pageBits_.SetBitCount(0);
  pages_.Free();
}

void THalvexPageSection::LoadFromStream(platform::TStream& stream) {
  try {
    Reset();
    const std::int32_t capacity = ReadInt32(stream, 10369);
    maxPageNo_ = ReadInt32(stream, 10370);
    allocBy_ = ReadInt32(stream, 10371);
    pageSize_ = ReadUInt16(stream, 10372);
    secondSetting_ = ReadUInt16(stream, 10373);
    usedPageCount_ = ReadInt32(stream, 10374);
    pageBits_.LoadFromStream(stream);
    // The pages come from outside: their total is checked against what the
    // stream still holds, and against one engine block, before allocating.
    const std::int64_t bytes = static_cast<std::int64_t>(capacity) * pageSize_;
    if (capacity < 0) RaiseHalvex(10369, THalvexMessage::InvalidStreamValue, {"Capacity", capacity});
    // Slots of no bytes would let a tiny stream claim any number of them.
    if (capacity > 0 && pageSize_ == 0) RaiseHalvex(10372, THalvexMessage::InvalidStreamValue, {"PageSize", 0});
    RequireAvailable(stream, bytes, 10375);
    if (bytes > std::numeric_limits<std::int32_t>::max())
      RaiseHalvex(10369, THalvexMessage::InvalidStreamValue, {"Capacity", capacity});
    if (bytes > 0) {
      THalvexMemoryBlock pages(static_cast<std::int32_t>(bytes));
      for (std::int32_t slot = 0; slot < capacity; ++slot)
        ReadExact(pages.Bytes() + static_cast<std::int64_t>(slot) * pageSize_, pageSize_, stream, 10375);
      pages_ = std::move(pages);
    }
    capacity_ = capacity;
  } catch (...) {
    Reset();
    throw;
  }
}

void THalvexPageSection::SaveToStream(platform::TStream& stream) const {
  WriteInt32(stream, capacity_, 10362);
  WriteInt32(stream, maxPageNo_, 10363);
  WriteInt32(stream, allocBy_, 10364);
  WriteUInt16(stream, pageSize_, 10365);
  WriteUInt16(stream, secondSetting_, 10366);
  WriteInt32(stream, usedPageCount_, 10367);
  pageBits_.SaveToStream(stream);
  for (std::int32_t slot = 0; slot < capacity_; ++slot)
    WriteExact(pages_.Bytes() + static_cast<std::int64_t>(slot) * pageSize_, pageSize_, stream, 10368);
}

}  // namespace halvex
