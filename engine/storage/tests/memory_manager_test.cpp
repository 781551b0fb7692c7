/*
 * Tests for the engine's memory manager, which wraps each caller block in a frame that holds its
 * size, its allocation method, a signature and a trailing guard. The tests check that layout and
 * how the method is picked by size, then the live, peak and count figures and the checks on size,
 * limit and pointers. They also cover overrun detection on free and resize, the cached
 * available-memory figure, the owning block wrapper and the reuse of large freed blocks. The
 * failure seam makes a chosen allocation fail once or until stopped, including across threads, and
 * the accounting must stay exact throughout.
 */
#include "engine/storage/memory_manager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/halvex_errors.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/storage/exception.h"

namespace halvex {
namespace {

using halvex::testing::Raised;

// Reads a little-endian 32-bit value one byte at a time, since frame fields sit at unaligned
// offsets; the last byte is widened before shifting by 24 so that a high bit does not land in the
// sign bit of a promoted int.
std::uint32_t LoadU32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

TEST(MemoryManager, BlockFrameMatchesTheLayout) {
  THalvexMemoryManager mm;
  void* block = mm.GetMem(5);
  const auto* user = static_cast<const std::uint8_t*>(block);
  // The frame read back around the caller's bytes: a 4-byte size 9 bytes before, a 1-byte method 5
  // before, a 4-byte signature just before, and a 4-byte guard just after the last caller byte
  // (offset 5 for a 5-byte request).
  EXPECT_EQ(LoadU32(user - 9), 5u) << "size";
  EXPECT_EQ(user[-5], 0) << "method: platform heap";
  EXPECT_EQ(LoadU32(user - 4), 0xACCACCACu) << "signature";
  EXPECT_EQ(LoadU32(user + 5), 0xACCEACCEu) << "guard";
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << "caller bytes are aligned";
  EXPECT_EQ(mm.BlockSize(block), 5);
  mm.FreeAndNil(block);
  EXPECT_EQ(block, nullptr);
}

struct MethodCase {
  std::int32_t size;
  TMemoryAllocationMethod method;
};

// Lets gtest print each case as its call, for example GetMem(714), instead of a raw byte dump of
// the struct.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << "GetMem(" << c.size << ")"; }

class MethodThresholds : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodThresholds, FollowTheTotalBlockSize) {
  THalvexMemoryManager mm;
  void* block = mm.GetMem(GetParam().size);
  EXPECT_EQ(THalvexMemoryManager::BlockMethod(block), GetParam().method);
  mm.FreeAndNil(block);
}

// Each pair of neighbouring sizes brackets one boundary where the method changes, so an off-by-one
// in any threshold fails on one side or the other.
INSTANTIATE_TEST_SUITE_P(Sizes, MethodThresholds,
                         ::testing::Values(MethodCase{1, TMemoryAllocationMethod::mamHeap},
                                           MethodCase{713, TMemoryAllocationMethod::mamHeap},
                                           MethodCase{714, TMemoryAllocationMethod::mamGlobal},
                                           MethodCase{64487, TMemoryAllocationMethod::mamGlobal},
                                           MethodCase{64488, TMemoryAllocationMethod::mamHeap},
                                           MethodCase{1048563, TMemoryAllocationMethod::mamHeap},
                                           MethodCase{1048564, TMemoryAllocationMethod::mamGlobal}));

// 100 + 300 gives 400 live bytes; freeing a leaves 300 while the peak stays 400; shrinking b to 50
// leaves 50. The counts show that the resize counts as one allocation, one free and one
// reallocation, so there are 3 of each kind besides the single reallocation, and only AllocMem
// counts as zero-filled.
TEST(MemoryManager, AccountsLiveBytesAndPeak) {
  THalvexMemoryManager mm;
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(300);
  EXPECT_EQ(mm.AllocatedBytes(), 400);
  mm.FreeAndNil(a);
  EXPECT_EQ(mm.AllocatedBytes(), 300);
  EXPECT_EQ(mm.PeakAllocatedBytes(), 400);
  mm.ReallocMem(b, 50);
  EXPECT_EQ(mm.AllocatedBytes(), 50);
  mm.FreeAndNil(b);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
  EXPECT_EQ(mm.AllocationCount(), 3);
  EXPECT_EQ(mm.ZeroFilledAllocationCount(), 1);
  EXPECT_EQ(mm.FreeCount(), 3);
  EXPECT_EQ(mm.ReallocationCount(), 1);
}

TEST(MemoryManager, AllocMemZeroesAndReallocKeepsOrZeroes) {
  THalvexMemoryManager mm;
  auto* p = static_cast<std::uint8_t*>(mm.AllocMem(64));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
  // Shrinking keeps the first 16 of the 64 bytes, which still hold 1..16.
  mm.ReallocMem(p, 16, true);  // smaller: first bytes kept
  EXPECT_EQ(mm.BlockSize(p), 16);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i + 1);
  mm.ReallocMem(p, 4096, true);  // larger with zero fill: zeros behind the old contents
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i + 1);
  // Bytes 16..4095 come back zero because zero fill covers everything past the old size, not just
  // the old capacity.
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  mm.ReallocMem(p, 8192, false);  // larger without zero fill still keeps the contents
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i + 1);
  mm.FreeAndNil(p);

  // ReallocMem on a null variable acts as an allocation and writes the new block into it.
  void* fresh = nullptr;  // a null variable gets a new block
  mm.ReallocMem(fresh, 10);
  EXPECT_EQ(mm.BlockSize(fresh), 10);
  mm.FreeAndNil(fresh);
}

