// The record store of temporary tables: appending into memory and on into
// the record file, navigation in the order of appending, the write buffer
// written out before a read, the saved state, a failed enlargement of the
// memory area, and random appends and reads against a plain model.

#include "engine/storage/temporary_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/temporary_limits.h"
#include "platform/rtl/system_memory.h"
#include "platform/rtl/random.h"
#include "platform/rtl/stream.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

// Every record in these tests is kSize bytes long. The store size, the read buffers and Record all
// use it, so one change keeps them in step.
constexpr std::int32_t kSize = 8;

// Record n: eight bytes of n + 1, distinct for every n below 255.
std::vector<std::uint8_t> Record(std::int64_t n) {
  // The cast keeps the low byte of n + 1. So n = 255 gives 0 and n = 256 gives 1, the same content
  // as n = 0. The random test stops at 250 records so that contents stay distinct.
  return std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(n + 1));
}

// Each record gets the store's current count, so the id that comes back must equal it. This checks
// that ids run from 0 without gaps. The ASSERT_TRUE leaves only this helper on failure, not the
// calling test.
void Append(THalvexTemporaryRecordManager& records, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    // The count is read before the insert, so the content written, Record(n), matches the id the
    // insert is expected to return.
    const std::int64_t n = records.GetRecordCount();
    TRecordID id;
    ASSERT_TRUE(records.InsertRecord(Record(n).data(), id, nullptr));
    EXPECT_EQ(RecordIDToNumber48(id), n);
  }
}

// Every record, forward from BOF.
std::vector<std::vector<std::uint8_t>> Forward(THalvexTemporaryRecordManager& records) {
  std::vector<std::vector<std::uint8_t>> seen;
  std::vector<std::uint8_t> buffer(kSize);
  THalvexGetRecordRequest request;
  request.Buffer = buffer.data();
  request.BOF = true;
  request.Mode = kNavNext;
  // The first call starts from BOF. Every later call reuses the same request, whose RecordID the
  // previous call set and whose BOF flag a found result clears. So each kNavNext steps one record
  // on. The loop stops at the first result that is not found, and that result must be
  // kGetAfterLast.
  for (records.GetRecord(request); request.Result == kGetFound; records.GetRecord(request)) seen.push_back(buffer);
  EXPECT_EQ(request.Result, kGetAfterLast);
  return seen;
}

// This is what Forward must return for a store filled from empty only through Append, which writes
// Record(n) as record n.
std::vector<std::vector<std::uint8_t>> Expected(std::int64_t count) {
  std::vector<std::vector<std::uint8_t>> rows;
  for (std::int64_t n = 0; n < count; ++n) rows.push_back(Record(n));
  return rows;
}

