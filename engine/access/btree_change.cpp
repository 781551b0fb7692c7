// Insertion with splits and deletion with merges, each in two steps: the
// prepare step fetches and allocates everything, the apply step only moves
// bytes between pages it already holds.

#include <algorithm>
#include <cstring>

#include "engine/access/btree_index.h"
#include "engine/access/btree_plan.h"
#include "engine/storage/exception.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex {

namespace {
// Room for the path, a sibling per level, the new pages, the neighbours of
// merges and the child a collapsing root takes over.
constexpr std::size_t kHeldPages = 5 * THalvexKeyPath::kMaxItems + 8;
}  // namespace

THalvexBTreePage* THalvexBTreeIndex::Held(TPlan& plan, std::int32_t pageNo) noexcept {
  for (THalvexBTreePage& page : plan.held)
    if (page.Page() && page.PageNo() == pageNo) return &page;
  return nullptr;
}

// Fetches the page into the plan (once) and makes it private to the session:
// a page that is dirty already sits in the session's list, one that is not
// moves there on the release below, so that releasing it after the change
// allocates nothing.
void THalvexBTreeIndex::HoldPrivate(TPlan& plan, std::int32_t pageNo) {
  THalvexBTreePage* page = Held(plan, pageNo);
  if (!page) page = &plan.held.emplace_back(Fetch(pageNo));
  if (page->Page()->Dirty()) return;
  page->SetDirty();
  page->Refetch(PageManager(), sessionID_, &table_);
}

namespace {
// Where key goes among entries lo .. Count() - 1 of page, as Search in Any
// mode finds it. Keys that arrive in order (a copy, a sequence) go after
// the last entry of every page on their way down: one comparison settles
// that before the binary search.
std::int32_t InsertPosition(const THalvexBTreePage& page, const std::uint8_t* key, std::int32_t lo, bool& found) {
  const std::int32_t count = page.Count();
  if (count > lo && page.Key().CompareKeys(key, page.KeyAt(count - 1)) > 0) {
    found = false;
    return count;
  }
  return page.Search(key, lo, TBTreeSearchMode::Any, found);
}

THalvexBTreePage& HeldPlain(THalvexBTreeIndex& index, std::vector<THalvexBTreePage>& held, std::int32_t pageNo) {
  for (THalvexBTreePage& page : held)
    if (page.Page() && page.PageNo() == pageNo) return page;
  return held.emplace_back(index.Fetch(pageNo));
}
}  // namespace

void THalvexBTreeIndex::FinishChange() {
  TPlan& plan = *plan_;
  if (plan.kind == TPlan::Kind::Insert) {
    landedPage_ = plan.landedPage;
    landedEntry_ = plan.landedEntry;
  }
  plan.kind = TPlan::Kind::None;
  // Released one by one so that an error of a release reaches the caller;
  // the rest are released when the views go.
  for (THalvexBTreePage& page : plan.held) page.Hold().Release();
  plan.held.clear();
}

void THalvexBTreeIndex::AbandonChange() noexcept {
  if (!plan_) return;
  plan_->kind = TPlan::Kind::None;
  // While unwinding the holds keep the first error; otherwise a release
  // failure here could only be a page-manager inconsistency already raised.
  plan_->held.clear();
}

void THalvexBTreeIndex::RemoveLanded(THalvexSessionContext* session) {
  if (landedPage_ < 0) return;
  BeginOperation(SessionIDOf(session));
  ForgetPositions();
  THalvexBTreePage page = Fetch(landedPage_);
  if (!page.Page()->Dirty()) {
    page.SetDirty();
    page.Refetch(PageManager(), sessionID_, &table_);
  }
  page.Controller().DeleteEntry(landedEntry_);
  landedPage_ = landedEntry_ = -1;
}

// --- insert ----------------------------------------------------------------------------

void THalvexBTreeIndex::PrepareInsert(THalvexSessionContext* session, const std::uint8_t* record) {
  key_.BuildKey(record, keyBuffer_.Bytes());
  PrepareInsertOfKey(session);
}