TEST(MemoryManager, OverrunIsDetectedAfterTheBlockIsFreed) {
  THalvexMemoryManager mm;
  void* block = mm.GetMem(32);
  // Flipping the byte at offset 32 damages the guard, since the guard starts right after the 32
  // caller bytes.
  static_cast<std::uint8_t*>(block)[32] ^= 0xFF;  // one byte past the end
  const auto e = Raised([&] { mm.FreeAndNil(block); });
  EXPECT_EQ(e.NativeError(), 30137);
  EXPECT_EQ(e.Message(), "Memory overrun detected - Native error: 30137");
  // The block is released and the variable nulled before the overrun is raised, so a caller that
  // catches the error leaks nothing.
  EXPECT_EQ(block, nullptr) << "the block was freed";
  EXPECT_EQ(mm.AllocatedBytes(), 0) << "and its bytes already subtracted";

  void* grown = mm.GetMem(8);
  static_cast<std::uint8_t*>(grown)[8] = 0;
  // The guard of the 8-byte block is damaged, and the check on the old block raises only after the
  // new 16-byte block has already been written back into the variable.
  EXPECT_EQ(Raised([&] { mm.ReallocMem(grown, 16); }).NativeError(), 30137);
  EXPECT_EQ(mm.BlockSize(grown), 16) << "the new block was stored before reporting";
  mm.FreeAndNil(grown);
}

TEST(MemoryManager, ForeignAddressesAreRefusedBeforeAnythingChanges) {
  THalvexMemoryManager mm;
  void* live = mm.GetMem(10);
  // A zeroed, 16-byte aligned buffer: the bytes before the address hold no frame signature, so
  // each call must reject it.
  alignas(16) std::uint8_t foreign[64] = {};
  void* address = foreign + 32;
  struct Site {
    const char* name;
    std::int32_t code;
    std::function<void()> call;
  };
  const Site sites[] = {
      {"FreeAndNil", 30001, [&] { mm.FreeAndNil(address); }},
      {"ReallocMem", 30002, [&] { mm.ReallocMem(address, 20); }},
      {"BlockSize", 30005, [&] { (void)mm.BlockSize(address); }},
  };
  for (const auto& site : sites) {
    // Each entry point raises its own code, and the loop checks that neither the caller's pointer
    // nor the live byte count moved.
    const auto e = Raised(site.call);
    EXPECT_EQ(e.NativeError(), site.code) << site.name;
    EXPECT_EQ(e.Message(), "Invalid pointer - Native error: " + std::to_string(site.code)) << site.name;
    EXPECT_EQ(address, foreign + 32) << site.name;
    EXPECT_EQ(mm.AllocatedBytes(), 10) << site.name;
  }
  mm.FreeAndNil(live);
  // A null address has size 0 rather than being rejected as foreign.
  EXPECT_EQ(mm.BlockSize(nullptr), 0);
  mm.FreeAndNil(live);  // null: nothing to do
  // The second free had a null variable, because the first free nulled live, so only one free is
  // counted.
  EXPECT_EQ(mm.FreeCount(), 1);
}

