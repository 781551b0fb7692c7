/*
 * Keeps page objects in intrusive lists hashed by page number and runs the fetch, release,
 * allocate, free, commit and rollback cycle for the pages of one store. A page read by GetPage
 * sits in the shared cache. When its last fetch is released while dirty, it moves into its
 * session's private list; CommitSession writes those pages and returns them to the cache, and
 * RollbackSession gives back the numbers the session allocated and discards its pages. Pages still
 * fetched when their number is freed or replaced are kept in detached_ until their last release,
 * and unused ones go to a small spare pool for reuse. THalvexPageHold ties one fetch to a scope.
 */
#include "engine/storage/page_manager.h"

#include <unordered_set>

#include "engine/storage/exception.h"
#include "engine/storage/table_data.h"

namespace halvex {

// --- THalvexPageList ---------------------------------------------------------

void THalvexPage::SetPageNo(std::int32_t pageNo) noexcept {
  // A listed page must move to the bucket of its new number, or Find would miss it.
  if (list_ && pageNo != pageNo_)
    list_->Renumber(this, pageNo);
  else
    pageNo_ = pageNo;
}

std::size_t THalvexPageList::Bucket(std::int32_t pageNo) const noexcept {
  // Fibonacci hashing: neighbouring numbers land far apart.
  return static_cast<std::size_t>((static_cast<std::uint32_t>(pageNo) * 2654435769u) >> shift_);
}

THalvexPage* THalvexPageList::Items(std::int32_t index) const noexcept {
  THalvexPage* page = first_;
  // Follows the links, so the cost grows with index.
  for (; page && index > 0; --index) page = page->next_;
  return page;
}

THalvexPage* THalvexPageList::FindEnd(std::int32_t pageNo, bool last) const noexcept {
  // Before the first Add, buckets_ is empty, and Bucket would index past it.
  if (count_ == 0) return nullptr;
  THalvexPage* found = nullptr;
  for (THalvexPage* page = buckets_[Bucket(pageNo)]; page; page = page->sameBucket_) {
    if (page->pageNo_ != pageNo) continue;
    if (!found) {
      found = page;
      continue;
    }
    // Two objects of one number (a broken state CheckInvariants reports):
    // the list order decides which one is meant.
    bool foundFirst = false;
    for (const THalvexPage* walk = found->next_; walk; walk = walk->next_)
      if (walk == page) {
        foundFirst = true;
        break;
      }
    // With last true, the page later in list order is kept; with last false, the earlier one.
    if (foundFirst == last) found = page;
  }
  return found;
}

void THalvexPageList::LinkBucket(THalvexPage* page) noexcept {
  THalvexPage*& head = buckets_[Bucket(page->pageNo_)];
  page->sameBucket_ = head;
  head = page;
}

void THalvexPageList::UnlinkBucket(THalvexPage* page) noexcept {
  THalvexPage** at = &buckets_[Bucket(page->pageNo_)];
  while (*at != page) at = &(*at)->sameBucket_;
  *at = page->sameBucket_;
  page->sameBucket_ = nullptr;
}

void THalvexPageList::Renumber(THalvexPage* page, std::int32_t pageNo) noexcept {
  UnlinkBucket(page);
  page->pageNo_ = pageNo;
  LinkBucket(page);
}

void THalvexPageList::Reserve(std::int32_t count) {
  // Buckets only grow, to a power of two no smaller than 16 and no smaller than count; for
  // example, count 17 gives 32 buckets and a shift of 27.
  if (count <= static_cast<std::int32_t>(buckets_.size())) return;
  int bits = 4;
  while ((std::int64_t{1} << bits) < count) ++bits;
  std::vector<THalvexPage*> buckets(std::size_t{1} << bits, nullptr);
  buckets_.swap(buckets);
  shift_ = 32 - bits;
  // The old chains are dropped, and every listed page is rehashed by walking the list links.
  for (THalvexPage* page = first_; page; page = page->next_) LinkBucket(page);
}

void THalvexPageList::Add(std::unique_ptr<THalvexPage> page) {
  // Reserve is the only step that can raise, so the page is either fully linked or still owned by
  // the caller.
  Reserve(count_ + 1);
  THalvexPage* added = page.release();
  added->list_ = this;
  added->prior_ = last_;
  added->next_ = nullptr;
  if (last_)
    last_->next_ = added;
  else
    first_ = added;
  last_ = added;
  LinkBucket(added);
  ++count_;
}

std::unique_ptr<THalvexPage> THalvexPageList::Extract(THalvexPage* page) noexcept {
  UnlinkBucket(page);
  if (page->prior_)
    page->prior_->next_ = page->next_;
  else
    first_ = page->next_;
  if (page->next_)
    page->next_->prior_ = page->prior_;
  else
    last_ = page->prior_;
  page->list_ = nullptr;
  page->prior_ = page->next_ = nullptr;
  --count_;
  // Ownership returns to the caller; the page's number, use count and other fields are left as
  // they were.
  return std::unique_ptr<THalvexPage>(page);
}

void THalvexPageList::Clear() noexcept {
  while (first_) Extract(first_);
}

const char* THalvexPageList::CheckLinks() const noexcept {
  if (buckets_.empty()) return first_ || count_ != 0 ? "a page list holds pages it cannot find" : nullptr;
  std::int32_t counted = 0;
  const THalvexPage* prior = nullptr;
  for (const THalvexPage* page = first_; page; prior = page, page = page->next_) {
    // Stopping at count_ + 1 keeps a looping list from being walked forever.
    if (++counted > count_) return "a page list holds more pages than it counts";
    if (page->list_ != this) return "a listed page names another list";
    if (page->prior_ != prior) return "a page list is not linked both ways";
    bool hashed = false;
    std::int32_t steps = 0;
    // The step limit bounds the bucket walk in the same way.
    for (const THalvexPage* other = buckets_[Bucket(page->pageNo_)]; other && steps <= count_;
         other = other->sameBucket_, ++steps)
      if (other == page) hashed = true;
    if (!hashed) return "a listed page cannot be found by its number";
  }
  if (counted != count_ || last_ != prior) return "a page list holds fewer pages than it counts";
  std::int32_t chained = 0;
  for (const THalvexPage* head : buckets_)
    for (const THalvexPage* page = head; page; page = page->sameBucket_)
      if (page->list_ != this || ++chained > count_) return "a page list finds pages it does not hold";
  return nullptr;
}

// --- THalvexPageManager ------------------------------------------------------

THalvexPageManager::~THalvexPageManager() { FreeAll(); }

void THalvexPageManager::FreeAll() noexcept {
  sharedPages_.Clear();
  // Reset before sessions_ is cleared, so it never points into a freed entry.
  lastEntry_ = nullptr;
  sessions_.clear();
  detached_.clear();
  spare_.clear();
}

void THalvexPageManager::Clear() noexcept { FreeAll(); }

void THalvexPageManager::Broken(const char* what) { RaiseHalvex(20098, THalvexMessage::BrokenPageInvariant, {what}); }

THalvexPageSessionEntry* THalvexPageManager::FindEntry(std::int32_t sessionID) const noexcept {
  // One session usually does all the work in a row.
  if (lastEntry_ && lastEntry_->SessionID == sessionID) return lastEntry_;
  for (const auto& entry : sessions_)
    if (entry->SessionID == sessionID) return lastEntry_ = entry.get();
  return nullptr;
}

const THalvexPageSessionEntry* THalvexPageManager::FindSessionEntry(std::int32_t sessionID) const noexcept {
  return FindEntry(sessionID);
}

THalvexPageSessionEntry& THalvexPageManager::FindOrAddEntry(std::int32_t sessionID) {
  if (THalvexPageSessionEntry* entry = FindEntry(sessionID)) return *entry;
  auto entry = std::make_unique<THalvexPageSessionEntry>(sessionID);
  // The session's list holds up to the cache's capacity without growing.
  entry->Pages.Reserve(kCacheCapacity);
  sessions_.push_back(std::move(entry));
  return *sessions_.back();
}

void THalvexPageManager::AppendNumber(THalvexIntegerArray& numbers, std::int32_t n) {
  // Add grows the array before it stores: a failure leaves the count as it was.
  numbers.Add(n);
}

std::unique_ptr<THalvexPage> THalvexPageManager::NewPage() {
  // Capacity is made here so that Recycle, which is noexcept, can keep a spare without allocating.
  if (spare_.capacity() < kSparePages) spare_.reserve(kSparePages);
  while (!spare_.empty()) {
    std::unique_ptr<THalvexPage> page = std::move(spare_.back());
    spare_.pop_back();
    // The page size changes only with a load, but a spare must fit.
    if (page->PageSize() == pageSize_) return page;
  }
  return std::make_unique<THalvexPage>(this, pageSize_);
}

void THalvexPageManager::Recycle(std::unique_ptr<THalvexPage> page) noexcept {
  page->Reset();
  // Room was made by NewPage: keeping a spare never allocates.
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(page));
}

