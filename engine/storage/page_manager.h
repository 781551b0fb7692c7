#pragma once
// THalvexPageManager: hands out page objects for numbered index pages and
// keeps, per engine session, the pages the session changed, the numbers it
// allocated and the numbers it freed since its last commit. Committing a
// session makes its changed pages shared and gives its freed numbers back;
// rolling it back drops its changed pages and gives back the numbers it
// allocated. Subclasses store the pages (memory_page_manager.h).
//
// Ownership: the manager owns every page object. Each lives in exactly one
// list — the shared cache or the Pages of one session entry — except a page
// that left its list while still fetched (freed, or replaced at commit):
// that one is kept aside until its last release.
//
// Every page fetched with AddPage or GetPage is released with ReleasePage
// (THalvexPageHold does it) by the operation that fetched it.
//
// Thread safety: none of its own (Lock and Unlock do nothing). Every call
// comes from a table operation holding the owning table's lock; sessions are
// kept apart by their lists and by the "used by other session" check.

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/access/growable_array.h"
#include "engine/storage/page.h"

namespace platform {
class TStream;
}

namespace halvex {

class THalvexTableData;

// A list of page objects that owns them, in insertion order.
class THalvexPageList {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(pages_.size()); }
  bool Empty() const noexcept { return pages_.empty(); }
  THalvexPage* Items(std::int32_t index) const noexcept { return pages_[static_cast<std::size_t>(index)].get(); }
  // The first page object with that number, or null.
  THalvexPage* Find(std::int32_t pageNo) const noexcept;
  std::int32_t IndexOf(const THalvexPage* page) const noexcept;
  bool Contains(const THalvexPage* page) const noexcept { return IndexOf(page) >= 0; }
  // Takes the page over; it goes to the end.
  void Add(std::unique_ptr<THalvexPage> page) { pages_.push_back(std::move(page)); }
  // Room for one more without allocating, so that a later Add cannot fail.
  void Reserve(std::int32_t count) { pages_.reserve(static_cast<std::size_t>(count)); }
  // Gives the page at index up, keeping the others in order.
  std::unique_ptr<THalvexPage> Extract(std::int32_t index);
  void Clear() noexcept { pages_.clear(); }

 private:
  std::vector<std::unique_ptr<THalvexPage>> pages_;
};

// What a page manager keeps for one session between its commits.
struct THalvexPageSessionEntry {
  explicit THalvexPageSessionEntry(std::int32_t sessionID) : SessionID(sessionID) {}
  std::int32_t SessionID;
  THalvexPageList Pages;             // the session's private pages, all dirty
  THalvexIntegerArray NewPageNos;    // numbers allocated since the last commit
  THalvexIntegerArray FreedPageNos;  // numbers freed since the last commit
};

class THalvexPageManager {
 public:
  // Page objects the shared cache keeps before it trims itself on release.
  static constexpr std::int32_t kCacheCapacity = 200;

  explicit THalvexPageManager(std::uint16_t pageSize) noexcept : pageSize_(pageSize) {}
  THalvexPageManager(const THalvexPageManager&) = delete;
  THalvexPageManager& operator=(const THalvexPageManager&) = delete;
  // Frees every page object and session entry without checks; call Destroy
  // first where a failure must be seen.
  virtual ~THalvexPageManager();

  // --- virtual operations, in slot order ---------------------------------
  virtual void Lock(bool /*write*/) {}
  virtual void Unlock() {}
  virtual std::int32_t GetUsedPageCount() { return usedPageCount_; }
  virtual std::int32_t GetCommitVersion(std::int32_t /*kind*/) { return 0; }
  virtual std::int32_t GetCurrentVersion() { return 0; }
  virtual bool IsVersionChanged(std::int32_t pageVersion, std::int32_t currentVersion, std::int32_t /*kind*/) {
    return pageVersion != currentVersion;
  }
  virtual void LoadFromStream(platform::TStream& /*stream*/) {}
  virtual void SaveToStream(platform::TStream& /*stream*/) {}
  // Points the page at its stored bytes where the store allows it.
  virtual void MapPage(THalvexPage& /*page*/) {}
  // Gives the page a new number and a buffer. On failure the page and the
  // store are as before.
  virtual void AllocatePage(THalvexPage& page) = 0;
  // Returns number n to the store.
  virtual void FreePageNo(std::int32_t n) = 0;
  // Fills the page from the store.
  virtual void ReadPage(THalvexPage& page) = 0;
  // Stores the page's contents.
  virtual void WritePage(THalvexPage& page) = 0;
  virtual void Flush() {}

  // --- page operations ---------------------------------------------------
  // A new page: fetched (UseCount 1), dirty, private to the session. A number
  // the session freed since its last commit is reused first.
  THalvexPage* AddPage(std::int32_t sessionID);
  // Fetches page pageNo. versionTest, when given, is the table whose
  // CheckPageVersion decides whether a cached page is checked for a newer
  // version. Raises 20090 when another session changed the page and still
  // uses it.
  THalvexPage* GetPage(std::int32_t sessionID, std::int32_t pageNo, THalvexTableData* versionTest);
  // Ends one fetch: 20065 for a page without number, 20040 for a page that
  // left its list without being freed, 10665 for more releases than fetches.
  void ReleasePage(THalvexPage* page);
  // The session's index no longer needs page pageNo; the number stays in use
  // until the session commits.
  void FreePage(std::int32_t sessionID, std::int32_t pageNo);
  // Stores the session's changed pages, makes them shared and returns its
  // freed numbers to the store. Nothing happens for a session without entry.
  // Raises 10822 / 10823 for a page not dirty or still fetched.
  void CommitSession(std::int32_t sessionID);
  // Returns the numbers the session allocated and drops its changed pages.
  // Raises 10820 / 10821 for a page not dirty or still fetched.
  void RollbackSession(std::int32_t sessionID);
  // Destroys the shared page objects nobody uses (one still fetched stays
  // until it is released).
  void ClearCache();
  // Frees every page object and session entry and empties the store: a
  // manager without pages. REQUIRES: no page is fetched.
  virtual void Clear() noexcept;

