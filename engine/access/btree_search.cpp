// Positions, searches by condition, range scans and estimates in key order.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/exception.h"
#include "engine/storage/index_def.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"

namespace halvex {

// --- positions ------------------------------------------------------------------------------

namespace {
std::int32_t ListedEntries(const THalvexBTreePage& page, const THalvexRecordList* list, std::int32_t upTo) {
  if (!list) return upTo;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < upTo; ++i)
    if (list->IndexOf(page.RecordIDAt(i)) >= 0) ++n;
  return n;
}
}  // namespace

// Returns the cached leaf table while it is Valid; otherwise it rebuilds it between Begin and
// Finish by walking the leaf chain from the first leaf. Each row holds a leaf's page number and
// entry count, and positions in key order are derived from those counts.
const THalvexLeafStarts& THalvexBTreeIndex::LeafStarts(std::int32_t sessionID) {
  BeginOperation(sessionID);
  if (leafStarts_.Valid()) return leafStarts_;
  leafStarts_.Begin();
  THalvexKeyPath path;
  // GoToFirst fails when there is no root or the root is an empty leaf. In the second case that
  // root is still listed with 0 entries, so the table describes a chain of one leaf.
  if (!GoToFirst(path)) {
    // No root, or an empty root leaf (listed, as the chain's one leaf).
    if (RootPageNo() >= 0) {
      THalvexBTreePage root = Fetch(RootPageNo());
      if (root.IsLeaf() && root.Count() == 0) leafStarts_.Add(RootPageNo(), 0);
    }
    leafStarts_.Finish();
    return leafStarts_;
  }
  // Only page headers are read. A chain longer than the pages in use loops.
  const std::int64_t limit = PageManager().GetUsedPageCount();
  std::int64_t visited = 0;
  std::int32_t pageNo = path.Last().PageNo;
  while (pageNo >= 0) {
    THalvexBTreePage page = Fetch(pageNo);
    const std::int32_t count = page.Count();
    // An empty leaf is accepted only when it is the root. A non-leaf in the chain, or more visits
    // than pages in use, raises 20070 rather than looping.
    if (++visited > limit || !page.IsLeaf() || (count <= 0 && !page.IsRoot()))
      RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    leafStarts_.Add(pageNo, count);
    pageNo = page.Next();
  }
  leafStarts_.Finish();
  return leafStarts_;
}

// Returns the record's 1-based position in key order, or -1 when its entry is not found. Without a
// list the position is the sum of the entries on earlier leaves plus the entry number plus 1. For
// example, with leaves of 4 and 5 entries and the record at entry 2 of the second leaf, the result
// is 4 + 2 + 1 = 7. With a list, only listed entries before it are counted.
std::int64_t THalvexBTreeIndex::GetRecordPosition(std::int32_t sessionID, const TRecordID& id,
                                                  const THalvexRecordList* list, const std::uint8_t* record) {
  // FindRecordEntry fills the shared member path_, so any earlier position kept in path_ is
  // overwritten.
  if (!FindRecordEntry(sessionID, id, path_, record)) return -1;
  const THalvexKeyPathItem& item = path_.Last();
  if (!list) {
    const THalvexLeafStarts& starts = LeafStarts(sessionID);
    const std::int32_t leaf = starts.Find(item.PageNo);
    // The leaf just reached must be in the chain with the count it has.
    if (leaf < 0 || starts.EntriesAt(leaf) != item.EntryCount || item.EntryNo >= item.EntryCount)
      RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    return starts.BeforeAt(leaf) + item.EntryNo + 1;
  }
  std::int64_t position = 0;
  std::int32_t prev = -1;
  {
    THalvexBTreePage page = Fetch(item.PageNo);
    // Counts the listed entries before this one on the same leaf, then adds 1 for the record
    // itself.
    position = ListedEntries(page, list, item.EntryNo) + 1;
    prev = page.Prev();
  }
  // A chain longer than the pages in use loops.
  const std::int64_t limit = PageManager().GetUsedPageCount();
  // Starts at 1 because the record's own leaf has already been read.
  std::int64_t visited = 1;
  while (prev >= 0) {
    THalvexBTreePage page = Fetch(prev);
    if (++visited > limit || !page.IsLeaf()) RaiseHalvex(20071, THalvexMessage::IndexInvalidPageNumber);
    position += ListedEntries(page, list, page.Count());
    prev = page.Prev();
  }
  return position;
}