void THalvexPageManager::DropFromList(THalvexPageList& list, THalvexPage* page, THalvexPage::TDetached how) {
  if (page->UseCount() > 0) {
    // Room first, so that the page is never out of every list.
    detached_.reserve(detached_.size() + 1);
    std::unique_ptr<THalvexPage> kept = list.Extract(page);
    kept->SetDetached(how);
    detached_.push_back(std::move(kept));
  } else {
    // A page nobody holds can be reused at once.
    Recycle(list.Extract(page));
  }
}

void THalvexPageManager::DropAll(THalvexPageList& list, std::int32_t pageNo, THalvexPage::TDetached how) {
  // From the last on, as a walk from the end would meet them.
  while (THalvexPage* page = list.FindLast(pageNo)) DropFromList(list, page, how);
}

THalvexPage* THalvexPageManager::AddPage(std::int32_t sessionID) {
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  std::unique_ptr<THalvexPage> page = NewPage();
  // Room in the session's list is made before a number is taken, so the final Add cannot fail
  // after the store has handed out a number.
  entry.Pages.Reserve(entry.Pages.Count() + 1);
  if (entry.FreedPageNos.Count() == 0) {
    // The number's place in NewPageNos is made before the store hands the
    // number out, so that nothing can fail after it did.
    const std::int32_t count = entry.NewPageNos.Count();
    entry.NewPageNos.SetCount(count + 1);
    try {
      AllocatePage(*page);
    } catch (...) {
      entry.NewPageNos.SetCount(count);
      throw;
    }
    if (page->PageNo() < 0) {
      entry.NewPageNos.SetCount(count);
      RaiseHalvex(20064, THalvexMessage::InvalidPageNumber);
    }
    entry.NewPageNos[count] = page->PageNo();
  } else {
    // Freed numbers are reused last in, first out; for example, freeing 7 and then 9 gives 9 to
    // the next AddPage.
    const std::int32_t last = entry.FreedPageNos.Count() - 1;
    page->SetPageNo(entry.FreedPageNos[last]);
    MapPage(*page);
    entry.FreedPageNos.SetCount(last);
    // Unmarked so that IsFreed no longer reports the reused number and FreePage may free it again.
    entry.SetFreedMark(page->PageNo(), false);
  }
  // The new page starts fetched once and dirty, in the session's list, so it reaches the store
  // only at commit.
  page->SetUseCount(1);
  page->SetDirty(true);
  page->SetHomeList(&entry.Pages);
  page->SetSessionID(sessionID);
  THalvexPage* result = page.get();
  entry.Pages.Add(std::move(page));
  return result;
}

