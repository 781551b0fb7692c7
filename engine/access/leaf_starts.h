#pragma once
// THalvexLeafStarts: for one B-tree index, how many entries stand before each
// of its leaf pages, in memory only (the pages keep their layout). Made by
// one walk of the leaf chain after a change of the tree, it turns the
// 1-based position of an entry into a lookup (entries before its leaf plus
// its place in the leaf) and a position into its leaf, so that record
// numbers in index order cost a descent instead of a walk over every
// earlier leaf.
//
// Two arrays of engine memory: the leaves in chain order with the entries
// before each (and one more item holding the total), and the same leaves by
// page number for the lookup. Nothing else is allocated.
//
// Owns: both arrays. Thread safety: none; the owning index is used under its
// table's lock.

#include <cstdint>

#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexLeafStarts {
 public:
  // True between Finish and the next Invalidate or Begin.
  bool Valid() const noexcept { return valid_; }
  // What a change of the tree calls: the counts no longer hold.
  void Invalidate() noexcept { valid_ = false; }

  // Starts a rebuild, forgetting what was held.
  void Begin() noexcept;
  // The next leaf of the chain with its entry count. Raises what engine
  // memory raises (the starts then stay invalid). REQUIRES: after Begin.
  void Add(std::int32_t pageNo, std::int32_t entries);
  // Sorts the lookup by page number; a page met twice means a chain that
  // loops (20070). Raises what engine memory raises.
  void Finish();

  // The chain index of the leaf pageNo; -1 when it is not a leaf of the
  // chain. REQUIRES: Valid().
  std::int32_t Find(std::int32_t pageNo) const noexcept;
  // The chain index of the leaf holding the entry at a 1-based position,
  // -1 when the position is below 1 or past the last entry. REQUIRES: Valid().
  std::int32_t LeafAt(std::int64_t position) const noexcept;
  std::int32_t Leaves() const noexcept { return count_; }
  std::int32_t PageNoAt(std::int32_t leaf) const noexcept { return Chain()[leaf].PageNo; }
  std::int64_t BeforeAt(std::int32_t leaf) const noexcept { return Chain()[leaf].Before; }
  std::int32_t EntriesAt(std::int32_t leaf) const noexcept { return Chain()[leaf].Entries; }
  // All entries of the index. REQUIRES: Valid().
  std::int64_t Total() const noexcept { return count_ > 0 ? Chain()[count_].Before : 0; }

  // The engine memory the two arrays take (kept from one rebuild to the
  // next).
  std::int64_t HeldBytes() const {
    return (chain_ ? chain_.Size() : 0) + (byPage_ ? byPage_.Size() : 0);
  }

  // Raises std::logic_error when the counts do not ascend or the lookup does
  // not name each leaf of the chain once.
  void CheckInvariants() const;

 private:
  struct TLeaf {
    std::int32_t PageNo;
    std::int32_t Entries;
    std::int64_t Before;
  };
  struct TByPage {
    std::int32_t PageNo;
    std::int32_t Leaf;
  };
  TLeaf* Chain() const noexcept { return reinterpret_cast<TLeaf*>(chain_.Bytes()); }
  TByPage* ByPage() const noexcept { return reinterpret_cast<TByPage*>(byPage_.Bytes()); }

  THalvexMemoryBlock chain_;   // count_ + 1 leaves used, capacity_ + 1 room
  THalvexMemoryBlock byPage_;  // count_ used
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  bool valid_ = false;
};

}  // namespace halvex