// The first id field holds the low 32 bits and the second holds bit 32 and up. So 0x100000000
// becomes {0, 1}, and an all-ones half shows as -1 in its signed field.
TEST(TemporaryRecordIDs, AreRecordNumbersAsUnsigned48BitNumbers) {
  struct Case {
    std::int64_t number;
    TRecordID id;
  } cases[] = {
      {0, {0, 0}},
      {1, {1, 0}},
      {0xFFFFFFFF, {-1, 0}},
      {0x100000000, {0, 1}},
      {0xFFFFFFFFFFFF, {-1, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberToRecordID48(c.number), c.id) << c.number;
    EXPECT_EQ(RecordIDToNumber48(c.id), c.number) << c.number;
  }
  // The round trip drops the top 16 bits, 0x1234, and leaves 0x567890ABCDEF.
  EXPECT_EQ(RecordIDToNumber48(NumberToRecordID48(0x1234567890ABCDEF)), 0x567890ABCDEF) << "only the low 48 bits";
}

TEST(TemporaryLimits, AreATenthOfTheAvailableMemoryWithinA32BitBlock) {
  {
    // With 100000 bytes available, a tenth is 10000 bytes: that is 1000 records of 10 bytes, and
    // no 10001-byte record fits. A recompute with -1 gives 10000 / 4096 = 2 whole pages.
    TTemporaryLimitsOverride lowered(100000, -1);
    EXPECT_EQ(TemporaryMemoryRecordLimit(10), 1000);
    EXPECT_EQ(TemporaryMemoryRecordLimit(10001), 0) << "a record above a tenth keeps nothing in memory";
    ComputeTemporaryMemoryPageLimit();
    EXPECT_EQ(TemporaryMemoryPageLimit(), 2);
  }
  {
    // A tenth of 2^50 bytes is far above INT32_MAX, so the record limit is capped at INT32_MAX /
    // size. For example, size 8 gives INT32_MAX / 8, and the page limit reads back the given 7
    // without a recompute.
    TTemporaryLimitsOverride huge(std::int64_t{1} << 50, 7);
    EXPECT_EQ(TemporaryMemoryRecordLimit(1), INT32_MAX);
    EXPECT_EQ(TemporaryMemoryRecordLimit(8), INT32_MAX / 8) << "the memory area's size fits 32 bits";
    EXPECT_EQ(TemporaryMemoryPageLimit(), 7);
  }
  // Outside the overrides the limits come from real memory again. The 20% margin allows for the
  // available memory changing between calls.
  ComputeTemporaryMemoryPageLimit();
  const double expected = static_cast<double>(platform::AvailablePhysicalMemory()) / 10 / 4096;
  EXPECT_NEAR(TemporaryMemoryPageLimit(), expected, expected * 0.2);
  const double records = std::min<double>(static_cast<double>(platform::AvailablePhysicalMemory()) / 10 / 64,
                                          INT32_MAX / 64);
  EXPECT_NEAR(TemporaryMemoryRecordLimit(64), records, records * 0.2);
}

TEST(TemporaryRecordManager, RefusesRecordSizeZero) {
  // The object is temporary and built only so that it throws. The arguments after the record size
  // are the write buffer capacity, GrowBy and the memory record limit.
  testing::ExpectHalvexError(10124, "Invalid record size = 0", [] { THalvexTemporaryRecordManager(nullptr, 0, 10, 1000, 5); });
}

// Navigation from every starting point, over a store of three records that
// reaches into the file (limit 2).
TEST(TemporaryRecordManager, NavigatesInTheOrderOfAppendingFromEveryStart) {
  // from is the record number used when neither flag is set. found = -1 means no record is
  // expected, so the id and buffer are not checked.
  struct Case {
    const char* name;
    bool bof, eof;
    std::int64_t from;
    std::uint8_t mode;
    std::int32_t result;
    std::int64_t found;  // -1: the id stays
  } cases[] = {
      {"next from BOF", true, false, 0, kNavNext, kGetFound, 0},
      {"prior from BOF", true, false, 0, kNavPrior, kGetBeforeFirst, -1},
      {"current at BOF", true, false, 0, kNavCurrent, kGetNotFound, -1},
      {"prior from EOF", false, true, 0, kNavPrior, kGetFound, 2},
      {"next from EOF", false, true, 0, kNavNext, kGetAfterLast, -1},
      {"current at EOF", false, true, 0, kNavCurrent, kGetNotFound, -1},
      {"next from the first", false, false, 0, kNavNext, kGetFound, 1},
      {"next from the last", false, false, 2, kNavNext, kGetAfterLast, -1},
      {"prior from the first", false, false, 0, kNavPrior, kGetBeforeFirst, -1},
      {"prior from the last", false, false, 2, kNavPrior, kGetFound, 1},
      {"current in the file", false, false, 2, kNavCurrent, kGetFound, 2},
      {"current past the end", false, false, 3, kNavCurrent, kGetNotFound, -1},
      {"another mode", false, false, 1, 7, kGetNotFound, -1},
  };
  // With a limit of 2, records 0 and 1 fill the memory area and record 2 lies beyond it, so the
  // cases also cover reads past memory.
  THalvexTemporaryRecordManager records(nullptr, kSize, 10, 1000, 2);
  Append(records, 3);
  for (const Case& c : cases) {
    // The buffer is zeroed for each case, so a match proves the read copied the record's bytes.
    std::vector<std::uint8_t> buffer(kSize, 0);
    THalvexGetRecordRequest request;
    request.Buffer = buffer.data();
    request.BOF = c.bof;
    request.EOF_ = c.eof;
    request.RecordID = NumberToRecordID48(c.from);
    request.Mode = c.mode;
    records.GetRecord(request);
    EXPECT_EQ(request.Result, c.result) << c.name;
    if (c.found < 0) continue;
    EXPECT_EQ(RecordIDToNumber48(request.RecordID), c.found) << c.name;
    EXPECT_EQ(buffer, Record(c.found)) << c.name;
    // A found record clears both flags. Forward depends on this: without it, each kNavNext would
    // start again from BOF.
    EXPECT_FALSE(request.BOF || request.EOF_) << c.name << ": the flag is cleared";
  }
  // On an empty store, next from BOF reports kGetAfterLast, not kGetNotFound or kGetBeforeFirst.
  THalvexTemporaryRecordManager empty(nullptr, kSize, 10, 1000, 2);
  THalvexGetRecordRequest request;
  request.BOF = true;
  request.Mode = kNavNext;
  empty.GetRecord(request);
  EXPECT_EQ(request.Result, kGetAfterLast);
}

// A record is valid only below the count. GetApproximateRecNo is one-based (number + 1) and gives
// -1 past the end. {1, 1} is number 0x100000001, far past the two records.
TEST(TemporaryRecordManager, TheFirstRecordIsIdZeroAndValidityAndApproximateNumbersFollowTheCount) {
  THalvexTemporaryRecordManager records(nullptr, kSize, 10, 1000, 100);
  EXPECT_FALSE(records.IsRecordValid(TRecordID{0, 0}, nullptr));
  Append(records, 2);
  EXPECT_TRUE(records.IsRecordValid(TRecordID{0, 0}, nullptr));
  EXPECT_TRUE(records.IsRecordValid(TRecordID{1, 0}, nullptr));
  EXPECT_FALSE(records.IsRecordValid(TRecordID{2, 0}, nullptr));
  EXPECT_FALSE(records.IsRecordValid(TRecordID{1, 1}, nullptr)) << "the high 16 bits count";
  EXPECT_EQ(records.GetApproximateRecNo(TRecordID{0, 0}, nullptr), 1);
  EXPECT_EQ(records.GetApproximateRecNo(TRecordID{1, 0}, nullptr), 2);
  EXPECT_EQ(records.GetApproximateRecNo(TRecordID{2, 0}, nullptr), -1);
}

// Spilling at small limits: memory grows GrowBy records at a time up to the
// limit, the rest goes to the file through the write buffer.
TEST(TemporaryRecordManager, KeepsTheLimitInMemoryAndTheRestInTheFile) {
  // Traces: {5,2,...} gives capacities 2, 4, then 5 capped by the limit, with 35 records in the
  // file. {7,1000,...} jumps straight to 7. {100,30,...} grows 30, 60, 90, 100. {3,1,0,...} checks
  // that a write buffer of 0 is raised to 1.
  struct Case {
    std::int32_t limit, growBy, writeBuffer;
    std::int64_t count;
  } cases[] = {{5, 2, 3, 40}, {0, 1000, 10, 25}, {7, 1000, 1, 9}, {100, 30, 10, 100}, {3, 1, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", grow by " << c.growBy << ", buffer "
                                      << c.writeBuffer);
    THalvexTemporaryRecordManager records(nullptr, kSize, c.writeBuffer, c.growBy, c.limit);
    // A write buffer capacity below 1 is stored as 1, so there is always room to buffer one
    // record.
    EXPECT_EQ(records.WriteBufferCapacity(), c.writeBuffer < 1 ? 1 : c.writeBuffer);
    for (std::int64_t i = 0; i < c.count; ++i) {
      Append(records, 1);
      records.CheckInvariants();
      EXPECT_LE(records.MemoryCapacity(), c.limit);
      // After every append the capacity is a multiple of GrowBy or exactly the limit. With limit 0
      // it stays 0, which passes as 0 % 1000 == 0.
      EXPECT_EQ(records.MemoryCapacity() % c.growBy == 0 || records.MemoryCapacity() == c.limit, true);
    }
    // Memory keeps the first min(limit, count) records. A record file exists only once the count
    // passes the limit.
    EXPECT_EQ(records.MemoryRecords(), std::min<std::int64_t>(c.limit, c.count));
    EXPECT_EQ(records.HasRecordFile(), c.count > c.limit);
    EXPECT_EQ(Forward(records), Expected(c.count));
    records.CheckInvariants();
  }
}

TEST(TemporaryRecordManager, WithLimitZeroEveryRecordGoesToTheFileAndReadingTheNewestWritesTheBufferOut) {
  THalvexTemporaryRecordManager records(nullptr, kSize, 10, 1000, 0);
  Append(records, 4);
  EXPECT_EQ(records.MemoryCapacity(), 0);
  // Four 8-byte records fit in a write buffer of capacity 10, so nothing has reached the file yet.
  EXPECT_EQ(records.BufferedCount(), 4) << "the records wait in the write buffer";
  EXPECT_EQ(records.RecordFileSize(), 0);
  std::vector<std::uint8_t> buffer(kSize);
  // Reading the newest record, which is still only buffered, first writes the whole buffer out. So
  // the file then holds all four records, 32 bytes.
  records.ReadRecord(3, buffer.data());
  EXPECT_EQ(buffer, Record(3));
  EXPECT_EQ(records.BufferedCount(), 0);
  EXPECT_EQ(records.RecordFileSize(), 4 * kSize);
  records.CheckInvariants();
}

TEST(TemporaryRecordManager, ClearEmptiesMemoryAndDeletesTheFile) {
  // 11 records at limit 4 and GrowBy 3 give capacities 3 and then 4 in memory, with 7 records in
  // the file through a 2-record buffer.
  THalvexTemporaryRecordManager records(nullptr, kSize, 2, 3, 4);
  // The baseline is taken after construction and before any append. Clear must therefore give back
  // every allocation the appends made.
  const std::int64_t before = MemoryManager().AllocatedBytes();
  Append(records, 11);
  records.Clear(nullptr);
  EXPECT_EQ(records.GetRecordCount(), 0);
  EXPECT_EQ(records.MemoryCapacity(), 0);
  EXPECT_FALSE(records.HasRecordFile());
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  records.CheckInvariants();
  // After Clear, numbering starts again at 0, which Append checks record by record.
  Append(records, 6);
  EXPECT_EQ(Forward(records), Expected(6));
}

TEST(TemporaryRecordManager, AFailedEnlargementFailsTheAppendAndCountsNoRoomItDidNotGet) {
  // GrowBy 2 with two appends fills the area exactly, so the third insert needs an enlargement.
  THalvexTemporaryRecordManager records(nullptr, kSize, 10, 2, 100);
  Append(records, 2);
  for (bool persistent : {false, true}) {
    // The next allocation is made to fail, once for each value of the second argument.
    MemoryManager().FailAllocationAfter(0, persistent);
    TRecordID id;
    // The failure shows as false, not an exception. Count and capacity stay at 2, so the record is
    // stored nowhere and no room is counted that was never allocated.
    EXPECT_FALSE(records.InsertRecord(Record(2).data(), id, nullptr));
    MemoryManager().StopFailingAllocations();
    EXPECT_EQ(records.GetRecordCount(), 2);
    EXPECT_EQ(records.MemoryCapacity(), 2);
    records.CheckInvariants();
  }
  // Once allocations work again, appending continues at number 2.
  Append(records, 3);
  EXPECT_EQ(Forward(records), Expected(5));
}

// Room reserved ahead: the capacity still grows in GrowBy steps, inside the
// room (up to the step that takes the reserved records: the area is not
// moved again), the limit caps the room, the rest goes
// to the file as before, and a reservation that cannot be had changes nothing.
TEST(TemporaryRecordManager, ReservedRoomTakesTheRecordsWithoutGrowingTheArea) {
  // Traces: 40 reserved at GrowBy 7 give a room of 42, so 40 appends never reallocate, while 55
  // exceed it. 500 reserved at GrowBy 3 give 501, capped to the limit 10, and 4 of the 14 records
  // go to the file. A reserve of 0 gives a room of 0.
  struct Case {
    std::int32_t limit, growBy;
    std::int64_t reserve, count;
  } cases[] = {{100, 7, 40, 40}, {100, 7, 40, 55}, {10, 3, 500, 14}, {100, 1000, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", grow by " << c.growBy << ", reserve " << c.reserve
                                      << ", count " << c.count);
    THalvexTemporaryRecordManager records(nullptr, kSize, 4, c.growBy, c.limit);
    // The baseline is taken before the reservation. The later check therefore also requires that
    // reserving on an empty store counts no reallocation.
    const std::int64_t reallocations = MemoryManager().ReallocationCount();
    EXPECT_TRUE(records.ReserveMemoryRecords(c.reserve));
    records.CheckInvariants();
    // Reserving leaves the capacity at 0. The capacity then rises in GrowBy steps as records
    // arrive, within the reserved room.
    EXPECT_EQ(records.MemoryCapacity(), 0) << "the capacity is what the records took";
    // The room reaches the GrowBy step that takes the reserved records.
    const std::int64_t room = std::min<std::int64_t>((c.reserve + c.growBy - 1) / c.growBy * c.growBy, c.limit);
    for (std::int64_t i = 0; i < c.count; ++i) {
      Append(records, 1);
      records.CheckInvariants();
      EXPECT_TRUE(records.MemoryCapacity() % c.growBy == 0 || records.MemoryCapacity() == c.limit);
    }
    if (c.count <= room) {
      EXPECT_EQ(MemoryManager().ReallocationCount(), reallocations) << "no growth inside the room";
    }
    EXPECT_EQ(records.MemoryRecords(), std::min<std::int64_t>(c.limit, c.count));
    EXPECT_EQ(records.HasRecordFile(), c.count > c.limit);
    EXPECT_EQ(Forward(records), Expected(c.count));
    // Clear after a reservation must leave a store that takes records from number 0 again.
    records.Clear(nullptr);
    records.CheckInvariants();
    Append(records, 3);
    EXPECT_EQ(Forward(records), Expected(3));
  }
  THalvexTemporaryRecordManager records(nullptr, kSize, 4, 5, 100);
  // Two appends at GrowBy 5 have already made the capacity 5 before the failing reservation.
  Append(records, 2);
  MemoryManager().FailAllocationAfter(0);
  EXPECT_FALSE(records.ReserveMemoryRecords(50));
  MemoryManager().StopFailingAllocations();
  records.CheckInvariants();
  // The refused reservation leaves the earlier capacity of 5. Later appends grow it as usual, up
  // to 22 records under the limit of 100.
  EXPECT_EQ(records.MemoryCapacity(), 5);
  Append(records, 20);
  EXPECT_EQ(Forward(records), Expected(22));
}

// The saved state, pinned field by field for a store with one record in
// memory and two in the file.
TEST(TemporaryRecordManager, SavedStateHasItsLayout) {
  // Record size 2 and limit 1: the first record stays in memory and the next two go through a
  // 3-record write buffer to the file. GrowBy 4 is capped to a capacity of 1.
  THalvexTemporaryRecordManager records(nullptr, 2, 3, 4, 1);
  for (std::uint8_t b : {0x11, 0x22, 0x33}) {
    const std::uint8_t record[2] = {b, static_cast<std::uint8_t>(b + 1)};
    TRecordID id;
    ASSERT_TRUE(records.InsertRecord(record, id, nullptr));
  }
  platform::TBytesStream saved;
  records.SaveToStream(saved);
  // The fields are little-endian, with 4 bytes each except the 8-byte record count and file size.
  // The buffer field is 3 × 2 = 6 bytes. The memory part is MemoryRecords × RecordSize, here 2
  // bytes, and the file part is FileSize bytes, here 4. That makes 50 bytes in all.
  const std::vector<std::uint8_t> expected = {
      2, 0, 0, 0,                    // RecordSize
      3, 0, 0, 0, 0, 0, 0, 0,        // RecordCount
      3, 0, 0, 0,                    // WriteBufferCapacity
      6, 0, 0, 0,                    // the write buffer's bytes
      1, 0, 0, 0,                    // MemoryRecords
      1, 0, 0, 0,                    // MemoryCapacity
      1, 0, 0, 0,                    // MemoryRecordLimit
      4, 0, 0, 0,                    // GrowBy
      0x11, 0x12,                    // the record in memory
      4, 0, 0, 0, 0, 0, 0, 0,        // FileSize
      0x22, 0x23, 0x33, 0x34,        // the file
  };
  EXPECT_EQ(saved.Bytes(), expected);
  // Because the buffer is emptied before FileSize is written, the saved file part holds both file
  // records.
  EXPECT_EQ(records.BufferedCount(), 0) << "the buffer is written out before the file is measured";
}

TEST(TemporaryRecordManager, SaveAndLoadKeepTheRecordsAndTheSavedLimit) {
  THalvexTemporaryRecordManager records(nullptr, kSize, 4, 3, 5);
  Append(records, 23);
  platform::TBytesStream saved;
  records.SaveToStream(saved);
  // The target's own record size matches the saved one. Its other settings differ on purpose, so
  // the checks show that the saved limit, GrowBy and buffer capacity replace them.
  THalvexTemporaryRecordManager loaded(nullptr, kSize, 10, 1000, 1000);
  Append(loaded, 2);  // replaced by the load
  saved.SetPosition(0);
  loaded.LoadFromStream(saved);
  // Load must consume exactly what the save wrote, no more and no less.
  EXPECT_EQ(saved.Position(), saved.Size());
  EXPECT_EQ(loaded.MemoryRecordLimit(), 5);
  EXPECT_EQ(loaded.GrowBy(), 3);
  EXPECT_EQ(loaded.WriteBufferCapacity(), 4);
  loaded.CheckInvariants();
  EXPECT_EQ(Forward(loaded), Expected(23));
  // New appends after the load continue at number 23 and keep the loaded limit of 5.
  Append(loaded, 2);
  EXPECT_EQ(Forward(loaded), Expected(25));
}

TEST(TemporaryRecordManager, LoadRefusesStatesThatDisagreeAndKeepsWhatItHad) {
  // 9 records at limit 5 leave 5 in memory and 4 in the file. The offsets below follow from this:
  // GrowBy sits at 32, memory data at 36, and FileSize at 36 + 5 × 8 = 76.
  THalvexTemporaryRecordManager source(nullptr, kSize, 4, 3, 5);
  Append(source, 9);
  platform::TBytesStream saved;
  source.SaveToStream(saved);
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    std::int32_t code;
  } cases[] = {
      {"record size", 0, 9, 11217},
      {"write buffer bytes", 16, 7, 11220},
      {"memory records above capacity", 20, 6, 11221},
      {"capacity above the limit", 24, 9, 11222},
      {"grow by zero", 32, 0, 11224},
      {"file size", 36 + 5 * kSize, 1, 11227},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = saved.Bytes();
    bytes[c.offset] = c.value;
    platform::TBytesStream stream(bytes);
    // The target holds 3 records of its own, and each refused load must leave exactly those.
    THalvexTemporaryRecordManager target(nullptr, kSize, 10, 1000, 100);
    Append(target, 3);
    try {
      target.LoadFromStream(stream);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const EHalvexException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.name << ": " << e.Message();
    }
    target.CheckInvariants();
    EXPECT_EQ(Forward(target), Expected(3)) << c.name;
  }
  // Cutting the last byte shortens the file part. This gives the same error, 11227, as a file size
  // that disagrees.
  std::vector<std::uint8_t> cut = saved.Bytes();
  cut.pop_back();
  platform::TBytesStream shortStream(cut);
  THalvexTemporaryRecordManager target(nullptr, kSize, 10, 1000, 100);
  EXPECT_EQ(testing::Raised([&] { target.LoadFromStream(shortStream); }).NativeError(), 11227);
}