THalvexPage* THalvexPageManager::GetPage(std::int32_t sessionID, std::int32_t pageNo, THalvexTableData* versionTest) {
  ++getPageCalls_;
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  // A copy that the session itself has changed takes precedence over the shared one.
  THalvexPage* page = entry.Pages.Find(pageNo);
  if (!page) {
    page = sharedPages_.Find(pageNo);
    if (!page) {
      std::unique_ptr<THalvexPage> fresh = NewPage();
      fresh->SetPageNo(pageNo);
      fresh->SetSessionID(sessionID);
      // Room is made before the read, so nothing after a successful read can fail.
      sharedPages_.Reserve(sharedPages_.Count() + 1);
      ReadPage(*fresh);
      fresh->SetVersion(GetCurrentVersion());
      page = fresh.get();
      sharedPages_.Add(std::move(fresh));
    } else if (!versionTest || versionTest->CheckPageVersion(page->Version())) {
      const std::int32_t current = GetCurrentVersion();
      if (IsVersionChanged(page->Version(), current, 0)) ReadPage(*page);
      page->SetVersion(current);
    }
    page->SetHomeList(&sharedPages_);
  }
  // A page that another session holds and has changed is refused with 20090; an unchanged one may
  // be shared.
  if (page->Dirty() && page->UseCount() > 0 && page->SessionID() != sessionID)
    RaiseHalvex(20090, THalvexMessage::PageUsedByOtherSession);
  // The last fetching session becomes the page's session, which is the list ReleasePage moves a
  // dirty page into.
  page->SetSessionID(sessionID);
  page->SetUseCount(page->UseCount() + 1);
  return page;
}

