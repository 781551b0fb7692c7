#pragma once
// A zlib stream (RFC 1950) compressed on several threads, for table stream
// bodies: what is written is cut into chunks, each chunk is deflated by a
// worker as raw deflate primed with the 32 KiB before it, and the pieces are
// joined in order into one stream that any inflater reads:
//
//   bytes   contents
//   2       zlib header for the level (78 01, 78 5E, 78 9C or 78 DA)
//   ...     chunk 0: blocks ending on a byte boundary, not final
//   ...     chunk 1 ... n-2: the same, each primed with the 32 KiB before it
//   ...     chunk n-1: blocks, the last one final
//   4       Adler-32 of all the input, big-endian (the chunks' sums combined)
//
// Inside a chunk, runs of bytes that do not compress (already compressed
// pictures) are found by their byte statistics, 256 bytes at a time, and
// written as stored blocks: deflate would spend most of its time on them
// for nothing. Everything else is deflated at the level asked for. A
// deflated run ends in a sync flush (an empty stored block, 00 00 FF FF),
// which leaves the stream on a byte boundary; a stored run follows as
//   1 byte 00 (not final, stored), 2 LEN, 2 NLEN (~LEN), LEN bytes
// per 65535 bytes at most, and the deflated run after it starts a fresh
// raw deflate primed with the window before it when that window is not
// mostly the stored run.
//
// Memory: every buffer is taken from the engine memory manager when the
// stream is made, on the calling thread, and nothing more while it works:
//   SlotCount(threads) x (32 KiB + ChunkSize + OutputCapacity(ChunkSize))
//   + threads x the deflate state (about 270 KiB) + 32 KiB of history.
// MemoryBound gives the figure; at most SlotCount chunks are in flight
// (being filled, compressed, or waiting for their turn to be written), so a
// body of any size costs that much, not its size.
//
// Threads: `threads` workers (std::jthread), owned by the stream and joined
// when it is destroyed, also when it is destroyed because the caller's save
// failed or was aborted. The target stream is only touched by the thread
// that writes to this stream: the finished chunks are written by it, in
// order, as they come. A failure on a worker (zlib's, or an exception) is
// carried to the writing thread and raised there, at Write or Finish.
//
// Not thread-safe itself: one thread writes to it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/storage/memory_manager.h"
#include "platform/rtl/stream.h"

namespace halvex {

// The number of threads a save compresses with when it is asked for
// `requested` (0: one per core of the machine). 1 means one stream on the
// saving thread.
std::int32_t ParallelDeflateThreads(std::int32_t requested) noexcept;

// The chunk size saves use (1 MiB). A body no larger than one chunk is
// compressed as one stream. Tests lower it (0 restores it).
std::int32_t ParallelDeflateChunk() noexcept;
void SetParallelDeflateChunkForTesting(std::int32_t bytes) noexcept;

class THalvexParallelDeflateStream final : public platform::TStream {
 public:
  static constexpr std::int32_t kWindow = 32 * 1024;
  // The unit in which incompressible runs are found, and the shortest run
  // worth a stored block of its own.
  static constexpr std::int32_t kProbe = 256;
  static constexpr std::int32_t kMinStoredRun = 8 * kProbe;

  struct TOptions {
    std::int32_t Threads = 2;  // workers, at least 1
    std::int32_t ChunkSize = 1 << 20;
    // Off: every byte is deflated at the level (stored blocks only where
    // deflate itself picks them).
    bool StoreIncompressible = true;
    // Runs on a worker before it compresses chunk number n (from 0); what
    // it raises is carried to the writer. For tests.
    std::function<void(std::int64_t n)> OnChunk;
  };

  // Chunks in flight at most.
  static std::int32_t SlotCount(std::int32_t threads) noexcept { return 2 * threads + 1; }
  // Room for a chunk's compressed form, sync flush and stored blocks included.
  static std::int64_t OutputCapacity(std::int32_t chunk) noexcept { return chunk + chunk / 8 + 64 * 1024; }
  // The engine memory the stream holds, allocation framing aside, deflate
  // states estimated at their size with zlib's default memory level.
  static std::int64_t MemoryBound(const TOptions& options) noexcept;

