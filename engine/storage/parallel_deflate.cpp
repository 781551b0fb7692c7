#include "engine/storage/parallel_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/storage/compression.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/wipe.h"

namespace halvex {
namespace {

constexpr std::int32_t kDefaultChunk = 1 << 20;
constexpr std::int32_t kMaxThreads = 64;
// zlib 1.2.13's raw deflate state at memory level 8: window, prev, head and
// pending buffer of 64 KiB each, and the state itself.
constexpr std::int64_t kDeflateState = 272 * 1024;

std::atomic<std::int32_t> chunkForTesting{0};

// A 256-byte probe whose byte counts c give sum(c * c) at most this is
// taken as incompressible. Uniformly random probes give 511 on average
// (standard deviation 22, the largest of 5000 trials 616); text gives
// several thousand, record bytes more. The sum is that of the collisions
// (each byte adds the count of its value before it), so one pass counts it.
constexpr std::uint32_t kIncompressibleSquares = 680;

// Whether kProbe bytes look incompressible.
bool Incompressible(const std::uint8_t* probe) noexcept {
  constexpr std::int32_t n = THalvexParallelDeflateStream::kProbe;
  std::uint16_t counts[256] = {};
  std::uint32_t collisions = 0;
  for (std::int32_t i = 0; i < n; ++i) collisions += counts[probe[i]]++;
  return n + 2 * collisions <= kIncompressibleSquares;
}

// The two bytes deflateInit writes for a level: method 8, 32 KiB window,
// the level's class, no dictionary, check bits.
std::array<std::uint8_t, 2> ZlibHeader(std::uint8_t level) noexcept {
  const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (levelClass << 6);
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xFF)};
}

void Wipe(THalvexMemoryBlock& block) noexcept {
  if (block && WipeEnabled()) WipeBytes(block.Bytes(), static_cast<std::size_t>(block.Size()));
}

}  // namespace

std::int32_t ParallelDeflateThreads(std::int32_t requested) noexcept {
  if (requested > 0) return std::min(requested, kMaxThreads);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<std::int32_t>(std::min<unsigned>(cores, kMaxThreads));
}

std::int32_t ParallelDeflateChunk() noexcept {
  const std::int32_t testing = chunkForTesting.load(std::memory_order_relaxed);
  return testing > 0 ? testing : kDefaultChunk;
}

void SetParallelDeflateChunkForTesting(std::int32_t bytes) noexcept {
  chunkForTesting.store(bytes, std::memory_order_relaxed);
}

// One raw deflate stream, reused for chunk after chunk by one worker. Its
// memory is taken from the engine memory manager when it is made (on the
// writer's thread); deflateReset and deflateSetDictionary
// allocate nothing, so a worker never does.
class THalvexParallelDeflateStream::TDeflater {
 public:
  explicit TDeflater(std::uint8_t level) {
    z.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
      return static_cast<TDeflater*>(opaque)->Allocate(std::uint64_t{items} * size);
    };
    z.zfree = [](voidpf, voidpf address) { Release(address); };
    z.opaque = this;
    live = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (allocationFailure) std::rethrow_exception(std::exchange(allocationFailure, nullptr));
  }
  ~TDeflater() {
    if (live) deflateEnd(&z);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream z{};
  bool live = false;

 private:
  void* Allocate(std::uint64_t bytes) noexcept {
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() / 2)) return nullptr;
    try {
      return MemoryManager().GetMem(static_cast<std::int32_t>(bytes));
    } catch (...) {
      // zlib only knows a null pointer; the constructor raises this failure
      // once deflateInit2 has unwound.
      allocationFailure = std::current_exception();
      return nullptr;
    }
  }
  static void Release(void* address) noexcept {
    if (!address) return;
    // The window holds table data.
    if (WipeEnabled()) WipeBytes(address, static_cast<std::size_t>(MemoryManager().BlockSize(address)));
    MemoryManager().FreeAndNil(address);
  }

  std::exception_ptr allocationFailure;
};

// One chunk on its way: [dictionary bytes][length bytes of input] and room
// for its compressed form. The writer owns it while it is Free; a worker
// from taking it until it is Done.
struct THalvexParallelDeflateStream::TSlot {
  explicit TSlot(std::int32_t chunk)
      : input(kWindow + chunk), output(static_cast<std::int32_t>(OutputCapacity(chunk))) {}
  ~TSlot() {
    Wipe(input);
    Wipe(output);
  }
  THalvexMemoryBlock input;
  THalvexMemoryBlock output;
  TSlotState state = TSlotState::Free;
  std::int64_t number = 0;
  std::int32_t dictionary = 0;
  std::int32_t length = 0;
  bool last = false;
  // Results, written by the worker.
  std::int64_t outLength = 0;
  std::int64_t storedBytes = 0;
  std::uint32_t adler = 1;
  int zlibResult = Z_OK;
  std::exception_ptr error;
};