void THalvexPageManager::ReleasePage(THalvexPage* page) {
  if (!page) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  if (page->PageNo() < 0) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  if (page->Detached()) {
    const THalvexPageSessionEntry* entry = FindEntry(page->SessionID());
    // A release is expected when a commit replaced the page, or when the page's own session freed
    // the number; 20040 is raised only after the count is dropped, so the bookkeeping is done
    // either way.
    const bool expected = page->DetachedAs() == THalvexPage::TDetached::Replaced ||
                          (entry && entry->IsFreed(page->PageNo()));
    page->SetUseCount(page->UseCount() - 1);
    if (page->UseCount() <= 0) {
      for (auto it = detached_.begin(); it != detached_.end(); ++it)
        if (it->get() == page) {
          Recycle(std::move(*it));
          detached_.erase(it);
          break;
        }
    }
    if (!expected) RaiseHalvex(20040, THalvexMessage::PageReleasedTooEarly);
    return;
  }
  if (page->UseCount() <= 0) {
    // The count stays at 0: the page is still a valid, unused page.
    RaiseHalvex(10665, THalvexMessage::InvalidPageUseCount, {page->UseCount() - 1, page->PageNo()});
  }
  // This move stands in for the decrement below: the use count goes from 1 to 0 here.
  if (page->UseCount() == 1 && page->Dirty() && page->HomeList() == &sharedPages_) {
    // A changed page becomes private to the session that changed it.
    THalvexPageSessionEntry& entry = FindOrAddEntry(page->SessionID());
    entry.Pages.Reserve(entry.Pages.Count() + 1);
    page->SetUseCount(0);
    page->SetHomeList(&entry.Pages);
    entry.Pages.Add(sharedPages_.Extract(page));
    return;
  }
  page->SetUseCount(page->UseCount() - 1);
  // Only releases of shared pages trim the cache, and fetched pages are skipped, so the cache may
  // stay above kCacheCapacity.
  if (page->HomeList() == &sharedPages_ && sharedPages_.Count() > kCacheCapacity) TrimCache();
}

void THalvexPageManager::TrimCache() noexcept {
  // Starts from the earliest added page.
  for (THalvexPage* page = sharedPages_.First(); page && sharedPages_.Count() > kCacheCapacity;) {
    THalvexPage* next = THalvexPageList::Next(page);
    if (page->UseCount() == 0) Recycle(sharedPages_.Extract(page));
    page = next;
  }
}

void THalvexPageManager::FreePage(std::int32_t sessionID, std::int32_t pageNo) {
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  // A number freed twice would be handed out twice.
  if (entry.IsFreed(pageNo)) return;
  // Room is made first, so DropAll below can keep fetched pages aside without allocating.
  detached_.reserve(detached_.size() + 1);
  if (pageNo >= 0 && static_cast<std::size_t>(pageNo) >= entry.FreedMarks.size())
    entry.FreedMarks.resize(std::max(static_cast<std::size_t>(pageNo) + 1, entry.FreedMarks.size() * 2));
  AppendNumber(entry.FreedPageNos, pageNo);
  entry.SetFreedMark(pageNo, true);
  // Only the session's own copies leave; shared copies of the number stay until the commit gives
  // it back to the store.
  DropAll(entry.Pages, pageNo, THalvexPage::TDetached::Freed);
}

