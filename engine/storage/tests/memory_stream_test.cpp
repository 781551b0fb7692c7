// The memory stream's growth and shrink rules and its creation over an
// existing block of engine memory. Reading, writing and seeking are covered
// for every stream in stream_contract_test.cpp.

#include "engine/storage/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/memory_manager.h"
#include "tests/support/halvex_errors.h"
#include "engine/storage/tests/support/stream_doubles.h"
#include "engine/storage/tests/support/wipe_switch.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;
using testing::TWipeSwitch;

// One SetSize call and what it must leave behind: the resulting size and capacity, and whether the
// call keeps the buffer. A kept buffer also raises the stream's count of unreallocated size
// changes by one.
struct TSizeStep {
  std::int64_t size;
  std::int64_t capacity;
  bool keepsBuffer;
};

// Applies the steps in order to the same stream, so each step's expected capacity depends on the
// capacity the previous step left. A step marked as keeping the buffer must leave the pointer as
// it was and raise the counter by exactly one. Any other step must leave the counter unchanged,
// but its pointer is not checked.
void RunSteps(THalvexMemoryStream& stream, const std::vector<TSizeStep>& steps) {
  for (const auto& step : steps) {
    // All steps run in one loop, so the requested size tags any failure with the step it came
    // from.
    SCOPED_TRACE(step.size);
    // Taken before SetSize so that the comparisons below see the state from before this call only.
    const std::uint8_t* before = stream.Buffer();
    const std::int64_t unchangedBefore = stream.UnreallocatedSizeChanges();
    stream.SetSize(step.size);
    EXPECT_EQ(stream.Size(), step.size);
    EXPECT_EQ(stream.Capacity(), step.capacity);
    if (step.keepsBuffer) {
      EXPECT_EQ(stream.Buffer(), before);
      EXPECT_EQ(stream.UnreallocatedSizeChanges(), unchangedBefore + 1);
    } else {
      EXPECT_EQ(stream.UnreallocatedSizeChanges(), unchangedBefore);
    }
  }
}

// The growth step comes from the capacity before the growth, as listed in GrowthStepTable. From
// 1124 the step is 1024, so 3000 is reached by the shortfall of 1876. From 20000 the step is
// 10240, so 20001 lands on 20000 + 10240 = 30240.
TEST(MemoryStreamTest, CapacityFollowsTheGrowthAndShrinkRules) {
  THalvexMemoryStream stream;
  RunSteps(stream, {
                       {5, 1024, false},     // first buffer: at least 1024
                       {1000, 1024, true},   // fits
                       {2000, 2048, false},  // 1024 + max(1024, 976)
                       {1500, 2048, true},   // 2048 - 1500 < step 1024: only the size
                       {100, 100, false},    // 2048 - 100 >= 1024: exactly 100
                       {101, 1124, false},   // 100 + max(1024, 1)
                       {3000, 3000, false},  // 1124 + max(1024, 1876)
                       {3001, 4024, false},  // 3000 + 1024
                       {6023, 6024, false},  // 4024 + 1999, rounded up to a multiple of 4
                       {0, 0, false},        // freed
                       {20000, 20000, false},
                       {20001, 30240, false},  // step 10240 above 10240 bytes
                   });
  // 30240 lies in the band from 10241 to 102400 of the step table, so the amount is 10240.
  EXPECT_EQ(stream.GrowthAmount(), 10240);
  // Size zero releases the buffer even from a large capacity. It leaves a null pointer, not an
  // empty block.
  stream.SetSize(0);
  EXPECT_EQ(stream.Buffer(), nullptr);
}

// Each pair is a capacity and the step for it, and each band includes its upper end: 10240 still
// gives 1024, while 10241 gives 10240. A capacity of 4 gives 1020, so a four-byte buffer grows to
// exactly 4 + 1020 = 1024.
TEST(MemoryStreamTest, GrowthStepTable) {
  const std::pair<std::int64_t, std::int64_t> steps[] = {
      {0, 4},
      {4, 1020},
      {1, 1024},
      {10240, 1024},
      {10241, 10240},
      {102400, 10240},
      {102401, 102400},
      {1048576, 102400},
      {1048577, 1048576},
      {10485760, 1048576},
      {10485761, 2097152},
      {104857600, 2097152},
      {104857601, 10485760},
      {1073741824, 10485760},
      {1073741825, 104857600},
  };
  // The capacity is streamed into the message so that a failure names its row.
  for (const auto& [capacity, step] : steps) EXPECT_EQ(THalvexMemoryStream::GrowthStep(capacity), step) << capacity;
}

