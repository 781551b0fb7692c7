#include "engine/access/btree_index.h"

#include <algorithm>
#include <cmath>

#include "engine/access/btree_plan.h"
#include "engine/access/cursor.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/exception.h"
#include "engine/storage/index_def.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex {

THalvexBTreeIndex::THalvexBTreeIndex(THalvexBaseIndexManager* manager, THalvexIndexDef* definition,
                                     THalvexTableData& table)
    : THalvexIndex(manager, definition), table_(table), plan_(std::make_unique<TPlan>()) {}

THalvexBTreeIndex::~THalvexBTreeIndex() { AbandonChange(); }

std::int32_t THalvexBTreeIndex::ObjectID() const noexcept { return definition_->ObjectID; }
std::int32_t THalvexBTreeIndex::RootPageNo() const noexcept { return definition_->RootPageNo; }

THalvexPageManager& THalvexBTreeIndex::PageManager() const {
  THalvexPageManager* manager = table_.GetPageManager();
  if (!manager) RaiseHalvex(20044, THalvexMessage::PointerIsNil);
  return *manager;
}

THalvexBTreePage THalvexBTreeIndex::Fetch(std::int32_t pageNo) {
  THalvexPageManager& manager = PageManager();
  THalvexPage* page = manager.GetPage(sessionID_, pageNo, &table_);
  return THalvexBTreePage(*this, THalvexPageHold(manager, page));
}

void THalvexBTreeIndex::FreePage(std::int32_t pageNo) { PageManager().FreePage(sessionID_, pageNo); }

void THalvexBTreeIndex::Describe() {
  key_.Build(table_.FieldManager(), *definition_);
  const std::int32_t keySize = std::max(key_.KeySize(), 1);
  const std::uint16_t pageSize = PageManager().PageSize();
  // The buffers are sized once: no change or search allocates per key.
  keyBuffer_ = THalvexMemoryBlock(keySize);
  keyBuffer2_ = THalvexMemoryBlock(keySize);
  overflow_ = THalvexMemoryBlock(pageSize + keySize + kBTreeLeafValueSize);
  record_ = THalvexMemoryBlock(std::max(table_.FieldDefs().RecordSize(), 1) + kRecordIDSize + 1);
  plan_->ownMinKeys = THalvexMemoryBlock(keySize * TPlan::kLevels);
}

// --- slots -------------------------------------------------------------------------------

void THalvexBTreeIndex::ClearKeyPathCache(std::int32_t sessionID) { cache_.Clear(sessionID); }

void THalvexBTreeIndex::CreateIndex(THalvexCursor& cursor, THalvexIndexDef& definition) {
  THalvexIndex::CreateIndex(cursor, definition);
  Describe();
  definition.RootPageNo = -1;
  EnsureRoot(cursor.SessionContext());
  // Every record, in storage order, through a cursor of the index's own.
  THalvexLocalCursor builder;
  builder.Session = cursor.Session;
  builder.AttachToTableData(table_);
  builder.IndexID = -1;
  THalvexMemoryBlock buffer(std::max(builder.RecordSize, 1));
  builder.RecordBuffer = buffer.Bytes();
  builder.SetBOF();
  while (builder.GetRecord(kNavNext) == kGetFound)
    InsertKey(cursor.SessionContext(), builder.RecordBuffer, builder.CurrentRecordID);
  builder.RecordBuffer = nullptr;
}

void THalvexBTreeIndex::DropIndex(std::int32_t sessionID) {
  BeginOperation(sessionID);
  cache_.Invalidate();
  const std::int32_t root = RootPageNo();
  if (root < 0) return;
  {
    THalvexBTreePage page = Fetch(root);
    page.Controller().FreeSubtree();
  }
  FreePage(root);
}

void THalvexBTreeIndex::OpenIndex(THalvexIndexDef& definition) {
  THalvexIndex::OpenIndex(definition);
  Describe();
}

void THalvexBTreeIndex::EnsureRoot(THalvexSessionContext* session) {
  if (RootPageNo() >= 0) return;
  BeginOperation(SessionIDOf(session));
  THalvexPageManager& manager = PageManager();
  THalvexBTreePage root(*this, THalvexPageHold(manager, manager.AddPage(sessionID_)));
  root.Initialize(true, true, true, key_.KeySize());
  root.SetDirty();
  definition_->RootPageNo = root.PageNo();
}

