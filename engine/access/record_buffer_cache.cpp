/*
 * Hands out fixed-size scratch buffers from a pool that only grows. buffers_ holds every block
 * ever allocated and inUse_ marks which are handed out, bit i matching buffers_[i], so both lists
 * must always grow together. Acquire reuses a buffer whose bit is clear, else allocates a new
 * block and appends it to both lists; Release clears the matching bit. Every call holds the
 * cache's lock: write mode for changes, read mode for the counters.
 */
#include "engine/access/record_buffer_cache.h"

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

THalvexRecordBufferCache::THalvexRecordBufferCache(std::int32_t bufferSize)
    : bufferSize_(bufferSize), buffers_(0, 100, 10) {
  lock_.Bind(this, "THalvexRecordBufferCache");
}

// Frees every buffer, including any still handed out.
THalvexRecordBufferCache::~THalvexRecordBufferCache() {
  for (std::int32_t i = 0; i < buffers_.Count(); ++i) {
    try {
      MemoryManager().FreeAndNil(buffers_.Data()[i]);
    } catch (const EHalvexException&) {
      // A damaged scratch buffer must not stop the others from being freed.
    }
  }
}

void* THalvexRecordBufferCache::Acquire() {
  THalvexSyncHold hold(lock_, THalvexSyncHold::Mode::Write);
  const std::int32_t count = buffers_.Count();
  // A clear bit exists only when fewer bits are set than there are buffers; with 3 buffers and 2
  // in use, the one clear bit is reused.
  if (count > 0 && inUse_.SetCount() < count) {
    const std::int32_t free = inUse_.FindFirst(false);
    if (free < 0) RaiseHalvex(11763, THalvexMessage::NilPointer);
    inUse_.SetBit(free, true);
    return buffers_.Data()[free];
  }
  // block keeps ownership until Release, so a throw from Add or SetBitCount frees the new memory.
  THalvexMemoryBlock block(bufferSize_);
  buffers_.Add(block.Get());
  try {
    inUse_.SetBitCount(count + 1);
  } catch (...) {
    buffers_.SetCount(count);  // the block goes back with `block`
    throw;
  }
  // The new bit's index is the old count, which is the slot of the buffer just appended.
  inUse_.SetBit(count, true);
  return block.Release();
}

void THalvexRecordBufferCache::Release(void* buffer) {
  THalvexSyncHold hold(lock_, THalvexSyncHold::Mode::Write);
  void* const* buffers = buffers_.Data();
  // Linear in the number of buffers.
  for (std::int32_t i = 0; i < buffers_.Count(); ++i) {
    if (buffers[i] == buffer) {
      inUse_.SetBit(i, false);
      return;
    }
  }
}

std::int32_t THalvexRecordBufferCache::BufferCount() const {
  THalvexSyncHold hold(lock_, THalvexSyncHold::Mode::Read);
  return buffers_.Count();
}

std::int32_t THalvexRecordBufferCache::InUseCount() const {
  THalvexSyncHold hold(lock_, THalvexSyncHold::Mode::Read);
  return inUse_.SetCount();
}

std::int64_t THalvexRecordBufferCache::HeldBytes() const {
  THalvexSyncHold hold(lock_, THalvexSyncHold::Mode::Read);
  THalvexMemoryManager& manager = MemoryManager();
  // Counts the two list allocations as well as each buffer.
  std::int64_t bytes = manager.BlockSize(buffers_.Data()) + manager.BlockSize(inUse_.Bits());
  for (std::int32_t i = 0; i < buffers_.Count(); ++i) bytes += manager.BlockSize(buffers_.Data()[i]);
  return bytes;
}

}  // namespace halvex
