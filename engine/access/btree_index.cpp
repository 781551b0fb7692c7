/*
 * Implements a B-tree index over a table's records: it builds the key layout, creates a root page
 * when none exists, and answers record navigation by walking a key path from the root down to a
 * leaf entry. A key path holds the page, entry number and entry count for each level. Stepping
 * advances the deepest level that still has entries left, then follows sibling links down the
 * levels below it. GetRecord keeps one cached path per session, tied to the record it last
 * returned, so that consecutive next/prior calls avoid a fresh search from the root. Every page is
 * read through Fetch, which checks its header first, and the key and record buffers are sized by
 * Describe, so OpenIndex or CreateIndex must run before any search or change.
 */
#include "engine/access/btree_index.h"

#include <algorithm>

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

namespace {
// Entries ahead whose record a walk asks for early: enough to cover a
// memory read's wait behind the work of a few rows.
constexpr std::int32_t kPrefetchDistance = 8;
}  // namespace

// Only the plan object is created here; its per-level key storage is sized later by Describe, once
// the key size is known.
THalvexBTreeIndex::THalvexBTreeIndex(THalvexBaseIndexManager* manager, THalvexIndexDef* definition,
                                     THalvexTableData& table)
    : THalvexIndex(manager, definition), table_(table), plan_(std::make_unique<TPlan>()) {}

// Any change still open when the index is destroyed is abandoned.
THalvexBTreeIndex::~THalvexBTreeIndex() { AbandonChange(); }

std::int32_t THalvexBTreeIndex::ObjectID() const noexcept { return definition_->ObjectID; }
std::int32_t THalvexBTreeIndex::RootPageNo() const noexcept { return definition_->RootPageNo; }

// Raises 20044 when the table has no page manager, so callers can use the returned reference
// without checking it.
THalvexPageManager& THalvexBTreeIndex::PageManager() const {
  THalvexPageManager* manager = table_.GetPageManager();
  if (!manager) RaiseHalvex(20044, THalvexMessage::PointerIsNil);
  return *manager;
}

// The returned view keeps the page held through THalvexPageHold until the view is destroyed.
THalvexBTreePage THalvexBTreeIndex::Fetch(std::int32_t pageNo) {
  THalvexPageManager& manager = PageManager();
  THalvexPage* page = manager.GetPage(sessionID_, pageNo, &table_);
  THalvexBTreePage view(*this, THalvexPageHold(manager, page));
  // Pages may come from a table stream: what is read from them is checked
  // before entries are located by it.
  const std::uint8_t* bytes = view.Bytes();
  // Each of the first two header bytes may only be 0 or 1, and the page's key size and data offset
  // must match this index's layout; any mismatch raises 20020 before entries are read at wrong
  // offsets.
  if (bytes[0] > 1 || bytes[1] > 1 || view.KeySize() != key_.KeySize() || view.DataOffset() != kBTreeHeaderSize ||
      view.IsOverflowing())
    RaiseHalvex(20020, THalvexMessage::InternalIndexError);
  return view;
}

void THalvexBTreeIndex::FreePage(std::int32_t pageNo) { PageManager().FreePage(sessionID_, pageNo); }

// Rebuilds the key layout from the definition and sizes every work buffer. The key size is clamped
// to at least 1 so no buffer is zero-sized. For example, a 100-byte key needs the header plus 3 ×
// (100 + node value size) to fit in a page.
void THalvexBTreeIndex::Describe() {
  key_.Build(table_.FieldManager(), *definition_);
  const std::int32_t keySize = std::max(key_.KeySize(), 1);
  const std::uint16_t pageSize = PageManager().PageSize();
  // A node must hold three entries: splitting a full one then leaves two on
  // each side, so every level at least doubles what the tree holds and 32
  // levels always suffice. Longer keys are refused.
  if (kBTreeHeaderSize + 3 * (keySize + kBTreeNodeValueSize) > pageSize)
    RaiseHalvex(20020, THalvexMessage::InternalIndexError);
  // The buffers are sized once: no change or search allocates per key.
  keyBuffer_ = THalvexMemoryBlock(keySize);
  keyBuffer2_ = THalvexMemoryBlock(keySize);
  // Room for a whole page plus one more leaf entry.
  overflow_ = THalvexMemoryBlock(pageSize + keySize + kBTreeLeafValueSize);
  // Holds one record followed by its record ID and one extra byte; the record size is also clamped
  // to at least 1.
  record_ = THalvexMemoryBlock(std::max(table_.FieldDefs().RecordSize(), 1) + kRecordIDSize + 1);
  // One key slot for each of the plan's levels.
  plan_->ownMinKeys = THalvexMemoryBlock(keySize * TPlan::kLevels);
}

// --- slots -------------------------------------------------------------------------------

