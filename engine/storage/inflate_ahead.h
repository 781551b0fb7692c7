#pragma once
// Decompression of a table stream body on a second thread, ahead of the
// thread that parses the records and places the BLOB values, so that a load
// costs about the larger of the two, not their sum.
//
//   loading thread                          ahead thread
//   reads the source  -- compressed slots -->  THalvexDecompressingStream
//   Read/Seek/Finish  <-- inflated slots ---   (inflates only)
//
// The loading thread also reads the compressed bytes from the source while
// it waits or moves to the next slot, so the ahead thread, which sets the
// pace, does nothing but inflate. A few slots travel each way, so memory
// stays bounded whatever the body's size: 2 x SlotCount x slot size, plus
// what THalvexDecompressingStream takes (compression_stream.h), all of it
// engine memory, taken by the constructor except what the codec takes on
// its first calls (on the ahead thread). The bytes read
// are exactly those THalvexDecompressingStream gives for the same source,
// and so are the failures: damaged or short data makes Read return fewer
// bytes (the caller's exact read reports its field), an exception raised
// while decompressing (memory) is raised again on the loading thread by the
// Read that reaches the point where it happened, or by Finish, and Finish
// raises "Decompress buffer failed..." (finishCode) as the plain stream does.
//
// Only the loading thread touches the source. Destroying the stream stops
// the ahead thread and waits for it.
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

  class TFeed;

  void Run() noexcept;
  // Reads compressed bytes from the source into every free feed slot.
  void Feed();
  // Whether the ahead thread waits for compressed bytes the loading thread
  // can read. REQUIRES: mutex_ held.
  bool CanFeed() const noexcept { return !sourceDone_ && feedFull_ < feed_.size(); }
  // The next full slot for the loading thread, or null at the end of the
  // data; raises the ahead thread's failure once the data before it is used.
  TSlot* NextFull();
  // Moves up to count bytes (to out unless null) from the full slots.
  std::int64_t Take(std::uint8_t* out, std::int64_t count);
  void Stop() noexcept;

  platform::TStream& source_;  // not owned; read by the loading thread only
  const std::int64_t sourceStart_;
  const std::int64_t storedSize_;
  const std::int64_t expectedSize_;
  const std::int32_t finishCode_;
  const std::int32_t slotSize_;
  std::vector<TSlot> slots_;  // inflated bytes
  std::vector<TSlot> feed_;   // compressed bytes
  std::unique_ptr<TFeed> feedStream_;
  // Reads feedStream_ (the source when no thread could be started); used by
  // the ahead thread only, once it runs.
  std::unique_ptr<THalvexDecompressingStream> inner_;
  std::int64_t fed_ = 0;  // compressed bytes read from the source
  bool ahead_ = false;         // constant once constructed
  std::int64_t position_ = 0;  // bytes handed to the reader
  // The reader's slot and the offset in it; the slot stays the reader's
  // until it moves to the next one.
  TSlot* current_ = nullptr;
  std::int32_t currentOffset_ = 0;

  // Guarded by mutex_: the rings of slots (full_ of them from head_ on are
  // the reader's, the rest the ahead thread's; the other way round for the
  // feed) and the end of the work.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t head_ = 0;
  std::size_t full_ = 0;
  std::size_t feedHead_ = 0;
  std::size_t feedFull_ = 0;
  bool sourceDone_ = false;  // every compressed byte there is has been fed
  bool producing_ = true;    // the ahead thread may still fill slots
  bool done_ = false;        // the ahead thread has finished its work
  bool stopping_ = false;   // the reader asks the ahead thread to end
  std::exception_ptr readFailure_;
  std::exception_ptr finishFailure_;
  std::jthread thread_;  // last: started when everything else is in place
};

}  // namespace halvex
