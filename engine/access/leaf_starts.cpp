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
}

void THalvexLeafStarts::Add(std::int32_t pageNo, std::int32_t entries) {
  if (count_ >= capacity_) {
    // Doubling: a chain of n leaves is gathered with log n enlargements.
    constexpr std::int32_t kFirst = 64;
    constexpr std::int32_t kMost = (std::numeric_limits<std::int32_t>::max() / static_cast<std::int32_t>(sizeof(TLeaf))) - 1;
    if (capacity_ >= kMost) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    const std::int32_t capacity = capacity_ == 0 ? kFirst : std::min(kMost, capacity_ * 2);
    const auto bytes = static_cast<std::int32_t>((capacity + 1) * static_cast<std::int32_t>(sizeof(TLeaf)));
    // A new block, then the copy: a failed allocation leaves the old one.
    THalvexMemoryBlock larger(bytes);
    if (count_ > 0) std::memcpy(larger.Bytes(), chain_.Bytes(), static_cast<std::size_t>(count_) * sizeof(TLeaf));
    chain_ = std::move(larger);
    capacity_ = capacity;
  }
  TLeaf* chain = Chain();
  const std::int64_t before = count_ == 0 ? 0 : chain[count_ - 1].Before + chain[count_ - 1].Entries;
  chain[count_] = TLeaf{pageNo, entries, before};
  ++count_;
}

void THalvexLeafStarts::Finish() {
  valid_ = false;
  if (count_ == 0) {
    valid_ = true;
    return;
  }
  TLeaf* chain = Chain();
  chain[count_] = TLeaf{-1, 0, chain[count_ - 1].Before + chain[count_ - 1].Entries};
  const auto bytes = static_cast<std::int32_t>(count_ * static_cast<std::int32_t>(sizeof(TByPage)));
  if (!byPage_ || byPage_.Size() < bytes) byPage_ = THalvexMemoryBlock(bytes);
  TByPage* byPage = ByPage();
  for (std::int32_t i = 0; i < count_; ++i) byPage[i] = TByPage{chain[i].PageNo, i};
  std::sort(byPage, byPage + count_, [](const TByPage& a, const TByPage& b) { return a.PageNo < b.PageNo; });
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

std::int32_t THalvexLeafStarts::LeafAt(std::int64_t position) const noexcept {
  if (position < 1 || position > Total()) return -1;
  // The last leaf whose entries start before the position; empty leaves
  // (only an empty root) are passed over by taking the last such one.
  const TLeaf* chain = Chain();
  std::int32_t lo = 0, hi = count_ - 1;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo + 1) / 2;
    if (chain[mid].Before < position)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void THalvexLeafStarts::CheckInvariants() const {
  if (!valid_) return;
  const TLeaf* chain = Chain();
  for (std::int32_t i = 0; i < count_; ++i) {
    if (chain[i].Entries < 0 || chain[i + 1].Before != chain[i].Before + chain[i].Entries)
      throw std::logic_error("leaf starts: the count before leaf " + std::to_string(i + 1) + " is not the sum");
  }
  if (count_ > 0 && chain[0].Before != 0) throw std::logic_error("leaf starts: the first leaf does not start at 0");
  const TByPage* byPage = ByPage();
  for (std::int32_t i = 0; i < count_; ++i) {
    if (i > 0 && byPage[i - 1].PageNo >= byPage[i].PageNo)
      throw std::logic_error("leaf starts: the page lookup is not in page order");
    if (byPage[i].Leaf < 0 || byPage[i].Leaf >= count_ || chain[byPage[i].Leaf].PageNo != byPage[i].PageNo)
      throw std::logic_error("leaf starts: the page lookup names another leaf");
  }
}

}  // namespace halvex
