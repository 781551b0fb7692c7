/*
 * Implements a growable stream over one engine memory block, keeping Size, the bytes in use, apart
 * from Capacity, the bytes allocated. Every size change goes through Resize, which chooses between
 * a first allocation, a shrink, a growth or a bare size change, then zeroes the newly exposed
 * bytes. Reallocate and FreeBuffer do the block work and wipe old bytes when wiping is on. Write
 * grows the stream through Resize, Read copies bytes out, and ReleaseBuffer hands the trimmed
 * block to the caller.
 */
#include "engine/storage/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// Largest block the engine allocates; capacities above it raise before any 32-bit cast.
constexpr std::int64_t kMaxBlock = std::numeric_limits<std::int32_t>::max();

}  // namespace

THalvexMemoryStream::THalvexMemoryStream(void* block, std::int64_t size) {
  const std::int32_t blockSize = MemoryManager().BlockSize(block);
  if (size < 0) size = blockSize;
  // Checked before anything is taken over, so on refusal the members stay empty and the block
  // stays with the caller.
  if (size > blockSize) throw platform::ERangeError("Range check error");
  buffer_ = static_cast<std::uint8_t*>(block);
  capacity_ = blockSize;
  size_ = size;
}

THalvexMemoryStream::~THalvexMemoryStream() { FreeBuffer(); }

std::int64_t THalvexMemoryStream::GrowthStep(std::int64_t capacity) noexcept {
  // From an empty buffer, the first growth makes Capacity 4 and the next brings it to 1024.
  if (capacity == 0) return 4;
  if (capacity == 4) return 1020;
  if (capacity <= 10240) return 1024;
  if (capacity <= 102400) return 10240;
  if (capacity <= 1048576) return 102400;
  if (capacity <= 10485760) return 1048576;
  if (capacity <= 104857600) return 2097152;
  if (capacity <= 1073741824) return 10485760;
  return 104857600;
}

void THalvexMemoryStream::FreeBuffer() {
  // Covers the full Capacity, not just Size, so bytes beyond a shrunk Size are included.
  WipeBytes(buffer_, static_cast<std::size_t>(capacity_));
  MemoryManager().FreeAndNil(buffer_);
  capacity_ = 0;
}

void THalvexMemoryStream::Reallocate(std::int64_t capacity) {
  if (capacity > kMaxBlock) RaiseHalvex(30014, THalvexMessage::ReallocMemError, {"Out of memory"});
  const auto newSize = static_cast<std::int32_t>(capacity);
  if (WipeEnabled()) {
    // The manager would free the old block unwiped: move the bytes ourselves.
    auto* fresh = static_cast<std::uint8_t*>(MemoryManager().GetMem(newSize));
    // Only min(Size, new capacity) bytes are carried over, so a shrink copies just the part that
    // is kept.
    std::memcpy(fresh, buffer_, static_cast<std::size_t>(std::min(size_, capacity)));
    FreeBuffer();
    buffer_ = fresh;
  } else {
    MemoryManager().ReallocMem(buffer_, newSize, false);
  }
  capacity_ = capacity;
}

void THalvexMemoryStream::SetSize(std::int64_t newSize) { Resize(newSize, newSize); }

void THalvexMemoryStream::Resize(std::int64_t newSize, std::int64_t zeroUpTo) {
  if (newSize < 0) throw platform::ERangeError("Range check error");
  if (newSize == 0) {
    FreeBuffer();
    size_ = position_ = 0;
    return;
  }
  const std::int64_t oldSize = size_;
  if (buffer_ == nullptr) {
    const std::int64_t capacity = std::max(newSize, kMinimumCapacity);
    if (capacity > kMaxBlock) RaiseHalvex(30015, THalvexMessage::GetMemError, {"Out of memory"});
    buffer_ = static_cast<std::uint8_t*>(MemoryManager().GetMem(static_cast<std::int32_t>(capacity)));
    capacity_ = capacity;
  } else if (newSize < oldSize) {
    // Example: with Capacity 20000 the step is 10240; shrinking to 9000 leaves 11000 spare and
    // reallocates to 9000, while shrinking to 12000 only changes Size.
    if (capacity_ - newSize >= GrowthStep(capacity_))
      Reallocate(newSize);
    else
      ++unreallocatedSizeChanges_;
  } else if (newSize > capacity_) {
    // Example: Capacity 1024 and newSize 1500 give max(1024, 476) = 1024 more, so Capacity becomes
    // 2048, already a multiple of 4.
    std::int64_t capacity = capacity_ + std::max(GrowthStep(capacity_), newSize - capacity_);
    capacity = (capacity + 3) & ~std::int64_t{3};
    // Near the largest block the step may overshoot what one block can hold.
    if (capacity > kMaxBlock && newSize <= kMaxBlock) capacity = newSize;
    const std::int64_t before = capacity_;
    Reallocate(capacity);
    growthAmount_ = capacity - before;
  } else if (newSize != oldSize) {
    ++unreallocatedSizeChanges_;
  }
  // Bytes left behind by an earlier shrink must not come back.
  if (zeroUpTo > oldSize) std::memset(buffer_ + oldSize, 0, static_cast<std::size_t>(zeroUpTo - oldSize));
  size_ = newSize;
  position_ = std::min(position_, size_);
}

std::int64_t THalvexMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const std::int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, buffer_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t THalvexMemoryStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t end = 0;
  // A position plus count that would overflow writes nothing.
  if (count <= 0 || __builtin_add_overflow(position_, count, &end)) return 0;
  // Only a gap between the old end and the position needs zeros; the rest
  // is written at once.
  if (end > size_) Resize(end, position_);
  std::memcpy(buffer_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

void* THalvexMemoryStream::ReleaseBuffer() {
  if (size_ == 0) return nullptr;
  // Trimmed so that the block handed out is exactly Size bytes.
  if (capacity_ != size_) Reallocate(size_);
  void* block = buffer_;
  buffer_ = nullptr;
  capacity_ = size_ = position_ = 0;
  return block;
}

std::int64_t THalvexMemoryStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target = 0;
  if (SeekTarget(position_, size_, offset, origin, target)) position_ = target;
  return position_;
}

}  // namespace halvex