// --- navigation ---------------------------------------------------------------------------

bool THalvexBTreeIndex::GoToFirst(THalvexKeyPath& path) {
  path.Clear();
  if (RootPageNo() < 0) return false;
  THalvexBTreePage root = Fetch(RootPageNo());
  return root.Controller().GoToFirstEntry(path);
}

bool THalvexBTreeIndex::GoToLast(THalvexKeyPath& path) {
  path.Clear();
  if (RootPageNo() < 0) return false;
  THalvexBTreePage root = Fetch(RootPageNo());
  return root.Controller().GoToLastEntry(path);
}

bool THalvexBTreeIndex::FindEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) {
  path.Clear();
  if (RootPageNo() < 0) return false;
  THalvexBTreePage root = Fetch(RootPageNo());
  return root.Controller().FindRecordEntry(key, id, path);
}

bool THalvexBTreeIndex::SearchCondition(const THalvexIndexCondition& condition, bool last, THalvexKeyPath& path) {
  path.Clear();
  if (RootPageNo() < 0) return false;
  THalvexKeyColumnsScope scope(key_, condition.ColumnCount);
  THalvexBTreePage root = Fetch(RootPageNo());
  return root.Controller().SearchByCondition(condition, last, path);
}

bool THalvexBTreeIndex::StepForward(THalvexKeyPath& path) {
  if (path.Empty()) RaiseHalvex(20069, THalvexMessage::IndexInvalidPosition);
  std::int32_t level = path.Count() - 1;
  while (level >= 0 && path.Item(level).EntryNo >= path.Item(level).EntryCount - 1) --level;
  if (level < 0) return false;
  ++path.Item(level).EntryNo;
  for (std::int32_t d = level + 1; d < path.Count(); ++d) {
    std::int32_t next = -1;
    {
      THalvexBTreePage page = Fetch(path.Item(d).PageNo);
      next = page.Next();
    }
    if (next < 0) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    THalvexBTreePage page = Fetch(next);
    path.Item(d) = THalvexKeyPathItem{next, 0, page.Count()};
  }
  path.SetCurrent(path.Count() - 1);
  return true;
}

bool THalvexBTreeIndex::StepBackward(THalvexKeyPath& path) {
  if (path.Empty()) RaiseHalvex(20069, THalvexMessage::IndexInvalidPosition);
  std::int32_t level = path.Count() - 1;
  while (level >= 0 && path.Item(level).EntryNo <= 0) --level;
  if (level < 0) return false;
  --path.Item(level).EntryNo;
  for (std::int32_t d = level + 1; d < path.Count(); ++d) {
    std::int32_t prev = -1;
    {
      THalvexBTreePage page = Fetch(path.Item(d).PageNo);
      prev = page.Prev();
    }
    if (prev < 0) RaiseHalvex(20071, THalvexMessage::IndexInvalidPageNumber);
    THalvexBTreePage page = Fetch(prev);
    path.Item(d) = THalvexKeyPathItem{prev, page.Count() - 1, page.Count()};
  }
  path.SetCurrent(path.Count() - 1);
  return true;
}

TRecordID THalvexBTreeIndex::RecordIDAt(const THalvexKeyPath& path) {
  if (path.Empty()) RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
  const THalvexKeyPathItem& item = path.Last();
  THalvexBTreePage page = Fetch(item.PageNo);
  if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page.Count())
    RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
  return page.RecordIDAt(item.EntryNo);
}

bool THalvexBTreeIndex::ReadRecord(THalvexSessionContext* session, const TRecordID& id, std::uint8_t* buffer) {
  THalvexBaseRecordManager* records = table_.RecordManager();
  if (!records) return false;
  THalvexGetRecordRequest request;
  request.Session = session;
  request.Mode = kNavCurrent;
  request.RecordID = id;
  request.Buffer = buffer;
  records->GetRecord(request);
  return request.Result == kGetFound;
}