std::int64_t THalvexParallelDeflateStream::MemoryBound(const TOptions& options) noexcept {
  const std::int64_t threads = std::max(options.Threads, 1);
  const std::int64_t slot = kWindow + options.ChunkSize + OutputCapacity(options.ChunkSize);
  return SlotCount(static_cast<std::int32_t>(threads)) * slot + threads * kDeflateState + kWindow;
}

THalvexParallelDeflateStream::THalvexParallelDeflateStream(platform::TStream& target, std::uint8_t level,
                                                           std::int32_t writeCode, TOptions options)
    : target_(target), level_(level), writeCode_(writeCode), options_(std::move(options)) {
  if (level_ < 1 || level_ > 9 || options_.ChunkSize < 1 ||
      options_.ChunkSize > std::numeric_limits<std::int32_t>::max() / 2 - kWindow)
    RaiseFailure();
  const std::int32_t threads = std::max(options_.Threads, 1);
  for (std::int32_t i = 0; i < threads; ++i) {
    deflaters_.push_back(std::make_unique<TDeflater>(level_));
    if (!deflaters_.back()->live) RaiseFailure();
  }
  for (std::int32_t i = 0; i < SlotCount(threads); ++i) slots_.push_back(std::make_unique<TSlot>(options_.ChunkSize));
  history_ = THalvexMemoryBlock(kWindow);
  // The workers start last: everything they touch is in place.
  for (std::int32_t i = 0; i < threads; ++i)
    workers_.emplace_back([this, i](std::stop_token stop) { Work(std::move(stop), static_cast<std::size_t>(i)); });
}

THalvexParallelDeflateStream::~THalvexParallelDeflateStream() {
  Cancel();
  // Joined before the buffers they work on go.
  workers_.clear();
  Wipe(history_);
}

void THalvexParallelDeflateStream::Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }

std::int64_t THalvexParallelDeflateStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || finished_) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t left = count;
  while (left > 0 && !overflowed_) {
    if (!filling_) {
      StartSlot();
      if (overflowed_) break;
    }
    TSlot& slot = *filling_;
    const std::int64_t n = std::min<std::int64_t>(left, options_.ChunkSize - slot.length);
    std::memcpy(slot.input.Bytes() + slot.dictionary + slot.length, in, static_cast<std::size_t>(n));
    slot.length += static_cast<std::int32_t>(n);
    in += n;
    left -= n;
    consumed_ += n;
    if (slot.length == options_.ChunkSize) Dispatch(false);
  }
  // Once overflowed, the rest is only counted.
  consumed_ += left;
  return count;
}

std::int64_t THalvexParallelDeflateStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  // Only the position itself can be reached: the bytes before it are gone.
  (void)offset;
  (void)origin;
  return consumed_;
}

void THalvexParallelDeflateStream::StartSlot() {
  const auto count = static_cast<std::int64_t>(slots_.size());
  // The ring is full: the oldest chunk must go out before its slot is used.
  while (!overflowed_ && nextChunk_ - oldestChunk_ >= count) EmitReady(true);
  if (overflowed_) return;
  TSlot& slot = *slots_[static_cast<std::size_t>(nextChunk_ % count)];
  slot.number = nextChunk_;
  slot.dictionary = historyLength_;
  slot.length = 0;
  slot.last = false;
  slot.error = nullptr;
  if (historyLength_ > 0) std::memcpy(slot.input.Bytes(), history_.Bytes(), static_cast<std::size_t>(historyLength_));
  filling_ = &slot;
}

void THalvexParallelDeflateStream::Dispatch(bool last) {
  TSlot& slot = *filling_;
  // The next chunk is primed with the kWindow bytes before it, which may
  // reach back into this one's dictionary when chunks are small.
  const std::int32_t total = slot.dictionary + slot.length;
  historyLength_ = std::min(kWindow, total);
  std::memcpy(history_.Bytes(), slot.input.Bytes() + total - historyLength_, static_cast<std::size_t>(historyLength_));
  slot.last = last;
  {
    std::lock_guard lock(mutex_);
    slot.state = TSlotState::Queued;
    ++dispatched_;
  }
  work_.notify_one();
  filling_ = nullptr;
  ++nextChunk_;
  EmitReady(false);
}