// Random appends, reads by number and walks both ways against a vector, with
// the invariants checked after every step.
TEST(TemporaryRecordManager, RandomAppendsAndReadsAgreeWithAModel) {
  // Fixed seeds make any failure reproducible. The 1 + keeps GrowBy from being zero, which would
  // break the capacity arithmetic.
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    platform::TRandomGenerator random(seed);
    const std::int32_t limit = random.Next(12);
    THalvexTemporaryRecordManager records(nullptr, kSize, random.Next(5), 1 + random.Next(4), limit);
    std::vector<std::vector<std::uint8_t>> model;
    std::vector<std::uint8_t> buffer(kSize);
    for (int step = 0; step < 600; ++step) {
      const std::int32_t action = random.Next(10);
      // Actions 0–4 append, up to 250 records so contents stay distinct. Actions 5–7 read, 8 walks
      // forward, and 9 saves and reloads. An append refused by the cap falls through to a read,
      // and a read on an empty model falls through to a save and reload.
      if (action < 5 && model.size() < 250) {
        const std::int64_t n = static_cast<std::int64_t>(model.size());
        TRecordID id;
        ASSERT_TRUE(records.InsertRecord(Record(n).data(), id, nullptr));
        EXPECT_EQ(RecordIDToNumber48(id), n);
        model.push_back(Record(n));
      } else if (action < 8 && !model.empty()) {
        const std::int64_t n = random.Next(static_cast<std::int32_t>(model.size()));
        THalvexGetRecordRequest request;
        request.Buffer = buffer.data();
        request.RecordID = NumberToRecordID48(n);
        request.Mode = static_cast<std::uint8_t>(random.Next(3));
        records.GetRecord(request);
        // Any mode that is neither current nor next is modelled as prior. For example, prior from
        // n = 0 wants -1, which gives kGetBeforeFirst, and next from the last record gives
        // kGetAfterLast.
        const std::int64_t want = request.Mode == kNavCurrent ? n : request.Mode == kNavNext ? n + 1 : n - 1;
        if (want < 0) {
          EXPECT_EQ(request.Result, kGetBeforeFirst);
        } else if (want >= static_cast<std::int64_t>(model.size())) {
          EXPECT_EQ(request.Result, kGetAfterLast);
        } else {
          ASSERT_EQ(request.Result, kGetFound);
          EXPECT_EQ(RecordIDToNumber48(request.RecordID), want);
          EXPECT_EQ(buffer, model[static_cast<std::size_t>(want)]);
        }
      } else if (action == 8) {
        EXPECT_EQ(Forward(records), model);
      } else {
        platform::TBytesStream saved;
        records.SaveToStream(saved);
        saved.SetPosition(0);
        // The store reloads its own saved state. The checks below require this round trip to
        // change nothing visible.
        records.LoadFromStream(saved);
      }
      records.CheckInvariants();
      EXPECT_EQ(records.GetRecordCount(), static_cast<std::int64_t>(model.size()));
      // Memory must hold min(limit, count) records at every step, including right after a reload.
      EXPECT_EQ(records.MemoryRecords(), std::min<std::int64_t>(limit, static_cast<std::int64_t>(model.size())));
    }
  }
}

}  // namespace
}  // namespace halvex
