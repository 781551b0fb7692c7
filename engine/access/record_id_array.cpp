/*
 * Implements ordering, insertion, sorting and lookup of record ids. sorted_ is what allows Find to
 * use binary search. Add and Insert compare only the new id with its neighbours to decide whether
 * ascending order still holds. Sort restores the order with a quicksort that picks its comparison
 * once for the table's ordering.
 */
#include "engine/access/record_id_array.h"

#include <utility>

namespace halvex {

int THalvexRecordIDArray::Compare(const TRecordID& a, const TRecordID& b) const noexcept {
  // PageNoOnly takes precedence over the 48-bit ordering when both are set.
  if (pageNoOnly_) return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  if (are48BitNumbers_) {
    const std::uint64_t x = RecordIDAs48Bit(a), y = RecordIDAs48Bit(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}

void THalvexRecordIDArray::Add(const TRecordID& id) {
  // Only the last item is compared: with (3,7) last, adding (3,5) clears sorted_.
  if (sorted_ && Count() > 0 && Compare(Data()[Count() - 1], id) > 0) sorted_ = false;
  THalvexGrowableArray::Add(id);
}

void THalvexRecordIDArray::Insert(std::int32_t index, const TRecordID& id) {
  // A negative index raises; an index at or past the end appends.
  if (index < 0) throw platform::ERangeError("Range check error");
  SetCount(Count() + 1);
  TRecordID* items = Data();
  const std::int32_t count = Count();
  std::int32_t at = count - 1;
  if (count >= 2 && index < count - 1) {
    std::memmove(items + index + 1, items + index, static_cast<std::size_t>(count - 1 - index) * sizeof(TRecordID));
    at = index;
  }
  items[at] = id;
  // The id is checked against both neighbours at its final slot.
  if (sorted_ && ((at > 0 && Compare(items[at - 1], id) > 0) || (at + 1 < count && Compare(id, items[at + 1]) > 0)))
    sorted_ = false;
}

template <typename TCompare>
void THalvexRecordIDArray::SortRange(std::int32_t lo, std::int32_t hi, TCompare compare) {
  TRecordID* items = Data();
  // Recurse into the smaller part and loop over the larger, so the depth stays
  // logarithmic whatever the input.
  while (lo < hi) {
    // The pivot is the middle item. The i < hi and j > 0 guards keep both scans inside the array.
    const TRecordID pivot = items[lo + (hi - lo) / 2];
    std::int32_t i = lo, j = hi;
    do {
      while (compare(items[i], pivot) < 0 && i < hi) ++i;
      while (compare(items[j], pivot) > 0 && j > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // With j still at hi and lo below it, neither part would shrink, and the loop would repeat the
    // same range forever.
    if (lo < j && j == hi)
      RaiseHalvex(11329, THalvexMessage::RecordIDSortError, {j, i, hi, lo, Count()});
    if (j - lo < hi - i) {
      if (lo < j) SortRange(lo, j, compare);
      lo = i;
    } else {
      if (i < hi) SortRange(i, hi, compare);
      hi = j;
    }
  }
}

void THalvexRecordIDArray::Sort() {
  if (Count() > 1) {
    auto three = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (pageNoOnly_)
      SortRange(0, Count() - 1, [&](const TRecordID& a, const TRecordID& b) { return three(a.PageNo, b.PageNo); });
    else if (are48BitNumbers_)
      SortRange(0, Count() - 1, [&](const TRecordID& a, const TRecordID& b) {
        return three(RecordIDAs48Bit(a), RecordIDAs48Bit(b));
      });
    else
      SortRange(0, Count() - 1, [&](const TRecordID& a, const TRecordID& b) {
        return a.PageNo != b.PageNo ? three(a.PageNo, b.PageNo) : three(a.PageItemNo, b.PageItemNo);
      });
  }
  // Set even for 0 or 1 items.
  sorted_ = true;
}

std::int32_t THalvexRecordIDArray::Find(const TRecordID& id) const noexcept {
  const TRecordID* items = Data();
  const std::int32_t count = Count();
  // Binary search is used only for sorted arrays of more than 10 ids.
  if (sorted_ && count > 10) {
    std::int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      const int c = Compare(items[mid], id);
      if (c == 0) return mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return -1;
  }
  // The linear path matches both PageNo and PageItemNo, whereas the binary path matches under
  // Compare, which with PageNoOnly looks at page numbers only.
  for (std::int32_t i = 0; i < count; ++i)
    if (items[i].PageNo == id.PageNo && items[i].PageItemNo == id.PageItemNo) return i;
  return -1;
}

}  // namespace halvex
