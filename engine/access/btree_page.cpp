/*
 * Implements the views and controllers that read, search, change and check one B-tree page at a
 * time. A THalvexBTreePage holds one page fetch and hands work to its leaf or node controller
 * according to the leaf flag. Node controllers recurse by fetching each child as a new view and
 * pushing (page, slot, count) onto a THalvexKeyPath. They pop that step again when the child
 * yields nothing, so a successful call leaves exactly the chain down to the found entry.
 * Page::Search is the binary search behind every lookup. CheckSubtree accumulates its results into
 * the index's check object.
 */
#include "engine/access/btree_page.h"

#include <algorithm>

#include "engine/access/btree_index.h"
#include "engine/access/btree_key.h"
#include "engine/access/key_path.h"
#include "engine/storage/exception.h"

namespace halvex {

// --- view -------------------------------------------------------------------------

THalvexBTreePage::THalvexBTreePage(THalvexBTreeIndex& index, THalvexPageHold hold) noexcept
    : index_(&index),
      hold_(std::move(hold)),
      bytes_(hold_->Buffer()),
      leaf_(*this, hold_.Get()),
      node_(*this, hold_.Get()) {}

// The controllers hold a reference to their view, so they are built anew on *this rather than
// taken from other; hold_ is declared before leaf_ and node_, so hold_.Get() here already reads
// the moved fetch. bytes_ is copied as is, so a view in overflow stays in overflow.
THalvexBTreePage::THalvexBTreePage(THalvexBTreePage&& other) noexcept
    : index_(other.index_),
      hold_(std::move(other.hold_)),
      bytes_(other.bytes_),
      leaf_(*this, hold_.Get()),
      node_(*this, hold_.Get()) {}

const THalvexBTreeKeyRef& THalvexBTreePage::Key() const noexcept { return index_->KeyRef(); }

// The page number is read before the release because PageNo() goes through hold_; both controllers
// are rebound to the new page object so their base class does not keep the released one.
void THalvexBTreePage::Refetch(THalvexPageManager& manager, std::int32_t sessionID, THalvexTableData* versionTest) {
  const std::int32_t pageNo = PageNo();
  hold_.Release();
  hold_ = THalvexPageHold(manager, manager.GetPage(sessionID, pageNo, versionTest));
  bytes_ = hold_->Buffer();
  leaf_.Rebind(hold_.Get());
  node_.Rebind(hold_.Get());
}

// Copies the whole page; from here on entries are read and written in the copy, and the page's own
// buffer stays as it was until a split rewrites it.
void THalvexBTreePage::EnterOverflow(std::uint8_t* overflow) noexcept {
  std::memcpy(overflow, bytes_, static_cast<std::size_t>(PageSize()));
  bytes_ = overflow;
}

// Only the header is cleared; bytes past it keep whatever was there, which Count() == 0 makes
// unreachable. Bytes 11 and 16 are left zero, which CheckPageShape requires.
void THalvexBTreePage::Initialize(bool root, bool leaf, bool firstRoot, std::int32_t keySize) noexcept {
  std::memset(bytes_, 0, kBTreeHeaderSize);
  SetRoot(root);
  SetLeaf(leaf);
  SetPrev(-1);
  SetNext(-1);
  bytes_[10] = firstRoot ? 1 : 0;
  bytes_[11] = 0;
  btree_format::WriteUInt16(bytes_ + 12, static_cast<std::uint16_t>(keySize));
  SetCount(0);
  btree_format::WriteUInt16(bytes_ + 16, 0);
}

bool THalvexBTreePage::FitsWith(const THalvexBTreePage& other) const noexcept {
  // An empty page always goes: it adds nothing to the page it joins.
  if (Count() == 0 || other.Count() == 0) return true;
  // Strictly less, with this page's entry size and data offset. Example: P = 4096, E = 20, H = 18:
  // counts 100 + 104 give 4080 + 18 = 4098, too many; 100 + 103 give 4078, which fits.
  return (Count() + other.Count()) * EntrySize() + DataOffset() < PageSize();
}

// When nothing is equal, the result is the insertion point: the first position from lo on whose
// key is greater. Example with keys [10, 20, 20, 30] and lo = 0: key 20 gives 1 for First and 2
// for Last, with found set; key 25 probes 1, 2, 3 and returns 3 with found false.
std::int32_t THalvexBTreePage::Search(const std::uint8_t* key, std::int32_t lo, TBTreeSearchMode mode,
                                      bool& found) const {
  found = false;
  const std::int32_t count = Count();
  if (count == 0) return 0;
  const THalvexBTreeKeyRef& keys = Key();
  // The entries' place and size, read from the header once per search
  // rather than once per probe.
  const std::uint8_t* entries = Entry(0);
  const std::size_t size = static_cast<std::size_t>(EntrySize());
  auto keyAt = [entries, size](std::int32_t i) { return entries + static_cast<std::size_t>(i) * size; };
  std::int32_t hi = count - 1;
  std::int32_t r = lo;
  while (hi >= r) {
    // Count is at most 65535 (16 bits), so r + hi cannot overflow.
    const std::int32_t m = (r + hi) / 2;
    const int c = keys.CompareKeys(key, keyAt(m));
    if (c < 0) {
      hi = m - 1;
    } else if (c > 0) {
      r = m + 1;
    } else {
      found = true;
      // Any keeps whichever equal entry the probe hit; First and Last walk linearly to the edge of
      // the run and never below lo.
      r = m;
      if (mode == TBTreeSearchMode::First)
        while (r - 1 >= lo && keys.CompareKeys(key, keyAt(r - 1)) == 0) --r;
      else if (mode == TBTreeSearchMode::Last)
        while (r + 1 < count && keys.CompareKeys(key, keyAt(r + 1)) == 0) ++r;
      break;
    }
  }
  return r;
}

// --- page-local changes ----------------------------------------------------------------

void THalvexBTreePageController::InsertEntry(std::int32_t position, const std::uint8_t* key,
                                             const std::uint8_t* value) {
  THalvexBTreePage& page = view_;
  // A full page has no room in its own buffer for one more entry, so the view moves to the
  // overflow copy before the shift below; InOverflow keeps a second insert from copying again over
  // entries already added.
  if (page.IsFull() && !page.InOverflow()) page.EnterOverflow(page.Index().OverflowBuffer());
  const std::int32_t count = page.Count();
  const std::int32_t size = page.EntrySize();
  const std::int32_t keySize = page.KeySize();
  std::uint8_t* at = page.Entry(position);
  // Overlapping ranges, hence memmove; inserting at position == count shifts nothing.
  std::memmove(at + size, at, static_cast<std::size_t>((count - position) * size));
  std::memset(at, 0, static_cast<std::size_t>(keySize));
  std::memcpy(at, key, static_cast<std::size_t>(keySize));
  // The value takes the rest of the entry: 6 bytes on a leaf, 4 on a node.
  std::memcpy(at + keySize, value, static_cast<std::size_t>(size - keySize));
  page.SetCount(count + 1);
}

void THalvexBTreePageController::DeleteEntry(std::int32_t position) {
  THalvexBTreePage& page = view_;
  const std::int32_t count = page.Count();
  if (count == 0) RaiseHalvex(20025, THalvexMessage::IndexPageEmpty);
  const std::int32_t size = page.EntrySize();
  std::uint8_t* at = page.Entry(position);
  // position is not checked against count; deleting the last entry moves zero bytes.
  std::memmove(at, at + size, static_cast<std::size_t>((count - position - 1) * size));
  page.SetCount(count - 1);
}

// --- leaf -------------------------------------------------------------------------------

bool THalvexBTreeLeafController::FindRecordEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  bool found = false;
  const std::int32_t count = page.Count();
  std::int32_t i = page.Search(key, 0, TBTreeSearchMode::First, found);
  if (!found) return false;
  // Search with First lands on the start of the run of equal keys; the run is then scanned for the
  // record id, since equal keys may belong to many records.
  for (; i < count && page.Key().CompareKeys(key, page.KeyAt(i)) == 0; ++i) {
    if (page.RecordIDAt(i) == id) {
      path.Push(page.PageNo(), i, count);
      return true;
    }
  }
  return false;
}

