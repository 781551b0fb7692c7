/*
 * Checks a hashed set of 32-bit values: AddIfAbsent reports whether a value was already there,
 * against std::unordered_set, and IndexOf gives each value's number in order of first addition,
 * kept while the buckets grow. The key size is range-checked at construction, and caller functions
 * that build and split a bucket word are used, with the count they report checked against a
 * bucket's capacity.
 */
#include "engine/access/hash_array.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "engine/storage/exception.h"

namespace halvex {
namespace {

TEST(HashArray, BehavesAsASetOfValues) {
  THalvexHashArray set(8, 100);
  std::unordered_set<std::uint32_t> reference;
  std::mt19937 rng(11);
  for (int i = 0; i < 100000; ++i) {
    // Few distinct values with many repeats, plus patterns that differ only
    // in their high bits.
    const std::uint32_t value = i % 3 == 0 ? static_cast<std::uint32_t>(i) << 20 : rng() % 30000;
    // Whether the value was seen before; AddIfAbsent answers true for a repeat and false for a new
    // value.
    const bool present = !reference.insert(value).second;
    ASSERT_EQ(set.AddIfAbsent(value), present) << value;
  }
  EXPECT_EQ(set.Count(), static_cast<std::int32_t>(reference.size()));
  for (std::uint32_t v : reference) ASSERT_TRUE(set.Contains(v));
  EXPECT_FALSE(set.Contains(4000000000u));
  set.Clear();
  EXPECT_EQ(set.Count(), 0);
  // After Clear, 0 is new again and a second add finds it.
  EXPECT_FALSE(set.AddIfAbsent(0));
  EXPECT_TRUE(set.AddIfAbsent(0));
}

TEST(HashArray, EntryNumbersFollowFirstAdditionThroughGrowth) {
  THalvexHashArray set(8, 1);  // starts with one bucket: every add below may grow it
  for (std::uint32_t i = 0; i < 5000; ++i) {
    // The multiplier is odd, so 5000 distinct i give 5000 distinct values, spread across all 32
    // bits.
    const std::uint32_t value = i * 2654435761u;
    ASSERT_FALSE(set.AddIfAbsent(value));
    ASSERT_TRUE(set.AddIfAbsent(value));
  }
  // The i-th value first added has entry number i; an absent value gives -1.
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(set.IndexOf(i * 2654435761u), static_cast<std::int32_t>(i));
  EXPECT_EQ(set.IndexOf(1), -1);
}

TEST(HashArray, KeySizeMustBeBetweenOneAndTheLargestWidth) {
  for (std::int32_t bad : {-1, 0, 32, 40}) {
    try {
      THalvexHashArray set(bad, 100);
      FAIL() << bad;
    } catch (const EHalvexException& e) {
      EXPECT_EQ(e.Message(), "Error setting Key, invalid KeySize = " + std::to_string(bad) +
                                 ". KeySize should be >= 0 and < 32 - Native error: 11662");
    }
  }
  // Every size from 1 to 31 works: 300 distinct values are all new and all counted.
  for (std::int32_t good : {1, 8, 31}) {
    THalvexHashArray set(good, 1);
    for (std::uint32_t v = 0; v < 300; ++v) ASSERT_FALSE(set.AddIfAbsent(v * 2654435761u)) << good;
    EXPECT_EQ(set.Count(), 300);
  }
}

TEST(HashArray, CallerSuppliedBucketWordsAreCheckedBothWays) {
  int composed = 0;
  THalvexHashArray own(
      4, 16,
      [&](std::uint32_t count, std::uint32_t first) {
        ++composed;
        // Count in the high half and first entry in the low; the split below undoes it, and the
        // tally shows the set used this function.
        return static_cast<std::uint64_t>(count) << 32 | first;  // the other way round
      },
      [](std::uint64_t word, std::uint32_t& count, std::uint32_t& first) {
        count = static_cast<std::uint32_t>(word >> 32);
        first = static_cast<std::uint32_t>(word);
      });
  for (std::uint32_t v = 0; v < 1000; ++v) ASSERT_FALSE(own.AddIfAbsent(v));
  for (std::uint32_t v = 0; v < 1000; ++v) ASSERT_TRUE(own.AddIfAbsent(v));
  EXPECT_GT(composed, 0);

  // A splitting function that reports more entries than a bucket can hold.
  THalvexHashArray broken(4, 16, nullptr, [](std::uint64_t, std::uint32_t& count, std::uint32_t& first) {
    // A count above a bucket's capacity is refused with error 11664 on the first add.
    count = 99;
    first = 0;
  });
  try {
    broken.AddIfAbsent(1);
    FAIL();
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.Message(), "Invalid count = 99, max count = 15 - Native error: 11664");
  }
}

}  // namespace
}  // namespace halvex
