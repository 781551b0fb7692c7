/*
 * Tests an in-memory record store that keeps fixed-size records in numbered slots, with a free map
 * alongside, against the engine's process-wide MemoryManager. They check how capacity grows, that
 * deleted slots stay empty, how record numbers map to slots, how the cursor moves through
 * GetRecord, the BLOB handler on update, and refused growth under a memory limit. A random
 * sequence of operations is also compared with a std::map. The MemoryManager counters and limit
 * are shared by every test, so each test measures differences from a baseline and LimitGuard lifts
 * the limit on exit. gReplaced is global and reset before use.
 */
#include "engine/storage/memory_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using halvex::testing::ExpectHalvexError;

using Bytes = std::vector<std::uint8_t>;

// Distinct contents for each tag, so that a record copied from the wrong
// slot or only partly copied is noticed.
Bytes Pattern(std::int32_t size, std::uint32_t tag) {
  Bytes bytes(static_cast<std::size_t>(size));
  // Each byte is tag*131 + i*7 + (tag>>8), truncated to 8 bits. For tag 1, bytes 0 and 1 are 131
  // and 138; for tag 2, byte 0 is 262 mod 256 = 6. The tag>>8 term separates tags 256 apart:
  // without it, tags 0 and 256 would both start at 0, since 256*131 is a multiple of 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(tag * 131u + i * 7u + (tag >> 8));
  return bytes;
}

TRecordID Slot(std::int32_t slot, std::int16_t item = 0) { return TRecordID{slot, item}; }

// Engine bytes a store of this capacity holds: the records and the free map.
std::int64_t HeldBytes(std::int64_t capacity, std::int32_t recordSize) {
  // Capacity times record size for the records, plus one free-map bit per slot rounded up to whole
  // bytes. 1000 slots of 200 bytes give 200000 + 125 = 200125, and 1512 slots give 302400 + 189 =
  // 302589.
  return capacity * recordSize + (capacity + 7) / 8;
}

// Inserts n records tagged 0..n-1, checking that they land in slots 0..n-1.
void Fill(THalvexMemoryRecordManager& m, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    // The slot and item start at values that no insert returns, so a successful insert has to
    // overwrite both, and the item must come back as 0.
    TRecordID id = Slot(-1, 9);
    // A fatal assertion here returns only from Fill; the calling test keeps running after it.
    ASSERT_TRUE(m.InsertRecord(Pattern(m.RecordSize(), static_cast<std::uint32_t>(i)).data(), id, nullptr));
    ASSERT_EQ(id, Slot(i));
  }
}

// Restores "no limit" however the test leaves.
class LimitGuard {
 public:
  explicit LimitGuard(std::int64_t limit) { MemoryManager().SetMemoryLimit(limit); }
  // Every exit from the scope, including a failed ASSERT, runs this and sets the limit back to 0,
  // which means no limit.
  ~LimitGuard() { MemoryManager().SetMemoryLimit(0); }
  // Copying is deleted because each copy's destructor would lift the limit again.
  LimitGuard(const LimitGuard&) = delete;
  LimitGuard& operator=(const LimitGuard&) = delete;
};

// Allocations and reallocations are summed so a test can show that an operation made no engine
// block request at all.
std::int64_t BlockOperations() { return MemoryManager().AllocationCount() + MemoryManager().ReallocationCount(); }

TEST(MemoryRecordManager, RecordSizeZeroIsRefused) {
  // Zero is checked for its error code and message, and a negative size for the standard exception
  // type.
  ExpectHalvexError(10011, "Invalid record size = 0", [] { THalvexMemoryRecordManager m(nullptr, 0, 10); });
  EXPECT_THROW(THalvexMemoryRecordManager(nullptr, -4, 10), std::invalid_argument);
}

TEST(MemoryRecordManager, StartsEmptyWithoutMemory) {
  const std::int64_t before = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, 16, 100);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "nothing is allocated before the first insert";
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.Capacity(), 0);
  // A new store reports 255 here. After any successful delete it reports 0, and it keeps 0 even
  // when the store empties again.
  EXPECT_EQ(m.NoHoles(), 255);
  EXPECT_EQ(m.RecordSize(), 16);
  EXPECT_EQ(m.AllocBy(), 100);
  // With no Records block yet, no slot has an address.
  EXPECT_EQ(m.SlotBytes(0), nullptr);
  m.CheckInvariants();
}

// One growth scenario: the store reaches inserts-1 records at capacityBefore, and the last insert
// must leave capacityAfter.
struct GrowthCase {
  const char* name;
  std::int32_t recordSize;
  std::int32_t allocBy;
  std::int32_t inserts;
  std::int32_t capacityBefore;  // before the last insert
  std::int32_t capacityAfter;
};

// Gives gtest the case name when it prints a failing parameter.
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, FollowsTheStepTable) {
  const GrowthCase& c = GetParam();
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, c.recordSize, c.allocBy);
  // The store is filled to one short of the count, so the final insert is the one that does, or
  // does not, grow it.
  Fill(m, c.inserts - 1);
  ASSERT_EQ(m.Capacity(), c.capacityBefore);
  TRecordID id;
  ASSERT_TRUE(m.InsertRecord(Pattern(c.recordSize, 1).data(), id, nullptr));
  EXPECT_EQ(id, Slot(c.inserts - 1));
  EXPECT_EQ(m.Capacity(), c.capacityAfter);
  // The difference from the baseline must equal HeldBytes exactly, so neither block carries slack
  // bytes.
  EXPECT_EQ(MemoryManager().AllocatedBytes() - baseline, HeldBytes(c.capacityAfter, c.recordSize))
      << "Records and FreeMap are exactly sized";
  m.CheckInvariants();
}