void THalvexBTreeIndex::GetRecord(std::int32_t sessionID, THalvexGetRecordRequest& request) {
  if (request.Mode == kNavCurrent) RaiseHalvex(20053, THalvexMessage::InvalidGetRecordModeCurrent);
  BeginOperation(sessionID);
  const bool forward = request.Mode == kNavNext;
  if (RootPageNo() < 0) {
    request.Result = kGetAfterLast;
    return;
  }
  THalvexKeyPathCache::Entry& cached = cache_.Lookup(sessionID);
  THalvexKeyPath& path = path_;
  path = cached.Path;
  if (request.BOF || request.EOF_ || !(cached.RecordID == request.RecordID)) path.Clear();

  bool moved = false;
  if (request.BOF || request.EOF_) {
    if (request.BOF && !forward) {
      request.Result = kGetBeforeFirst;
      return;
    }
    if (request.EOF_ && forward) {
      request.Result = kGetAfterLast;
      return;
    }
    moved = request.BOF ? GoToFirst(path) : GoToLast(path);
    if (!moved) {
      // No entries: the same answer as an empty table.
      request.Result = forward ? kGetAfterLast : kGetBeforeFirst;
      request.BOF = !forward;
      request.EOF_ = forward;
      return;
    }
  } else {
    if (path.Empty()) {
      // The key comes from the stored record: the caller's buffer may hold
      // another record by now.
      if (!ReadRecord(request.Session, request.RecordID, record_.Bytes())) {
        request.Result = kGetNotFound;
        return;
      }
      key_.BuildKey(record_.Bytes(), keyBuffer_.Bytes());
      if (!FindEntry(keyBuffer_.Bytes(), request.RecordID, path)) {
        request.Result = kGetNotFound;
        return;
      }
    }
    moved = forward ? StepForward(path) : StepBackward(path);
    if (!moved) {
      request.Result = forward ? kGetAfterLast : kGetBeforeFirst;
      request.BOF = !forward;
      request.EOF_ = forward;
      return;
    }
  }
  const TRecordID id = RecordIDAt(path);
  if (!ReadRecord(request.Session, id, request.Buffer)) {
    request.Result = kGetNotFound;
    return;
  }
  request.RecordID = id;
  request.Result = kGetFound;
  request.BOF = request.EOF_ = false;
  THalvexKeyPathCache::Entry* entry = cache_.Find(sessionID);
  if (!entry)
    RaiseHalvex(11630, THalvexMessage::KeyPathNotFound, {sessionID, id.PageNo, id.PageItemNo, path.Count()});
  entry->Path = path;
  entry->RecordID = id;
}

std::unique_ptr<THalvexKeyPath> THalvexBTreeIndex::CreateKeyPath() { return std::make_unique<THalvexKeyPath>(); }

void THalvexBTreeIndex::FreeKeyPath(std::unique_ptr<THalvexKeyPath>& path) { path.reset(); }

bool THalvexBTreeIndex::FindRecordEntry(std::int32_t sessionID, const TRecordID& id, THalvexKeyPath& path,
                                        const std::uint8_t* record) {
  BeginOperation(sessionID);
  path.Clear();
  if (RootPageNo() < 0) return false;
  key_.BuildKey(record, keyBuffer_.Bytes());
  return FindEntry(keyBuffer_.Bytes(), id, path);
}

int THalvexBTreeIndex::CompareKeyPaths(const THalvexKeyPath* a, const THalvexKeyPath* b) {
  return halvex::CompareKeyPaths(a, b);
}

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

std::int64_t THalvexBTreeIndex::GetRecordPosition(std::int32_t sessionID, const TRecordID& id,
                                                  const THalvexRecordList* list, const std::uint8_t* record) {
  if (!FindRecordEntry(sessionID, id, path_, record)) return -1;
  const THalvexKeyPathItem& item = path_.Last();
  std::int64_t position = 0;
  std::int32_t prev = -1;
  {
    THalvexBTreePage page = Fetch(item.PageNo);
    position = ListedEntries(page, list, item.EntryNo) + 1;
    prev = page.Prev();
  }
  while (prev >= 0) {
    THalvexBTreePage page = Fetch(prev);
    position += ListedEntries(page, list, page.Count());
    prev = page.Prev();
  }
  return position;
}

