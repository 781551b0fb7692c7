/*
 * Frames each block from the C heap with a header of size, method and signature before the
 * caller's bytes and a guard word after them, so frees and resizes can reject foreign pointers and
 * report overruns. Every allocation path reserves its size against the memory limit under lock_
 * before touching the heap, and undoes the reservation when the heap refuses. Large freed blocks
 * are cached in kept_, up to a bound derived from available memory, and reused for later requests
 * of similar size. A countdown lets tests make allocations fail after a chosen number of
 * successes.
 */
#include "engine/storage/memory_manager.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer, cached blocks are poisoned so that any access to them is reported;
// otherwise both macros only evaluate their arguments.
#define HALVEX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HALVEX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define HALVEX_POISON(address, size) ((void)(address), (void)(size))
#define HALVEX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#include "engine/storage/exception.h"
#include "platform/rtl/system_memory.h"

namespace halvex {
namespace {

// Caller bytes start this far into the heap allocation, which keeps them on
// the 16-byte boundary the heap returns; the 9-byte header ends right there.
constexpr std::size_t kLeadIn = 16;
// Header bytes 0-3 hold the size, byte 4 the method and bytes 5-8 the signature, all
// little-endian. For size 100 the heap block is 16 + 100 + 4 = 120 bytes, the header starts at
// base + 7 and the guard at base + 116.
constexpr std::size_t kHeaderSize = 9;
constexpr std::size_t kGuardSize = 4;

// Assembles the value byte by byte, so the framing does not depend on the host's byte order.
std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

const std::uint8_t* Header(const void* address) { return static_cast<const std::uint8_t*>(address) - kHeaderSize; }

bool SignatureValid(const void* address) { return LoadU32(Header(address) + 5) == THalvexMemoryManager::kSignature; }

std::int32_t StoredSize(const void* address) { return static_cast<std::int32_t>(LoadU32(Header(address))); }

}  // namespace

// The choice is only recorded in the header for BlockMethod to report; the bytes come from
// TakeKept or malloc either way.
TMemoryAllocationMethod THalvexMemoryManager::MethodFor(std::int64_t totalSize) noexcept {
  if (totalSize <= 726) return TMemoryAllocationMethod::mamHeap;
  if (totalSize <= 64500) return TMemoryAllocationMethod::mamGlobal;
  if (totalSize <= 1048576) return TMemoryAllocationMethod::mamHeap;
  return TMemoryAllocationMethod::mamGlobal;
}

TMemoryAllocationMethod THalvexMemoryManager::BlockMethod(const void* address) noexcept {
  return static_cast<TMemoryAllocationMethod>(Header(address)[4]);
}

// Negative deltas undo a reservation or account a free; the peak only ever rises here.
void THalvexMemoryManager::Account(std::int64_t delta) {
  platform::TCriticalSectionGuard guard(lock_);
  allocatedBytes_ += delta;
  if (allocatedBytes_ > peakAllocatedBytes_) peakAllocatedBytes_ = allocatedBytes_;
}

std::int64_t THalvexMemoryManager::AllocatedBytes() const {
  platform::TCriticalSectionGuard guard(lock_);
  return allocatedBytes_;
}

std::int64_t THalvexMemoryManager::PeakAllocatedBytes() const {
  platform::TCriticalSectionGuard guard(lock_);
  return peakAllocatedBytes_;
}

void THalvexMemoryManager::ResetPeakAllocatedBytes() {
  platform::TCriticalSectionGuard guard(lock_);
  peakAllocatedBytes_ = allocatedBytes_;
}

// A negative count is taken as 0, so the very next allocation fails. In persistent mode every call
// fails from then on until the countdown is reset; otherwise one call fails.
void THalvexMemoryManager::FailAllocationAfter(std::int64_t successes, bool persistent) noexcept {
  injectedFailures_.store(0, std::memory_order_relaxed);
  failPersistently_.store(persistent, std::memory_order_relaxed);
  failCountdown_.store(successes < 0 ? 0 : successes, std::memory_order_relaxed);
}

void THalvexMemoryManager::StopFailingAllocations() noexcept { failCountdown_.store(-1, std::memory_order_relaxed); }

// Countdown states: above 0 the call succeeds and takes one step, 0 means armed to fail, and -1
// means off. For FailAllocationAfter(2, false), calls one and two succeed (2 to 1, then 1 to 0),
// call three fails and sets -1, and call four succeeds.
bool THalvexMemoryManager::InjectFailure() noexcept {
  std::int64_t left = failCountdown_.load(std::memory_order_relaxed);
  // Exactly one caller takes each step of the countdown, whatever its thread.
  while (left > 0)
    if (failCountdown_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  if (left < 0) return false;
  if (!failPersistently_.load(std::memory_order_relaxed)) {
    // Only the caller that swaps 0 for -1 fails; a concurrent caller that loses the swap succeeds.
    std::int64_t armed = 0;
    if (!failCountdown_.compare_exchange_strong(armed, -1, std::memory_order_relaxed)) return false;
  }
  injectedFailures_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Allocates and frames a block. Engine errors for the size checks; a platform
// EOutOfMemory when the heap refuses, for the caller to wrap in its own message.
void* THalvexMemoryManager::RawGetMem(std::int32_t size) {
  if (size == 0) RaiseHalvex(30286, THalvexMessage::CannotAllocateZero);
  // A negative size is reported as a heap refusal, so GetMem wraps it like a real out-of-memory.
  if (size < 0) throw platform::EOutOfMemory("Out of memory");
  {
    // Check and reserve in one step so that concurrent callers cannot both
    // pass the limit.
    platform::TCriticalSectionGuard guard(lock_);
    const std::int64_t limit = MemoryLimit();
    // A limit of 0 means no limit. With limit 1000 and 900 allocated, a 200-byte request raises
    // 30004 and reserves nothing.
    if (limit != 0 && allocatedBytes_ + size > limit)
      RaiseHalvex(30004, THalvexMessage::MemoryLimitExceeded, {limit});
    allocatedBytes_ += size;
    if (allocatedBytes_ > peakAllocatedBytes_) peakAllocatedBytes_ = allocatedBytes_;
  }
  const std::size_t bytes = kLeadIn + static_cast<std::size_t>(size) + kGuardSize;
  std::uint8_t* base = nullptr;
  // An injected failure skips the heap and takes the same path as a real refusal, including the
  // undo of the reservation.
  if (!InjectFailure()) {
    base = static_cast<std::uint8_t*>(TakeKept(bytes));
    if (base == nullptr) base = static_cast<std::uint8_t*>(std::malloc(bytes));
  }
  if (base == nullptr) {
    Account(-static_cast<std::int64_t>(size));
    throw platform::EOutOfMemory("Out of memory");
  }
  std::uint8_t* user = base + kLeadIn;
  std::uint8_t* header = user - kHeaderSize;
  StoreU32(header, static_cast<std::uint32_t>(size));
  header[4] = static_cast<std::uint8_t>(MethodFor(static_cast<std::int64_t>(size) + kFrameSize));
  StoreU32(header + 5, kSignature);
  StoreU32(user + size, kGuard);
  allocations_.fetch_add(1, std::memory_order_relaxed);
  return user;
}

void* THalvexMemoryManager::GetMem(std::int32_t size) {
  return WrapForeignFailure(30015, THalvexMessage::GetMemError, [&] { return RawGetMem(size); });
}

void* THalvexMemoryManager::AllocMem(std::int32_t size) {
  void* block = GetMem(size);
  // Only the caller's bytes are zeroed; the header and guard were already written by RawGetMem.
  std::memset(block, 0, static_cast<std::size_t>(size));
  zeroAllocations_.fetch_add(1, std::memory_order_relaxed);
  return block;
}

std::int32_t THalvexMemoryManager::BlockSize(const void* address) const {
  if (address == nullptr) return 0;
  if (!SignatureValid(address)) RaiseHalvex(30005, THalvexMessage::InvalidPointer);
  return StoredSize(address);
}

// Unframes and frees a block whose signature was checked; reports whether
// its guard was intact.
void THalvexMemoryManager::RawFree(void* address, bool& guardIntact) {
  auto* user = static_cast<std::uint8_t*>(address);
  const std::int32_t size = StoredSize(address);
  // The guard is read before the block goes back to the heap or the cache, and the result is only
  // reported, so the block is freed either way.
  guardIntact = LoadU32(user + size) == kGuard;
  Account(-static_cast<std::int64_t>(size));
  // A stale copy of the address must not pass the signature check again.
  StoreU32(user - kHeaderSize + 5, 0);
  // The heap block starts kLeadIn bytes before the caller's address.
  KeepOrFree(user - kLeadIn);
  frees_.fetch_add(1, std::memory_order_relaxed);
}

void THalvexMemoryManager::FreeAndNil(void*& address) {
  if (address == nullptr) return;
  // A damaged size field means the frame itself was overwritten: treat the
  // block as foreign rather than reading a guard at a made-up offset.
  if (!SignatureValid(address) || StoredSize(address) <= 0) RaiseHalvex(30001, THalvexMessage::InvalidPointer);
  bool guardIntact = true;
  WrapForeignFailure(30138, THalvexMessage::FreeMemError, [&] { RawFree(address, guardIntact); });
  // Cleared before the overrun is raised, because the block is already freed and must not be freed
  // again.
  address = nullptr;
  if (!guardIntact) RaiseHalvex(30137, THalvexMessage::MemoryOverrun);
}

void THalvexMemoryManager::ReallocMem(void*& address, std::int32_t newSize, bool zeroFill) {
  // A null address is a plain allocation, counted only as a reallocation.
  if (address == nullptr) {
    address = WrapForeignFailure(30014, THalvexMessage::ReallocMemError, [&] { return RawGetMem(newSize); });
    if (zeroFill) std::memset(address, 0, static_cast<std::size_t>(newSize));
    reallocations_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!SignatureValid(address) || StoredSize(address) <= 0) RaiseHalvex(30002, THalvexMessage::InvalidPointer);
  const std::int32_t oldSize = StoredSize(address);
  auto* oldUser = static_cast<std::uint8_t*>(address);
  // Read before the resize, but 30137 is raised only after address points at the new block.
  const bool guardIntact = LoadU32(oldUser + oldSize) == kGuard;
  // The heap resizes in place or remaps where it can, so growing a large
  // block neither copies it nor touches its pages again. The accounting and
  // the limit see the new block beside the old one, as with a moving copy.
  std::uint8_t* user = WrapForeignFailure(30014, THalvexMessage::ReallocMemError, [&] {
    if (newSize == 0) RaiseHalvex(30286, THalvexMessage::CannotAllocateZero);
    if (newSize < 0) throw platform::EOutOfMemory("Out of memory");
    {
      // For example, growing from 100 to 300 bytes raises the total by 300 here and lowers it by
      // 100 after the resize.
      platform::TCriticalSectionGuard guard(lock_);
      const std::int64_t limit = MemoryLimit();
      if (limit != 0 && allocatedBytes_ + newSize > limit)
        RaiseHalvex(30004, THalvexMessage::MemoryLimitExceeded, {limit});
      allocatedBytes_ += newSize;
      if (allocatedBytes_ > peakAllocatedBytes_) peakAllocatedBytes_ = allocatedBytes_;
    }
    // Cleared first: a block the heap moves must leave no valid signature
    // behind at the old address.
    StoreU32(oldUser - kHeaderSize + 5, 0);
    const std::size_t bytes = kLeadIn + static_cast<std::size_t>(newSize) + kGuardSize;
    void* base = nullptr;
    // Shrinking never takes an injected failure and never uses the cache; realloc handles it.
    if (newSize <= oldSize || !InjectFailure()) {
      // Growing into a kept block copies the bytes but touches no new page.
      base = newSize > oldSize ? TakeKept(bytes) : nullptr;
      if (base != nullptr) {
        std::memcpy(static_cast<std::uint8_t*>(base) + kLeadIn - kHeaderSize, oldUser - kHeaderSize,
                    kHeaderSize + static_cast<std::size_t>(oldSize));
        KeepOrFree(oldUser - kLeadIn);
      } else {
        base = std::realloc(oldUser - kLeadIn, bytes);
      }
    }
    if (base == nullptr) {
      // The old block is still intact after a refusal, so its signature comes back and only the
      // new reservation is undone.
      StoreU32(oldUser - kHeaderSize + 5, kSignature);
      Account(-static_cast<std::int64_t>(newSize));
      throw platform::EOutOfMemory("Out of memory");
    }
    return static_cast<std::uint8_t*>(base) + kLeadIn;
  });
  std::uint8_t* header = user - kHeaderSize;
  StoreU32(header, static_cast<std::uint32_t>(newSize));
  header[4] = static_cast<std::uint8_t>(MethodFor(static_cast<std::int64_t>(newSize) + kFrameSize));
  StoreU32(header + 5, kSignature);
  StoreU32(user + newSize, kGuard);
  // Bytes up to oldSize keep their contents; only the grown tail is zeroed.
  if (zeroFill && newSize > oldSize)
    std::memset(user + oldSize, 0, static_cast<std::size_t>(newSize - oldSize));
  Account(-static_cast<std::int64_t>(oldSize));
  // Counted as the allocation and free a moving copy would make.
  allocations_.fetch_add(1, std::memory_order_relaxed);
  frees_.fetch_add(1, std::memory_order_relaxed);
  reallocations_.fetch_add(1, std::memory_order_relaxed);
  address = user;
  if (!guardIntact) RaiseHalvex(30137, THalvexMessage::MemoryOverrun);
}

std::int64_t THalvexMemoryManager::AvailableMemory() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const std::int64_t readAt = availableReadAt_.load(std::memory_order_relaxed);
  std::int64_t available = availablePhysical_.load(std::memory_order_relaxed);
  // Reads again when never read, when the cached value is at least kAvailableRefreshNs old, or
  // when the clock reads below the stored time. A clock reading of 0 is stored as 1, because 0
  // marks "never read".
  if (readAt == 0 || now - readAt >= kAvailableRefreshNs || now < readAt) {
    available = platform::AvailablePhysicalMemory();
    availablePhysical_.store(available, std::memory_order_relaxed);
    availableReadAt_.store(now == 0 ? 1 : now, std::memory_order_relaxed);
  }
  const std::int64_t limit = MemoryLimit();
  // The smaller of the two, with the limit counting only when it is set.
  return limit != 0 && limit < available ? limit : available;
}

THalvexMemoryManager::~THalvexMemoryManager() { ReleaseKeptBlocks(); }

std::int64_t THalvexMemoryManager::KeptBound() {
  // For example, 2 GB available gives a bound of 200 MB, unless kKeptBytesMax is smaller.
  return std::min(AvailableMemory() / 10, kKeptBytesMax);
}

std::int32_t THalvexMemoryManager::KeptBlockCount() const {
  platform::TCriticalSectionGuard guard(lock_);
  return keptCount_;
}

std::int64_t THalvexMemoryManager::KeptBytes() const {
  platform::TCriticalSectionGuard guard(lock_);
  return keptBytes_;
}

void* THalvexMemoryManager::TakeKept(std::size_t bytes) noexcept {
  if (static_cast<std::int64_t>(bytes) < kKeepFrom) return nullptr;
  void* base = nullptr;
  std::size_t size = 0;
  {
    platform::TCriticalSectionGuard guard(lock_);
    std::int32_t best = -1;
    for (std::int32_t i = 0; i < keptCount_; ++i) {
      const std::size_t have = kept_[i].bytes;
      // Best fit among blocks at most twice the request. For 100000 bytes, a 150000-byte block
      // qualifies, but a 250000-byte one does not, since 125000 exceeds 100000.
      if (have >= bytes && have / 2 <= bytes && (best < 0 || have < kept_[best].bytes)) best = i;
    }
    if (best < 0) return nullptr;
    base = kept_[best].base;
    size = kept_[best].bytes;
    keptBytes_ -= static_cast<std::int64_t>(size);
    // The last entry moves into the emptied slot, so the cache keeps no order.
    kept_[best] = kept_[--keptCount_];
  }
  HALVEX_UNPOISON(base, size);
  return base;
}

void THalvexMemoryManager::KeepOrFree(void* base) {
  // The usable size may exceed what malloc was asked for, and that size is what is kept and later
  // matched.
  const std::size_t size = malloc_usable_size(base);
  if (static_cast<std::int64_t>(size) >= kKeepFrom) {
    const std::int64_t bound = KeptBound();
    platform::TCriticalSectionGuard guard(lock_);
    // The block is kept only while a slot is free and the total stays within the bound; otherwise
    // it is freed at once.
    if (keptCount_ < kKeptBlocks && keptBytes_ + static_cast<std::int64_t>(size) <= bound) {
      kept_[keptCount_++] = {base, size};
      keptBytes_ += static_cast<std::int64_t>(size);
      HALVEX_POISON(base, size);
      return;
    }
  }
  std::free(base);
}

void THalvexMemoryManager::ReleaseKeptBlocks() noexcept {
  // Each pass takes one block under the lock and frees it outside the lock.
  for (;;) {
    void* base = nullptr;
    {
      platform::TCriticalSectionGuard guard(lock_);
      if (keptCount_ == 0) return;
      const TKept block = kept_[--keptCount_];
      keptBytes_ -= static_cast<std::int64_t>(block.bytes);
      base = block.base;
      HALVEX_UNPOISON(base, block.bytes);
    }
    std::free(base);
  }
}

THalvexMemoryManager& MemoryManager() {
  // Created on the first call; its destructor at program exit returns the cached blocks to the
  // heap.
  static THalvexMemoryManager manager;
  return manager;
}

}  // namespace halvex