// First insert gives AllocBy slots. Later growth picks a byte step from the bytes needed (1 KiB,
// 10 KiB, 100 KiB or 1 MiB in these cases) and divides it by the record size. If that gives less
// than the slot that is missing, one slot is added. An AllocBy of zero or below always adds a
// single slot.
INSTANTIATE_TEST_SUITE_P(Cases, Growth,
                         ::testing::Values(GrowthCase{"FirstInsertAllocatesAllocBySlots", 200, 1000, 1, 0, 1000},
                                           GrowthCase{"NoGrowthWhileSlotsRemain", 200, 1000, 1000, 1000, 1000},
                                           // 1001 x 200 = 200200 bytes needed: step 102400 bytes = 512 slots.
                                           GrowthCase{"Record1001Of200BytesAdds512Slots", 200, 1000, 1001, 1000, 1512},
                                           // 1001 x 32 = 32032 bytes: step 10240 bytes = 320 slots.
                                           GrowthCase{"SmallRecordsStepBy10KiB", 32, 1000, 1001, 1000, 1320},
                                           // 301 x 4096 = 1232896 bytes: step 1 MiB = 256 slots.
                                           GrowthCase{"LargeTablesStepBy1MiB", 4096, 300, 301, 300, 556},
                                           // 2 x 1 byte needed: step 1024 bytes = 1024 slots.
                                           GrowthCase{"TinyRecordsStepBy1KiB", 1, 1, 2, 1, 1025},
                                           // Step 1024 bytes is less than the 5000 bytes missing: one slot.
                                           GrowthCase{"MissingBytesWinOverASmallStep", 5000, 1, 2, 1, 2},
                                           GrowthCase{"AllocByZeroAddsOneSlot", 10, 0, 5, 4, 5},
                                           GrowthCase{"NegativeAllocByAddsOneSlot", 10, -3, 3, 2, 3}),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryRecordManager, AllocByZeroGrowsOneSlotAtATime) {
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, 12, 0);
  // With AllocBy 0 every insert grows by exactly one slot. After 20 inserts of 12 bytes that is
  // 240 + 3 = 243 held bytes.
  for (std::int32_t n = 1; n <= 20; ++n) {
    TRecordID id;
    ASSERT_TRUE(m.InsertRecord(Pattern(12, static_cast<std::uint32_t>(n)).data(), id, nullptr));
    EXPECT_EQ(m.Capacity(), n);
    EXPECT_EQ(MemoryManager().AllocatedBytes() - baseline, HeldBytes(n, 12)) << "after insert " << n;
    m.CheckInvariants();
  }
}

TEST(MemoryRecordManager, DeletedSlotsAreNotReusedAndNumbersSkipThem) {
  THalvexMemoryRecordManager m(nullptr, 8, 1000);
  Fill(m, 5);
  // Records 2 and 3 sit in slots 1 and 2.
  ASSERT_TRUE(m.DeleteRecord(Slot(1), nullptr));
  m.CheckInvariants();
  ASSERT_TRUE(m.DeleteRecord(Slot(2), nullptr));
  m.CheckInvariants();
  EXPECT_EQ(m.NoHoles(), 0);
  TRecordID id;
  ASSERT_TRUE(m.InsertRecord(Pattern(8, 99).data(), id, nullptr));
  // Slots 1 and 2 stay empty: the insert goes after MaxSlot, to slot 5.
  EXPECT_EQ(id, Slot(5));
  m.CheckInvariants();

  // Record numbers start at 1. Records now sit in slots 0, 3, 4 and 5, so number 0 and number 5
  // map to -1.
  const std::int32_t slotOfNumber[] = {-1, 0, 3, 4, 5, -1};  // numbers 0..5
  for (std::int64_t n = 0; n < 6; ++n) EXPECT_EQ(m.RecordNumberToSlot(n), slotOfNumber[n]) << "number " << n;
  // A slot holding a record gets its own number. A hole gets the count of records before it: slot
  // 1 has slot 0 before it, so 1. Slot 6 lies past the last record and gets 4.
  const std::int64_t numberOfSlot[] = {1, 1, 1, 2, 3, 4, 4};  // slots 0..6: holes count the records before them
  for (std::int32_t s = 0; s < 7; ++s) EXPECT_EQ(m.SlotToRecordNumber(s), numberOfSlot[s]) << "slot " << s;
  // Slots outside 0..Capacity-1 map to -1.
  EXPECT_EQ(m.SlotToRecordNumber(-1), -1);
  EXPECT_EQ(m.SlotToRecordNumber(1000), -1) << "at Capacity";
}