void THalvexPageManager::CommitSession(std::int32_t sessionID) {
  THalvexPageSessionEntry* entry = FindEntry(sessionID);
  if (!entry) return;
  // Checked before anything moves, so that a refusal leaves the session's
  // work as it was.
  for (const THalvexPage* page : entry->Pages) {
    if (!page->Dirty()) RaiseHalvex(10822, THalvexMessage::PageNotDirty, {page->PageNo()});
    if (page->UseCount() != 0)
      RaiseHalvex(10823, THalvexMessage::CannotRemoveUsedPage, {page->PageNo(), page->UseCount()});
  }
  const std::int32_t version = GetCommitVersion(2);
  sharedPages_.Reserve(sharedPages_.Count() + entry->Pages.Count());
  // Each shared page could be dropped while still fetched, so room is made for all of them.
  detached_.reserve(detached_.size() + static_cast<std::size_t>(sharedPages_.Count()));
  // One page at a time: a store that fails leaves the pages not yet written
  // in the session's list and the written ones shared.
  while (THalvexPage* page = entry->Pages.First()) {
    WritePage(*page);
    page->SetDirty(false);
    page->SetVersion(version);
    // Older shared objects of the number are dropped before the committed one joins, keeping one
    // shared object per number.
    DropAll(sharedPages_, page->PageNo(), THalvexPage::TDetached::Replaced);
    page->SetHomeList(&sharedPages_);
    sharedPages_.Add(entry->Pages.Extract(page));
  }
  std::int32_t done = 0;
  try {
    for (; done < entry->FreedPageNos.Count(); ++done) {
      const std::int32_t n = entry->FreedPageNos[done];
      FreePageNo(n);
      DropAll(sharedPages_, n, THalvexPage::TDetached::Freed);
    }
  } catch (...) {
    // The numbers given back are no longer the session's to free.
    for (std::int32_t i = 0; i < done; ++i) entry->SetFreedMark(entry->FreedPageNos[i], false);
    // The given-back numbers sit at the front, so deleting index 0 done times keeps only those not
    // yet returned.
    for (std::int32_t i = 0; i < done; ++i) entry->FreedPageNos.Delete(0);
    throw;
  }
  entry->ClearFreed();
  // Allocated numbers now belong to the store and are no longer undone by a rollback.
  entry->NewPageNos.Clear();
}

void THalvexPageManager::RollbackSession(std::int32_t sessionID) {
  THalvexPageSessionEntry* entry = FindEntry(sessionID);
  if (!entry) return;
  for (const THalvexPage* page : entry->Pages) {
    if (!page->Dirty()) RaiseHalvex(10820, THalvexMessage::PageNotDirty, {page->PageNo()});
    if (page->UseCount() != 0)
      RaiseHalvex(10821, THalvexMessage::CannotRemoveUsedPage, {page->PageNo(), page->UseCount()});
  }
  // Room is made so that each DropAll below can keep fetched shared pages aside without
  // allocating.
  detached_.reserve(detached_.size() + static_cast<std::size_t>(sharedPages_.Count()));
  std::int32_t done = 0;
  try {
    for (; done < entry->NewPageNos.Count(); ++done) {
      const std::int32_t n = entry->NewPageNos[done];
      FreePageNo(n);
      // A copy another session read of the number is stale now.
      DropAll(sharedPages_, n, THalvexPage::TDetached::Freed);
    }
  } catch (...) {
    for (std::int32_t i = 0; i < done; ++i) entry->NewPageNos.Delete(0);
    throw;
  }
  entry->NewPageNos.Clear();
  while (THalvexPage* page = entry->Pages.First()) Recycle(entry->Pages.Extract(page));
  // Numbers the session freed are dropped from its lists without being given back to the store.
  entry->ClearFreed();
}

void THalvexPageManager::ClearCache() {
  // Walks backwards and reads the prior link before the page may be extracted.
  for (THalvexPage* page = sharedPages_.Last(); page;) {
    THalvexPage* prior = THalvexPageList::Prior(page);
    if (page->UseCount() == 0) Recycle(sharedPages_.Extract(page));
    page = prior;
  }
}

void THalvexPageManager::CheckNoSessionPages() const {
  for (const auto& entry : sessions_)
    if (!entry->Pages.Empty()) RaiseHalvex(20097, THalvexMessage::CannotFreeUncommittedPages, {ClassName()});
}

void THalvexPageManager::Destroy() {
  // Refuses while any session holds uncommitted pages, before anything is freed.
  CheckNoSessionPages();
  FreeAll();
}

