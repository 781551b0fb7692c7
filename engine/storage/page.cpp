/*
 * Manages the byte buffer of one index page. It can create an owned buffer holding a default
 * header, map bytes that the page manager stores, wipe and free owned memory, and grow the buffer.
 * ownsBuffer_ decides whether freeing returns the memory to the engine memory manager or only
 * forgets the pointer.
 */
#include "engine/storage/page.h"

#include <cstring>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/wipe.h"

namespace halvex {
namespace {

void PutInt32(std::uint8_t* at, std::int32_t value) noexcept {
  const auto v = static_cast<std::uint32_t>(value);
  // Little-endian: byte i takes bits 8i to 8i+7, so -1 becomes four 0xFF bytes.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

THalvexPage::THalvexPage(THalvexPageManager* manager, std::uint16_t pageSize) noexcept
    : manager_(manager), pageSize_(pageSize) {}

THalvexPage::~THalvexPage() { FreeBuffer(); }

void THalvexPage::InitBuffer() {
  // Allocated before the old buffer is freed, so if AllocMem raises, the page keeps its previous
  // buffer.
  auto* buffer = static_cast<std::uint8_t*>(MemoryManager().AllocMem(pageSize_));
  FreeBuffer();
  buffer_ = buffer;
  bufferSize_ = pageSize_;
  ownsBuffer_ = true;
  // A page shorter than the header gets what fits of it.
  std::uint8_t header[kPageHeaderSize] = {};
  std::memcpy(header, "ACSP", 4);
  PutInt32(header + 10, -1);
  PutInt32(header + 22, -1);
  PutInt32(header + 26, -1);
  // For example, a 16-byte page gets the first 16 header bytes.
  std::memcpy(buffer_, header, pageSize_ < kPageHeaderSize ? pageSize_ : kPageHeaderSize);
}

void THalvexPage::FreeBuffer() noexcept {
  if (buffer_ && ownsBuffer_) {
    WipeBytes(buffer_, static_cast<std::size_t>(bufferSize_));
    // The block came from the engine manager and its guard is intact unless
    // someone wrote past the page; that corruption ends the process.
    MemoryManager().FreeAndNil(buffer_);
  }
  buffer_ = nullptr;
  bufferSize_ = 0;
  // Restores the constructor's state: no buffer, and owning whatever buffer comes next.
  ownsBuffer_ = true;
}

void THalvexPage::MapBuffer(std::uint8_t* stored) noexcept {
  FreeBuffer();
  buffer_ = stored;
  // REQUIRES: stored holds at least PageSize bytes, since that is the size recorded for it.
  bufferSize_ = pageSize_;
  ownsBuffer_ = false;
}

void THalvexPage::Resize(std::int32_t size) {
  if (!buffer_) RaiseHalvex(20038, THalvexMessage::InvalidPageBuffer);
  if (size < pageSize_) RaiseHalvex(20039, THalvexMessage::InvalidPageModification);
  if (ownsBuffer_) {
    // An owned buffer that already has the size is left as it is.
    if (size == bufferSize_) return;
    void* buffer = buffer_;
    // Reallocated through a local, so buffer_ changes only after ReallocMem has returned.
    MemoryManager().ReallocMem(buffer, size, true);
    buffer_ = static_cast<std::uint8_t*>(buffer);
  } else {
    auto* buffer = static_cast<std::uint8_t*>(MemoryManager().AllocMem(size));
    // Only PageSize bytes are copied, because that is all the mapped slot is known to hold.
    std::memcpy(buffer, buffer_, pageSize_);
    buffer_ = buffer;
    ownsBuffer_ = true;
  }
  bufferSize_ = size;
}

}  // namespace halvex
