#pragma once
// THalvexMemoryManager: the one allocator behind every engine buffer. Each
// block is framed so that a block handed back is recognised as the engine's
// own and an overrun of its end is noticed; live bytes and their peak are
// counted, and an optional limit refuses allocations beyond it.
//
// Block layout for a request of Size bytes (Size + 13 bytes, no gaps):
//
//   offset      width  contents
//   -9          4      Size, signed 32-bit little-endian
//   -5          1      allocation method: 0 platform heap, 1 virtual, 2 global
//   -4          4      signature ACCACCAC hex, little-endian
//    0          Size   the caller's bytes (the address handed out)
//    Size       4      guard ACCEACCE hex, little-endian
//
// The frame is placed so that the caller's bytes start on a 16-byte boundary:
// seven bytes of padding precede the Size field inside the heap allocation.
// All methods are served by the same heap on this platform; the method byte
// records the choice the size thresholds make (see MethodFor).
//
// Thread safety: every operation may be called from any thread. The byte
// accounting is guarded by the manager's critical section (innermost of all
// engine locks); the diagnostic counters are relaxed atomics.
//
// Kept blocks: a large block (kKeepFrom bytes or more) that is freed is kept
// for the next request it fits, up to kKeptBlocks blocks and KeptBound()
// bytes. Sorting or copying a million rows takes some hundreds of megabytes
// at a time, and memory new from the system costs a page fault and the
// kernel's zeroing of every page (about a sixth of such a query); kept
// blocks come back with their pages in place. A kept block is not engine
// memory: AllocatedBytes and the limit do not count it. Under
// AddressSanitizer a kept block is poisoned until it is handed out again.
//
// Test seam: FailAllocationAfter makes a chosen allocation fail exactly as a
// refusing heap would, so that tests can walk every failure point of an
// operation (tests/support/allocation_sweep.h). Disarmed, it costs one
// relaxed atomic load per allocation.

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/rtl/threads.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

enum class TMemoryAllocationMethod : std::uint8_t { mamHeap = 0, mamVirtual = 1, mamGlobal = 2 };

// The engine's memory: every buffer framed, counted and bounded by MemoryLimit.
class THalvexMemoryManager {
 public:
  static constexpr std::uint32_t kSignature = 0xACCACCACu;
  static constexpr std::uint32_t kGuard = 0xACCEACCEu;
  static constexpr std::int32_t kFrameSize = 13;

  static constexpr std::int64_t kKeepFrom = 1 << 20;
  static constexpr std::int32_t kKeptBlocks = 32;
  static constexpr std::int64_t kKeptBytesMax = std::int64_t{512} << 20;

  THalvexMemoryManager() = default;
  ~THalvexMemoryManager();
  THalvexMemoryManager(const THalvexMemoryManager&) = delete;
  THalvexMemoryManager& operator=(const THalvexMemoryManager&) = delete;

  // Returns size usable bytes, uninitialised. Raises 30286 for size 0, 30004
  // above MemoryLimit, 30015 ("GetMem error: %s") when the platform fails.
  void* GetMem(std::int32_t size);
  // GetMem with the caller's bytes zeroed.
  void* AllocMem(std::int32_t size);
  // The requested size of a block; 0 for null; raises 30005 for a foreign block.
  std::int32_t BlockSize(const void* address) const;
  // Frees the block and nulls the variable; null is left alone. Raises 30001
  // (before changing anything) for a foreign block and 30137 after freeing
  // when the guard behind the block was overwritten.
  void FreeAndNil(void*& address);
  template <typename T>
  void FreeAndNil(T*& address) {
    void* raw = const_cast<void*>(static_cast<const void*>(address));
    try {
      FreeAndNil(raw);
    } catch (...) {
      address = static_cast<T*>(raw);
      throw;
    }
    address = static_cast<T*>(raw);
  }
  // Moves the block to one of newSize bytes keeping min(old, new) bytes; with
  // zeroFill the bytes beyond the old size are zeroed. A null variable gets a
  // new block. Raises 30002 for a foreign block, 30014 for platform failures;
  // the variable is unchanged when it raises.
  void ReallocMem(void*& address, std::int32_t newSize, bool zeroFill);
  void ReallocMem(void*& address, std::int32_t newSize) { ReallocMem(address, newSize, true); }
  template <typename T>
  void ReallocMem(T*& address, std::int32_t newSize, bool zeroFill = true) {
    void* raw = static_cast<void*>(address);
    ReallocMem(raw, newSize, zeroFill);
    address = static_cast<T*>(raw);
  }

  // Physical memory available (MemAvailable of the kernel), or the smaller
  // of it and MemoryLimit when a limit is set. The kernel's figure is read
  // at most once per kAvailableRefreshNs: reading it costs more than making
  // a small temporary table, which queries do per execution. MemoryLimit
  // always applies at once.
  std::int64_t AvailableMemory();
  static constexpr std::int64_t kAvailableRefreshNs = 250'000'000;

  std::int64_t MemoryLimit() const noexcept { return memoryLimit_.load(std::memory_order_relaxed); }
  // 0 means no limit. The engine never sets it; applications and tests do.
  void SetMemoryLimit(std::int64_t limit) noexcept { memoryLimit_.store(limit, std::memory_order_relaxed); }
  std::int64_t AllocatedBytes() const;
  std::int64_t PeakAllocatedBytes() const;
  // Starts the peak afresh from what is allocated now, to measure one operation.
  void ResetPeakAllocatedBytes();
  std::int64_t AvailablePhysical() const noexcept { return availablePhysical_.load(std::memory_order_relaxed); }

