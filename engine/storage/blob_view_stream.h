#pragma once
// THalvexBlobViewStream: a read-only stream over a stored BLOB block that a
// record owns, so that reading a value copies it once, into the reader's
// buffer, instead of first into a private copy of the whole block.
//
// A view does not own the block. Whoever frees a BLOB block calls
// DetachBlobViews(block) first: every open view of it then takes a copy of
// its own and reads on from that, so a reader never sees freed memory,
// whatever another cursor deletes or replaces meanwhile. When that copy
// cannot be allocated, the view is cut off instead (the free must not fail)
// and every later Read raises "BLOB value was freed while it was being
// read" (31020).
//
// Write and SetSize change nothing: the stream that wraps a view refuses
// writes in read mode before they get here.
//
// Thread safety: a view is used by one thread at a time; DetachBlobViews may
// run on another thread (the one freeing the block). It takes the
// process-wide lock of the list of open views, then the lock of each view
// of the block, which the view holds while it reads: a free waits for a
// read in progress, and readers of different views never wait for each
// other.

#include <cstdint>
#include <mutex>

#include "engine/storage/stream.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexBlobViewStream : public THalvexStream {
 public:
  // REQUIRES: block is an engine memory block of size bytes that outlives
  // this stream or is passed to DetachBlobViews before it is freed.
  THalvexBlobViewStream(const std::uint8_t* block, std::int64_t size);
  ~THalvexBlobViewStream() override;
  THalvexBlobViewStream(const THalvexBlobViewStream&) = delete;
  THalvexBlobViewStream& operator=(const THalvexBlobViewStream&) = delete;

  using THalvexStream::Seek;
  using THalvexStream::SetSize;
  std::int64_t GetSize() override { return size_; }
  void SetSize(std::int64_t) override {}
  // Copies min(count, Size - Position) bytes; 31020 once cut off.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // A negative position is refused and the position returned unchanged.
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Runs use(bytes) with the stream's bytes, which stay valid while it runs;
  // 31020 once cut off.
  template <typename Use>
  void WithBytes(Use&& use) {
    std::lock_guard<std::mutex> hold(mutex_);
    use(Bytes());
  }
  // Whether the bytes are a copy of this view's own (the block was freed).
  bool Detached() const noexcept;
  // Whether the block was freed and no copy could be made.
  bool CutOff() const noexcept;

  // Called before a BLOB block is freed: the views of it copy it or are cut off.
  friend void DetachBlobViews(const std::uint8_t* block) noexcept;

 private:
  // REQUIRES: mutex_ held. Raises 31020 when cut off.
  const std::uint8_t* Bytes() const;
  // REQUIRES: the list's lock held.
  void Detach() noexcept;

  mutable std::mutex mutex_;  // held while the bytes are read or replaced
  const std::uint8_t* bytes_;  // the block, or own_ after a detach, or null when cut off
  std::uint8_t* own_ = nullptr;
  const std::uint8_t* block_;  // the block viewed, kept as the key of the registry
  std::int64_t size_;
  std::int64_t position_ = 0;
  THalvexBlobViewStream* prev_ = nullptr;  // the open views, in one list
  THalvexBlobViewStream* next_ = nullptr;
};

void DetachBlobViews(const std::uint8_t* block) noexcept;

}  // namespace halvex