bool THalvexBTreeLeafController::GoToFirstEntry(THalvexKeyPath& path) {
  if (view_.Count() == 0) return false;
  path.Push(view_.PageNo(), 0, view_.Count());
  return true;
}

bool THalvexBTreeLeafController::GoToLastEntry(THalvexKeyPath& path) {
  if (view_.Count() == 0) return false;
  path.Push(view_.PageNo(), view_.Count() - 1, view_.Count());
  return true;
}

// Forward, the first match is searched for; for Less and LessOrEqual that is entry 0 whenever any
// entry qualifies. Backward, the last match is searched for. With keys [10, 20, 30]: Greater with
// 20 gives p = 1, found, so entry 2; LessOrEqual with 25 gives p = 2, not found, so p = 1, entry 0
// forward and entry 1 backward.
bool THalvexBTreeLeafController::SearchByCondition(const THalvexIndexCondition& condition, bool last,
                                                   THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  const std::int32_t count = page.Count();
  if (count == 0) return false;
  bool found = false;
  std::int32_t at = -1;
  const std::uint8_t* key = condition.Key;
  if (!last) {
    switch (condition.Type) {
      case kConditionEqual: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::First, found);
        if (found) at = p;
        break;
      }
      case kConditionLess: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::First, found);
        if (p - 1 >= 0) at = 0;
        break;
      }
      case kConditionGreater: {
        std::int32_t p = page.Search(key, 0, TBTreeSearchMode::Last, found);
        if (found) ++p;
        if (p < count) at = p;
        break;
      }
      case kConditionLessOrEqual: {
        std::int32_t p = page.Search(key, 0, TBTreeSearchMode::Last, found);
        if (!found) --p;
        if (p >= 0) at = 0;
        break;
      }
      case kConditionGreaterOrEqual: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::First, found);
        if (p < count) at = p;
        break;
      }
      default:
        // Any other condition type takes the first entry (count - 1 when searching backward).
        at = 0;
        break;
    }
  } else {
    switch (condition.Type) {
      case kConditionEqual: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::Last, found);
        if (found) at = p;
        break;
      }
      case kConditionLess: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::First, found);
        if (p - 1 >= 0) at = p - 1;
        break;
      }
      case kConditionGreater: {
        std::int32_t p = page.Search(key, 0, TBTreeSearchMode::Last, found);
        if (found) ++p;
        if (p < count) at = count - 1;
        break;
      }
      case kConditionLessOrEqual: {
        std::int32_t p = page.Search(key, 0, TBTreeSearchMode::Last, found);
        if (!found) --p;
        if (p >= 0) at = p;
        break;
      }
      case kConditionGreaterOrEqual: {
        const std::int32_t p = page.Search(key, 0, TBTreeSearchMode::First, found);
        if (p < count) at = count - 1;
        break;
      }
      default:
        at = count - 1;
        break;
    }
  }
  // No entry of this leaf qualifies; a node caller then moves on to its next child.
  if (at < 0) return false;
  path.Push(page.PageNo(), at, count);
  return true;
}

