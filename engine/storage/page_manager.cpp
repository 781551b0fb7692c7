#include "engine/storage/page_manager.h"

#include <unordered_set>

#include "engine/storage/exception.h"
#include "engine/storage/table_data.h"

namespace halvex {

// --- THalvexPageList ---------------------------------------------------------

THalvexPage* THalvexPageList::Find(std::int32_t pageNo) const noexcept {
  for (const auto& page : pages_)
    if (page->PageNo() == pageNo) return page.get();
  return nullptr;
}

std::int32_t THalvexPageList::IndexOf(const THalvexPage* page) const noexcept {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].get() == page) return static_cast<std::int32_t>(i);
  return -1;
}

std::unique_ptr<THalvexPage> THalvexPageList::Extract(std::int32_t index) {
  auto at = pages_.begin() + index;
  std::unique_ptr<THalvexPage> page = std::move(*at);
  pages_.erase(at);
  return page;
}

// --- THalvexPageManager ------------------------------------------------------

THalvexPageManager::~THalvexPageManager() { FreeAll(); }

void THalvexPageManager::FreeAll() noexcept {
  sharedPages_.Clear();
  sessions_.clear();
  detached_.clear();
}

void THalvexPageManager::Clear() noexcept { FreeAll(); }

void THalvexPageManager::Broken(const char* what) { RaiseHalvex(20098, THalvexMessage::BrokenPageInvariant, {what}); }

THalvexPageSessionEntry* THalvexPageManager::FindEntry(std::int32_t sessionID) const noexcept {
  for (const auto& entry : sessions_)
    if (entry->SessionID == sessionID) return entry.get();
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

void THalvexPageManager::DropFromList(THalvexPageList& list, std::int32_t index, THalvexPage::TDetached how) {
  THalvexPage* page = list.Items(index);
  if (page->UseCount() > 0) {
    // Room first, so that the page is never out of every list.
    detached_.reserve(detached_.size() + 1);
    std::unique_ptr<THalvexPage> kept = list.Extract(index);
    kept->SetDetached(how);
    detached_.push_back(std::move(kept));
  } else {
    list.Extract(index);
  }
}

void THalvexPageManager::DropShared(std::int32_t pageNo, THalvexPage::TDetached how) {
  for (std::int32_t i = sharedPages_.Count() - 1; i >= 0; --i)
    if (sharedPages_.Items(i)->PageNo() == pageNo) DropFromList(sharedPages_, i, how);
}

THalvexPage* THalvexPageManager::AddPage(std::int32_t sessionID) {
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  auto page = std::make_unique<THalvexPage>(this, pageSize_);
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
    const std::int32_t last = entry.FreedPageNos.Count() - 1;
    page->SetPageNo(entry.FreedPageNos[last]);
    MapPage(*page);
    entry.FreedPageNos.SetCount(last);
  }
  page->SetUseCount(1);
  page->SetDirty(true);
  page->SetHomeList(&entry.Pages);
  page->SetSessionID(sessionID);
  THalvexPage* result = page.get();
  entry.Pages.Add(std::move(page));
  return result;
}