  // Bytes kept blocks may take in all: a tenth of AvailableMemory(), at
  // most kKeptBytesMax.
  std::int64_t KeptBound();
  // The kept blocks and their bytes (as the heap sized them).
  std::int32_t KeptBlockCount() const;
  std::int64_t KeptBytes() const;
  // Hands every kept block back to the system.
  void ReleaseKeptBlocks() noexcept;

  std::int64_t AllocationCount() const noexcept { return allocations_.load(std::memory_order_relaxed); }
  std::int64_t ZeroFilledAllocationCount() const noexcept { return zeroAllocations_.load(std::memory_order_relaxed); }
  std::int64_t FreeCount() const noexcept { return frees_.load(std::memory_order_relaxed); }
  std::int64_t ReallocationCount() const noexcept { return reallocations_.load(std::memory_order_relaxed); }

  // --- test seam: allocation failure injection ---------------------------
  // Counted allocations: GetMem, AllocMem, ReallocMem of a null block or to
  // a larger size. After `successes` more of them succeed, the next one fails
  // as if the heap had refused it: GetMem and AllocMem raise 30015 ("GetMem
  // error: Out of memory"), ReallocMem 30014, and the caller's block and the
  // accounting stay as they were. With `persistent` every later counted
  // allocation fails too, until StopFailingAllocations. Shrinking and freeing
  // never fail. Thread-safe: the countdown is shared by all threads.
  // REQUIRES: successes >= 0.
  void FailAllocationAfter(std::int64_t successes, bool persistent = false) noexcept;
  void StopFailingAllocations() noexcept;
  // Allocations failed by the seam since it was last armed.
  std::int64_t InjectedFailureCount() const noexcept { return injectedFailures_.load(std::memory_order_relaxed); }

  // The method the thresholds choose for a block of totalSize bytes.
  static TMemoryAllocationMethod MethodFor(std::int64_t totalSize) noexcept;
  // REQUIRES: address came from this manager. The method byte of its frame.
  static TMemoryAllocationMethod BlockMethod(const void* address) noexcept;

 private:
  void* RawGetMem(std::int32_t size);
  void RawFree(void* address, bool& guardIntact);
  // A kept block of at least bytes (and at most twice as many), or null.
  void* TakeKept(std::size_t bytes) noexcept;
  // Keeps the heap block at base when there is room; else frees it.
  void KeepOrFree(void* base);
  void Account(std::int64_t delta);
  // True when the seam fails this counted allocation.
  bool InjectFailure() noexcept;

  std::atomic<std::int64_t> memoryLimit_{0};
  std::atomic<std::int64_t> availablePhysical_{0};
  // Steady-clock time of the last reading; 0 before the first.
  std::atomic<std::int64_t> availableReadAt_{0};
  mutable platform::TCriticalSection lock_;
  std::int64_t allocatedBytes_ = 0;      // guarded by lock_
  std::int64_t peakAllocatedBytes_ = 0;  // guarded by lock_
  std::atomic<std::int64_t> allocations_{0};
  std::atomic<std::int64_t> zeroAllocations_{0};
  std::atomic<std::int64_t> frees_{0};
  std::atomic<std::int64_t> reallocations_{0};
  // Test seam: successes left before the injected failure; -1 disarmed.
  std::atomic<std::int64_t> failCountdown_{-1};
  std::atomic<bool> failPersistently_{false};
  std::atomic<std::int64_t> injectedFailures_{0};
  struct TKept {
    void* base;
    std::size_t bytes;
  };
  TKept kept_[kKeptBlocks] = {};  // guarded by lock_
  std::int32_t keptCount_ = 0;     // guarded by lock_
  std::int64_t keptBytes_ = 0;     // guarded by lock_
};

// The engine-wide manager. Created on first use, which the engine's start-up
// guarantees comes before any other engine object; lives until process exit.
THalvexMemoryManager& MemoryManager();

// Owns one block of engine memory; frees it when it goes out of scope, so an
// exception cannot leak it. A guard overwritten behind the block is memory
// corruption: freeing it from the destructor then terminates the process, as
// continuing would be unsafe. Call Free() to see it as an exception instead.
class THalvexMemoryBlock {
 public:
  THalvexMemoryBlock() = default;
  explicit THalvexMemoryBlock(std::int32_t size, bool zeroFill = false)
      : data_(zeroFill ? MemoryManager().AllocMem(size) : MemoryManager().GetMem(size)) {}
  ~THalvexMemoryBlock() { MemoryManager().FreeAndNil(data_); }
  THalvexMemoryBlock(THalvexMemoryBlock&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  THalvexMemoryBlock& operator=(THalvexMemoryBlock&& other) noexcept(false) {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  THalvexMemoryBlock(const THalvexMemoryBlock&) = delete;
  THalvexMemoryBlock& operator=(const THalvexMemoryBlock&) = delete;

  void* Get() const noexcept { return data_; }
  std::uint8_t* Bytes() const noexcept { return static_cast<std::uint8_t*>(data_); }
  std::int32_t Size() const { return MemoryManager().BlockSize(data_); }
  explicit operator bool() const noexcept { return data_ != nullptr; }

  void Free() { MemoryManager().FreeAndNil(data_); }
  void Resize(std::int32_t newSize, bool zeroFill = true) { MemoryManager().ReallocMem(data_, newSize, zeroFill); }
  // Gives up ownership; the caller must free the block.
  void* Release() noexcept { return std::exchange(data_, nullptr); }
  // Takes ownership of a block of this manager, freeing the one held.
  void Reset(void* block = nullptr) {
    Free();
    data_ = block;
  }

 private:
  void* data_ = nullptr;
};

}  // namespace halvex