void THalvexBTreeIndex::GetRecordAtPosition(std::int32_t sessionID, const THalvexRecordList* list, TRecordID& id,
                                            std::int64_t position, bool useList) {
  if (useList && !list) RaiseHalvex(20076, THalvexMessage::PointerIsNil);
  BeginOperation(sessionID);
  if (!GoToFirst(path_)) RaiseHalvex(20074, THalvexMessage::EmptyIndexRecord);
  std::int32_t pageNo = path_.Last().PageNo;
  std::int64_t total = 0;
  while (pageNo >= 0) {
    THalvexBTreePage page = Fetch(pageNo);
    const std::int32_t count = page.Count();
    const std::int64_t here = ListedEntries(page, list, count);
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
  return key_.CompareRecordKeys(a, b, columns, keyBuffer_.Bytes(), keyBuffer2_.Bytes());
}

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
  if (RootPageNo() < 0 || !(definition_->Unique || definition_->Primary)) return true;
  BeginOperation(sessionID);
  key_.BuildKey(record, keyBuffer_.Bytes());
  THalvexIndexCondition condition;
  condition.Type = kConditionEqual;
  condition.Key = keyBuffer_.Bytes();
  condition.ColumnCount = key_.ColumnCount();
  return !SearchCondition(condition, false, path_);
}

bool THalvexBTreeIndex::IsKeyUniqueForUpdate(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                             const std::uint8_t* newRecord) {
  if (CompareRecordKeys(oldRecord, newRecord, key_.ColumnCount()) == 0) return true;
  return IsKeyUnique(sessionID, newRecord);
}

// --- estimates ----------------------------------------------------------------------------------

double THalvexBTreeIndex::PathFraction(const THalvexKeyPath& path) noexcept {
  double below = 1;
  double sum = 0;
  for (std::int32_t k = path.Count() - 1; k >= 0; --k) {
    sum += path.Item(k).EntryNo * below;
    below *= std::max(path.Item(k).EntryCount, 1);
  }
  return sum / below;
}

std::int64_t THalvexBTreeIndex::EstimateRangeCount(std::int32_t sessionID, const THalvexIndexCondition* a,
                                                   const THalvexIndexCondition* b, std::int64_t recordCount) {
  BeginOperation(sessionID);
  if (RootPageNo() < 0 || !a || !b) return 0;
  const THalvexIndexCondition& lower = GetConditionBoundKind(a) < 0 ? *a : *b;
  const THalvexIndexCondition& upper = GetConditionBoundKind(a) < 0 ? *b : *a;
  if (!SearchCondition(lower, false, path_)) return 0;
  const double from = PathFraction(path_);
  if (!SearchCondition(upper, true, path_)) return 0;
  const double to = PathFraction(path_);
  const double estimate = std::nearbyint((to - from) * static_cast<double>(recordCount));
  if (!(estimate > 0)) return 0;
  return std::min(static_cast<std::int64_t>(estimate), recordCount);
}

// --- range scans ----------------------------------------------------------------------------------

std::unique_ptr<THalvexRangeScanState> THalvexBTreeIndex::CreateRangeScanState() {
  return std::make_unique<THalvexRangeScanState>();
}

void THalvexBTreeIndex::FreeRangeScanState(std::unique_ptr<THalvexRangeScanState>& state) { state.reset(); }