void THalvexBTreeIndex::PrepareInsertOfKey(THalvexSessionContext* session) {
  TPlan& plan = *plan_;
  plan.Reset();
  if (plan.held.capacity() < kHeldPages) plan.held.reserve(kHeldPages);
  BeginOperation(SessionIDOf(session));
  const std::uint8_t* key = keyBuffer_.Bytes();
  THalvexPageManager& manager = PageManager();
  plan.kind = TPlan::Kind::Insert;
  if (RootPageNo() < 0) {
    plan.held.emplace_back(*this, THalvexPageHold(manager, manager.AddPage(sessionID_)));
    plan.newRoot = plan.held.back().PageNo();
    return;
  }
  // Down to the leaf, one path item per level.
  std::int32_t pageNo = RootPageNo();
  for (;;) {
    THalvexBTreePage& page = HeldPlain(*this, plan.held, pageNo);
    bool found = false;
    if (page.IsLeaf()) {
      plan.path.Push(pageNo, InsertPosition(page, key, 0, found), page.Count());
      break;
    }
    const std::int32_t r = InsertPosition(page, key, 1, found);
    const std::int32_t child = found ? r : r - 1;
    plan.path.Push(pageNo, child, page.Count());
    pageNo = page.ChildAt(child);
  }
  // The full pages from the leaf up split; the first one that is not full
  // takes the last new separator.
  std::int32_t top = plan.path.Count() - 1;
  while (top >= 0 && Held(plan, plan.path.Item(top).PageNo)->IsFull()) --top;
  for (std::int32_t level = plan.path.Count() - 1; level >= std::max(top, 0); --level) {
    const std::int32_t no = plan.path.Item(level).PageNo;
    HoldPrivate(plan, no);
    if (level > top && level > 0) {
      const std::int32_t next = Held(plan, no)->Next();
      if (next >= 0) HoldPrivate(plan, next);
    }
  }
  const std::int32_t splits = plan.path.Count() - 1 - top;
  const std::int32_t needed = splits + (top < 0 ? 1 : 0);
  for (std::int32_t i = 0; i < needed; ++i) {
    plan.held.emplace_back(*this, THalvexPageHold(manager, manager.AddPage(sessionID_)));
    plan.newPages[static_cast<std::size_t>(plan.newCount++)] = plan.held.back().PageNo();
  }
}

void THalvexBTreeIndex::ApplyInsert(const TRecordID& id) noexcept {
  TPlan& plan = *plan_;
  std::uint8_t value[kRecordIDSize];
  StoreRecordID(value, id);
  cache_.Invalidate();
  // Without a split the leaf only gains the entry: counted in place.
  if (plan.newRoot < 0 && plan.newCount == 0)
    leafStarts_.Shift(plan.path.Last().PageNo, 1);
  else
    leafStarts_.Invalidate();
  if (plan.newRoot >= 0) {
    THalvexBTreePage& root = *Held(plan, plan.newRoot);
    root.Initialize(true, true, true, key_.KeySize());
    root.Controller().InsertEntry(0, keyBuffer_.Bytes(), value);
    root.SetDirty();
    definition_->RootPageNo = plan.newRoot;
    plan.landedPage = plan.newRoot;
    plan.landedEntry = 0;
    return;
  }
  std::int32_t level = plan.path.Count() - 1;
  THalvexBTreePage& leaf = *Held(plan, plan.path.Item(level).PageNo);
  const std::int32_t position = plan.path.Item(level).EntryNo;
  plan.landedPage = leaf.PageNo();
  plan.landedEntry = position;
  leaf.Controller().InsertEntry(position, keyBuffer_.Bytes(), value);
  while (level >= 0 && Held(plan, plan.path.Item(level).PageNo)->IsOverflowing()) {
    if (level == 0) {
      SplitRoot(plan);
      break;
    }
    SplitLevel(plan, level);
    --level;
  }
}

