#pragma once
// THalvexGroupTable: the groups of a grouping gathered by key in one pass,
// for keys of whole numbers. Each group is an entry of 64-bit words in one
// engine memory block; an open-addressing index of entry numbers finds an
// entry by its key. Nothing is allocated per row: the entries and the index
// double when full.
//
// Entry layout (words; k key columns, a aggregate slots):
//
// | word             | meaning                                                |
// |------------------|--------------------------------------------------------|
// | 0 .. k-1         | key values (0 for NULL)                                |
// | k                | NULL mask: bit j set when key column j is NULL         |
// | k+1              | rows of the group                                      |
// | k+2+2i           | aggregate i: non-NULL values seen                      |
// | k+3+2i           | aggregate i: running total, minimum or maximum         |
// | k+2+2a           | overflow mask: bit i set when aggregate i's total      |
// |                  | left the 64-bit range                                  |
//
// Owns: its two blocks. Not thread-safe.

#include <cstdint>
#include <climits>

#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexGroupTable {
 public:
  static constexpr std::int32_t kMaxKeys = 64;
  static constexpr std::int32_t kMaxAggregates = 64;

  // Empties the table for groups of keys key columns and aggregates
  // aggregate slots, in at most limitBytes of memory (the first blocks are
  // made whatever the limit). REQUIRES: 1 <= keys <= kMaxKeys,
  // aggregates <= kMaxAggregates.
  void Reset(std::int32_t keys, std::int32_t aggregates, std::int64_t limitBytes = INT64_MAX);
  // Gives the memory back.
  void Free() noexcept;

  // The entry of the group whose key is key (keys values, then the NULL
  // mask; the values of NULL columns must be 0), added with zero counts
  // when new. The pointer holds until the next Find. Null when a new group
  // would need more memory than the limit allows (the table is unchanged).
  std::int64_t* Find(const std::int64_t* key);
  // The entry of key when there is one, else null; adds nothing.
  const std::int64_t* FindExisting(const std::int64_t* key) const noexcept;
  // Entry i in the order the entries were added. REQUIRES: i < Count().
  const std::int64_t* At(std::int32_t i) const noexcept { return Entry(i); }

  std::int32_t Count() const noexcept { return count_; }
  std::int32_t KeyWords() const noexcept { return keys_ + 1; }
  std::int32_t RowsWord() const noexcept { return keys_ + 1; }
  std::int32_t CountWord(std::int32_t aggregate) const noexcept { return keys_ + 2 + 2 * aggregate; }
  std::int32_t ValueWord(std::int32_t aggregate) const noexcept { return keys_ + 3 + 2 * aggregate; }
  std::int32_t OverflowWord() const noexcept { return keys_ + 2 + 2 * aggregates_; }

  // Orders the entries by key, column by column: NULL first, then
  // ascending. After it, Sorted(i) is the i-th group in that order and
  // Find may no longer be called until the next Reset.
  void Sort();
  const std::int64_t* Sorted(std::int32_t i) const noexcept;

  // Checks that every entry is found through the index under its own key,
  // keys are unique and NULL keys hold 0, and, once sorted, that the order
  // is strictly ascending. Raises a description of the first fault.
  void CheckInvariants() const;

 private:
  std::int64_t* Entry(std::int32_t i) const noexcept {
    return reinterpret_cast<std::int64_t*>(entries_.Bytes()) + static_cast<std::int64_t>(i) * stride_;
  }
  std::uint64_t Hash(const std::int64_t* key) const noexcept;
  bool SameKey(const std::int64_t* a, const std::int64_t* b) const noexcept;
  bool KeyLess(const std::int64_t* a, const std::int64_t* b) const noexcept;
  // False when doubling would pass the limit.
  bool Grow();

  std::int32_t keys_ = 0;
  std::int32_t aggregates_ = 0;
  std::int32_t stride_ = 0;  // words per entry
  std::int32_t count_ = 0;
  std::int64_t limit_ = INT64_MAX;
  std::int32_t capacity_ = 0;  // entries the block holds
  std::uint32_t mask_ = 0;     // index slots - 1
  bool sorted_ = false;
  THalvexMemoryBlock entries_;
  THalvexMemoryBlock index_;  // slots of entry number + 1, 0 when empty
  THalvexMemoryBlock order_;  // entry numbers in key order, once sorted
};

}  // namespace halvex