TEST(MemoryRecordManager, NumberWalkPastTheRecordsRaises) {
  THalvexMemoryRecordManager m(nullptr, 8, 1000);
  Fill(m, 5);
  EXPECT_EQ(m.NthOccupiedSlot(5), 4) << "constant-time while there are no holes";
  // With 5 records, asking for the sixth occupied slot raises instead of returning -1.
  ExpectHalvexError(10457, "Invalid bit no = 5, number of bits = 1000", [&] { m.NthOccupiedSlot(6); });
  ASSERT_TRUE(m.DeleteRecord(Slot(1), nullptr));
  EXPECT_EQ(m.NthOccupiedSlot(4), 4);
  ExpectHalvexError(10457, "Invalid bit no = 5, number of bits = 1000", [&] { m.NthOccupiedSlot(5); });
  // Asking for the zeroth occupied slot raises the same error.
  ExpectHalvexError(10457, "Invalid bit no = 5, number of bits = 1000", [&] { m.NthOccupiedSlot(0); });
  // Slots 5..999 were never used: their zero bits are not records.
  EXPECT_EQ(m.RecordNumberToSlot(5), -1);
}

// Removing the last record must return both blocks to the MemoryManager. The next insert starts
// again at slot 0 with a fresh AllocBy allocation of 50 slots.
TEST(MemoryRecordManager, DeletingTheOnlyRecordFreesTheArrays) {
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, 24, 50);
  Fill(m, 1);
  ASSERT_TRUE(m.DeleteRecord(Slot(0), nullptr));
  m.CheckInvariants();
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.SlotBytes(0), nullptr);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), baseline);
  EXPECT_FALSE(m.IsRecordValid(Slot(0), nullptr));
  // The delete has cleared the no-holes flag, even though the store is empty again.
  EXPECT_EQ(m.NoHoles(), 0);

  TRecordID id;
  ASSERT_TRUE(m.InsertRecord(Pattern(24, 7).data(), id, nullptr));
  EXPECT_EQ(id, Slot(0));
  EXPECT_EQ(m.Capacity(), 50);
  EXPECT_EQ(std::memcmp(m.SlotBytes(0), Pattern(24, 7).data(), 24), 0);
  m.CheckInvariants();
}

// Clear drops records, holes and both blocks together, and resets MinSlot and MaxSlot to 0.
TEST(MemoryRecordManager, ClearFreesEverythingAndStartsAgainAtSlotZero) {
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, 24, 10);
  Fill(m, 25);
  ASSERT_TRUE(m.DeleteRecord(Slot(3), nullptr));
  m.Clear(nullptr);
  m.CheckInvariants();
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.MinSlot(), 0);
  EXPECT_EQ(m.MaxSlot(), 0);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), baseline);
  EXPECT_EQ(m.NoHoles(), 0) << "only a new store or a loaded layout sets it again";
  Fill(m, 3);
  // Three inserts after Clear get a new first allocation of AllocBy = 10 slots.
  EXPECT_EQ(m.Capacity(), 10);
  // The third record is in slot 2, since Clear left no holes behind.
  EXPECT_EQ(m.RecordNumberToSlot(3), 2);
  m.CheckInvariants();
}

// Slots 0..5 filled, then 0, 2 and 5 deleted: records in 1, 3 and 4; slot 5
// is a deleted tail slot (bit set), 6 and 7 were never used (bit clear).
class HoleyStore : public ::testing::Test {
 protected:
  // Records are 16 bytes. AllocBy 8 means the six inserts fit in one allocation of 8 slots.
  static constexpr std::int32_t kSize = 16;
  void SetUp() override {
    Fill(m, 6);
    for (std::int32_t s : {0, 2, 5}) ASSERT_TRUE(m.DeleteRecord(Slot(s), nullptr));
    ASSERT_EQ(m.Capacity(), 8);
    ASSERT_EQ(m.MinSlot(), 1);
    ASSERT_EQ(m.MaxSlot(), 4);
    m.CheckInvariants();
  }
  // Built as a member, before SetUp fills it.
  THalvexMemoryRecordManager m{nullptr, kSize, 8};
};

// The three queries must agree on every slot from -2 to 10, including the holes, the deleted tail
// slot 5, the never-used slots 6 and 7, and slots out of range.
TEST_F(HoleyStore, SlotQueriesAgreeOnWhichSlotsHoldRecords) {
  for (std::int32_t s = -2; s <= 10; ++s) {
    const bool record = s == 1 || s == 3 || s == 4;
    EXPECT_EQ(m.IsRecordValid(Slot(s), nullptr), record) << "slot " << s;
    EXPECT_EQ(m.SlotIsFree(s), !record) << "slot " << s;
    // Any slot inside the Records block has an address, even a hole or a never-used slot. Only
    // slots outside 0..7 give null.
    EXPECT_EQ(m.SlotBytes(s) != nullptr, s >= 0 && s < 8) << "slot " << s;
  }
  EXPECT_EQ(std::memcmp(m.SlotBytes(3), Pattern(kSize, 3).data(), kSize), 0);
}

TEST_F(HoleyStore, UpdateAndDeleteRefuseSlotsWithoutRecords) {
  const Bytes fresh = Pattern(kSize, 500);
  // The list covers a negative slot, holes, the deleted tail, never-used slots, the first slot
  // past Capacity and a slot far beyond it. None of them may change the count or the invariants.
  for (std::int32_t s : {-1, 0, 2, 5, 6, 7, 8, 100000}) {
    EXPECT_FALSE(m.UpdateRecord(fresh.data(), Slot(s), nullptr)) << "slot " << s;
    EXPECT_FALSE(m.DeleteRecord(Slot(s), nullptr)) << "slot " << s;
    m.CheckInvariants();
  }
  EXPECT_EQ(m.GetRecordCount(), 3);
  // A null source is refused even for a slot that holds a record, and the stored bytes stay as
  // they were.
  EXPECT_FALSE(m.UpdateRecord(nullptr, Slot(3), nullptr));
  EXPECT_EQ(std::memcmp(m.SlotBytes(3), Pattern(kSize, 3).data(), kSize), 0);
}