// Inverse of GetRecordPosition: the 1-based position is mapped back to a record ID. When list is
// non-null it is used even if useList is false; useList only demands that a list is given.
void THalvexBTreeIndex::GetRecordAtPosition(std::int32_t sessionID, const THalvexRecordList* list, TRecordID& id,
                                            std::int64_t position, bool useList) {
  if (useList && !list) RaiseHalvex(20076, THalvexMessage::PointerIsNil);
  BeginOperation(sessionID);
  if (!list) {
    const THalvexLeafStarts& starts = LeafStarts(sessionID);
    if (starts.Total() == 0) RaiseHalvex(20074, THalvexMessage::EmptyIndexRecord);
    const std::int32_t leaf = starts.LeafAt(position);
    if (leaf < 0) RaiseHalvex(20075, THalvexMessage::RecNoGreaterThanCount);
    THalvexBTreePage page = Fetch(starts.PageNoAt(leaf));
    // Turns the position into an entry on the leaf. For example, with 4 entries before the leaf
    // and position 7, the entry is 7 - 4 - 1 = 2.
    const std::int64_t entry = position - starts.BeforeAt(leaf) - 1;
    // The page is checked again against the table, so a stale table raises 20068 instead of
    // reading a wrong entry.
    if (!page.IsLeaf() || page.Count() != starts.EntriesAt(leaf) || entry < 0 || entry >= page.Count())
      RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
    id = page.RecordIDAt(static_cast<std::int32_t>(entry));
    return;
  }
  if (!GoToFirst(path_)) RaiseHalvex(20074, THalvexMessage::EmptyIndexRecord);
  std::int32_t pageNo = path_.Last().PageNo;
  std::int64_t total = 0;
  while (pageNo >= 0) {
    THalvexBTreePage page = Fetch(pageNo);
    const std::int32_t count = page.Count();
    const std::int64_t here = ListedEntries(page, list, count);
    // A leaf is scanned entry by entry only when the target falls on it; otherwise its listed
    // count is added as a whole. For example, with total 10, here 3 and position 12, the scan
    // stops at the second listed entry of this leaf.
    if (total + here >= position) {
      for (std::int32_t i = 0; i < count; ++i) {
        if (list && list->IndexOf(page.RecordIDAt(i)) < 0) continue;
        if (++total == position) {
          id = page.RecordIDAt(i);
          return;
        }
      }
    }
    total += here;
    pageNo = page.Next();
  }
  RaiseHalvex(20075, THalvexMessage::RecNoGreaterThanCount);
}

// Walks all leaves in key order and keeps, among the listed records, the first one with each key;
// later listed records with an equal key are removed from the list. Unlisted entries are skipped
// without changing the kept key, so equal keys separated by unlisted entries still count as
// duplicates. The kept key is stored in keyBuffer2_, which this call overwrites.
void THalvexBTreeIndex::KeepFirstOfEachKey(std::int32_t sessionID, THalvexRecordList* list) {
  if (!list) RaiseHalvex(20076, THalvexMessage::PointerIsNil);
  BeginOperation(sessionID);
  if (!GoToFirst(path_)) return;
  std::int32_t pageNo = path_.Last().PageNo;
  bool haveKey = false;
  std::uint8_t* kept = keyBuffer2_.Bytes();
  while (pageNo >= 0) {
    THalvexBTreePage page = Fetch(pageNo);
    for (std::int32_t i = 0; i < page.Count(); ++i) {
      const TRecordID id = page.RecordIDAt(i);
      if (list->IndexOf(id) < 0) continue;
      if (haveKey && key_.CompareKeys(kept, page.KeyAt(i)) == 0) {
        list->RemoveRecord(id);
        continue;
      }
      std::memcpy(kept, page.KeyAt(i), static_cast<std::size_t>(key_.KeySize()));
      haveKey = true;
    }
    pageNo = page.Next();
  }
}

// --- comparisons and uniqueness ----------------------------------------------------------------

int THalvexBTreeIndex::CompareRecordKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t columns) {
  // Both keyBuffer_ and keyBuffer2_ serve as scratch space, so keys held in them by a caller are
  // overwritten.
  return key_.CompareRecordKeys(a, b, columns, keyBuffer_.Bytes(), keyBuffer2_.Bytes());
}

// Returns -1 for a lower bound (Greater, GreaterOrEqual), 1 for an upper bound (Less,
// LessOrEqual), and 0 for a null condition or any other type.
int THalvexBTreeIndex::GetConditionBoundKind(const THalvexIndexCondition* condition) {
  if (!condition) return 0;
  switch (condition->Type) {
    case kConditionGreater:
    case kConditionGreaterOrEqual:
      return -1;
    case kConditionLess:
    case kConditionLessOrEqual:
      return 1;
    default:
      return 0;
  }
}