TEST(MemoryManager, SizeChecksAndLimit) {
  THalvexMemoryManager mm;
  // Zero is rejected with its own code, while a negative size is reported as an out-of-memory
  // failure.
  EXPECT_EQ(Raised([&] { mm.GetMem(0); }).Message(), "Cannot alocate 0 bytes - Native error: 30286");
  const auto negative = Raised([&] { mm.GetMem(-1); });
  EXPECT_EQ(negative.Message(), "GetMem error: Out of memory - Native error: 30015");

  mm.SetMemoryLimit(1000);
  void* a = mm.GetMem(600);
  const auto over = Raised([&] { mm.GetMem(401); });
  // 600 live + 401 requested = 1001 > 1000, so the request is refused before anything is
  // allocated.
  EXPECT_EQ(over.Message(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(mm.AllocatedBytes(), 600) << "a refused request changes nothing";
  void* b = mm.GetMem(400);  // exactly at the limit is allowed
  // With 1000 bytes live, growing a to 700 goes over the limit whichever way the old size is
  // counted.
  EXPECT_EQ(Raised([&] { mm.ReallocMem(a, 700); }).NativeError(), 30004);
  EXPECT_EQ(mm.BlockSize(a), 600) << "a refused reallocation keeps the old block";
  mm.FreeAndNil(a);
  mm.FreeAndNil(b);
  // A limit of 0 switches the check off, so 2000 bytes pass.
  mm.SetMemoryLimit(0);
  void* big = mm.GetMem(2000);
  mm.FreeAndNil(big);
}

TEST(MemoryManager, PlatformRefusalIsWrappedPerOperation) {
  THalvexMemoryManager mm;
  // The heap cannot give 2 GiB - 1 bytes when the process address space is
  // capped; without a cap it may succeed, which is fine as well.
  void* p = nullptr;
  try {
    // 0x7FFFFFFF bytes plus the frame may be refused by the heap; the test accepts either outcome
    // but pins the wrapping when it fails.
    p = mm.GetMem(0x7FFFFFFF);
    mm.FreeAndNil(p);
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30015);
    EXPECT_EQ(e.Message(), "GetMem error: Out of memory - Native error: 30015");
  }
  void* small = mm.GetMem(4);
  // A negative new size is reported as ReallocMem's own out-of-memory error, and the 4-byte block
  // is left in place.
  EXPECT_EQ(Raised([&] { mm.ReallocMem(small, -5); }).Message(),
            "ReallocMem error: Out of memory - Native error: 30014");
  EXPECT_EQ(mm.BlockSize(small), 4);
  mm.FreeAndNil(small);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(MemoryManager, AvailableMemoryHonoursTheLimit) {
  THalvexMemoryManager mm;
  const std::int64_t available = mm.AvailableMemory();
  EXPECT_GT(available, 0);
  // Without a limit the available figure is the physical one; with a limit, the limit is reported.
  EXPECT_EQ(mm.AvailablePhysical(), available);
  mm.SetMemoryLimit(4096);
  EXPECT_EQ(mm.AvailableMemory(), 4096);
}

// Temporary tables ask at every creation; the kernel's figure is read again
// only after a while, and a limit applies at once all the same.
TEST(MemoryManager, AvailableMemoryIsReadOncePerRefresh) {
  THalvexMemoryManager mm;
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t first = mm.AvailableMemory();
  // 20000 reads at about 10 us each would take around 200 ms, so finishing under 100 ms shows that
  // most calls reuse the cached figure.
  constexpr int kCalls = 20000;  // reading the kernel's figure takes some 10 us each
  for (int i = 0; i < kCalls; ++i) {
    const std::int64_t now = mm.AvailableMemory();
    // Equality is asserted only for calls made before the refresh time has passed, so a slow
    // machine that crosses it does not fail.
    if (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(THalvexMemoryManager::kAvailableRefreshNs)) {
      ASSERT_EQ(now, first) << "read again within the refresh time, call " << i;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The limit takes effect at once, even though the kernel's figure is still cached.
  mm.SetMemoryLimit(4096);
  EXPECT_EQ(mm.AvailableMemory(), 4096);
  mm.SetMemoryLimit(0);
  // Sleeping 1 ms past the refresh time forces a fresh read once the limit is cleared.
  std::this_thread::sleep_for(std::chrono::nanoseconds(THalvexMemoryManager::kAvailableRefreshNs + 1000000));
  EXPECT_GT(mm.AvailableMemory(), 0);
}

TEST(MemoryManager, AccountingIsExactUnderConcurrentUse) {
  THalvexMemoryManager mm;
  constexpr int kThreads = 4, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<void*> held;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes range over 1..200 and differ per thread; each thread keeps at most 8 blocks,
        // resizing and then freeing the oldest.
        held.push_back(mm.GetMem(1 + (i * 7 + t) % 200));
        if (held.size() > 8) {
          mm.ReallocMem(held.front(), 1 + i % 50);
          mm.FreeAndNil(held.front());
          held.erase(held.begin());
        }
      }
      for (void*& p : held) mm.FreeAndNil(p);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mm.AllocatedBytes(), 0);
  EXPECT_GT(mm.PeakAllocatedBytes(), 0);
  // Allocations equal frees because each resize adds one to both counts, so the totals match only
  // if no update is lost between threads.
  EXPECT_EQ(mm.AllocationCount(), mm.FreeCount());
}

TEST(MemoryBlock, FreesOnEveryPath) {
  // The shared manager may already hold memory, so every check is relative to this starting
  // figure.
  const std::int64_t before = MemoryManager().AllocatedBytes();
  try {
    THalvexMemoryBlock block(128, true);
    EXPECT_EQ(block.Size(), 128);
    EXPECT_EQ(block.Bytes()[127], 0);
    block.Resize(256);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before + 256);
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  // The destructor freed the 256-byte block during unwinding.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);

  THalvexMemoryBlock a(16);
  THalvexMemoryBlock b = std::move(a);
  // Moving leaves the source empty, so only b frees the 16 bytes.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.Size(), 16);
  // Release hands back the raw pointer without freeing it; Reset adopts it again, so the 16 bytes
  // stay live until Free.
  void* raw = b.Release();
  EXPECT_FALSE(b);
  b.Reset(raw);  // takes it back
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before + 16);
  b.Free();
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// The failure seam: the chosen allocation fails with the error a refusing
// heap gives, and leaves the caller's block and the accounting alone.
// Large freed blocks are kept and handed out again, whole pages in place,
// for requests they fit without wasting more than half; growing into one
// copies the bytes. Kept blocks are outside the accounting, and the count,
// the byte bound (a tenth of the available memory) and the failure seam
// all hold.
TEST(MemoryManagerKept, LargeFreedBlocksComeBackForRequestsTheyFit) {
  constexpr std::int32_t kMiB = 1 << 20;
  THalvexMemoryManager mm;
  void* small = mm.GetMem(1000);
  mm.FreeAndNil(small);
  // A 1000-byte block is below the size that is kept, so it goes straight back.
  EXPECT_EQ(mm.KeptBlockCount(), 0) << "small blocks go back to the heap";

  void* big = mm.GetMem(2 * kMiB);
  void* const bigAddress = big;
  mm.FreeAndNil(big);
  EXPECT_EQ(mm.KeptBlockCount(), 1);
  EXPECT_GE(mm.KeptBytes(), 2 * kMiB);
  EXPECT_EQ(mm.AllocatedBytes(), 0) << "a kept block is not engine memory";
  // 1.5 MiB fits the kept 2 MiB block and wastes 0.5 MiB, no more than half, so the same address
  // comes back with its frame rewritten for the new size.
  void* again = mm.GetMem(3 * kMiB / 2);
  EXPECT_EQ(again, bigAddress);
  EXPECT_EQ(mm.KeptBlockCount(), 0);
  EXPECT_EQ(mm.BlockSize(again), 3 * kMiB / 2);
  EXPECT_EQ(mm.AllocatedBytes(), 3 * kMiB / 2);
  mm.FreeAndNil(again);  // the frame is whole: no overrun reported

  // Too large for the request: not taken.
  mm.ReleaseKeptBlocks();
  void* large = mm.GetMem(6 * kMiB);
  mm.FreeAndNil(large);
  ASSERT_EQ(mm.KeptBlockCount(), 1);
  void* grown = mm.GetMem(kMiB + kMiB / 2);
  // 6 MiB for 1.5 MiB would leave 4.5 MiB unused, more than half, so the request gets a fresh
  // block.
  EXPECT_EQ(mm.KeptBlockCount(), 1) << "a 6 MiB block for 1.5 MiB would waste most of it";
  for (std::int32_t i = 0; i < kMiB + kMiB / 2; ++i) static_cast<std::uint8_t*>(grown)[i] = static_cast<std::uint8_t>(i * 7);
  const void* before = grown;
  // At 5 MiB the kept 6 MiB block wastes only 1 MiB, so the resize moves into it and the old 1.5
  // MiB block is kept in its place.
  mm.ReallocMem(grown, 5 * kMiB, true);
  EXPECT_NE(grown, before) << "grown into the kept block";
  EXPECT_EQ(mm.KeptBlockCount(), 1) << "the old block is kept in its place";
  bool same = true;
  for (std::int32_t i = 0; i < kMiB + kMiB / 2; ++i)
    same = same && static_cast<std::uint8_t*>(grown)[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(same) << "the bytes moved with the block";
  bool zero = true;
  for (std::int32_t i = kMiB + kMiB / 2; i < 5 * kMiB; ++i) zero = zero && static_cast<std::uint8_t*>(grown)[i] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(mm.AllocatedBytes(), 5 * kMiB);

  // A failed allocation takes nothing from the kept blocks.
  mm.FailAllocationAfter(0);
  // With FailAllocationAfter(0) the next allocation fails before any kept block is taken, so the
  // 1.5 MiB block is still there.
  EXPECT_EQ(Raised([&] { mm.GetMem(kMiB + kMiB / 2); }).NativeError(), 30015);
  EXPECT_EQ(mm.KeptBlockCount(), 1);
  mm.FreeAndNil(grown);
  EXPECT_EQ(mm.KeptBlockCount(), 2);
  EXPECT_EQ(mm.AllocatedBytes(), 0);

  // The bound: a tenth of what is available.
  mm.ReleaseKeptBlocks();
  EXPECT_EQ(mm.KeptBytes(), 0);
  mm.SetMemoryLimit(40 * kMiB);
  // With a 40 MiB limit the bound is a tenth, 4 MiB.
  EXPECT_EQ(mm.KeptBound(), 4 * kMiB);
  void* over = mm.GetMem(5 * kMiB);
  mm.FreeAndNil(over);
  EXPECT_EQ(mm.KeptBlockCount(), 0) << "over the bound: freed";
  std::vector<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(mm.GetMem(3 * kMiB / 2));
  for (void*& block : blocks) mm.FreeAndNil(block);
  // Two 1.5 MiB blocks keep 3 MiB; a third would make 4.5 MiB, over the 4 MiB bound, so it is
  // freed.
  EXPECT_EQ(mm.KeptBlockCount(), 2) << "two fit in 4 MiB, the third is freed";
  EXPECT_LE(mm.KeptBytes(), 4 * kMiB);
  mm.SetMemoryLimit(0);
  mm.ReleaseKeptBlocks();

  // The count.
  blocks.clear();
  // Three more blocks than the kept count are freed, so the last three go back to the heap.
  for (int i = 0; i < THalvexMemoryManager::kKeptBlocks + 3; ++i) blocks.push_back(mm.GetMem(kMiB));
  for (void*& block : blocks) mm.FreeAndNil(block);
  EXPECT_EQ(mm.KeptBlockCount(), THalvexMemoryManager::kKeptBlocks);
  mm.ReleaseKeptBlocks();
  EXPECT_EQ(mm.KeptBlockCount(), 0);
}

TEST(MemoryManagerFailureSeam, FailsTheChosenAllocationAsTheHeapWould) {
  THalvexMemoryManager mm;
  void* kept = mm.GetMem(100);
  // Two allocations succeed first: AllocMem is one, and the growing resize is the other because
  // shrinking does not count, so GetMem(10) is the one that fails.
  mm.FailAllocationAfter(2);
  void* first = mm.AllocMem(10);
  mm.ReallocMem(kept, 200);  // growing counts
  mm.ReallocMem(kept, 50);   // shrinking does not
  const EHalvexException e = Raised([&] { mm.GetMem(10); });
  EXPECT_EQ(e.NativeError(), 30015);
  EXPECT_EQ(e.Message(), "GetMem error: Out of memory - Native error: 30015");
  EXPECT_EQ(mm.InjectedFailureCount(), 1);
  // The live bytes are first's 10 plus kept's 50 after the shrink, giving 60.
  EXPECT_EQ(mm.AllocatedBytes(), 60) << "the refused block is not counted";
  void* second = mm.GetMem(10);  // one failure only
  mm.FreeAndNil(first);
  mm.FreeAndNil(second);

  mm.FailAllocationAfter(0);
  // The growing resize is the next counted allocation and fails with ReallocMem's code while the
  // 50-byte block stays valid.
  const EHalvexException grow = Raised([&] { mm.ReallocMem(kept, 400); });
  EXPECT_EQ(grow.NativeError(), 30014);
  EXPECT_EQ(grow.Message(), "ReallocMem error: Out of memory - Native error: 30014");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(mm.BlockSize(kept), 50) << "the block stays as it was";
  EXPECT_EQ(mm.AllocatedBytes(), 50);
  mm.FreeAndNil(kept);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(MemoryManagerFailureSeam, PersistentFailuresLastUntilStopped) {
  THalvexMemoryManager mm;
  // After one successful allocation every later one fails until the seam is stopped.
  mm.FailAllocationAfter(1, true);
  void* block = mm.GetMem(8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Raised([&] { mm.GetMem(8); }).NativeError(), 30015);
  void* none = nullptr;
  EXPECT_EQ(Raised([&] { mm.ReallocMem(none, 8); }).NativeError(), 30014) << "a null block gets a new one";
  // Three refused GetMem calls plus the refused resize of a null variable make 4.
  EXPECT_EQ(mm.InjectedFailureCount(), 4);
  mm.StopFailingAllocations();
  void* again = mm.GetMem(8);
  mm.FreeAndNil(block);
  mm.FreeAndNil(again);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

TEST(MemoryManagerFailureSeam, ExactlyOneAllocationFailsAcrossThreads) {
  THalvexMemoryManager mm;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::atomic<int> failures{0};
  // 4 threads × 500 = 2000 allocations share one countdown, and the failure is set halfway through
  // them; exactly one must fail, so the countdown has to be consumed atomically across threads.
  mm.FailAllocationAfter(kThreads * kEach / 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        try {
          void* block = mm.GetMem(16);
          mm.FreeAndNil(block);
        } catch (const EHalvexException&) {
          failures.fetch_add(1);
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(mm.InjectedFailureCount(), 1);
  EXPECT_EQ(mm.AllocatedBytes(), 0);
}

}  // namespace
}  // namespace halvex