// The page at level keeps count / 2 entries; a new page right of it takes
// the rest, and the parent a separator for the new page.
void THalvexBTreeIndex::SplitLevel(TPlan& plan, std::int32_t level) noexcept {
  THalvexBTreePage& page = *Held(plan, plan.path.Item(level).PageNo);
  THalvexBTreePage& fresh = *Held(plan, plan.newPages[static_cast<std::size_t>(plan.newUsed++)]);
  const std::int32_t count = page.Count();
  const std::int32_t half = count / 2;
  const std::int32_t size = page.EntrySize();
  const std::int32_t data = page.DataOffset();
  std::memcpy(fresh.Bytes(), page.Bytes(), static_cast<std::size_t>(data));
  fresh.SetRoot(false);
  std::memcpy(fresh.Entry(0), page.Entry(half), static_cast<std::size_t>((count - half) * size));
  fresh.SetCount(count - half);
  fresh.SetNext(page.Next());
  fresh.SetPrev(page.PageNo());
  if (page.Next() >= 0) Held(plan, page.Next())->SetPrev(fresh.PageNo());
  // The page's own bytes take the lower half back from the overflow copy.
  std::uint8_t* overflow = page.Bytes();
  page.LeaveOverflow();
  std::memcpy(page.Bytes(), overflow, static_cast<std::size_t>(data + half * size));
  page.SetCount(half);
  page.SetNext(fresh.PageNo());
  if (plan.landedPage == page.PageNo() && plan.landedEntry >= half) {
    plan.landedPage = fresh.PageNo();
    plan.landedEntry -= half;
  }
  THalvexBTreePage& parent = *Held(plan, plan.path.Item(level - 1).PageNo);
  std::uint8_t child[kBTreeNodeValueSize];
  btree_format::WriteInt32(child, fresh.PageNo());
  parent.Controller().InsertEntry(plan.path.Item(level - 1).EntryNo + 1, fresh.KeyAt(0), child);
}

// The root keeps its number: two new pages take its halves and it becomes a
// node over them.
void THalvexBTreeIndex::SplitRoot(TPlan& plan) noexcept {
  THalvexBTreePage& root = *Held(plan, plan.path.Item(0).PageNo);
  THalvexBTreePage& left = *Held(plan, plan.newPages[static_cast<std::size_t>(plan.newUsed++)]);
  THalvexBTreePage& right = *Held(plan, plan.newPages[static_cast<std::size_t>(plan.newUsed++)]);
  const std::int32_t count = root.Count();
  const std::int32_t half = count / 2;
  const std::int32_t size = root.EntrySize();
  const std::int32_t data = root.DataOffset();
  for (THalvexBTreePage* page : {&left, &right}) {
    std::memcpy(page->Bytes(), root.Bytes(), static_cast<std::size_t>(data));
    page->SetRoot(false);
  }
  std::memcpy(left.Entry(0), root.Entry(0), static_cast<std::size_t>(half * size));
  left.SetCount(half);
  std::memcpy(right.Entry(0), root.Entry(half), static_cast<std::size_t>((count - half) * size));
  right.SetCount(count - half);
  left.SetPrev(-1);
  left.SetNext(right.PageNo());
  right.SetPrev(left.PageNo());
  right.SetNext(-1);
  if (plan.landedPage == root.PageNo()) {
    plan.landedPage = plan.landedEntry < half ? left.PageNo() : right.PageNo();
    if (plan.landedEntry >= half) plan.landedEntry -= half;
  }
  std::uint8_t* overflow = root.Bytes();
  root.LeaveOverflow();
  std::memcpy(root.Bytes(), overflow, static_cast<std::size_t>(data));
  root.SetLeaf(false);
  root.SetCount(0);
  std::uint8_t child[kBTreeNodeValueSize];
  std::memset(keyBuffer2_.Bytes(), 0, static_cast<std::size_t>(key_.KeySize()));
  btree_format::WriteInt32(child, left.PageNo());
  root.Controller().InsertEntry(0, keyBuffer2_.Bytes(), child);
  btree_format::WriteInt32(child, right.PageNo());
  root.Controller().InsertEntry(1, right.KeyAt(0), child);
}