  // Raises "Compress buffer failed..." (10459) for a level outside 1 to 9
  // or a deflate that cannot be set up. The compressed bytes go to target
  // at its position with WriteExact under writeCode.
  THalvexParallelDeflateStream(platform::TStream& target, std::uint8_t level, std::int32_t writeCode, TOptions options);
  ~THalvexParallelDeflateStream() override;
  THalvexParallelDeflateStream(const THalvexParallelDeflateStream&) = delete;
  THalvexParallelDeflateStream& operator=(const THalvexParallelDeflateStream&) = delete;

  // Position and Size are the uncompressed bytes written so far; a seek
  // elsewhere is refused (the position comes back unchanged).
  std::int64_t GetSize() override { return consumed_; }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Compresses what is left, writes every chunk and the checksum. No write
  // may follow.
  void Finish();

  // As THalvexCompressingStream::SetLimit: gives up once the bytes written
  // pass limit, or once, after projectionStart input bytes have been
  // written out compressed, their ratio projects beyond limit for
  // expectedInput bytes. Then Overflowed() is true, nothing more goes to the
  // target and later writes are only counted.
  void SetLimit(std::int64_t limit, std::int64_t expectedInput, std::int64_t projectionStart) noexcept {
    limit_ = limit;
    expectedInput_ = expectedInput;
    projectionStart_ = projectionStart;
  }
  bool Overflowed() const noexcept { return overflowed_; }

  std::int64_t Consumed() const noexcept { return consumed_; }
  // Compressed bytes handed to the target so far.
  std::int64_t Produced() const noexcept { return produced_; }
  // Input bytes that went out in stored blocks because they did not compress.
  std::int64_t StoredBytes() const noexcept { return stored_; }
  std::int32_t Threads() const noexcept { return static_cast<std::int32_t>(workers_.size()); }

 private:
  class TDeflater;
  struct TSlot;
  enum class TSlotState : std::uint8_t { Free, Queued, Done };

  void Work(std::stop_token stop, std::size_t worker);
  void Compress(TDeflater& deflater, TSlot& slot);
  void StartSlot();
  void Dispatch(bool last);
  // Writes the finished chunks in order: all that are done, or (wait) up to
  // and including the oldest one.
  void EmitReady(bool wait);
  void Emit(TSlot& slot);
  void Cancel() noexcept;
  [[noreturn]] void RaiseFailure();

  platform::TStream& target_;  // not owned
  const std::uint8_t level_;
  const std::int32_t writeCode_;
  const TOptions options_;

  // Constant after construction; the slots' buffers are handed between the
  // writer and the workers through their state, under mutex_.
  std::vector<std::unique_ptr<TDeflater>> deflaters_;  // one per worker
  std::vector<std::unique_ptr<TSlot>> slots_;          // ring, in chunk order
  THalvexMemoryBlock history_;                         // the last kWindow bytes written

  // Writer only.
  std::int64_t nextChunk_ = 0;    // number of the chunk being filled
  std::int64_t oldestChunk_ = 0;  // first chunk not yet written out
  TSlot* filling_ = nullptr;
  std::int32_t historyLength_ = 0;
  std::uint32_t adler_ = 1;
  bool headerWritten_ = false;
  std::int64_t consumed_ = 0;
  std::int64_t emittedInput_ = 0;
  std::int64_t produced_ = 0;
  std::int64_t stored_ = 0;
  std::int64_t limit_ = 0;  // 0: none
  std::int64_t expectedInput_ = 0;
  std::int64_t projectionStart_ = 0;
  bool overflowed_ = false;
  bool finished_ = false;

  // Guarded by mutex_: the slots' states, and the chunks handed to the
  // workers (taken_ < dispatched_ wait for one), which they take in order.
  std::mutex mutex_;
  std::condition_variable_any work_;
  std::condition_variable done_;
  std::int64_t dispatched_ = 0;
  std::int64_t taken_ = 0;
  std::atomic<bool> cancelled_{false};

  // Last: joined first when the stream goes.
  std::vector<std::jthread> workers_;
};

}  // namespace halvex
