/*
 * Keeps the ordered list of record ids that a cursor moves over, and answers membership, position
 * and navigation from it. The list is either in id order, tracked by the array's Sorted flag,
 * which each change keeps only while order survives, or in active-index order when indexOrder_ is
 * set. hint_ remembers the last position touched, so lookups near the cursor skip the search and
 * navigation can continue after the current record leaves the list. AddRecord, RemoveRecord and
 * UpdateRecord follow table changes, using Place and InsertionPoint to find where an id belongs.
 */
#include "engine/access/record_bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/storage/exception.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"

namespace halvex {

THalvexRecordBitmap::THalvexRecordBitmap(THalvexTableData* table, THalvexCursor& cursor)
    : table_(table), cursor_(cursor), ids_(std::make_unique<THalvexRecordIDArray>()) {
  if (!table_) RaiseHalvex(10425, THalvexMessage::NilPointer);
}

void THalvexRecordBitmap::Reset(bool built, std::int64_t tableCount) {
  built_ = built;
  // A built list is left as it stands; only the flag changes.
  if (built) return;
  // Growth follows the table's size, so a large list is not regrown record
  // by record.
  const std::int64_t step = std::max<std::int64_t>(tableCount / 1000, 10);
  // Capacity starts at a tenth of the table, at least the step and at most 2^24. Example: 50,000
  // records give capacity 5,000 growing by 50; an empty table gives 1,000 growing by 10.
  std::int64_t limit = tableCount / 10;
  if (limit == 0) limit = 1000;
  auto fresh = std::make_unique<THalvexRecordIDArray>(
      0, static_cast<std::int32_t>(std::min<std::int64_t>(std::max(limit, step), 1 << 24)),
      static_cast<std::int32_t>(std::min<std::int64_t>(step, 1 << 24)));
  fresh->SetPageNoOnly(ids_->PageNoOnly());
  fresh->SetAre48BitNumbers(ids_->Are48BitNumbers());
  ids_ = std::move(fresh);
  hint_ = -1;
}

void THalvexRecordBitmap::Empty() {
  built_ = false;
  ids_->ClearKeepingRoom();
  // An empty list counts as in id order, so later appends can keep the flag.
  ids_->SetSorted(true);
  hint_ = -1;
}

std::int64_t THalvexRecordBitmap::IndexOf(const TRecordID& id) const {
  const std::int32_t count = ids_->Count();
  const TRecordID* items = ids_->Data();
  // Navigation asks about the record it stands on or a neighbour.
  for (std::int32_t i = hint_ - 1; i <= hint_ + 1; ++i)
    if (i >= 0 && i < count && items[i] == id) return hint_ = i;
  // A miss returns a negative value and leaves hint_ where it was, which Navigate uses after a
  // removal.
  const std::int32_t found = ids_->Find(id);
  if (found >= 0) hint_ = found;
  return found;
}

TRecordID THalvexRecordBitmap::IDAt(std::int64_t n) const {
  // n is 1-based.
  if (n < 1 || n > Count())
    RaiseHalvex(11326, THalvexMessage::InvalidItemNumber, {n, Count()});
  return ids_->Get(static_cast<std::int32_t>(n - 1));
}

bool THalvexRecordBitmap::Contains(const TRecordID& id) {
  // While collecting, every id asked about is added and reported present, so the list is built as
  // the filter runs.
  if (CollectAll) {
    Append(id);
    return true;
  }
  return IndexOf(id) >= 0;
}

void THalvexRecordBitmap::Append(const TRecordID& id) {
  const std::int32_t count = ids_->Count();
  if (ids_->Sorted() && count > 0) {
    const int c = ids_->Compare(ids_->Data()[count - 1], id);
    // Only a list flagged sorted is checked for a duplicate, and only against its last id; an id
    // below the last clears the flag.
    if (c == 0) RaiseHalvex(11328, THalvexMessage::RecordListDuplicateID, {id.PageNo, id.PageItemNo});
    if (c > 0) ids_->SetSorted(false);
  }
  // Add keeps the flag only while ids ascend; the check above already did.
  const bool sorted = ids_->Sorted();
  ids_->Add(id);
  ids_->SetSorted(sorted);
}

void THalvexRecordBitmap::Insert(const TRecordID& id, bool atFront, const TRecordID& after) {
  std::int32_t at = 0;
  if (!atFront) {
    const std::int64_t previous = IndexOf(after);
    if (previous < 0) RaiseHalvex(11332, THalvexMessage::RecordIDDoesNotExist, {after.PageNo, after.PageItemNo});
    at = static_cast<std::int32_t>(previous) + 1;
  }
  const bool sorted = ids_->Sorted();
  const std::int32_t count = ids_->Count();
  const TRecordID* items = ids_->Data();
  // Order by id survives only if the new id falls strictly between its neighbours.
  const bool stillSorted = sorted && (at == 0 || ids_->Compare(items[at - 1], id) < 0) &&
                           (at >= count || ids_->Compare(id, items[at]) < 0);
  if (at >= count) {
    ids_->Add(id);
  } else {
    ids_->Add(id);
    // Data is fetched again after Add, which may move the storage; the tail then shifts one place
    // right into the slot that Add appended.
    TRecordID* data = ids_->Data();
    std::move_backward(data + at, data + count, data + count + 1);
    data[at] = id;
  }
  ids_->SetSorted(stillSorted);
  hint_ = at;
}

void THalvexRecordBitmap::Remove(const TRecordID& id) {
  const std::int64_t at = IndexOf(id);
  if (at < 0) RaiseHalvex(11327, THalvexMessage::RecordIDDoesNotExist, {id.PageNo, id.PageItemNo});
  const bool sorted = ids_->Sorted();
  // Deleting keeps the other ids in order, so the flag is restored, and hint_ now points at the
  // record that followed.
  ids_->Delete(static_cast<std::int32_t>(at));
  ids_->SetSorted(sorted);
  hint_ = static_cast<std::int32_t>(at);
}

void THalvexRecordBitmap::SortByID() {
  ids_->Sort();
  hint_ = -1;
}

void THalvexRecordBitmap::SortByKeys(std::int64_t* sortKeys) {
  const std::int32_t count = ids_->Count();
  TRecordID* items = ids_->Data();
  // Sort a permutation in place: pairs of key and id move together.
  struct TPair {
    std::int64_t key;
    TRecordID id;
  };
  static_assert(sizeof(TPair) <= 2 * sizeof(std::int64_t) + sizeof(TRecordID));
  // sortKeys holds one key per listed id; at least one byte is allocated even for an empty list.
  THalvexMemoryBlock pairs(static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{count} * sizeof(TPair))));
  auto* p = reinterpret_cast<TPair*>(pairs.Bytes());
  for (std::int32_t i = 0; i < count; ++i) p[i] = TPair{sortKeys[i], items[i]};
  // std::sort is not stable, so ids with equal keys come out in no fixed order.
  std::sort(p, p + count, [](const TPair& a, const TPair& b) { return a.key < b.key; });
  for (std::int32_t i = 0; i < count; ++i) items[i] = p[i].id;
  ids_->SetSorted(false);
  hint_ = -1;
}

