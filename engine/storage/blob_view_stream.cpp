/*
 * Keeps every open view in one process-wide doubly linked list, which each view joins when it is
 * built and leaves when it is destroyed, under one lock, so DetachBlobViews can find each view of
 * a block about to be freed. A view reads through bytes_, which points at the block, at a private
 * copy after Detach, or at null once it is cut off. The view's own mutex_ is held while those
 * bytes are read or swapped, so a detach waits for a read in progress.
 */
#include "engine/storage/blob_view_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// The open views, linked through their prev_/next_, and the lock over the list.
std::mutex& ListLock() noexcept {
  // Function-local statics are built on first use, so a view made during static initialisation
  // still finds the lock and the head.
  static std::mutex lock;
  return lock;
}

THalvexBlobViewStream*& ListHead() noexcept {
  static THalvexBlobViewStream* head = nullptr;
  return head;
}

}  // namespace

THalvexBlobViewStream::THalvexBlobViewStream(const std::uint8_t* block, std::int64_t size)
    : bytes_(block), block_(block), size_(size) {
  std::lock_guard<std::mutex> hold(ListLock());
  THalvexBlobViewStream*& head = ListHead();
  // A new view is pushed at the head; prev_ stays null, which is how the destructor knows to move
  // the head.
  next_ = head;
  if (head) head->prev_ = this;
  head = this;
}

THalvexBlobViewStream::~THalvexBlobViewStream() {
  {
    std::lock_guard<std::mutex> hold(ListLock());
    // Unlinked under the list lock, so a concurrent DetachBlobViews never walks onto a view being
    // destroyed.
    if (prev_)
      prev_->next_ = next_;
    else
      ListHead() = next_;
    if (next_) next_->prev_ = prev_;
  }
  if (own_) {
    // The private copy is zeroed before it is freed.
    WipeBytes(own_, static_cast<std::size_t>(size_));
    MemoryManager().FreeAndNil(own_);
  }
}

bool THalvexBlobViewStream::Detached() const noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return own_ != nullptr;
}

bool THalvexBlobViewStream::CutOff() const noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return bytes_ == nullptr;
}

const std::uint8_t* THalvexBlobViewStream::Bytes() const {
  if (!bytes_) RaiseHalvex(31020, THalvexMessage::BlobValueFreedWhileRead);
  return bytes_;
}

std::int64_t THalvexBlobViewStream::Read(void* buffer, std::int64_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::uint8_t* bytes = Bytes();
  // Bytes() runs before the count check, so a cut-off view raises 31020 even for a zero-byte read
  // or at the end.
  if (count <= 0 || position_ >= size_) return 0;
  const std::int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, bytes + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t THalvexBlobViewStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target = 0;
  if (!SeekTarget(position_, size_, offset, origin, target)) return position_;
  position_ = target;
  return position_;
}

void THalvexBlobViewStream::Detach() noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  // Once bytes_ no longer points at the block, a second detach of the same block changes nothing.
  if (bytes_ != block_) return;  // copied or cut off already
  bytes_ = nullptr;
  // A size of zero or beyond the 32-bit range gets no copy, because GetMem takes a 32-bit size,
  // and the view stays cut off.
  if (size_ <= 0 || size_ > std::numeric_limits<std::int32_t>::max()) return;
  try {
    own_ = static_cast<std::uint8_t*>(MemoryManager().GetMem(static_cast<std::int32_t>(size_)));
  } catch (const platform::Exception&) {
    // No memory for the copy: the free goes on and this view is cut off;
    // its reader learns of it from its next Read (31020).
    return;
  }
  // bytes_ is set only after the copy is complete, and the view's lock is held throughout, so no
  // read sees a half-filled copy.
  std::memcpy(own_, block_, static_cast<std::size_t>(size_));
  bytes_ = own_;
}

void DetachBlobViews(const std::uint8_t* block) noexcept {
  std::lock_guard<std::mutex> hold(ListLock());
  // Every view of the block is detached while the list lock is held, before the caller frees the
  // block.
  for (THalvexBlobViewStream* view = ListHead(); view; view = view->next_)
    if (view->block_ == block) view->Detach();
}

}  // namespace halvex