bool THalvexBTreeIndex::RangeScanNext(std::int32_t sessionID, bool reposition, THalvexRangeScanState* state,
                                      TRecordID& id, const std::uint8_t* record,
                                      const THalvexIndexCondition* endCondition,
                                      const THalvexIndexCondition* startCondition, bool forward) {
  if (!state) RaiseHalvex(20077, THalvexMessage::PointerIsNil);
  if (state->Started && reposition) RaiseHalvex(20078, THalvexMessage::IndexInvalidParams);
  BeginOperation(sessionID);
  if (RootPageNo() < 0) return false;
  THalvexKeyPath& current = state->Current;
  if (!state->Started || reposition) {
    bool positioned = false;
    if (startCondition) {
      positioned = SearchCondition(*startCondition, !forward, current);
      if (positioned && !reposition && record) {
        // Continue from the caller's record when it already lies in the range.
        THalvexKeyPath& own = path_;
        key_.BuildKey(record, keyBuffer_.Bytes());
        if (FindEntry(keyBuffer_.Bytes(), id, own) &&
            halvex::CompareKeyPaths(&own, &current) * (forward ? 1 : -1) >= 0)
          current = own;
      }
    } else if (reposition) {
      positioned = forward ? GoToFirst(current) : GoToLast(current);
    } else if (record) {
      key_.BuildKey(record, keyBuffer_.Bytes());
      positioned = FindEntry(keyBuffer_.Bytes(), id, current);
    }
    if (!positioned) return false;
    if (!state->Started && startCondition) {
      const THalvexIndexCondition& end = endCondition ? *endCondition : *startCondition;
      state->HasEnd = SearchCondition(end, forward, state->End);
      if (!state->HasEnd) return false;
    }
  }
  if (!reposition) {
    const bool moved = forward ? StepForward(current) : StepBackward(current);
    if (!moved) return false;
  }
  if (state->HasEnd && halvex::CompareKeyPaths(&current, &state->End) * (forward ? 1 : -1) > 0) return false;
  id = RecordIDAt(current);
  if (!state->Started) {
    state->Forward = forward;
    state->Started = true;
  }
  return true;
}

// --- changes through a cursor -----------------------------------------------------------------------

void THalvexBTreeIndex::InsertRecordKey(THalvexCursor& cursor) {
  InsertKey(cursor.SessionContext(), cursor.RecordBuffer, cursor.CurrentRecordID);
}

void THalvexBTreeIndex::DeleteRecordKey(THalvexCursor& cursor) {
  DeleteKey(cursor.SessionContext(), cursor.RecordBuffer, cursor.CurrentRecordID);
}

void THalvexBTreeIndex::UpdateRecordKey(THalvexCursor& cursor) {
  UpdateKey(cursor.SessionContext(), cursor.OldRecordBuffer, cursor.RecordBuffer, cursor.CurrentRecordID);
}

// --- invariants -----------------------------------------------------------------------------------------

THalvexBTreeCheck THalvexBTreeIndex::CheckInvariants(std::int32_t sessionID) {
  BeginOperation(sessionID);
  THalvexBTreeCheck check;
  if (RootPageNo() < 0) return check;
  check_ = &check;
  struct TReset {
    THalvexBTreeCheck*& check;
    ~TReset() { check = nullptr; }
  } reset{check_};
  std::int32_t leftmost = RootPageNo();
  {
    THalvexBTreePage root = Fetch(leftmost);
    if (!root.IsRoot()) RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"the root page is not marked as root"});
    if (root.Prev() != -1 || root.Next() != -1)
      RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"the root page has neighbours"});
    root.Controller().CheckSubtree(0, nullptr, nullptr);
  }
  // Each level as a chain: -1 at both ends, each link answered by the
  // neighbour, keys in order across pages, as many pages as the walk from
  // the root reached.
  std::int32_t chained = 0;
  for (;;) {
    std::int32_t pageNo = leftmost;
    std::int32_t prev = -1;
    bool leaf = false;
    std::int32_t firstChild = -1;
    while (pageNo >= 0) {
      THalvexBTreePage page = Fetch(pageNo);
      if (page.Prev() != prev) RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"a previous link is wrong"});
      if (++chained > check.Pages) RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"a level chain loops"});
      if (prev >= 0 && page.Count() > 0) {
        THalvexBTreePage before = Fetch(prev);
        if (before.Count() > 0 && before.IsLeaf() &&
            key_.CompareKeys(before.KeyAt(before.Count() - 1), page.KeyAt(0)) > 0)
          RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"keys out of order across pages"});
      }
      if (prev < 0) {
        leaf = page.IsLeaf();
        if (!leaf) firstChild = page.ChildAt(0);
      }
      prev = pageNo;
      pageNo = page.Next();
    }
    if (leaf) break;
    leftmost = firstChild;
  }
  if (chained != check.Pages)
    RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"level chains and the tree hold different pages"});
  return check;
}

}  // namespace halvex