std::int32_t THalvexRecordBitmap::Navigate(std::uint8_t mode, TRecordID& id) {
  const std::int32_t count = ids_->Count();
  std::int64_t at = -1;
  if (!cursor_.BOF && !cursor_.EOF_) {
    at = IndexOf(cursor_.CurrentRecordID);
    // A record that left the list: step from where the list last stood.
    if (at < 0 && hint_ >= 0) at = std::min<std::int64_t>(hint_, count) - (mode == kNavNext ? 1 : 0);
  }
  std::int64_t target;
  switch (mode) {
    case kNavNext:
      target = cursor_.EOF_ ? count : cursor_.BOF ? 0 : at + 1;
      break;
    case kNavPrior:
      target = cursor_.BOF ? -1 : cursor_.EOF_ ? count - 1 : at < 0 ? hint_ - 1 : at - 1;
      break;
    default:
      // Any other mode rereads the current record and reports it not found once it has left the
      // list.
      if (cursor_.BOF) return kGetBeforeFirst;
      if (cursor_.EOF_) return kGetAfterLast;
      if (at < 0) return kGetNotFound;
      target = at;
      break;
  }
  if (target < 0) return kGetBeforeFirst;
  if (target >= count) return kGetAfterLast;
  hint_ = static_cast<std::int32_t>(target);
  id = ids_->Get(hint_);
  return kGetFound;
}