// A stream created over a block from the engine's manager takes that block as its buffer, and its
// capacity is the block's 64 bytes. The size argument sets how much of the block counts as data.
TEST(MemoryStreamTest, CreatedOverAnEngineBlock) {
  struct TCase {
    std::int64_t size;
    std::int64_t expectedSize;
  };
  // -1 takes the whole block as data. 0 gives an empty stream that still has the 64-byte capacity.
  for (const TCase c : {TCase{-1, 64}, TCase{10, 10}, TCase{64, 64}, TCase{0, 0}}) {
    SCOPED_TRACE(c.size);
    void* block = MemoryManager().GetMem(64);
    // The block is filled first, so ReadAll shows that the stream exposes the block's existing
    // bytes up to the size and does not zero them.
    std::memset(block, 0x5A, 64);
    THalvexMemoryStream stream(block, c.size);
    EXPECT_EQ(stream.Buffer(), block);
    EXPECT_EQ(stream.Capacity(), 64);
    EXPECT_EQ(stream.Size(), c.expectedSize);
    EXPECT_EQ(testing::ReadAll(stream), std::vector<std::uint8_t>(static_cast<std::size_t>(c.expectedSize), 0x5A));
  }
}

TEST(MemoryStreamTest, AFourByteBlockGrowsByTheSmallStep) {
  // The block's capacity is 4, and GrowthStep(4) is 1020. Growing to 5 therefore lands on 1024,
  // the same capacity a stream without a buffer gets.
  THalvexMemoryStream stream(MemoryManager().GetMem(4), -1);
  RunSteps(stream, {{5, 1024, false}});
}

// Creation refuses a size above the block's 64 bytes and a positive size with no block. A null
// block with -1 gives an empty stream.
TEST(MemoryStreamTest, CreationRefusesSizesTheBlockCannotHold) {
  void* block = MemoryManager().GetMem(64);
  EXPECT_THROW(THalvexMemoryStream(block, 65), platform::ERangeError);
  MemoryManager().FreeAndNil(block);  // still the caller's
  EXPECT_THROW(THalvexMemoryStream(nullptr, 1), platform::ERangeError);
  THalvexMemoryStream empty(nullptr, -1);
  EXPECT_EQ(empty.Size(), 0);

  // Offset 16 into a stack array is not the start of a block from the engine manager, so creation
  // raises the manager's pointer error.
  alignas(16) std::array<std::uint8_t, 64> foreign{};
  ExpectHalvexError(30005, "Invalid pointer", [&] { THalvexMemoryStream stream(foreign.data() + 16, -1); });
}

// Shrinking from 2000 to 1500 frees only 548 of the 2048 capacity, less than the step of 1024, so
// the 0xAA bytes stay in the buffer. Growing back must still zero bytes 1500 to 1999.
TEST(MemoryStreamTest, BytesBehindAShrinkReadAsZeroWhenTheSizeGrowsAgain) {
  THalvexMemoryStream stream;
  const std::vector<std::uint8_t> ones(2000, 0xAA);
  stream.Write(ones.data(), 2000);
  stream.SetSize(1500);  // keeps the buffer and its old bytes
  stream.SetSize(2000);
  const auto bytes = testing::ReadAll(stream);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1500), std::vector<std::uint8_t>(1500, 0xAA));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1500, bytes.end()), std::vector<std::uint8_t>(500, 0));
}

// The write at 1800 extends the size to 1900. Only the gap from 1500 to 1799 is zeroed, and the
// written bytes keep their values.
TEST(MemoryStreamTest, AWriteBeyondTheEndReadsAsZeroInTheGapOnly) {
  THalvexMemoryStream stream;
  const std::vector<std::uint8_t> ones(2000, 0xAA), twos(100, 0xBB);
  stream.Write(ones.data(), 2000);
  stream.SetSize(1500);  // the old bytes stay in the buffer
  stream.Seek(std::int64_t{1800}, platform::TSeekOrigin::soBeginning);
  ASSERT_EQ(stream.Write(twos.data(), 100), 100);
  const auto bytes = testing::ReadAll(stream);
  ASSERT_EQ(bytes.size(), 1900u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1500, bytes.begin() + 1800), std::vector<std::uint8_t>(300, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1800, bytes.end()), twos);
}