bool THalvexBTreeIndex::IsKeyUnique(std::int32_t sessionID, const std::uint8_t* record) {
  // An empty index, or one that is neither unique nor primary, accepts every key without a search.
  if (RootPageNo() < 0 || !(definition_->Unique || definition_->Primary)) return true;
  BeginOperation(sessionID);
  key_.BuildKey(record, keyBuffer_.Bytes());
  THalvexIndexCondition condition;
  condition.Type = kConditionEqual;
  condition.Key = keyBuffer_.Bytes();
  condition.ColumnCount = key_.ColumnCount();
  // The key counts as unique only when no entry equals it on all key columns. An entry of the
  // record itself would also count as a match.
  return !SearchCondition(condition, false, path_);
}

bool THalvexBTreeIndex::HasKey(std::int32_t sessionID, const std::uint8_t* record, std::int32_t columns) {
  if (RootPageNo() < 0) return false;
  BeginOperation(sessionID);
  key_.BuildKey(record, keyBuffer_.Bytes());
  THalvexIndexCondition condition;
  condition.Type = kConditionEqual;
  condition.Key = keyBuffer_.Bytes();
  // Limits the compared columns to the range from 1 to the key's column count. For example, 0
  // compares the first column only, and 5 on a 3-column key compares all 3.
  condition.ColumnCount = std::clamp(columns, 1, key_.ColumnCount());
  return SearchCondition(condition, false, path_);
}

bool THalvexBTreeIndex::IsKeyUniqueForUpdate(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                             const std::uint8_t* newRecord) {
  // When the key is unchanged, the only match would be the record's own entry, so no search is
  // made.
  if (CompareRecordKeys(oldRecord, newRecord, key_.ColumnCount()) == 0) return true;
  return IsKeyUnique(sessionID, newRecord);
}

// --- estimates ----------------------------------------------------------------------------------

double THalvexBTreeIndex::PathFraction(const THalvexKeyPath& path) noexcept {
  double below = 1;
  double sum = 0;
  for (std::int32_t k = path.Count() - 1; k >= 0; --k) {
    sum += path.Item(k).EntryNo * below;
    // The max keeps an empty page from making the divisor 0.
    below *= std::max(path.Item(k).EntryCount, 1);
  }
  return sum / below;
}

std::int64_t THalvexBTreeIndex::EstimateRangeCount(std::int32_t sessionID, const THalvexIndexCondition* a,
                                                   const THalvexIndexCondition* b, std::int64_t recordCount) {
  BeginOperation(sessionID);
  if (RootPageNo() < 0 || !a || !b) return 0;
  // A is the lower bound only when it is a Greater type; in every other case b is taken as the
  // lower bound.
  const THalvexIndexCondition& lower = GetConditionBoundKind(a) < 0 ? *a : *b;
  const THalvexIndexCondition& upper = GetConditionBoundKind(a) < 0 ? *b : *a;
  if (!SearchCondition(lower, false, path_)) return 0;
  const double from = PathFraction(path_);
  if (!SearchCondition(upper, true, path_)) return 0;
  const double to = PathFraction(path_);
  // For example, with from 0.25, to 0.5 and 1000 records, the estimate is 250. The check below
  // also turns a NaN result into 0, and the result is capped at recordCount.
  const double estimate = std::nearbyint((to - from) * static_cast<double>(recordCount));
  if (!(estimate > 0)) return 0;
  return std::min(static_cast<std::int64_t>(estimate), recordCount);
}

// --- range scans ----------------------------------------------------------------------------------

std::unique_ptr<THalvexRangeScanState> THalvexBTreeIndex::CreateRangeScanState() {
  return std::make_unique<THalvexRangeScanState>();
}

void THalvexBTreeIndex::FreeRangeScanState(std::unique_ptr<THalvexRangeScanState>& state) { state.reset(); }

// The first call positions at the first entry matching the condition; each later call steps one
// entry forward on the caller's path. It returns false once the entry's first ColumnCount key
// columns differ from the condition's key, or when the walk runs out.
bool THalvexBTreeIndex::EqualScanNext(std::int32_t sessionID, bool first, const THalvexIndexCondition& equal,
                                      THalvexKeyPath& path, TRecordID& id) {
  BeginOperation(sessionID);
  if (first) {
    if (!SearchCondition(equal, false, path)) return false;
  } else if (!StepForward(path)) {
    return false;
  }
  const THalvexKeyPathItem& item = path.Last();
  THalvexBTreePage page = Fetch(item.PageNo);
  if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page.Count())
    RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
  if (key_.CompareKeys(page.KeyAt(item.EntryNo), equal.Key, equal.ColumnCount) != 0) return false;
  id = page.RecordIDAt(item.EntryNo);
  return true;
}