TEST_F(HoleyStore, DeletingTheEndsMovesMinAndMaxSlot) {
  ASSERT_TRUE(m.DeleteRecord(Slot(1), nullptr));
  // Deleting slot 1 moves MinSlot past the hole at 2, to the next record at 3.
  EXPECT_EQ(m.MinSlot(), 3);
  m.CheckInvariants();
  ASSERT_TRUE(m.DeleteRecord(Slot(4), nullptr));
  EXPECT_EQ(m.MaxSlot(), 3);
  EXPECT_EQ(m.MinSlot(), 3);
  m.CheckInvariants();
  TRecordID id;
  ASSERT_TRUE(m.InsertRecord(Pattern(kSize, 40).data(), id, nullptr));
  // Slot 4 was deleted, but it now lies past MaxSlot, so an append takes it again.
  EXPECT_EQ(id, Slot(4)) << "appended behind the new MaxSlot";
  m.CheckInvariants();
}

// One cursor move: the BOF/EOF flags, mode and slot going in, and the Result, slot and flags
// expected afterwards.
struct NavCase {
  const char* name;
  bool bof;
  bool eof;
  std::uint8_t mode;
  std::int32_t slotIn;
  std::int32_t result;
  std::int32_t slotOut;  // the RecordID's slot afterwards
  bool bofOut;
  bool eofOut;
};

void PrintTo(const NavCase& c, std::ostream* os) { *os << c.name; }

class HoleyNavigation : public HoleyStore, public ::testing::WithParamInterface<NavCase> {};

TEST_P(HoleyNavigation, AnswersAndCopiesTheRecord) {
  const NavCase& c = GetParam();
  // The buffer is filled with a marker byte, so any copy made on a not-found answer would show.
  Bytes buffer(kSize, 0xEE);
  THalvexGetRecordRequest request;
  request.Mode = c.mode;
  // Item 5 goes in, so the test can see a found record come back with item 0, and any other answer
  // leave the item alone.
  request.RecordID = Slot(c.slotIn, 5);
  request.Buffer = buffer.data();
  request.BOF = c.bof;
  request.EOF_ = c.eof;
  m.GetRecord(request);
  EXPECT_EQ(request.Result, c.result);
  EXPECT_EQ(request.BOF, c.bofOut);
  EXPECT_EQ(request.EOF_, c.eofOut);
  if (c.result == kGetFound) {
    EXPECT_EQ(request.RecordID, Slot(c.slotOut, 0));
    EXPECT_EQ(buffer, Pattern(kSize, static_cast<std::uint32_t>(c.slotOut)));
  } else {
    EXPECT_EQ(request.RecordID, Slot(c.slotIn, 5)) << "left as it was";
    EXPECT_EQ(buffer, Bytes(kSize, 0xEE)) << "nothing copied";
  }
}

// BOF takes priority: Next from BOF gives MinSlot and clears BOF, even with EOF set. Prior from
// EOF gives MaxSlot. Next from the last record, the tail or beyond Capacity answers after-last.
// Prior from below the first record answers before-first, and Prior from beyond MaxSlot finds
// MaxSlot. Current finds only a slot holding a record. Mode 3 matches no navigation.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoleyNavigation,
    ::testing::Values(NavCase{"BofNextGivesMinSlot", true, false, kNavNext, 3, kGetFound, 1, false, false},
                      NavCase{"BofPrior", true, false, kNavPrior, 3, kGetBeforeFirst, 3, true, false},
                      NavCase{"BofCurrent", true, false, kNavCurrent, 3, kGetNotFound, 3, true, false},
                      NavCase{"BofWinsOverEof", true, true, kNavNext, 3, kGetFound, 1, false, true},
                      NavCase{"EofPriorGivesMaxSlot", false, true, kNavPrior, 1, kGetFound, 4, false, false},
                      NavCase{"EofNext", false, true, kNavNext, 1, kGetAfterLast, 1, false, true},
                      NavCase{"EofCurrent", false, true, kNavCurrent, 1, kGetNotFound, 1, false, true},
                      NavCase{"CurrentRecord", false, false, kNavCurrent, 3, kGetFound, 3, false, false},
                      NavCase{"CurrentHole", false, false, kNavCurrent, 2, kGetNotFound, 2, false, false},
                      NavCase{"CurrentBelowMinSlot", false, false, kNavCurrent, 0, kGetNotFound, 0, false, false},
                      NavCase{"CurrentDeletedTail", false, false, kNavCurrent, 5, kGetNotFound, 5, false, false},
                      NavCase{"CurrentUnusedTail", false, false, kNavCurrent, 6, kGetNotFound, 6, false, false},
                      NavCase{"CurrentNegative", false, false, kNavCurrent, -1, kGetNotFound, -1, false, false},
                      NavCase{"NextSkipsHole", false, false, kNavNext, 1, kGetFound, 3, false, false},
                      NavCase{"NextFromHole", false, false, kNavNext, 2, kGetFound, 3, false, false},
                      NavCase{"NextFromBelow", false, false, kNavNext, -5, kGetFound, 1, false, false},
                      NavCase{"NextOnLastRecord", false, false, kNavNext, 4, kGetAfterLast, 4, false, false},
                      NavCase{"NextFromTail", false, false, kNavNext, 5, kGetAfterLast, 5, false, false},
                      NavCase{"NextAtLastSlot", false, false, kNavNext, 7, kGetAfterLast, 7, false, false},
                      NavCase{"NextBeyondCapacity", false, false, kNavNext, 1 << 30, kGetAfterLast, 1 << 30, false,
                              false},
                      NavCase{"PriorSkipsHole", false, false, kNavPrior, 3, kGetFound, 1, false, false},
                      NavCase{"PriorOnFirstRecord", false, false, kNavPrior, 1, kGetBeforeFirst, 1, false, false},
                      NavCase{"PriorAtSlotZero", false, false, kNavPrior, 0, kGetBeforeFirst, 0, false, false},
                      NavCase{"PriorNegative", false, false, kNavPrior, -3, kGetBeforeFirst, -3, false, false},
                      NavCase{"PriorFromUnusedTail", false, false, kNavPrior, 7, kGetFound, 4, false, false},
                      NavCase{"PriorBeyondCapacity", false, false, kNavPrior, 1000, kGetFound, 4, false, false},
                      NavCase{"UnknownMode", false, false, 3, 3, kGetNotFound, 3, false, false}),
    [](const auto& info) { return info.param.name; });