bool THalvexBTreeLeafController::CopyFirstKey(std::uint8_t* key) {
  if (view_.Count() == 0) return false;
  std::memcpy(key, view_.KeyAt(0), static_cast<std::size_t>(view_.KeySize()));
  return true;
}

bool THalvexBTreeLeafController::CopyLastKey(std::uint8_t* key) {
  if (view_.Count() == 0) return false;
  std::memcpy(key, view_.KeyAt(view_.Count() - 1), static_cast<std::size_t>(view_.KeySize()));
  return true;
}

// --- node -------------------------------------------------------------------------------

void THalvexBTreeNodeController::FreeSubtree() {
  THalvexBTreePage& page = view_;
  THalvexBTreeIndex& index = page.Index();
  for (std::int32_t i = 0; i < page.Count(); ++i) {
    const std::int32_t child = page.ChildAt(i);
    {
      THalvexBTreePage below = index.Fetch(child);
      below.Controller().FreeSubtree();
    }
    index.FreePage(child);
  }
}

bool THalvexBTreeNodeController::FindRecordEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  const std::int32_t count = page.Count();
  bool found = false;
  // Separators are searched from slot 1, since entry 0's key is not used. Example with separators
  // (-, 20, 20, 30): key 20 gives first = 1 and to = 2, so children 0 to 2 are tried; key 25 gives
  // first = 3, so only child 2 is tried; key 5 gives first = 1, so only child 0.
  const std::int32_t first = page.Search(key, 1, TBTreeSearchMode::First, found);
  std::int32_t to = first - 1;
  if (found) to = page.Search(key, 1, TBTreeSearchMode::Last, found);
  // Runs of equal keys may span several children: each is tried in order.
  for (std::int32_t i = first - 1; i <= to; ++i) {
    path.Push(page.PageNo(), i, count);
    THalvexBTreePage child = page.Index().Fetch(page.ChildAt(i));
    if (child.Controller().FindRecordEntry(key, id, path)) return true;
    path.Pop();
  }
  return false;
}