// --- delete ----------------------------------------------------------------------------

THalvexBTreeIndex::TPlan& THalvexBTreeIndex::LocateForDelete(THalvexSessionContext* session,
                                                            const std::uint8_t* record, const TRecordID& id) {
  TPlan& plan = *plan_;
  plan.Reset();
  if (plan.held.capacity() < kHeldPages) plan.held.reserve(kHeldPages);
  BeginOperation(SessionIDOf(session));
  key_.BuildKey(record, keyBuffer_.Bytes());
  if (!FindEntry(keyBuffer_.Bytes(), id, plan.path)) RaiseHalvex(20027, THalvexMessage::IndexEntryNotFound);
  plan.kind = TPlan::Kind::Delete;
  plan.id = id;
  const std::int32_t leafLevel = plan.path.Count() - 1;
  for (std::int32_t level = 0; level <= leafLevel; ++level) HeldPlain(*this, plan.held, plan.path.Item(level).PageNo);
  return plan;
}

void THalvexBTreeIndex::PrepareDelete(THalvexSessionContext* session, const std::uint8_t* record,
                                      const TRecordID& id) {
  PlanRemoval(LocateForDelete(session, record, id), 1);
}

void THalvexBTreeIndex::PlanRemoval(TPlan& plan, std::int32_t removed) {
  const std::int32_t keySize = key_.KeySize();
  const std::int32_t leafLevel = plan.path.Count() - 1;
  HoldPrivate(plan, plan.path.Item(leafLevel).PageNo);

  // What the removal will do, level by level from the leaf up: the leaf
  // loses `removed` entries, each node above at most the one entry of a
  // merged child.
  std::int32_t removedAt = plan.path.Item(leafLevel).EntryNo;
  for (std::int32_t level = leafLevel;; --level) {
    const std::int32_t pageNo = plan.path.Item(level).PageNo;
    THalvexBTreePage* page = Held(plan, pageNo);
    const std::int32_t count = page->Count() - (level == leafLevel ? removed : 1);  // after the removal
    const std::int32_t size = page->EntrySize();
    if (level == 0) {
      if (!page->IsLeaf() && count == 1) {
        std::int32_t child = page->ChildAt(removedAt == 0 ? 1 : 0);
        HoldPrivate(plan, pageNo);
        // Down a chain of single children to the first page that has more
        // (or is a leaf): the root takes that one over, so that it never
        // stands over one child and no page is left without a sibling.
        for (std::int32_t depth = 1;; ++depth) {
          std::int32_t only = -1;
          {
            THalvexBTreePage below = Fetch(child);
            // What the page holds once the merges below have run.
            std::int32_t entries = below.Count();
            if (depth < TPlan::kLevels && plan.merge[static_cast<std::size_t>(depth)] != TPlan::Merge::None &&
                plan.neighbour[static_cast<std::size_t>(depth)] == child)
              entries += plan.mergedCount[static_cast<std::size_t>(depth)];
            if (!below.IsLeaf() && entries == 1) only = below.ChildAt(0);
          }
          if (only < 0) break;
          FreePage(child);
          child = only;
        }
        plan.collapseChild = child;
        HoldPrivate(plan, child);
        FreePage(child);
      }
      break;
    }
    if (count * size >= (page->PageSize() - page->DataOffset()) / 2) break;
    const std::int32_t prev = page->Prev();
    const std::int32_t next = page->Next();
    // The smallest key below the page as it is now: a valid separator for
    // its entries wherever they go.
    std::uint8_t* ownMin = plan.ownMinKeys.Bytes() + level * keySize;
    if (!page->Controller().CopyFirstKey(ownMin)) std::memset(ownMin, 0, static_cast<std::size_t>(keySize));
    auto fits = [&](std::int32_t other) {
      THalvexBTreePage& neighbour = HeldPlain(*this, plan.held, other);
      return count == 0 || (neighbour.Count() + count) * size + neighbour.DataOffset() < neighbour.PageSize();
    };
    std::int32_t separatorLevel = -1;
    if (prev >= 0 && fits(prev)) {
      plan.merge[static_cast<std::size_t>(level)] = TPlan::Merge::IntoPrev;
      plan.neighbour[static_cast<std::size_t>(level)] = prev;
      HoldPrivate(plan, prev);
      if (Held(plan, pageNo)->Next() >= 0) HoldPrivate(plan, Held(plan, pageNo)->Next());
      // A first entry leaving its node changes the node's first key.
      if (plan.path.Item(level - 1).EntryNo == 0)
        for (std::int32_t m = level - 2; m >= 0 && separatorLevel < 0; --m)
          if (plan.path.Item(m).EntryNo != 0) separatorLevel = m;
    } else if (next >= 0 && fits(next)) {
      plan.merge[static_cast<std::size_t>(level)] = TPlan::Merge::IntoNext;
      plan.neighbour[static_cast<std::size_t>(level)] = next;
      HoldPrivate(plan, next);
      if (Held(plan, pageNo)->Prev() >= 0) HoldPrivate(plan, Held(plan, pageNo)->Prev());
      // The next sibling's separator sits where the path first turns right of it.
      for (std::int32_t m = level - 1; m >= 0 && separatorLevel < 0; --m) {
        THalvexBTreePage& ancestor = *Held(plan, plan.path.Item(m).PageNo);
        if (plan.path.Item(m).EntryNo < ancestor.Count() - 1) separatorLevel = m;
      }
    } else {
      break;
    }
    plan.mergedCount[static_cast<std::size_t>(level)] = count;
    if (separatorLevel >= 0) HoldPrivate(plan, plan.path.Item(separatorLevel).PageNo);
    HoldPrivate(plan, pageNo);
    HoldPrivate(plan, plan.path.Item(level - 1).PageNo);
    FreePage(pageNo);
    removedAt = plan.path.Item(level - 1).EntryNo;
  }
}