void THalvexParallelDeflateStream::EmitReady(bool wait) {
  const auto count = static_cast<std::int64_t>(slots_.size());
  while (oldestChunk_ < nextChunk_) {
    TSlot& slot = *slots_[static_cast<std::size_t>(oldestChunk_ % count)];
    {
      std::unique_lock lock(mutex_);
      if (slot.state != TSlotState::Done) {
        if (!wait) return;
        done_.wait(lock, [&] { return slot.state == TSlotState::Done; });
      }
    }
    wait = false;
    Emit(slot);
    {
      std::lock_guard lock(mutex_);
      slot.state = TSlotState::Free;
    }
    ++oldestChunk_;
  }
}

void THalvexParallelDeflateStream::Emit(TSlot& slot) {
  if (slot.error) std::rethrow_exception(slot.error);
  if (overflowed_) return;
  if (slot.zlibResult != Z_OK) RaiseFailure();
  const std::int64_t header = headerWritten_ ? 0 : 2;
  const std::int64_t input = emittedInput_ + slot.length;
  const std::int64_t after = produced_ + header + slot.outLength;
  if (limit_ > 0) {
    const bool projected = input >= projectionStart_ && expectedInput_ > input &&
                           static_cast<double>(after) / static_cast<double>(std::max<std::int64_t>(input, 1)) *
                                   static_cast<double>(expectedInput_) >
                               static_cast<double>(limit_);
    if (after > limit_ || projected) {
      overflowed_ = true;
      Cancel();
      return;
    }
  }
  if (!headerWritten_) {
    const auto bytes = ZlibHeader(level_);
    WriteExact(bytes.data(), 2, target_, writeCode_);
    produced_ += 2;
    headerWritten_ = true;
  }
  WriteExact(slot.output.Bytes(), slot.outLength, target_, writeCode_);
  produced_ += slot.outLength;
  adler_ = static_cast<std::uint32_t>(adler32_combine64(adler_, slot.adler, slot.length));
  emittedInput_ = input;
  stored_ += slot.storedBytes;
}

void THalvexParallelDeflateStream::Finish() {
  if (finished_) return;
  if (!overflowed_ && !filling_) StartSlot();
  if (!overflowed_) {
    Dispatch(true);
    while (!overflowed_ && oldestChunk_ < nextChunk_) EmitReady(true);
  }
  if (!overflowed_) {
    if (limit_ > 0 && produced_ + 4 > limit_) {
      overflowed_ = true;
    } else {
      const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                       static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
      WriteExact(trailer, 4, target_, writeCode_);
      produced_ += 4;
    }
  }
  finished_ = true;
}

void THalvexParallelDeflateStream::Work(std::stop_token stop, std::size_t worker) {
  const auto count = static_cast<std::int64_t>(slots_.size());
  for (;;) {
    TSlot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (!work_.wait(lock, stop, [&] { return taken_ < dispatched_; })) return;
      slot = slots_[static_cast<std::size_t>(taken_ % count)].get();
      ++taken_;
    }
    try {
      if (!cancelled_.load(std::memory_order_relaxed)) Compress(*deflaters_[worker], *slot);
    } catch (...) {
      // Carried to the writer, which raises it when this chunk's turn comes.
      slot->error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      slot->state = TSlotState::Done;
    }
    done_.notify_all();
  }
}

