#pragma once
// THalvexLeafStarts: for one B-tree index, how many entries stand before each
// of its leaf pages, in memory only (the pages keep their layout). Made by
// one walk of the leaf chain, it turns the 1-based position of an entry into
// a lookup (entries before its leaf plus its place in the leaf) and a
// position into its leaf, so that record numbers in index order cost a
// descent instead of a walk over every earlier leaf. An entry added to or
// taken from a leaf is counted in place (Shift, a few steps); a change that
// adds, frees or relinks pages drops the starts, and the next position asked
// walks the chain again.
//
// Three arrays of engine memory: the leaves in chain order with their entry
// counts, a binary indexed tree over those counts (the sums before a leaf),
// and the leaves by page number for the lookup. Nothing else is allocated.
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
  // Sorts the lookup by page number and sums the counts; a page met twice
  // means a chain that loops (20070). Raises what engine memory raises.
  void Finish();
  // The leaf pageNo gained (delta > 0) or lost entries and no page was
  // added, freed or relinked. Drops the starts when the leaf is not listed
  // or its count would turn negative. Nothing when not Valid().
  void Shift(std::int32_t pageNo, std::int32_t delta) noexcept;

  // The chain index of the leaf pageNo; -1 when it is not a leaf of the
  // chain. REQUIRES: Valid().
  std::int32_t Find(std::int32_t pageNo) const noexcept;
  // The chain index of the leaf holding the entry at a 1-based position,
  // -1 when the position is below 1 or past the last entry. REQUIRES: Valid().
  std::int32_t LeafAt(std::int64_t position) const noexcept;
  std::int32_t Leaves() const noexcept { return count_; }
  std::int32_t PageNoAt(std::int32_t leaf) const noexcept { return Chain()[leaf].PageNo; }
  // Entries in the leaves before leaf (a sum over log n items).
  std::int64_t BeforeAt(std::int32_t leaf) const noexcept;
  std::int32_t EntriesAt(std::int32_t leaf) const noexcept { return Chain()[leaf].Entries; }
  // All entries of the index. REQUIRES: Valid().
  std::int64_t Total() const noexcept { return total_; }

  // The engine memory the two arrays take (kept from one rebuild to the
  // next).
  std::int64_t HeldBytes() const {
    return (chain_ ? chain_.Size() : 0) + (byPage_ ? byPage_.Size() : 0) + (sums_ ? sums_.Size() : 0);
  }

  // Raises std::logic_error when the counts do not ascend or the lookup does
  // not name each leaf of the chain once.
  void CheckInvariants() const;

 private:
  struct TLeaf {
    std::int32_t PageNo;
    std::int32_t Entries;
  };
  struct TByPage {
    std::int32_t PageNo;
    std::int32_t Leaf;
  };
  TLeaf* Chain() const noexcept { return reinterpret_cast<TLeaf*>(chain_.Bytes()); }
  TByPage* ByPage() const noexcept { return reinterpret_cast<TByPage*>(byPage_.Bytes()); }
  // Item i (1-based) holds the counts of the leaves (i - lowbit(i)) .. i - 1.
  std::int64_t* Sums() const noexcept { return reinterpret_cast<std::int64_t*>(sums_.Bytes()); }

  THalvexMemoryBlock chain_;   // count_ leaves used, capacity_ room
  THalvexMemoryBlock byPage_;  // count_ used
  THalvexMemoryBlock sums_;    // count_ + 1 used
  std::int64_t total_ = 0;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  bool valid_ = false;
};

}  // namespace halvex