void THalvexBTreeIndex::ApplyDelete() noexcept {
  TPlan& plan = *plan_;
  cache_.Invalidate();
  const std::int32_t leafLevel = plan.path.Count() - 1;
  // Without a merge (which starts at the leaf) or a collapse the leaf only
  // loses its entries: counted in place.
  if (plan.merge[static_cast<std::size_t>(leafLevel)] == TPlan::Merge::None && plan.collapseChild < 0)
    leafStarts_.Shift(plan.path.Item(leafLevel).PageNo,
                      plan.run.empty() ? -1 : -static_cast<std::int32_t>(plan.run.size()));
  else
    leafStarts_.Invalidate();
  THalvexBTreePage& leaf = *Held(plan, plan.path.Item(leafLevel).PageNo);
  if (plan.run.empty()) {
    leaf.Controller().DeleteEntry(plan.path.Item(leafLevel).EntryNo);
  } else {
    // The entries between the leaving positions (sorted, distinct) close up
    // in one pass.
    const std::int32_t count = leaf.Count();
    const auto size = static_cast<std::size_t>(leaf.EntrySize());
    std::int32_t write = plan.run.front();
    std::int32_t read = write;
    for (const std::int32_t leaving : plan.run) {
      if (leaving > read)
        std::memmove(leaf.Entry(write), leaf.Entry(read), static_cast<std::size_t>(leaving - read) * size);
      write += leaving - read;
      read = leaving + 1;
    }
    if (count > read) std::memmove(leaf.Entry(write), leaf.Entry(read), static_cast<std::size_t>(count - read) * size);
    leaf.SetCount(write + (count - read));
  }
  std::int32_t level = leafLevel;
  while (level > 0 && plan.merge[static_cast<std::size_t>(level)] != TPlan::Merge::None) {
    MergeLevel(plan, level);
    --level;
  }
  if (level == 0 && plan.collapseChild >= 0) CollapseRoot(plan);
}

// --- delete of a run of entries on one leaf --------------------------------------------

void THalvexBTreeIndex::BeginDeleteRun(THalvexSessionContext* session, const std::uint8_t* record,
                                       const TRecordID& id) {
  TPlan& plan = LocateForDelete(session, record, id);
  plan.run.push_back(plan.path.Item(plan.path.Count() - 1).EntryNo);
}