  // Checks, then frees everything: 20097 while some session still has
  // private pages. Subclasses check their own state first.
  virtual void Destroy();
  // Raises EHalvexException (20098) naming the first broken invariant:
  // every page object in exactly one list, which its HomeList names; no two
  // objects of one number in one list; session pages dirty and of their
  // session; no number allocated or freed twice by a session; pages kept
  // aside still fetched. Subclasses add their store's invariants.
  virtual void CheckInvariants() const;
  // The class name messages report.
  virtual const char* ClassName() const noexcept = 0;

  // --- state ---------------------------------------------------------------
  std::uint16_t PageSize() const noexcept { return pageSize_; }
  // Saved and loaded with the pages; not otherwise used.
  std::uint16_t SecondSetting() const noexcept { return secondSetting_; }
  std::int32_t UsedPageCount() const noexcept { return usedPageCount_; }
  std::int32_t CacheCapacity() const noexcept { return kCacheCapacity; }
  const THalvexPageList& SharedPages() const noexcept { return sharedPages_; }
  std::int32_t SessionEntryCount() const noexcept { return static_cast<std::int32_t>(sessions_.size()); }
  const THalvexPageSessionEntry& SessionEntry(std::int32_t index) const noexcept {
    return *sessions_[static_cast<std::size_t>(index)];
  }
  // The entry of the session, or null.
  const THalvexPageSessionEntry* FindSessionEntry(std::int32_t sessionID) const noexcept;
  // Page objects fetched after they left their list.
  std::int32_t DetachedPageCount() const noexcept { return static_cast<std::int32_t>(detached_.size()); }

 protected:
  void SetPageSize(std::uint16_t pageSize) noexcept { pageSize_ = pageSize; }
  void SetSecondSetting(std::uint16_t value) noexcept { secondSetting_ = value; }
  void SetUsedPageCount(std::int32_t count) noexcept { usedPageCount_ = count; }
  // Frees every page object and session entry (no checks).
  void FreeAll() noexcept;
  // The 20097 check of Destroy.
  void CheckNoSessionPages() const;
  // Raises BrokenPageInvariant with the text.
  [[noreturn]] static void Broken(const char* what);

 private:
  THalvexPageSessionEntry* FindEntry(std::int32_t sessionID) const noexcept;
  THalvexPageSessionEntry& FindOrAddEntry(std::int32_t sessionID);
  // Removes the page from its list; a fetched one is kept aside until its
  // last release, an unused one is destroyed.
  void DropFromList(THalvexPageList& list, std::int32_t index, THalvexPage::TDetached how);
  // Drops the objects of page n from the shared cache.
  void DropShared(std::int32_t pageNo, THalvexPage::TDetached how);

  // Destroys unused shared pages from the oldest on until the cache is back
  // to its capacity.
  void TrimCache() noexcept;
  // Adds the number to the array without failing later (the room is made
  // first); raises (out of memory) leaving the array as it was.
  static void AppendNumber(THalvexIntegerArray& numbers, std::int32_t n);

  std::uint16_t pageSize_;
  std::uint16_t secondSetting_ = 0;
  std::int32_t usedPageCount_ = 0;  // kept by the subclasses
  THalvexPageList sharedPages_;
  std::vector<std::unique_ptr<THalvexPageSessionEntry>> sessions_;  // never removed
  std::vector<std::unique_ptr<THalvexPage>> detached_;
};

// One fetch of a page, released when the hold ends (also during unwinding).
// A release that fails in the destructor raises from it, except while an
// exception is already unwinding the scope: then the first error is the one
// the caller sees.
class THalvexPageHold {
 public:
  THalvexPageHold() noexcept = default;
  // Takes over one fetch of page (which may be null).
  THalvexPageHold(THalvexPageManager& manager, THalvexPage* page) noexcept
      : manager_(&manager), page_(page), unwinding_(std::uncaught_exceptions()) {}
  THalvexPageHold(THalvexPageHold&& other) noexcept
      : manager_(std::exchange(other.manager_, nullptr)),
        page_(std::exchange(other.page_, nullptr)),
        unwinding_(std::uncaught_exceptions()) {}
  // Releases the page held before (errors dropped: the new fetch is kept).
  THalvexPageHold& operator=(THalvexPageHold&& other) noexcept;
  ~THalvexPageHold() noexcept(false);
  THalvexPageHold(const THalvexPageHold&) = delete;
  THalvexPageHold& operator=(const THalvexPageHold&) = delete;

  THalvexPage* Get() const noexcept { return page_; }
  THalvexPage* operator->() const noexcept { return page_; }
  explicit operator bool() const noexcept { return page_ != nullptr; }
  // Releases now; errors of ReleasePage reach the caller, and the hold is
  // empty afterwards either way.
  void Release();

 private:
  THalvexPageManager* manager_ = nullptr;  // not owned
  THalvexPage* page_ = nullptr;            // one fetch, owned by the hold
  int unwinding_ = 0;                      // exceptions in flight when the hold began
};

}  // namespace halvex
