#pragma once
// The change a B-tree index has prepared and not yet applied (private to
// btree_index.cpp and btree_change.cpp).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/access/btree_index.h"

namespace halvex {

struct THalvexBTreeIndex::TPlan {
  enum class Kind : std::uint8_t { None, Insert, Delete };
  enum class Merge : std::uint8_t { None, IntoPrev, IntoNext };
  static constexpr std::int32_t kLevels = THalvexKeyPath::kMaxItems;

  Kind kind = Kind::None;
  THalvexKeyPath path;  // root .. leaf; the leaf item's entry is the position
  // Every page the change reads or writes, each fetched once. Pages it
  // writes were made private to the session while preparing.
  std::vector<THalvexBTreePage> held;
  // Insert: a new root when the index had none; new pages in order of use.
  std::int32_t newRoot = -1;
  std::array<std::int32_t, kLevels + 1> newPages{};
  std::int32_t newCount = 0;
  std::int32_t newUsed = 0;
  // Where the inserted entry landed (page, position).
  std::int32_t landedPage = -1;
  std::int32_t landedEntry = -1;
  // Delete: the decision per level, the neighbour merged with, and the
  // smallest key below each merged page as it was before the change.
  std::array<Merge, kLevels> merge{};
  std::array<std::int32_t, kLevels> neighbour{};
  std::array<std::int32_t, kLevels> mergedCount{};  // entries the neighbour takes
  std::int32_t collapseChild = -1;
  THalvexMemoryBlock ownMinKeys;  // kLevels keys: the smallest of the merged page's subtree
  TRecordID id;
  // A run delete: the positions on the leaf that leave it together (empty
  // for a single delete, which removes the leaf item's entry). The vector
  // keeps its capacity from run to run.
  std::vector<std::int32_t> run;

  void Reset() noexcept {
    kind = Kind::None;
    path.Clear();
    newRoot = -1;
    newCount = newUsed = 0;
    landedPage = landedEntry = -1;
    merge.fill(Merge::None);
    neighbour.fill(-1);
    mergedCount.fill(0);
    collapseChild = -1;
    run.clear();
  }
};

}  // namespace halvex