void THalvexBTreeIndex::ClearKeyPathCache(std::int32_t sessionID) {
  // A session ID of -1 also invalidates the kept leaf starts.
  cache_.Clear(sessionID);
  // Every session's: the leaf starts go too.
  if (sessionID == -1) leafStarts_.Invalidate();
}

void THalvexBTreeIndex::CreateIndex(THalvexCursor& cursor, THalvexIndexDef& definition) {
  THalvexIndex::CreateIndex(cursor, definition);
  Describe();
  // The root number is reset so that EnsureRoot always adds a fresh root instead of trusting
  // whatever number the definition carried; entries are then built from the cursor's records.
  definition.RootPageNo = -1;
  EnsureRoot(cursor.SessionContext());
  BuildFromRecords(cursor);
}

void THalvexBTreeIndex::BuildFromTable(THalvexCursor& cursor) {
  EnsureRoot(cursor.SessionContext());
  BuildFromRecords(cursor);
}

// Only forgets positions and the root number; no page is freed.
void THalvexBTreeIndex::ForgetPages() noexcept {
  ForgetPositions();
  definition_->RootPageNo = -1;
}

void THalvexBTreeIndex::DropIndex(std::int32_t sessionID) {
  BeginOperation(sessionID);
  ForgetPositions();
  const std::int32_t root = RootPageNo();
  if (root < 0) return;
  {
    // The root view lives in its own scope so its hold is released before the root page itself is
    // freed.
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
  ForgetPositions();
  THalvexPageManager& manager = PageManager();
  // The new root is marked dirty so it gets written, and its page number is only recorded in the
  // definition once it has been initialised.
  THalvexBTreePage root(*this, THalvexPageHold(manager, manager.AddPage(sessionID_)));
  root.Initialize(true, true, true, key_.KeySize());
  root.SetDirty();
  definition_->RootPageNo = root.PageNo();
}

// --- navigation ---------------------------------------------------------------------------

bool THalvexBTreeIndex::GoToFirst(THalvexKeyPath& path) {
  // The path is cleared first, so a false result always leaves it empty; this also holds for
  // GoToLast, FindEntry and SearchCondition.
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
  // Key comparisons cover only the condition's first ColumnCount columns while the scope lives.
  THalvexKeyColumnsScope scope(key_, condition.ColumnCount);
  THalvexBTreePage root = Fetch(RootPageNo());
  return root.Controller().SearchByCondition(condition, last, path);
}

// Climbs from the leaf to the deepest level whose entry is not its last, advances it, and moves
// every deeper level to entry 0 of its next sibling. This relies on each level's sibling chain
// following key order. Example: with three levels, a leaf at entry 4 of 5 climbs to a parent at
// entry 1 of 3; the parent moves to entry 2, and the leaf moves to the next leaf at entry 0.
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
    // A higher level claimed more entries but this level has no next page: the chain is broken.
    if (next < 0) RaiseHalvex(20070, THalvexMessage::IndexInvalidPageNumber);
    THalvexBTreePage page = Fetch(next);
    path.Item(d) = THalvexKeyPathItem{next, 0, page.Count()};
  }
  path.SetCurrent(path.Count() - 1);
  return true;
}

// Mirror of StepForward: deeper levels land on the last entry of their previous sibling.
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
  // The position must name an existing entry on a leaf page.
  if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page.Count())
    RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
  return page.RecordIDAt(item.EntryNo);
}

// Reads the record by ID in current mode; returns false when the table has no record manager or
// the record is not found.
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
  // Current mode is not served by the index.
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
  // The cached path is only reused when it belongs to the record the request names and no BOF/EOF
  // restart is asked for.
  if (request.BOF || request.EOF_ || !(cached.RecordID == request.RecordID)) path.Clear();

  bool moved = false;
  if (request.BOF || request.EOF_) {
    // Moving backward from BOF or forward from EOF has nowhere to go.
    if (request.BOF && !forward) {
      request.Result = kGetBeforeFirst;
      return;
    }
    if (request.EOF_ && forward) {
      request.Result = kGetAfterLast;
      return;
    }
    // From BOF a forward move starts at the first entry; from EOF a backward move starts at the
    // last.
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
    // The path is still on the last returned entry, so one step reaches the neighbour.
    moved = forward ? StepForward(path) : StepBackward(path);
    if (!moved) {
      request.Result = forward ? kGetAfterLast : kGetBeforeFirst;
      request.BOF = !forward;
      request.EOF_ = forward;
      return;
    }
  }
  TRecordID id;
  {
    const THalvexKeyPathItem& item = path.Last();
    THalvexBTreePage page = Fetch(item.PageNo);
    if (!page.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page.Count())
      RaiseHalvex(20068, THalvexMessage::IndexInvalidPosition);
    id = page.RecordIDAt(item.EntryNo);
    // A walk in key order reads records out of storage order: the record
    // a few entries on is asked for ahead, so that its read does not wait.
    const std::int32_t ahead = item.EntryNo + (forward ? kPrefetchDistance : -kPrefetchDistance);
    if (ahead >= 0 && ahead < page.Count())
      if (const THalvexBaseRecordManager* records = table_.RecordManager())
        records->PrefetchRecord(page.RecordIDAt(ahead));
  }
  if (!ReadRecord(request.Session, id, request.Buffer)) {
    request.Result = kGetNotFound;
    return;
  }
  request.RecordID = id;
  request.Result = kGetFound;
  request.BOF = request.EOF_ = false;
  // The cache entry is looked up again instead of reusing the earlier reference; if it is missing,
  // error 11630 reports the session, the record and the path depth.
  THalvexKeyPathCache::Entry* entry = cache_.Find(sessionID);
  if (!entry)
    RaiseHalvex(11630, THalvexMessage::KeyPathNotFound, {sessionID, id.PageNo, id.PageItemNo, path.Count()});
  entry->Path = path;
  entry->RecordID = id;
}

