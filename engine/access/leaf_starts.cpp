/*
 * Gathers a B-tree's leaf chain with entry counts, then builds a binary indexed tree of the counts
 * and a lookup sorted by page, so that a leaf's starting position and the leaf of a position each
 * take a logarithmic number of steps. Add grows the chain between Begin and Finish; Shift changes
 * one leaf's count and the tree items above it in place; LeafAt descends the tree by halving
 * steps.
 */
#include "engine/access/leaf_starts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/storage/exception.h"

namespace halvex {

void THalvexLeafStarts::Begin() noexcept {
  valid_ = false;
  count_ = 0;
  total_ = 0;
}

void THalvexLeafStarts::Add(std::int32_t pageNo, std::int32_t entries) {
  if (count_ >= capacity_) {
    // Doubling: a chain of n leaves is gathered with log n enlargements.
    constexpr std::int32_t kFirst = 64;
    constexpr std::int32_t kMost = (std::numeric_limits<std::int32_t>::max() / static_cast<std::int32_t>(sizeof(TLeaf))) - 1;
    if (capacity_ >= kMost) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    // From empty the room starts at 64 leaves and then doubles (64, 128, 256, ...), never past
    // kMost; at kMost a further enlargement raises 20070.
    const std::int32_t capacity = capacity_ == 0 ? kFirst : std::min(kMost, capacity_ * 2);
    const auto bytes = static_cast<std::int32_t>(capacity * static_cast<std::int32_t>(sizeof(TLeaf)));
    // A new block, then the copy: a failed allocation leaves the old one.
    THalvexMemoryBlock larger(bytes);
    if (count_ > 0) std::memcpy(larger.Bytes(), chain_.Bytes(), static_cast<std::size_t>(count_) * sizeof(TLeaf));
    chain_ = std::move(larger);
    capacity_ = capacity;
  }
  Chain()[count_] = TLeaf{pageNo, entries};
  ++count_;
  total_ += entries;
}

void THalvexLeafStarts::Finish() {
  valid_ = false;
  if (count_ == 0) {
    valid_ = true;
    return;
  }
  const TLeaf* chain = Chain();
  const auto sumBytes = static_cast<std::int32_t>((count_ + 1) * static_cast<std::int32_t>(sizeof(std::int64_t)));
  if (!sums_ || sums_.Size() < sumBytes) sums_ = THalvexMemoryBlock(sumBytes);
  // The tree in one pass: each item hands its sum on to its parent.
  std::int64_t* sums = Sums();
  sums[0] = 0;
  // Worked example, counts 3, 0, 4, 2, 5: the items start as 0, 3, 0, 4, 2, 5, and folding each
  // into item i + lowbit(i) gives 0, 3, 3, 4, 9, 5, so item 4 holds leaves 0 to 3 and item 3 holds
  // only leaf 2.
  for (std::int32_t i = 1; i <= count_; ++i) sums[i] = chain[i - 1].Entries;
  for (std::int32_t i = 1; i <= count_; ++i) {
    const std::int32_t parent = i + (i & -i);
    if (parent <= count_) sums[parent] += sums[i];
  }
  const auto bytes = static_cast<std::int32_t>(count_ * static_cast<std::int32_t>(sizeof(TByPage)));
  if (!byPage_ || byPage_.Size() < bytes) byPage_ = THalvexMemoryBlock(bytes);
  TByPage* byPage = ByPage();
  for (std::int32_t i = 0; i < count_; ++i) byPage[i] = TByPage{chain[i].PageNo, i};
  std::sort(byPage, byPage + count_, [](const TByPage& a, const TByPage& b) { return a.PageNo < b.PageNo; });
  // After the sort equal page numbers stand side by side, so one pass finds a page listed twice;
  // valid_ then stays false.
  for (std::int32_t i = 1; i < count_; ++i)
    if (byPage[i - 1].PageNo == byPage[i].PageNo) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
  valid_ = true;
}

std::int32_t THalvexLeafStarts::Find(std::int32_t pageNo) const noexcept {
  const TByPage* byPage = ByPage();
  const TByPage* end = byPage + count_;
  const TByPage* at =
      std::lower_bound(byPage, end, pageNo, [](const TByPage& item, std::int32_t no) { return item.PageNo < no; });
  if (at == end || at->PageNo != pageNo) return -1;
  return at->Leaf;
}

void THalvexLeafStarts::Shift(std::int32_t pageNo, std::int32_t delta) noexcept {
  if (!valid_) return;
  const std::int32_t leaf = Find(pageNo);
  // A leaf missing from the lookup, or a count that would turn negative, turns Valid() false
  // instead of changing anything.
  if (leaf < 0 || Chain()[leaf].Entries + delta < 0) {
    valid_ = false;
    return;
  }
  Chain()[leaf].Entries += delta;
  total_ += delta;
  std::int64_t* sums = Sums();
  // Only the items covering this leaf change: for leaf 1 of five leaves, items 2 and 4.
  for (std::int32_t i = leaf + 1; i <= count_; i += i & -i) sums[i] += delta;
}

std::int64_t THalvexLeafStarts::BeforeAt(std::int32_t leaf) const noexcept {
  const std::int64_t* sums = Sums();
  std::int64_t before = 0;
  // With the sums above, BeforeAt(3) adds item 3 and item 2, 4 + 3 = 7, the entries of leaves 0 to
  // 2.
  for (std::int32_t i = leaf; i > 0; i -= i & -i) before += sums[i];
  return before;
}

std::int32_t THalvexLeafStarts::LeafAt(std::int64_t position) const noexcept {
  if (position < 1 || position > Total()) return -1;
  // Down the tree: the most leaves whose entries come to less than the
  // position; the leaf after them holds it (empty leaves are passed over).
  const std::int64_t* sums = Sums();
  std::int32_t step = 1;
  while (step * 2 <= count_) step *= 2;
  std::int32_t taken = 0;
  std::int64_t below = 0;
  // With those counts and position 4: step 4 fails (9 is not below 4), step 2 takes 3 entries,
  // step 1 fails (3 + 4 = 7), so leaf 2 is returned and the empty leaf 1 is passed over.
  for (; step > 0; step /= 2) {
    const std::int32_t next = taken + step;
    if (next <= count_ && below + sums[next] < position) {
      taken = next;
      below += sums[next];
    }
  }
  return taken;
}

void THalvexLeafStarts::CheckInvariants() const {
  if (!valid_) return;
  const TLeaf* chain = Chain();
  std::int64_t before = 0;
  for (std::int32_t i = 0; i < count_; ++i) {
    if (chain[i].Entries < 0 || BeforeAt(i) != before)
      throw std::logic_error("leaf starts: the count before leaf " + std::to_string(i) + " is not the sum");
    before += chain[i].Entries;
  }
  if (before != total_) throw std::logic_error("leaf starts: the total is not the sum");
  const TByPage* byPage = ByPage();
  for (std::int32_t i = 0; i < count_; ++i) {
    if (i > 0 && byPage[i - 1].PageNo >= byPage[i].PageNo)
      throw std::logic_error("leaf starts: the page lookup is not in page order");
    if (byPage[i].Leaf < 0 || byPage[i].Leaf >= count_ || chain[byPage[i].Leaf].PageNo != byPage[i].PageNo)
      throw std::logic_error("leaf starts: the page lookup names another leaf");
  }
}

}  // namespace halvex