std::int32_t THalvexBTreeIndex::FindOnRunLeaf(const std::uint8_t* record, const TRecordID& id) {
  TPlan& plan = *plan_;
  const THalvexBTreePage& leaf = *Held(plan, plan.path.Last().PageNo);
  const std::uint8_t* key = keyBuffer_.Bytes();
  key_.BuildKey(record, keyBuffer_.Bytes());
  const std::int32_t count = leaf.Count();
  if (static_cast<std::int32_t>(plan.run.size()) >= count) return -1;
  // Runs arrive in key order one way or the other: the neighbours of the
  // entry added last are tried before a search.
  const std::int32_t last = plan.run.back();
  for (const std::int32_t at : {last - 1, last + 1})
    if (at >= 0 && at < count && leaf.RecordIDAt(at) == id && leaf.Key().CompareKeys(key, leaf.KeyAt(at)) == 0)
      return at;
  bool found = false;
  for (std::int32_t at = leaf.Search(key, 0, TBTreeSearchMode::First, found);
       found && at < count && leaf.Key().CompareKeys(key, leaf.KeyAt(at)) == 0; ++at)
    if (leaf.RecordIDAt(at) == id) return at;
  return -1;
}

void THalvexBTreeIndex::JoinDeleteRun(std::int32_t position) { plan_->run.push_back(position); }

void THalvexBTreeIndex::PrepareDeleteRun() {
  TPlan& plan = *plan_;
  std::sort(plan.run.begin(), plan.run.end());
  // A caller's repeated entry: the leaf would lose more than it has.
  if (std::adjacent_find(plan.run.begin(), plan.run.end()) != plan.run.end())
    RaiseHalvex(20027, THalvexMessage::IndexEntryNotFound);
  PlanRemoval(plan, static_cast<std::int32_t>(plan.run.size()));
}

namespace {
// The separator bounding the page at level from below (its own) or from
// above (its next sibling's), where the path last turns; null at the edge.
std::uint8_t* PathSeparator(THalvexBTreeIndex& index, std::vector<THalvexBTreePage>& held, const THalvexKeyPath& path,
                            std::int32_t level, bool next) {
  for (std::int32_t m = level - 1; m >= 0; --m) {
    const THalvexKeyPathItem& item = path.Item(m);
    for (THalvexBTreePage& ancestor : held) {
      if (!ancestor.Page() || ancestor.PageNo() != item.PageNo) continue;
      if (!next && item.EntryNo != 0) return ancestor.KeyAt(item.EntryNo);
      if (next && item.EntryNo < ancestor.Count() - 1) return ancestor.KeyAt(item.EntryNo + 1);
      break;
    }
  }
  (void)index;
  return nullptr;
}
}  // namespace