// Calls visit for each record whose key equals the condition's key on its first ColumnCount
// columns, in key order, and stops early when visit returns false. The path passed in receives the
// descent and the starting leaf entry.
void THalvexBTreeIndex::VisitEqualRecordIDs(std::int32_t sessionID, const THalvexIndexCondition& equal,
                                            THalvexKeyPath& path, TRecordIDVisitor visit, void* context) {
  BeginOperation(sessionID);
  path.Clear();
  if (RootPageNo() < 0) return;
  THalvexKeyColumnsScope scope(key_, equal.ColumnCount);
  // One descent to the leaf where the first entry not below the key is, or
  // the leaf before it: in each node the child before the first separator
  // not below the key (that child may end with equal keys; the next one
  // starts with keys not below it). The leaf found stays held for the
  // visit, and the leaf chain leads on when the run starts on a later leaf.
  std::optional<THalvexBTreePage> page;
  page.emplace(Fetch(RootPageNo()));
  while (!page->IsLeaf()) {
    const std::int32_t count = page->Count();
    if (count <= 0) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    bool found = false;
    // The search starts at entry 1, so entry 0 is never compared; the child is one before the
    // first entry not below the key, clamped at 0. For example, if entries 1 and 2 are below the
    // key and entry 3 is not, child 2 is taken.
    const std::int32_t child = std::max(page->Search(equal.Key, 1, TBTreeSearchMode::First, found) - 1, 0);
    path.Push(page->PageNo(), child, count);  // also bounds the depth of a damaged tree
    const std::int32_t childNo = page->ChildAt(child);
    // emplace would call Fetch before destroying the held page, so the reset releases the parent
    // first and only one page object is alive at a time.
    page.reset();
    page.emplace(Fetch(childNo));
  }
  bool found = false;
  std::int32_t entry = page->Search(equal.Key, 0, TBTreeSearchMode::First, found);
  path.Push(page->PageNo(), entry, page->Count());
  // A damaged leaf chain must not loop: no leaf is empty, and there are no
  // more entries than records.
  const THalvexBaseRecordManager* records = table_.RecordManager();
  // Without a record manager the limit is 0, so any visited entry raises 20070.
  const std::int64_t limit = records ? records->GetRecordCount() : 0;
  std::int64_t visited = 0;
  // The first pass starts at the entry found by the search, and later leaves start at 0. An empty
  // page passes only on the first pass and only when it is the root.
  for (bool first = true;; first = false, entry = 0) {
    const std::int32_t count = page->Count();
    if (!page->IsLeaf() || (count <= 0 && !(first && page->IsRoot())))
      RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    // Counts every entry from the start entry to the end of the leaf, whether it matches or not,
    // before the limit check.
    visited += count - entry;
    if (visited > limit) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    // Entries are read straight from the page: entry e lies at Entry(0) + e * EntrySize, and its
    // record ID follows the KeySize bytes of its key.
    const std::uint8_t* entries = page->Entry(0);
    const auto size = static_cast<std::size_t>(page->EntrySize());
    const auto keySize = static_cast<std::size_t>(page->KeySize());
    for (; entry < count; ++entry) {
      const std::uint8_t* at = entries + static_cast<std::size_t>(entry) * size;
      // Leaves are in key order, so the first entry that is not equal ends the run.
      if (key_.CompareKeys(at, equal.Key, equal.ColumnCount) != 0) return;
      if (!visit(context, LoadRecordID(at + keySize))) return;
    }
    const std::int32_t next = page->Next();
    if (next < 0) return;
    page.reset();
    page.emplace(Fetch(next));
  }
}