// A store emptied by deletes must answer after-last to all twelve combinations of mode, BOF and
// EOF, before any other rule is applied.
TEST(MemoryRecordManager, EmptyStoreAnswersAfterLastInEveryMode) {
  THalvexMemoryRecordManager m(nullptr, 8, 4);
  Fill(m, 2);
  ASSERT_TRUE(m.DeleteRecord(Slot(0), nullptr));
  ASSERT_TRUE(m.DeleteRecord(Slot(1), nullptr));  // emptied again, not just new
  for (const std::uint8_t mode : {kNavCurrent, kNavNext, kNavPrior})
    for (const bool bof : {false, true})
      for (const bool eof : {false, true}) {
        THalvexGetRecordRequest request;
        request.Mode = mode;
        request.BOF = bof;
        request.EOF_ = eof;
        m.GetRecord(request);  // no buffer: nothing may be copied
        EXPECT_EQ(request.Result, kGetAfterLast) << "mode " << int{mode} << " bof " << bof << " eof " << eof;
      }
}

TEST(MemoryRecordManager, FoundRecordWithoutBufferRaises) {
  THalvexMemoryRecordManager m(nullptr, 8, 4);
  Fill(m, 1);
  THalvexGetRecordRequest request;
  request.Mode = kNavCurrent;
  // Finding a record with no destination buffer raises an error instead of returning a result.
  ExpectHalvexError(10019, "Error retreiving record", [&] { m.GetRecord(request); });
}

TEST(MemoryRecordManager, ApproximateRecNoStaysWithinTheRecords) {
  THalvexMemoryRecordManager m(nullptr, 4, 0);
  // An empty store answers -1.
  EXPECT_EQ(m.GetApproximateRecNo(Slot(0), nullptr), -1) << "empty";
  Fill(m, 10);
  std::int64_t previous = 0;
  // Estimates must never decrease from slot to slot and never exceed the 10 records.
  for (std::int32_t s = 0; s < 10; ++s) {
    const std::int64_t estimate = m.GetApproximateRecNo(Slot(s), nullptr);
    EXPECT_GE(estimate, previous) << "slot " << s;
    EXPECT_LE(estimate, 10) << "slot " << s;
    previous = estimate;
  }
  EXPECT_EQ(m.GetApproximateRecNo(Slot(0), nullptr), 1);
  EXPECT_EQ(m.GetApproximateRecNo(Slot(9), nullptr), 9) << "9 / 10 x 9 rounds to 8";
  EXPECT_EQ(m.GetApproximateRecNo(Slot(10), nullptr), -1) << "past MaxSlot";

  for (std::int32_t s = 1; s < 9; ++s) ASSERT_TRUE(m.DeleteRecord(Slot(s), nullptr));
  // With only slots 0 and 9 left, the count of 2 caps the estimate for slot 9.
  EXPECT_EQ(m.GetApproximateRecNo(Slot(9), nullptr), 2) << "9 / 2 x 9 overshoots and is held to the count";
  ASSERT_TRUE(m.DeleteRecord(Slot(9), nullptr));
  EXPECT_EQ(m.GetApproximateRecNo(Slot(0), nullptr), 1) << "one record";
  // Negative slots answer -1 even while a record exists.
  EXPECT_EQ(m.GetApproximateRecNo(Slot(-1), nullptr), -1);
}

// Records the last handler call: how many calls, which table, and copies of the stored and the
// replacement record. fail makes the handler throw.
struct ReplacedBlobs {
  int calls = 0;
  const void* table = nullptr;
  Bytes stored;
  Bytes replacement;
  bool fail = false;
};
ReplacedBlobs gReplaced;
constexpr std::int32_t kBlobRecordSize = 20;