bool THalvexBTreeNodeController::GoToFirstEntry(THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  if (page.Count() == 0) return false;
  path.Push(page.PageNo(), 0, page.Count());
  THalvexBTreePage child = page.Index().Fetch(page.ChildAt(0));
  if (child.Controller().GoToFirstEntry(path)) return true;
  path.Pop();
  return false;
}

bool THalvexBTreeNodeController::GoToLastEntry(THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  const std::int32_t count = page.Count();
  if (count == 0) return false;
  path.Push(page.PageNo(), count - 1, count);
  THalvexBTreePage child = page.Index().Fetch(page.ChildAt(count - 1));
  if (child.Controller().GoToLastEntry(path)) return true;
  path.Pop();
  return false;
}

bool THalvexBTreeNodeController::SearchByCondition(const THalvexIndexCondition& condition, bool last,
                                                   THalvexKeyPath& path) {
  THalvexBTreePage& page = view_;
  const std::int32_t count = page.Count();
  if (count == 0) return false;
  const std::uint8_t* key = condition.Key;
  bool found = false;
  std::int32_t from = 0;
  // from and to narrow the children whose key ranges can hold a match; the default keeps all
  // children.
  std::int32_t to = count - 1;
  // Child i holds keys from separator i up to separator i + 1.
  switch (condition.Type) {
    case kConditionEqual: {
      const std::int32_t first = page.Search(key, 1, TBTreeSearchMode::First, found);
      from = first - 1;
      to = first - 1;
      // Equal separators follow the first one: a step each, where a second
      // search would start over (a unique key has at most one).
      if (found) {
        const THalvexBTreeKeyRef& keys = page.Key();
        for (to = first; to + 1 < count && keys.CompareKeys(key, page.KeyAt(to + 1)) == 0;) ++to;
      }
      break;
    }
    case kConditionLess: {
      const std::int32_t first = page.Search(key, 1, TBTreeSearchMode::First, found);
      // Children from first on start at a separator at or above key, so none holds a smaller key.
      to = first - 1;
      break;
    }
    case kConditionLessOrEqual: {
      const std::int32_t p = page.Search(key, 1, TBTreeSearchMode::Last, found);
      // A separator equal to key may start a child that holds equal keys; without one, child p - 1
      // is the last that can hold anything at or below key.
      to = found ? p : p - 1;
      break;
    }
    case kConditionGreater: {
      const std::int32_t p = page.Search(key, 1, TBTreeSearchMode::Last, found);
      from = found ? p : p - 1;
      break;
    }
    case kConditionGreaterOrEqual: {
      const std::int32_t first = page.Search(key, 1, TBTreeSearchMode::First, found);
      from = first - 1;
      break;
    }
    default:
      break;
  }
  // The clamps keep the range within the page's child slots.
  from = std::max(from, 0);
  to = std::min(to, count - 1);
  for (std::int32_t n = 0; n <= to - from; ++n) {
    // With last the children are visited from to down to from, so the first child that yields an
    // entry is the last possible match.
    const std::int32_t i = last ? to - n : from + n;
    path.Push(page.PageNo(), i, count);
    THalvexBTreePage child = page.Index().Fetch(page.ChildAt(i));
    if (child.Controller().SearchByCondition(condition, last, path)) return true;
    path.Pop();
  }
  return false;
}

bool THalvexBTreeNodeController::CopyFirstKey(std::uint8_t* key) {
  if (view_.Count() == 0) return false;
  // Descends through the leftmost child at each level; each view is released as the recursion
  // returns. CopyLastKey does the same on the rightmost side.
  THalvexBTreePage child = view_.Index().Fetch(view_.ChildAt(0));
  return child.Controller().CopyFirstKey(key);
}