std::int32_t THalvexRecordBitmap::InsertionPoint(const TRecordID& id, const std::uint8_t* record) {
  const std::int32_t count = ids_->Count();
  // Without index order or an active index, new ids go at the end.
  if (!indexOrder_ || cursor_.IndexID == -1) return count - 1;
  // The list is in active-index order: the first listed record standing
  // after the new one in that order bounds its place.
  const std::int64_t own = table_->ActiveIndexPosition(cursor_, id, record);
  // Binary search for the first listed record whose index position is not below the new one's.
  // Example: positions 10, 20, 30 and a new 25 end with lo at 2, so the id goes after index 1.
  std::int32_t lo = 0, hi = count;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int64_t p = table_->ActiveIndexPosition(cursor_, ids_->Get(mid), nullptr);
    if (p < own)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

void THalvexRecordBitmap::AddRecord(const TRecordID& id) {
  if (!table_->PassesRestrictions(cursor_)) return;
  Place(id, cursor_.RecordBuffer);
}

void THalvexRecordBitmap::Place(const TRecordID& id, const std::uint8_t* record) {
  const std::int32_t after = InsertionPoint(id, record);
  // A result of -1 means the front, and the after argument is then unused.
  if (after < 0)
    Insert(id, true, id);
  else if (after >= ids_->Count() - 1)
    Append(id);
  else
    Insert(id, false, ids_->Get(after));
}

void THalvexRecordBitmap::RemoveRecord(const TRecordID& id) {
  if (IndexOf(id) >= 0) Remove(id);
}

void THalvexRecordBitmap::UpdateRecord(const TRecordID& id, const std::uint8_t* record) {
  const std::int64_t at = IndexOf(id);
  if (table_->PassesRestrictions(cursor_)) {
    // Still passing and listed, with no index order in force: its place cannot have changed.
    if (at >= 0 && !(indexOrder_ && cursor_.IndexID != -1)) return;
    // In index order the key may have moved: take it out and put it back.
    if (at >= 0) Remove(id);
    Place(id, record);
    return;
  }
  if (at < 0) return;
  Remove(id);
  // The cursor moves on to the record that followed, or the one before at the end.
  const std::int32_t count = ids_->Count();
  if (count == 0) {
    cursor_.SetEOF();
    return;
  }
  // Example: removing the last of five leaves four, so the cursor goes to index 3, the new last.
  const std::int32_t next = static_cast<std::int32_t>(std::min<std::int64_t>(at, count - 1));
  hint_ = next;
  cursor_.CurrentRecordID = ids_->Get(next);
}

void THalvexRecordBitmap::CheckInvariants() const {
  const std::int32_t count = ids_->Count();
  const TRecordID* items = ids_->Data();
  THalvexRecordIDArray seen;
  seen.SetPageNoOnly(ids_->PageNoOnly());
  seen.SetAre48BitNumbers(ids_->Are48BitNumbers());
  for (std::int32_t i = 0; i < count; ++i) {
    if (ids_->Sorted() && i > 0 && ids_->Compare(items[i - 1], items[i]) >= 0)
      throw std::logic_error("record list marked in id order but position " + std::to_string(i) + " does not ascend");
    seen.Add(items[i]);
  }
  // A sorted copy with the same id format puts equal ids next to each other.
  seen.Sort();
  for (std::int32_t i = 1; i < count; ++i)
    if (seen.Compare(seen.Get(i - 1), seen.Get(i)) == 0)
      throw std::logic_error("record list holds an id twice");
}

}  // namespace halvex