void THalvexParallelDeflateStream::Compress(TDeflater& deflater, TSlot& slot) {
  slot.zlibResult = Z_OK;
  slot.outLength = 0;
  slot.storedBytes = 0;
  if (options_.OnChunk) options_.OnChunk(slot.number);
  z_stream& z = deflater.z;
  // data[-slot.dictionary, n): the window before the chunk, then the chunk.
  const std::uint8_t* data = slot.input.Bytes() + slot.dictionary;
  const std::int32_t n = slot.length;
  slot.adler = libdeflate_adler32(1, data, static_cast<std::size_t>(n));
  std::uint8_t* const out = slot.output.Bytes();
  const std::int64_t capacity = slot.output.Size();
  std::int64_t outLength = 0;
  int result = Z_OK;
  // Whether deflate holds input since it was last reset or flushed: the
  // output is byte-aligned, with every bit written, whenever it does not.
  bool fed = false;
  bool fresh = false;  // reset, nothing given yet

  auto run = [&](std::int32_t from, std::int32_t to, int flush) {
    z.next_in = const_cast<Bytef*>(data + from);
    z.avail_in = static_cast<uInt>(to - from);
    z.next_out = out + outLength;
    z.avail_out = static_cast<uInt>(capacity - outLength);
    result = deflate(&z, flush);
    outLength = capacity - z.avail_out;
    // All of it must have gone in: the output has room for the worst case.
    if (result == Z_OK && z.avail_in != 0) result = Z_BUF_ERROR;
  };
  // Deflates data[from, to). After stored blocks the stream starts afresh,
  // primed with the bytes before from when the stored run was short enough
  // for them to be worth it (priming costs as much as deflating them).
  auto deflateRun = [&](std::int32_t from, std::int32_t to, std::int32_t storedBefore) {
    if (result != Z_OK || from >= to || cancelled_.load(std::memory_order_relaxed)) return;
    if (!fresh && !fed) {
      result = deflateReset(&z);
      fresh = true;
      const std::int32_t window = std::min(kWindow, slot.dictionary + from);
      if (result == Z_OK && window > 0 && storedBefore < kWindow / 2)
        result = deflateSetDictionary(&z, data + from - window, static_cast<uInt>(window));
      if (result != Z_OK) return;
    }
    run(from, to, Z_NO_FLUSH);
    fed = true;
    fresh = false;
  };
  // Writes data[from, to) as stored blocks, after ending what deflate holds
  // on a byte boundary.
  auto storeRun = [&](std::int32_t from, std::int32_t to) {
    if (result != Z_OK || cancelled_.load(std::memory_order_relaxed)) return;
    if (fed) {
      run(0, 0, Z_SYNC_FLUSH);
      // A sync flush is complete only when it left room unused.
      if (result == Z_OK && z.avail_out == 0) result = Z_BUF_ERROR;
      if (result != Z_OK) return;
      fed = false;
    }
    for (std::int32_t at = from; at < to;) {
      const std::int32_t length = std::min<std::int32_t>(to - at, 0xFFFF);
      if (capacity - outLength < length + 5) {
        result = Z_BUF_ERROR;
        return;
      }
      // BFINAL 0, BTYPE 00, the rest of the byte padding; LEN and NLEN.
      std::uint8_t* block = out + outLength;
      block[0] = 0;
      block[1] = static_cast<std::uint8_t>(length);
      block[2] = static_cast<std::uint8_t>(length >> 8);
      block[3] = static_cast<std::uint8_t>(~length);
      block[4] = static_cast<std::uint8_t>(~length >> 8);
      std::memcpy(block + 5, data + at, static_cast<std::size_t>(length));
      outLength += 5 + length;
      at += length;
    }
    slot.storedBytes += to - from;
  };

  // The stream as the chunk before left it: byte-aligned, nothing pending.
  std::int32_t done = 0;
  std::int32_t storedBefore = 0;
  if (options_.StoreIncompressible) {
    std::int32_t runStart = -1;
    // A run of incompressible probes long enough goes out stored; the
    // compressible bytes before it deflated.
    auto closeRun = [&](std::int32_t end) {
      if (end - runStart >= kMinStoredRun) {
        deflateRun(done, runStart, storedBefore);
        storeRun(runStart, end);
        storedBefore = end - runStart;
        done = end;
      }
      runStart = -1;
    };
    std::int32_t at = 0;
    for (; at + kProbe <= n; at += kProbe) {
      if (Incompressible(data + at)) {
        if (runStart < 0) runStart = at;
      } else if (runStart >= 0) {
        closeRun(at);
      }
    }
    if (runStart >= 0) closeRun(at);
  }
  deflateRun(done, n, storedBefore);
  if (result != Z_OK || cancelled_.load(std::memory_order_relaxed)) {
    slot.zlibResult = result;
    return;
  }
  if (slot.last) {
    // The final block; an empty one when deflate holds nothing.
    if (!fed && !fresh) result = deflateReset(&z);
    if (result == Z_OK) run(0, 0, Z_FINISH);
    result = result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
  } else if (fed) {
    run(0, 0, Z_SYNC_FLUSH);
    if (result == Z_OK && z.avail_out == 0) result = Z_BUF_ERROR;
  }
  slot.zlibResult = result;
  slot.outLength = outLength;
}

void THalvexParallelDeflateStream::RaiseFailure() {
  RaiseHalvex(10459, THalvexMessage::CompressBufferFailed, {std::uint8_t{caZlib}, level_, consumed_, produced_});
}

}  // namespace halvex