// The 1500 bytes of data sit in a 2048-byte buffer, but the released block is trimmed to exactly
// 1500 bytes. The stream is left empty, so a second release gives null. Freeing the block brings
// the manager back to its count from before, so nothing else stayed allocated.
TEST(MemoryStreamTest, ReleasingTheBufferHandsOverExactlyTheDataWithTheWipeSwitchEitherWay) {
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe);
    TWipeSwitch setting(wipe);
    const std::int64_t allocatedBefore = MemoryManager().AllocatedBytes();
    THalvexMemoryStream stream;
    const auto data = testing::PatternBytes(1500, 28);
    stream.Write(data.data(), 1000);
    stream.Write(data.data() + 1000, 500);  // grown by a step past the data
    ASSERT_EQ(stream.Capacity(), 2048);
    void* block = stream.ReleaseBuffer();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MemoryManager().BlockSize(block), 1500);
    EXPECT_EQ(std::memcmp(block, data.data(), 1500), 0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.Buffer(), nullptr);
    EXPECT_EQ(stream.ReleaseBuffer(), nullptr);
    MemoryManager().FreeAndNil(block);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), allocatedBefore);
  }
}

// When the switch is off, WipeBytes leaves the bytes as they were. When it is on, only the given
// count is zeroed, here the first 4 of 8.
TEST(WipeTest, TheSwitchIsOffAtStartAndGatesWiping) {
  EXPECT_FALSE(WipeEnabled());
  std::array<std::uint8_t, 8> bytes;
  bytes.fill(0x77);
  WipeBytes(bytes.data(), bytes.size());
  EXPECT_EQ(bytes[0], 0x77);
  TWipeSwitch on(true);
  WipeBytes(bytes.data(), 4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0x77, 0x77, 0x77, 0x77}));
}

// 5000 bytes written in 700-byte chunks (7 × 700, then 100) force several growths. Shrinking to
// 100 reallocates, and growing to 3000 zero-fills past byte 100. The manager's count matches the
// capacity while the stream lives and returns to the start once it is destroyed.
TEST(MemoryStreamTest, ContentsSurviveReallocationWithTheWipeSwitchEitherWay) {
  for (const bool wipe : {false, true}) {
    SCOPED_TRACE(wipe);
    TWipeSwitch setting(wipe);
    const std::int64_t allocatedBefore = MemoryManager().AllocatedBytes();
    {
      THalvexMemoryStream stream;
      const auto data = testing::PatternBytes(5000, 27);
      for (std::size_t at = 0; at < data.size(); at += 700)
        stream.Write(data.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(700, data.size() - at)));
      EXPECT_EQ(testing::ReadAll(stream), data);
      stream.SetSize(100);  // reallocated to exactly 100
      EXPECT_EQ(stream.Capacity(), 100);
      stream.SetSize(3000);
      auto expected = std::vector<std::uint8_t>(data.begin(), data.begin() + 100);
      expected.resize(3000, 0);
      EXPECT_EQ(testing::ReadAll(stream), expected);
      EXPECT_EQ(MemoryManager().AllocatedBytes(), allocatedBefore + stream.Capacity());
    }
    EXPECT_EQ(MemoryManager().AllocatedBytes(), allocatedBefore);
  }
}

// 0x80000000 bytes is beyond what the engine manager gives for one block. An empty stream reports
// the GetMem error and a stream with a buffer reports the ReallocMem error. The failed growth
// keeps the size of 10.
TEST(MemoryStreamTest, SizesBeyondOneEngineBlockRaiseTheManagersErrors) {
  THalvexMemoryStream stream;
  ExpectHalvexError(30015, "GetMem error: Out of memory", [&] { stream.SetSize(std::int64_t{0x80000000}); });
  stream.SetSize(10);
  ExpectHalvexError(30014, "ReallocMem error: Out of memory", [&] { stream.SetSize(std::int64_t{0x80000000}); });
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_THROW(stream.SetSize(-1), platform::ERangeError);
}

// The block holding the buffer is exactly the capacity in size, and the destructor returns all of
// it to the manager.
TEST(MemoryStreamTest, BufferComesFromTheEngineMemoryManager) {
  const std::int64_t before = MemoryManager().AllocatedBytes();
  {
    THalvexMemoryStream stream;
    stream.SetSize(5000);
    EXPECT_EQ(MemoryManager().BlockSize(stream.Buffer()), stream.Capacity());
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before + stream.Capacity());
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

}  // namespace
}  // namespace halvex