bool THalvexBTreeNodeController::CopyLastKey(std::uint8_t* key) {
  if (view_.Count() == 0) return false;
  THalvexBTreePage child = view_.Index().Fetch(view_.ChildAt(view_.Count() - 1));
  return child.Controller().CopyLastKey(key);
}

// --- checks -------------------------------------------------------------------------------

namespace {
// Raises the same code (20020) that the order walk uses, so both checks report through one error.
[[noreturn]] void Broken(const std::string& what) { RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {what}); }

std::string At(const THalvexBTreePage& page) { return " (page " + std::to_string(page.PageNo()) + ")"; }

void CheckPageShape(const THalvexBTreePage& page, std::int32_t keySize) {
  if (page.KeySize() != keySize) Broken("key size differs from the index's" + At(page));
  if (page.IsOverflowing()) Broken("page holds more entries than fit" + At(page));
  // Only a root that is also a leaf may be empty; any other page without entries is reported.
  if (page.Count() == 0 && !(page.IsRoot() && page.IsLeaf())) Broken("page without entries" + At(page));
  // Bytes 11 and 16 are the ones Initialize writes as zero.
  if (page.Page()->Buffer()[11] != 0 || btree_format::ReadUInt16(page.Page()->Buffer() + 16) != 0)
    Broken("unknown header flags set" + At(page));
}

// Every key of the page within [lower, upper] (null: open) and in order.
void CheckKeys(const THalvexBTreePage& page, std::int32_t first, const std::uint8_t* lower,
               const std::uint8_t* upper) {
  // Equal neighbours pass, since an index may hold duplicate keys; only a decrease counts as out
  // of order.
  const THalvexBTreeKeyRef& keys = page.Key();
  for (std::int32_t i = first; i < page.Count(); ++i) {
    if (lower && keys.CompareKeys(page.KeyAt(i), lower) < 0) Broken("key below its separator" + At(page));
    if (upper && keys.CompareKeys(page.KeyAt(i), upper) > 0) Broken("key above the next separator" + At(page));
    if (i > first && keys.CompareKeys(page.KeyAt(i - 1), page.KeyAt(i)) > 0) Broken("keys out of order" + At(page));
  }
}
}  // namespace

void THalvexBTreeLeafController::CheckSubtree(std::int32_t depth, const std::uint8_t* lower,
                                              const std::uint8_t* upper) {
  THalvexBTreePage& page = view_;
  THalvexBTreeCheck& check = *page.Index().Check();
  CheckPageShape(page, page.Index().KeyRef().KeySize());
  // A negative LeafDepth means no leaf was seen yet; the first leaf fixes the depth that every
  // other leaf must match.
  if (check.LeafDepth < 0) check.LeafDepth = depth;
  if (check.LeafDepth != depth) Broken("leaves at different depths" + At(page));
  CheckKeys(page, 0, lower, upper);
  ++check.Pages;
  // Leaves are reached left to right, so RecordIDs fills in key order.
  for (std::int32_t i = 0; i < page.Count(); ++i) check.RecordIDs.push_back(page.RecordIDAt(i));
}

void THalvexBTreeNodeController::CheckSubtree(std::int32_t depth, const std::uint8_t* lower,
                                              const std::uint8_t* upper) {
  THalvexBTreePage& page = view_;
  THalvexBTreeIndex& index = page.Index();
  CheckPageShape(page, index.KeyRef().KeySize());
  // A tree deeper than a key path could not be walked by the searches above; the limit also ends
  // the recursion should child links form a cycle.
  if (depth >= THalvexKeyPath::kMaxItems) Broken("tree deeper than a key path reaches" + At(page));
  // From slot 1 on, because entry 0's key is not used.
  CheckKeys(page, 1, lower, upper);
  ++index.Check()->Pages;
  for (std::int32_t i = 0; i < page.Count(); ++i) {
    THalvexBTreePage child = index.Fetch(page.ChildAt(i));
    if (child.IsRoot()) Broken("a child marked as root" + At(child));
    // Child i is bounded by separator i and separator i + 1, with the first and last children
    // inheriting this page's own bounds.
    child.Controller().CheckSubtree(depth + 1, i == 0 ? lower : page.KeyAt(i),
                                    i + 1 < page.Count() ? page.KeyAt(i + 1) : upper);
  }
}

}  // namespace halvex