void THalvexPageManager::CheckInvariants() const {
  std::unordered_set<const THalvexPage*> seen;
  const auto checkPage = [&](const THalvexPage* page) {
    if (!page) Broken("a list holds no page object");
    if (!seen.insert(page).second) Broken("a page object is in two lists");
    if (page->Manager() != this) Broken("a page object of another manager");
    if (page->PageNo() < 0) Broken("a listed page has no number");
    if (page->UseCount() < 0) Broken("a negative use count");
    if (!page->Buffer()) Broken("a listed page has no buffer");
    if (page->BufferSize() < page->PageSize()) Broken("a page buffer is smaller than the page");
    if (page->PageSize() != pageSize_) Broken("a page of another page size");
  };
  if (const char* broken = sharedPages_.CheckLinks()) Broken(broken);
  std::unordered_set<std::int32_t> numbers;
  for (const THalvexPage* page : sharedPages_) {
    checkPage(page);
    if (page->HomeList() != &sharedPages_) Broken("a shared page names another list as its home");
    if (page->Detached()) Broken("a listed page is marked detached");
    if (!numbers.insert(page->PageNo()).second) Broken("two shared objects of one page number");
  }
  std::unordered_set<std::int32_t> sessionIDs;
  for (const auto& entry : sessions_) {
    if (!sessionIDs.insert(entry->SessionID).second) Broken("two entries of one session");
    if (const char* broken = entry->Pages.CheckLinks()) Broken(broken);
    numbers.clear();
    for (const THalvexPage* page : entry->Pages) {
      checkPage(page);
      if (page->HomeList() != &entry->Pages) Broken("a session page names another list as its home");
      if (page->Detached()) Broken("a listed page is marked detached");
      if (!page->Dirty()) Broken("a session page is not dirty");
      if (page->SessionID() != entry->SessionID) Broken("a session page belongs to another session");
      if (!numbers.insert(page->PageNo()).second) Broken("two objects of one page number in a session");
    }
    numbers.clear();
    for (std::int32_t i = 0; i < entry->NewPageNos.Count(); ++i)
      if (!numbers.insert(entry->NewPageNos[i]).second) Broken("a number allocated twice in a session");
    numbers.clear();
    for (std::int32_t i = 0; i < entry->FreedPageNos.Count(); ++i) {
      if (!numbers.insert(entry->FreedPageNos[i]).second) Broken("a number freed twice in a session");
      // Negative numbers carry no mark, so only non-negative ones are checked.
      if (entry->FreedPageNos[i] >= 0 && !entry->IsFreed(entry->FreedPageNos[i]))
        Broken("a freed number is not marked freed");
    }
    std::size_t marked = 0;
    for (const bool mark : entry->FreedMarks) marked += mark ? 1 : 0;
    std::size_t listed = 0;
    for (std::int32_t i = 0; i < entry->FreedPageNos.Count(); ++i) listed += entry->FreedPageNos[i] >= 0 ? 1 : 0;
    // Comparing the mark count with the number of non-negative listed numbers catches a mark left
    // set after its number was reused or given back.
    if (marked != listed) Broken("a number is marked freed that the session did not free");
  }
  for (const auto& page : detached_) {
    checkPage(page.get());
    if (!page->Detached()) Broken("a page kept aside is not marked detached");
    if (page->UseCount() <= 0) Broken("a page kept aside is not fetched");
  }
  if (usedPageCount_ < 0) Broken("a negative used page count");
}

// --- THalvexPageHold ---------------------------------------------------------

THalvexPageHold& THalvexPageHold::operator=(THalvexPageHold&& other) noexcept {
  if (this != &other) {
    if (page_) {
      try {
        manager_->ReleasePage(page_);
      } catch (...) {
        // Assignment cannot report: the released page's error is lost, the
        // new fetch is kept. Release() first to see it.
      }
    }
    manager_ = std::exchange(other.manager_, nullptr);
    page_ = std::exchange(other.page_, nullptr);
  }
  return *this;
}

THalvexPageHold::~THalvexPageHold() noexcept(false) {
  if (!page_) return;
  // More uncaught exceptions than unwinding_ means unwinding is destroying the hold; an exception
  // escaping a destructor then would call std::terminate, so release errors are swallowed.
  if (std::uncaught_exceptions() > unwinding_) {
    try {
      manager_->ReleasePage(page_);
    } catch (...) {
      // The error already unwinding is the one the caller sees.
    }
    return;
  }
  // page_ is cleared before the release, so if ReleasePage raises, the hold will not release the
  // page again.
  THalvexPage* page = std::exchange(page_, nullptr);
  manager_->ReleasePage(page);
}

void THalvexPageHold::Release() {
  if (!page_) return;
  // Cleared first for the same reason: after a raising release, neither a second Release nor the
  // destructor repeats it.
  THalvexPage* page = std::exchange(page_, nullptr);
  manager_->ReleasePage(page);
}

}  // namespace halvex