THalvexPage* THalvexPageManager::GetPage(std::int32_t sessionID, std::int32_t pageNo, THalvexTableData* versionTest) {
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  THalvexPage* page = entry.Pages.Find(pageNo);
  if (!page) {
    page = sharedPages_.Find(pageNo);
    if (!page) {
      auto fresh = std::make_unique<THalvexPage>(this, pageSize_);
      fresh->SetPageNo(pageNo);
      fresh->SetSessionID(sessionID);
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
  if (page->Dirty() && page->UseCount() > 0 && page->SessionID() != sessionID)
    RaiseHalvex(20090, THalvexMessage::PageUsedByOtherSession);
  page->SetSessionID(sessionID);
  page->SetUseCount(page->UseCount() + 1);
  return page;
}

void THalvexPageManager::ReleasePage(THalvexPage* page) {
  if (!page) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  if (page->PageNo() < 0) RaiseHalvex(20065, THalvexMessage::InvalidPageNumber);
  if (page->Detached()) {
    const THalvexPageSessionEntry* entry = FindEntry(page->SessionID());
    const bool expected = page->DetachedAs() == THalvexPage::TDetached::Replaced ||
                          (entry && entry->FreedPageNos.Contains(page->PageNo()));
    page->SetUseCount(page->UseCount() - 1);
    if (page->UseCount() <= 0) {
      for (auto it = detached_.begin(); it != detached_.end(); ++it)
        if (it->get() == page) {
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
  if (page->UseCount() == 1 && page->Dirty() && page->HomeList() == &sharedPages_) {
    // A changed page becomes private to the session that changed it.
    THalvexPageSessionEntry& entry = FindOrAddEntry(page->SessionID());
    entry.Pages.Reserve(entry.Pages.Count() + 1);
    page->SetUseCount(0);
    page->SetHomeList(&entry.Pages);
    entry.Pages.Add(sharedPages_.Extract(sharedPages_.IndexOf(page)));
    return;
  }
  page->SetUseCount(page->UseCount() - 1);
  if (page->HomeList() == &sharedPages_ && sharedPages_.Count() > kCacheCapacity) TrimCache();
}

void THalvexPageManager::TrimCache() noexcept {
  for (std::int32_t i = 0; i < sharedPages_.Count() && sharedPages_.Count() > kCacheCapacity;) {
    if (sharedPages_.Items(i)->UseCount() > 0)
      ++i;
    else
      sharedPages_.Extract(i);
  }
}

void THalvexPageManager::FreePage(std::int32_t sessionID, std::int32_t pageNo) {
  THalvexPageSessionEntry& entry = FindOrAddEntry(sessionID);
  // A number freed twice would be handed out twice.
  if (entry.FreedPageNos.Contains(pageNo)) return;
  detached_.reserve(detached_.size() + 1);
  AppendNumber(entry.FreedPageNos, pageNo);
  for (std::int32_t i = entry.Pages.Count() - 1; i >= 0; --i)
    if (entry.Pages.Items(i)->PageNo() == pageNo) DropFromList(entry.Pages, i, THalvexPage::TDetached::Freed);
}

void THalvexPageManager::CommitSession(std::int32_t sessionID) {
  THalvexPageSessionEntry* entry = FindEntry(sessionID);
  if (!entry) return;
  // Checked before anything moves, so that a refusal leaves the session's
  // work as it was.
  for (std::int32_t i = 0; i < entry->Pages.Count(); ++i) {
    const THalvexPage* page = entry->Pages.Items(i);
    if (!page->Dirty()) RaiseHalvex(10822, THalvexMessage::PageNotDirty, {page->PageNo()});
    if (page->UseCount() != 0)
      RaiseHalvex(10823, THalvexMessage::CannotRemoveUsedPage, {page->PageNo(), page->UseCount()});
  }
  const std::int32_t version = GetCommitVersion(2);
  sharedPages_.Reserve(sharedPages_.Count() + entry->Pages.Count());
  detached_.reserve(detached_.size() + static_cast<std::size_t>(sharedPages_.Count()));
  // One page at a time: a store that fails leaves the pages not yet written
  // in the session's list and the written ones shared.
  while (!entry->Pages.Empty()) {
    THalvexPage* page = entry->Pages.Items(0);
    WritePage(*page);
    page->SetDirty(false);
    page->SetVersion(version);
    DropShared(page->PageNo(), THalvexPage::TDetached::Replaced);
    page->SetHomeList(&sharedPages_);
    sharedPages_.Add(entry->Pages.Extract(0));
  }
  std::int32_t done = 0;
  try {
    for (; done < entry->FreedPageNos.Count(); ++done) {
      const std::int32_t n = entry->FreedPageNos[done];
      FreePageNo(n);
      DropShared(n, THalvexPage::TDetached::Freed);
    }
  } catch (...) {
    // The numbers given back are no longer the session's to free.
    for (std::int32_t i = 0; i < done; ++i) entry->FreedPageNos.Delete(0);
    throw;
  }
  entry->FreedPageNos.Clear();
  entry->NewPageNos.Clear();
}

void THalvexPageManager::RollbackSession(std::int32_t sessionID) {
  THalvexPageSessionEntry* entry = FindEntry(sessionID);
  if (!entry) return;
  for (std::int32_t i = 0; i < entry->Pages.Count(); ++i) {
    const THalvexPage* page = entry->Pages.Items(i);
    if (!page->Dirty()) RaiseHalvex(10820, THalvexMessage::PageNotDirty, {page->PageNo()});
    if (page->UseCount() != 0)
      RaiseHalvex(10821, THalvexMessage::CannotRemoveUsedPage, {page->PageNo(), page->UseCount()});
  }
  detached_.reserve(detached_.size() + static_cast<std::size_t>(sharedPages_.Count()));
  std::int32_t done = 0;
  try {
    for (; done < entry->NewPageNos.Count(); ++done) {
      const std::int32_t n = entry->NewPageNos[done];
      FreePageNo(n);
      // A copy another session read of the number is stale now.
      DropShared(n, THalvexPage::TDetached::Freed);
    }
  } catch (...) {
    for (std::int32_t i = 0; i < done; ++i) entry->NewPageNos.Delete(0);
    throw;
  }
  entry->NewPageNos.Clear();
  entry->Pages.Clear();
  entry->FreedPageNos.Clear();
}

void THalvexPageManager::ClearCache() {
  for (std::int32_t i = sharedPages_.Count() - 1; i >= 0; --i)
    if (sharedPages_.Items(i)->UseCount() == 0) sharedPages_.Extract(i);
}

void THalvexPageManager::CheckNoSessionPages() const {
  for (const auto& entry : sessions_)
    if (!entry->Pages.Empty()) RaiseHalvex(20097, THalvexMessage::CannotFreeUncommittedPages, {ClassName()});
}

void THalvexPageManager::Destroy() {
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
  std::unordered_set<std::int32_t> numbers;
  for (std::int32_t i = 0; i < sharedPages_.Count(); ++i) {
    const THalvexPage* page = sharedPages_.Items(i);
    checkPage(page);
    if (page->HomeList() != &sharedPages_) Broken("a shared page names another list as its home");
    if (page->Detached()) Broken("a listed page is marked detached");
    if (!numbers.insert(page->PageNo()).second) Broken("two shared objects of one page number");
  }
  std::unordered_set<std::int32_t> sessionIDs;
  for (const auto& entry : sessions_) {
    if (!sessionIDs.insert(entry->SessionID).second) Broken("two entries of one session");
    numbers.clear();
    for (std::int32_t i = 0; i < entry->Pages.Count(); ++i) {
      const THalvexPage* page = entry->Pages.Items(i);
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
    for (std::int32_t i = 0; i < entry->FreedPageNos.Count(); ++i)
      if (!numbers.insert(entry->FreedPageNos[i]).second) Broken("a number freed twice in a session");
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
  if (std::uncaught_exceptions() > unwinding_) {
    try {
      manager_->ReleasePage(page_);
    } catch (...) {
      // The error already unwinding is the one the caller sees.
    }
    return;
  }
  THalvexPage* page = std::exchange(page_, nullptr);
  manager_->ReleasePage(page);
}

void THalvexPageHold::Release() {
  if (!page_) return;
  THalvexPage* page = std::exchange(page_, nullptr);
  manager_->ReleasePage(page);
}

}  // namespace halvex
