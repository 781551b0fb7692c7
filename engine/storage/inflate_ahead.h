#pragma once
// Decompression of a table stream body on a second thread, ahead of the
// thread that parses the records and places the BLOB values, so that a load
// costs about the larger of the two, not their sum.
//
//   loading thread                          ahead thread
//   Read/Seek/Finish  <-- inflated slots ---   reads the source and inflates
//                                              (THalvexDecompressingStream)
//
// The ahead thread reads the compressed bytes itself: with the checksum at
// libdeflate's speed it has room for the copy out of the file, and the
// loading thread's share (the new BLOB blocks' pages, the copies into them)
// is the larger. A few slots travel, so memory stays bounded whatever the
// body's size: SlotCount x slot size, plus what THalvexDecompressingStream
// takes (compression_stream.h), all of it engine memory, taken by the
// constructor except what the codec takes on its first calls (on the ahead
// thread). The bytes read
// are exactly those THalvexDecompressingStream gives for the same source,
// and so are the failures: damaged or short data makes Read return fewer
// bytes (the caller's exact read reports its field), an exception raised
// while reading the source or decompressing (memory) is raised again on the
// loading thread by the Read that reaches the point where it happened, or by
// Finish, and Finish raises "Decompress buffer failed..." (finishCode) as
// the plain stream does.
//
// The source belongs to the ahead thread from the constructor until Finish
// or destruction: the caller must not touch it meanwhile (nor may a load's
// progress event, which gets it as sender). Destroying the
// stream stops the ahead thread and waits for it.
//
// When no thread can be started, the stream reads on the calling thread.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/storage/compression_stream.h"
#include "engine/storage/memory_manager.h"
#include "platform/rtl/stream.h"

namespace halvex {

// Whether a compressed body of bodySize bytes is worth a thread: only on a
// machine with more than one core, and only above a size where starting the
// thread is lost in the work. Tests move the size through
// SetInflateAheadThresholdForTesting (0 restores it).
bool ShouldInflateAhead(std::int64_t bodySize) noexcept;
void SetInflateAheadThresholdForTesting(std::int64_t threshold) noexcept;

class THalvexInflateAheadStream final : public platform::TStream {
 public:
  static constexpr std::int32_t kSlotSize = 256 << 10;
  static constexpr std::int32_t kSlotCount = 4;

  // The arguments of THalvexDecompressingStream; the slots (engine memory)
  // and the codec are taken here, on the calling thread.
  // REQUIRES: CanStreamCompression(algorithm), storedSize >= 0, slotSize > 0.
  THalvexInflateAheadStream(platform::TStream& source, std::uint8_t algorithm, std::int64_t storedSize,
                            std::int64_t expectedSize, std::int32_t finishCode, std::int32_t slotSize = kSlotSize);
  ~THalvexInflateAheadStream() override;
  THalvexInflateAheadStream(const THalvexInflateAheadStream&) = delete;
  THalvexInflateAheadStream& operator=(const THalvexInflateAheadStream&) = delete;

  std::int64_t GetSize() override { return expectedSize_; }
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Forward only, within the expected size; other seeks leave the position.
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Drops what was not read, waits for the ahead thread, raises what it
  // met, and leaves the source right behind the compressed bytes.
  void Finish();

  // Whether the bytes come from a second thread (false only when none could
  // be started).
  bool Ahead() const noexcept { return ahead_; }

 private:
  struct TSlot {
    THalvexMemoryBlock bytes;
    std::int32_t length = 0;
  };

  void Run() noexcept;
  // The next full slot for the loading thread, or null at the end of the
  // data; raises the ahead thread's failure once the data before it is used.
  TSlot* NextFull();
  // Moves up to count bytes (to out unless null) from the full slots.
  std::int64_t Take(std::uint8_t* out, std::int64_t count);
  void Stop() noexcept;

  platform::TStream& source_;  // not owned; the ahead thread's while it runs
  const std::int64_t sourceStart_;
  const std::int64_t storedSize_;
  const std::int64_t expectedSize_;
  const std::int32_t finishCode_;
  const std::int32_t slotSize_;
  std::vector<TSlot> slots_;  // inflated bytes
  // Reads the source; used by the ahead thread only, once it runs (by the
  // calling thread when none could be started).
  std::unique_ptr<THalvexDecompressingStream> inner_;
  bool ahead_ = false;         // constant once constructed
  std::int64_t position_ = 0;  // bytes handed to the reader
  // The reader's slot and the offset in it; the slot stays the reader's
  // until it moves to the next one.
  TSlot* current_ = nullptr;
  std::int32_t currentOffset_ = 0;

  // Guarded by mutex_: the ring of slots (full_ of them from head_ on are
  // the reader's, the rest the ahead thread's) and the end of the work.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t head_ = 0;
  std::size_t full_ = 0;
  bool producing_ = true;    // the ahead thread may still fill slots
  bool done_ = false;        // the ahead thread has finished its work
  bool stopping_ = false;   // the reader asks the ahead thread to end
  std::exception_ptr readFailure_;
  std::exception_ptr finishFailure_;
  std::jthread thread_;  // last: started when everything else is in place
};

}  // namespace halvex