std::unique_ptr<THalvexKeyPath> THalvexBTreeIndex::CreateKeyPath() { return std::make_unique<THalvexKeyPath>(); }

void THalvexBTreeIndex::FreeKeyPath(std::unique_ptr<THalvexKeyPath>& path) { path.reset(); }

// The key is built from the given record buffer, so it must hold the field values the entry was
// indexed under.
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

// --- changes through a cursor -----------------------------------------------------------------------

void THalvexBTreeIndex::InsertRecordKey(THalvexCursor& cursor) {
  InsertKey(cursor.SessionContext(), cursor.RecordBuffer, cursor.CurrentRecordID);
}

void THalvexBTreeIndex::DeleteRecordKey(THalvexCursor& cursor) {
  DeleteKey(cursor.SessionContext(), cursor.RecordBuffer, cursor.CurrentRecordID);
}

void THalvexBTreeIndex::UpdateRecordKey(THalvexCursor& cursor) {
  // Both the old and the new buffer are passed, so the entry can be found under the old key and
  // stored under the new one.
  UpdateKey(cursor.SessionContext(), cursor.OldRecordBuffer, cursor.RecordBuffer, cursor.CurrentRecordID);
}

// --- invariants -----------------------------------------------------------------------------------------

THalvexBTreeCheck THalvexBTreeIndex::CheckInvariants(std::int32_t sessionID) {
  // check_ points at the local result only during the walk, and TReset clears it on every exit,
  // including exceptions.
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
    // The subtree check fills in check.Pages, which the level walk below must match.
    root.Controller().CheckSubtree(0, nullptr, nullptr);
  }
  // Each level as a chain: -1 at both ends, each link answered by the
  // neighbour, keys in order across pages, as many pages as the walk from
  // the root reached.
  std::int32_t chained = 0;
  // Leaf starts kept from before must describe the leaf chain as it is: a
  // change that did not drop them would show here.
  leafStarts_.CheckInvariants();
  std::int32_t leafNo = 0;
  // Running total of leaf entries before the current leaf. Example: leaves holding 3 and 5 entries
  // must be kept with before-counts 0 and 3.
  std::int64_t before = 0;
  for (;;) {
    std::int32_t pageNo = leftmost;
    std::int32_t prev = -1;
    bool leaf = false;
    std::int32_t firstChild = -1;
    while (pageNo >= 0) {
      THalvexBTreePage page = Fetch(pageNo);
      if (page.IsLeaf() && leafStarts_.Valid()) {
        if (leafNo >= leafStarts_.Leaves() || leafStarts_.PageNoAt(leafNo) != pageNo ||
            leafStarts_.EntriesAt(leafNo) != page.Count() || leafStarts_.BeforeAt(leafNo) != before)
          RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"the leaf starts kept differ from the leaf chain"});
        ++leafNo;
        before += page.Count();
      }
      if (page.Prev() != prev) RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"a previous link is wrong"});
      // More chained pages than the subtree holds can only mean a chain loops back on itself.
      if (++chained > check.Pages) RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"a level chain loops"});
      if (prev >= 0 && page.Count() > 0) {
        THalvexBTreePage before = Fetch(prev);
        // Key order across neighbouring pages is only compared on leaves.
        if (before.Count() > 0 && before.IsLeaf() &&
            key_.CompareKeys(before.KeyAt(before.Count() - 1), page.KeyAt(0)) > 0)
          RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"keys out of order across pages"});
      }
      // The first page of each level decides whether this is the leaf level, and supplies the
      // leftmost page of the next level down.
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
  if (leafStarts_.Valid() && leafNo != leafStarts_.Leaves())
    RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"the leaf starts kept list other leaves"});
  // Every page reached from the root must appear in exactly one level chain.
  if (chained != check.Pages)
    RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"level chains and the tree hold different pages"});
  return check;
}

}  // namespace halvex
