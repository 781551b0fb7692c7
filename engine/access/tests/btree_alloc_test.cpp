// Index work per key must not allocate: inserting a key, comparing keys and
// stepping through an index happen once per record. This binary counts every
// heap allocation (operator new and ICU's) while the B-tree works.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/access/tests/indexed_table.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%05d", (i * 7919) % 10007);
  return text;
}

class BTreeAllocations : public ::testing::Test {
 protected:
  BTreeAllocations() : t(ThreeIndexes()) {
    // Enough records for trees of two levels; every page and cache entry exists.
    for (int i = 0; i < 2000; ++i) ids.push_back(t.Insert({i, Name(i), i % 100, i % 7}));
    for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) t.Walk(index);
  }
  TIndexedTable t;
  std::vector<TRecordID> ids;
};

TEST_F(BTreeAllocations, SteppingThroughAnIndexAllocatesNothing) {
  ASSERT_TRUE(gIcuAllocationsCounted);
  for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) {
    t.cursor.SetIndexName(index);
    int records = 0;
    const long counted = AllocationsDuring([&] {
      t.cursor.SetBOF();
      while (t.cursor.GetRecord(kNavNext) == kGetFound) ++records;
      t.cursor.SetEOF();
      while (t.cursor.GetRecord(kNavPrior) == kGetFound) ++records;
    });
    EXPECT_EQ(records, 4000) << index;
    EXPECT_EQ(counted, 0) << index;
  }
}

TEST_F(BTreeAllocations, ChangingKeysAllocatesNothingPerKey) {
  // Updates that move every key, deletes, inserts: 1800 key changes. Only the
  // page object of a new page (a split) may allocate, and a few split here.
  const long counted = AllocationsDuring([&] {
    for (int i = 0; i < 200; ++i) t.UpdateRecord(ids[static_cast<std::size_t>(i)], {i, Name(i + 5000), i % 50, i % 5});
    for (int i = 200; i < 400; ++i) t.DeleteRecord(ids[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 200; ++i) t.Insert({3000 + i, Name(i + 200), i % 100, i % 7});
  });
  EXPECT_LT(counted, 10);
  t.CheckInvariants();
}

TEST_F(BTreeAllocations, ComparingRecordKeysAllocatesNothing) {
  THalvexBTreeIndex& index = t.Index("ByGroupName");
  std::vector<std::uint8_t> other = t.buffer;
  ASSERT_TRUE(t.GoToRecord(ids[1]));
  other = t.buffer;
  ASSERT_TRUE(t.GoToRecord(ids[2]));
  int sum = 0;
  const long counted = AllocationsDuring([&] {
    for (int i = 0; i < 500; ++i) sum += index.CompareRecordKeys(t.buffer.data(), other.data(), 1 + i % 2);
  });
  EXPECT_NE(sum, 12345);
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace halvex::testing