void NoteReplacedBlobs(THalvexTableData& table, const std::uint8_t* stored, const std::uint8_t* replacement) {
  ++gReplaced.calls;
  gReplaced.table = &table;
  // Exactly kBlobRecordSize bytes are copied from each pointer, which matches the record size of
  // the store the test builds.
  gReplaced.stored.assign(stored, stored + kBlobRecordSize);
  gReplaced.replacement.assign(replacement, replacement + kBlobRecordSize);
  // Throwing from the handler lets the test check that UpdateRecord turns the failure into false.
  if (gReplaced.fail) throw platform::EOutOfMemory("freeing a BLOB block failed");
}

TEST(MemoryRecordManager, UpdateLetsTheTableReleaseBlobsBeforeCopying) {
  // The manager only hands the table pointer on; a stand-in address will do.
  alignas(16) static unsigned char tableStandIn[16];
  // Only the address matters: the handler records it and the test compares it with the array.
  auto* table = reinterpret_cast<THalvexTableData*>(tableStandIn);
  THalvexMemoryRecordManager m(table, kBlobRecordSize, 4);
  m.SetReplacedBlobsHandler(NoteReplacedBlobs);
  Fill(m, 3);
  // Reset after Fill, so that only the update below is counted.
  gReplaced = {};

  const Bytes fresh = Pattern(kBlobRecordSize, 77);
  ASSERT_TRUE(m.UpdateRecord(fresh.data(), Slot(1), nullptr));
  EXPECT_EQ(gReplaced.calls, 1);
  EXPECT_EQ(gReplaced.table, static_cast<const void*>(tableStandIn));
  // The handler sees the old bytes, so it runs before the new record is copied over them.
  EXPECT_EQ(gReplaced.stored, Pattern(kBlobRecordSize, 1)) << "it saw the record before the copy";
  EXPECT_EQ(gReplaced.replacement, fresh);
  EXPECT_EQ(Bytes(m.SlotBytes(1), m.SlotBytes(1) + kBlobRecordSize), fresh);

  gReplaced.fail = true;
  // With the handler throwing, UpdateRecord answers false instead of letting the exception out.
  EXPECT_FALSE(m.UpdateRecord(Pattern(kBlobRecordSize, 78).data(), Slot(2), nullptr));
  EXPECT_EQ(Bytes(m.SlotBytes(2), m.SlotBytes(2) + kBlobRecordSize), Pattern(kBlobRecordSize, 2))
      << "a failed release leaves the record as it was";
  m.CheckInvariants();
}

TEST(MemoryRecordManager, InsertRefusesWhatCannotBeStored) {
  THalvexMemoryRecordManager m(nullptr, 8, 4);
  // The id starts out non-zero in both fields, to show that a refused insert leaves it untouched.
  TRecordID id = Slot(7, 7);
  EXPECT_FALSE(m.InsertRecord(nullptr, id, nullptr));
  EXPECT_EQ(id, Slot(7, 7));
  m.CheckInvariants();

  // 2 x 1 GiB does not fit a 32-bit block size: refused before allocating.
  THalvexMemoryRecordManager huge(nullptr, 1 << 30, 2);
  const std::int64_t operations = BlockOperations();
  const Bytes small(8, 1);  // never read: the store refuses before copying
  // Two slots of 1 GiB come to 2 GiB, which does not fit a 32-bit size. The insert fails without
  // any allocation or reallocation.
  EXPECT_FALSE(huge.InsertRecord(small.data(), id, nullptr));
  EXPECT_EQ(BlockOperations(), operations);
  EXPECT_EQ(huge.GetRecordCount(), 0);
  huge.CheckInvariants();
}

TEST(MemoryRecordManager, MillionInsertsGrowInFewSteps) {
  constexpr std::int32_t kRecords = 1000000;
  THalvexMemoryRecordManager m(nullptr, 32, 1000);
  Bytes record = Pattern(32, 0);
  const std::int64_t before = BlockOperations();
  std::int64_t growths = 0;
  for (std::int32_t i = 0; i < kRecords; ++i) {
    const std::int32_t capacity = m.Capacity();
    // The loop index goes into the first four bytes, so the last slot can be checked for the last
    // index.
    std::memcpy(record.data(), &i, sizeof i);
    TRecordID id;
    ASSERT_TRUE(m.InsertRecord(record.data(), id, nullptr)) << "record " << i;
    if (m.Capacity() != capacity) ++growths;
  }
  const std::int64_t operations = BlockOperations() - before;
  std::cout << "1000000 inserts of 32-byte records: " << growths << " growths, " << operations
            << " engine allocations and reallocations\n";
  // The first growth makes both blocks; each later one makes a FreeMap block
  // and resizes Records, which the manager counts as an allocation and a
  // reallocation. Nothing happens per record.
  EXPECT_EQ(operations, 2 + 3 * (growths - 1));
  EXPECT_LT(operations, 150);
  EXPECT_EQ(m.GetRecordCount(), kRecords);
  m.CheckInvariants();
  std::int32_t last = 0;
  std::memcpy(&last, m.SlotBytes(kRecords - 1), sizeof last);
  EXPECT_EQ(last, kRecords - 1);
}

// Refuses one of the two blocks of the next growth and checks the store is
// untouched and nothing leaked.
struct FailedGrowthCase {
  const char* name;
  // Whatever the limit allows beyond the bytes already held decides which of the two blocks is
  // refused.
  std::int64_t allowed;  // bytes the limit leaves beyond what is held
};