// Returns the next record ID of a range scan in the given direction. The state carries the current
// path, the end path and the flags between calls. A reposition call is refused once the scan has
// started, and it does not step, so it yields the positioned entry itself. Other calls step one
// entry after positioning or resuming.
bool THalvexBTreeIndex::RangeScanNext(std::int32_t sessionID, bool reposition, THalvexRangeScanState* state,
                                      TRecordID& id, const std::uint8_t* record,
                                      const THalvexIndexCondition* endCondition,
                                      const THalvexIndexCondition* startCondition, bool forward) {
  if (!state) RaiseHalvex(20077, THalvexMessage::PointerIsNil);
  if (state->Started && reposition) RaiseHalvex(20078, THalvexMessage::IndexInvalidParams);
  BeginOperation(sessionID);
  if (RootPageNo() < 0) return false;
  THalvexKeyPath& current = state->Current;
  if (state->EndPending && !reposition) {
    state->EndPending = false;
    // Deferred end: an Equal condition is then checked per entry by comparing keys (EndByKey),
    // while other types are searched once into an End path.
    if (state->PendingEnd->Type == kConditionEqual) {
      state->EndByKey = true;
    } else {
      state->HasEnd = SearchCondition(*state->PendingEnd, forward, state->End);
      if (!state->HasEnd) return false;
    }
  }
  bool fromRecord = false;
  bool step = !reposition;
  if (!state->Started || reposition) {
    bool positioned = false;
    if (startCondition) {
      // The start is searched with the direction flag inverted relative to the walk.
      positioned = SearchCondition(*startCondition, !forward, current);
      fromRecord = positioned && !reposition && record;
      if (fromRecord) {
        // Continue from the caller's record when it already lies in the range.
        THalvexKeyPath& own = path_;
        key_.BuildKey(record, keyBuffer_.Bytes());
        // Past the caller's record only when the walk starts there; from
        // the start of the range the first entry is a match itself.
        if (FindEntry(keyBuffer_.Bytes(), id, own) &&
            halvex::CompareKeyPaths(&own, &current) * (forward ? 1 : -1) >= 0)
          current = own;
        else
          step = false;
      }
    } else if (reposition) {
      // A reposition without a start condition goes to the first or last entry, depending on the
      // direction.
      positioned = forward ? GoToFirst(current) : GoToLast(current);
    } else if (record) {
      key_.BuildKey(record, keyBuffer_.Bytes());
      // Without a start condition, a non-reposition call positions at the caller's record and then
      // steps past it.
      positioned = FindEntry(keyBuffer_.Bytes(), id, current);
    }
    if (!positioned) return false;
    if (!state->Started && startCondition) {
      // The entry found satisfies the start condition, which is then also
      // the end condition: it lies in the range whatever the end is.
      // Only when this call does not step past that entry.
      if (!endCondition && !fromRecord && reposition) {
        state->EndPending = true;
        state->PendingEnd = startCondition;
      } else {
        // When no end condition is given, the start condition also serves as the end.
        const THalvexIndexCondition& end = endCondition ? *endCondition : *startCondition;
        state->HasEnd = SearchCondition(end, forward, state->End);
        if (!state->HasEnd) return false;
      }
    }
  }
  if (step) {
    const bool moved = forward ? StepForward(current) : StepBackward(current);
    if (!moved) return false;
  }
  // Ends the scan once the current entry lies past End in the walk direction. Going forward, that
  // is when the comparison is above 0.
  if (state->HasEnd && halvex::CompareKeyPaths(&current, &state->End) * (forward ? 1 : -1) > 0) return false;
  if (state->EndByKey) {
    const THalvexKeyPathItem& item = current.Last();
    THalvexBTreePage page = Fetch(item.PageNo);
    if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page.Count())
      RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
    const THalvexIndexCondition& equal = *state->PendingEnd;
    if (key_.CompareKeys(page.KeyAt(item.EntryNo), equal.Key, equal.ColumnCount) != 0) return false;
    id = page.RecordIDAt(item.EntryNo);
    return true;
  }
  id = RecordIDAt(current);
  // Direction and Started are recorded only on the first entry returned through this path.
  if (!state->Started) {
    state->Forward = forward;
    state->Started = true;
  }
  return true;
}

// Calls visit for every record ID in key order and stops as soon as visit returns false.
void THalvexBTreeIndex::VisitRecordIDs(std::int32_t sessionID, TRecordIDVisitor visit, void* context) {
  BeginOperation(sessionID);
  THalvexKeyPath path;
  if (!GoToFirst(path)) return;
  // The leaves are chained in key order. Pages may come from a table stream:
  // an index holds one entry per record and no empty page but an empty
  // root, so an empty leaf or more entries than records means a damaged
  // chain, which must not loop.
  const THalvexBaseRecordManager* records = table_.RecordManager();
  const std::int64_t limit = records ? records->GetRecordCount() : 0;
  std::int64_t visited = 0;
  std::int32_t pageNo = path.Last().PageNo;
  while (pageNo >= 0) {
    THalvexBTreePage page = Fetch(pageNo);
    const std::int32_t count = page.Count();
    visited += count;
    if (!page.IsLeaf() || count <= 0 || visited > limit)
      RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    for (std::int32_t e = 0; e < count; ++e)
      if (!visit(context, page.RecordIDAt(e))) return;
    pageNo = page.Next();
  }
}

}  // namespace halvex