void THalvexBTreeIndex::MergeLevel(TPlan& plan, std::int32_t level) noexcept {
  const auto keySize = static_cast<std::size_t>(key_.KeySize());
  THalvexBTreePage& page = *Held(plan, plan.path.Item(level).PageNo);
  THalvexBTreePage& parent = *Held(plan, plan.path.Item(level - 1).PageNo);
  const std::int32_t entry = plan.path.Item(level - 1).EntryNo;
  const std::int32_t count = page.Count();
  const std::int32_t size = page.EntrySize();
  // The lower bound of what the page holds now: a leaf's smallest key before
  // the change; for a node the separator above it, which the levels below
  // kept right while moving entries.
  const std::uint8_t* lower = plan.ownMinKeys.Bytes() + static_cast<std::size_t>(level) * keySize;
  if (!page.IsLeaf())
    if (const std::uint8_t* above = PathSeparator(*this, plan.held, plan.path, level, false)) lower = above;
  // A node's entry 0 becomes a real separator once it follows other entries.
  if (!page.IsLeaf() && count > 0 && lower != page.KeyAt(0)) std::memcpy(page.KeyAt(0), lower, keySize);
  if (plan.merge[static_cast<std::size_t>(level)] == TPlan::Merge::IntoPrev) {
    THalvexBTreePage& into = *Held(plan, plan.neighbour[static_cast<std::size_t>(level)]);
    if (page.Next() >= 0) Held(plan, page.Next())->SetPrev(into.PageNo());
    std::memcpy(into.Entry(into.Count()), page.Entry(0), static_cast<std::size_t>(count * size));
    into.SetCount(into.Count() + count);
    into.SetNext(page.Next());
    if (entry == 0 && parent.Count() >= 2) {
      // The parent's first key changes: so does its separator above.
      if (std::uint8_t* separator = PathSeparator(*this, plan.held, plan.path, level - 1, false))
        std::memcpy(separator, parent.KeyAt(1), keySize);
    }
  } else {
    THalvexBTreePage& into = *Held(plan, plan.neighbour[static_cast<std::size_t>(level)]);
    std::uint8_t* separator = PathSeparator(*this, plan.held, plan.path, level, true);
    if (page.Prev() >= 0) Held(plan, page.Prev())->SetNext(into.PageNo());
    // The next sibling's separator bounds its first child from below.
    if (!into.IsLeaf() && separator) std::memcpy(into.KeyAt(0), separator, keySize);
    std::memmove(into.Entry(count), into.Entry(0), static_cast<std::size_t>(into.Count() * size));
    std::memcpy(into.Entry(0), page.Entry(0), static_cast<std::size_t>(count * size));
    into.SetCount(into.Count() + count);
    into.SetPrev(page.Prev());
    // The page's first entry leads now: its key bounds what moved.
    if (count > 0 && separator) std::memcpy(separator, into.KeyAt(0), keySize);
  }
  parent.Controller().DeleteEntry(entry);
}

// A root node left with one child takes that child's place.
void THalvexBTreeIndex::CollapseRoot(TPlan& plan) noexcept {
  THalvexBTreePage& root = *Held(plan, plan.path.Item(0).PageNo);
  THalvexBTreePage& child = *Held(plan, plan.collapseChild);
  std::memcpy(root.Bytes(), child.Bytes(),
              static_cast<std::size_t>(child.DataOffset() + child.Count() * child.EntrySize()));
  root.SetRoot(true);
  root.SetPrev(-1);
  root.SetNext(-1);
}

// --- whole changes ------------------------------------------------------------------------

namespace {
// Drops a prepared change unless it was finished.
class TChangeScope {
 public:
  explicit TChangeScope(THalvexBTreeIndex& index) noexcept : index_(index) {}
  ~TChangeScope() {
    if (!done_) index_.AbandonChange();
  }
  void Finish() {
    done_ = true;
    index_.FinishChange();
  }

 private:
  THalvexBTreeIndex& index_;
  bool done_ = false;
};
}  // namespace

void THalvexBTreeIndex::InsertKey(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id) {
  TChangeScope scope(*this);
  PrepareInsert(session, record);
  ApplyInsert(id);
  scope.Finish();
}

void THalvexBTreeIndex::InsertBuiltKey(THalvexSessionContext* session, const std::uint8_t* key,
                                       const TRecordID& id) {
  TChangeScope scope(*this);
  std::memcpy(keyBuffer_.Bytes(), key, static_cast<std::size_t>(key_.KeySize()));
  PrepareInsertOfKey(session);
  ApplyInsert(id);
  scope.Finish();
}

void THalvexBTreeIndex::DeleteKey(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id) {
  TChangeScope scope(*this);
  PrepareDelete(session, record, id);
  ApplyDelete();
  scope.Finish();
}

void THalvexBTreeIndex::UpdateKey(THalvexSessionContext* session, const std::uint8_t* oldRecord,
                                  const std::uint8_t* newRecord, const TRecordID& id) {
  if (CompareRecordKeys(oldRecord, newRecord, key_.ColumnCount()) == 0) return;
  InsertKey(session, newRecord, id);
  DeleteKey(session, oldRecord, id);
}

}  // namespace halvex