void PrintTo(const FailedGrowthCase& c, std::ostream* os) { *os << c.name; }

class FailedGrowth : public ::testing::TestWithParam<FailedGrowthCase> {};

TEST_P(FailedGrowth, LeavesTheStoreAsItWas) {
  // 1000 slots of 32 bytes; the next growth asks for 1320 slots: a Records
  // block of 42240 bytes, then a FreeMap of 165.
  THalvexMemoryRecordManager m(nullptr, 32, 1000);
  Fill(m, 1000);
  const std::int64_t held = MemoryManager().AllocatedBytes();
  // A sentinel id, which the failed insert must leave unchanged.
  TRecordID id = Slot(-1, 3);
  {
    // The scope ends the limit before the retry below, which must then succeed.
    LimitGuard limit(held + GetParam().allowed);
    EXPECT_FALSE(m.InsertRecord(Pattern(32, 1000).data(), id, nullptr));
  }
  EXPECT_EQ(id, Slot(-1, 3));
  EXPECT_EQ(MemoryManager().AllocatedBytes(), held) << "the refused growth leaked nothing";
  EXPECT_EQ(m.Capacity(), 1000);
  EXPECT_EQ(m.GetRecordCount(), 1000);
  m.CheckInvariants();
  for (std::int32_t s = 0; s < 1000; ++s)
    ASSERT_EQ(std::memcmp(m.SlotBytes(s), Pattern(32, static_cast<std::uint32_t>(s)).data(), 32), 0) << s;
  ASSERT_TRUE(m.InsertRecord(Pattern(32, 1000).data(), id, nullptr)) << "works again without the limit";
  EXPECT_EQ(id, Slot(1000));
  EXPECT_EQ(m.Capacity(), 1320);
  m.CheckInvariants();
}

INSTANTIATE_TEST_SUITE_P(Points, FailedGrowth,
                         ::testing::Values(FailedGrowthCase{"RecordsBlockRefused", 42239},
                                           FailedGrowthCase{"FreeMapBlockRefused", 42240 + 164}),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryRecordManager, MillionInsertsUnderALimitStopAtAGrowth) {
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  THalvexMemoryRecordManager m(nullptr, 32, 1000);
  Bytes record = Pattern(32, 0);
  std::int32_t stored = 0;
  std::int32_t capacityAtFailure = -1;
  {
    // The limit is 4 MiB above what is held now, so the million inserts are bound to hit it at
    // some growth.
    LimitGuard limit(MemoryManager().AllocatedBytes() + (4 << 20));
    for (std::int32_t i = 0; i < 1000000; ++i) {
      std::memcpy(record.data(), &i, sizeof i);
      TRecordID id;
      if (!m.InsertRecord(record.data(), id, nullptr)) {
        capacityAtFailure = m.Capacity();
        break;
      }
      ++stored;
    }
  }
  ASSERT_GT(stored, 0);
  // Failure can come only at a growth, which happens when every slot is full, so the capacity then
  // equals the records stored.
  EXPECT_EQ(capacityAtFailure, stored) << "only a growth can fail";
  EXPECT_EQ(MemoryManager().AllocatedBytes() - baseline, HeldBytes(capacityAtFailure, 32)) << "nothing leaked";
  EXPECT_EQ(m.GetRecordCount(), stored);
  m.CheckInvariants();
  // Every 997th slot is sampled, so the checks stay cheap across about a hundred thousand records.
  for (std::int32_t s = 0; s < stored; s += 997) {
    std::int32_t tag = -1;
    std::memcpy(&tag, m.SlotBytes(s), sizeof tag);
    ASSERT_EQ(tag, s);
  }
  TRecordID id;
  ASSERT_TRUE(m.InsertRecord(record.data(), id, nullptr));
  EXPECT_EQ(id, Slot(stored));
  m.CheckInvariants();
}

// The same random work against the store and a map from slot to contents.
struct RandomCase {
  const char* name;
  std::int32_t recordSize;
  std::int32_t allocBy;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class RandomWork : public ::testing::TestWithParam<RandomCase> {
 protected:
  using Model = std::map<std::int32_t, Bytes>;

  // Checks three things against the model: a forward scan from BOF must match every slot and its
  // bytes, a backward scan from EOF must match every slot in reverse, and number-to-slot mapping
  // must agree in both directions.
  void ExpectSameScan(THalvexMemoryRecordManager& m, const Model& model) {
    Bytes buffer(static_cast<std::size_t>(m.RecordSize()));
    THalvexGetRecordRequest request;
    request.Buffer = buffer.data();
    request.BOF = true;
    request.Mode = kNavNext;
    auto it = model.begin();
    for (m.GetRecord(request); request.Result == kGetFound; m.GetRecord(request), ++it) {
      ASSERT_NE(it, model.end()) << "scan found more records than stored";
      ASSERT_EQ(request.RecordID.PageNo, it->first);
      ASSERT_EQ(buffer, it->second) << "slot " << it->first;
    }
    EXPECT_EQ(request.Result, kGetAfterLast);
    EXPECT_EQ(it, model.end()) << "scan stopped early";

    request.BOF = false;
    request.EOF_ = true;
    request.Mode = kNavPrior;
    auto back = model.rbegin();
    for (m.GetRecord(request); request.Result == kGetFound; m.GetRecord(request), ++back) {
      ASSERT_NE(back, model.rend());
      ASSERT_EQ(request.RecordID.PageNo, back->first);
    }
    // The backward scan ends before-first, except on an empty store, where every mode answers
    // after-last.
    EXPECT_EQ(request.Result, model.empty() ? kGetAfterLast : kGetBeforeFirst);
    EXPECT_EQ(back, model.rend());

    std::int64_t number = 0;
    for (const auto& [slot, bytes] : model) {
      ++number;
      ASSERT_EQ(m.RecordNumberToSlot(number), slot) << "number " << number;
      ASSERT_EQ(m.SlotToRecordNumber(slot), number) << "slot " << slot;
    }
    EXPECT_EQ(m.RecordNumberToSlot(number + 1), -1);
  }
};

TEST_P(RandomWork, MatchesASimpleModel) {
  const RandomCase& c = GetParam();
  const std::int64_t baseline = MemoryManager().AllocatedBytes();
  {
    THalvexMemoryRecordManager m(nullptr, c.recordSize, c.allocBy);
    Model model;
    // A fixed seed makes a failing step repeat on every run.
    std::mt19937 random(20240611u);
    bool deleted = false;
    int emptied = 0;
    std::size_t largest = 0;
    std::uint32_t tag = 0;
    // Pick an existing record most of the time, otherwise any slot near the store.
    auto target = [&]() -> std::int32_t {
      if (!model.empty() && random() % 4 != 0)
        return std::next(model.begin(), static_cast<std::ptrdiff_t>(random() % model.size()))->first;
      return static_cast<std::int32_t>(random() % (static_cast<std::uint32_t>(m.Capacity()) + 6)) - 3;
    };
    for (int step = 0; step < 6000; ++step) {
      // Phases of growth (about +0.25 records a step) and of shrinking (about
      // -0.4), so that the store fills and empties again.
      const bool shrinking = step % 1700 >= 1000;
      const std::uint32_t roll = random() % 20;
      // Inserts are 8 in 20 while growing and 2 in 20 while shrinking. Deletes take the next 4 or
      // 14 in 20, and updates take the rest.
      if (roll < (shrinking ? 2u : 8u)) {
        const Bytes bytes = Pattern(c.recordSize, ++tag);
        // Inserts always append after MaxSlot, and once the store empties they restart at slot 0,
        // because emptying frees the arrays.
        const std::int32_t expected = model.empty() ? 0 : model.rbegin()->first + 1;
        TRecordID id;
        ASSERT_TRUE(m.InsertRecord(bytes.data(), id, nullptr)) << "step " << step;
        ASSERT_EQ(id, Slot(expected)) << "step " << step;
        model[expected] = bytes;
        largest = std::max(largest, model.size());
      } else if (roll < (shrinking ? 16u : 12u)) {
        const std::int32_t slot = target();
        const bool present = model.count(slot) != 0;
        ASSERT_EQ(m.DeleteRecord(Slot(slot), nullptr), present) << "step " << step << " slot " << slot;
        if (present) {
          model.erase(slot);
          deleted = true;
          if (model.empty()) ++emptied;
        }
      } else {
        const std::int32_t slot = target();
        const bool present = model.count(slot) != 0;
        const Bytes bytes = Pattern(c.recordSize, ++tag);
        ASSERT_EQ(m.UpdateRecord(bytes.data(), Slot(slot), nullptr), present) << "step " << step << " slot " << slot;
        if (present) model[slot] = bytes;
      }
      ASSERT_NO_THROW(m.CheckInvariants()) << "step " << step;
      ASSERT_EQ(m.GetRecordCount(), static_cast<std::int64_t>(model.size()));
      // The flag reads 255 only until the first successful delete.
      ASSERT_EQ(m.NoHoles(), deleted ? 0 : 255);
      if (!model.empty()) {
        ASSERT_EQ(m.MinSlot(), model.begin()->first);
        ASSERT_EQ(m.MaxSlot(), model.rbegin()->first);
      } else {
        // An empty model means the store has given back its blocks and has no capacity.
        ASSERT_EQ(m.Capacity(), 0);
      }
      const std::int32_t probe = target();
      ASSERT_EQ(m.IsRecordValid(Slot(probe), nullptr), model.count(probe) != 0) << "slot " << probe;
      if (step % 100 == 0) {
        ExpectSameScan(m, model);
        // A fatal failure inside ExpectSameScan returns only from that helper, so the test has to
        // stop here itself.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    ExpectSameScan(m, model);
    EXPECT_GT(emptied, 0) << "the work should empty the store at least once";
    // More than 150 records at once pushes past the first allocation of the small AllocBy cases
    // and exercises later growth.
    EXPECT_GT(largest, 150u) << "and grow it well past the first allocation of small stores";
  }
  // The store's scope has ended, so its destructor must have returned every block.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), baseline) << "the store frees its blocks";
}

// Besides the three AllocBy settings, 1-byte records take many slots per byte step, and 3000-byte
// records are larger than a 1 KiB step.
INSTANTIATE_TEST_SUITE_P(Stores, RandomWork,
                         ::testing::Values(RandomCase{"AllocBy1000", 24, 1000}, RandomCase{"AllocBy7", 24, 7},
                                           RandomCase{"AllocByZero", 24, 0}, RandomCase{"OneByteRecords", 1, 3},
                                           RandomCase{"WideRecords", 3000, 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvex
