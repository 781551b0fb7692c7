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
// that one is kept aside until its last release. Objects no list needs any
// more are reset and a few of them kept, without number or buffer, for
// reuse.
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

// A list of page objects that owns them, in insertion order. The pages are
// linked both ways through their own fields and found by number through a
// hash of chains, so that finding, adding and taking out a page cost the
// same however long the list is: every fetch and release goes through here.
class THalvexPageList {
 public:
  // Walks the list from the first page on.
  class TIterator {
   public:
    explicit TIterator(THalvexPage* page) noexcept : page_(page) {}
    THalvexPage* operator*() const noexcept { return page_; }
    TIterator& operator++() noexcept {
      page_ = page_->next_;
      return *this;
    }
    bool operator==(const TIterator&) const = default;

   private:
    THalvexPage* page_;
  };

  THalvexPageList() noexcept = default;
  // Destroys the pages it holds.
  ~THalvexPageList() { Clear(); }
  // Pages name their list: a list never moves.
  THalvexPageList(const THalvexPageList&) = delete;
  THalvexPageList& operator=(const THalvexPageList&) = delete;

  std::int32_t Count() const noexcept { return count_; }
  bool Empty() const noexcept { return count_ == 0; }
  TIterator begin() const noexcept { return TIterator(first_); }
  TIterator end() const noexcept { return TIterator(nullptr); }
  THalvexPage* First() const noexcept { return first_; }
  THalvexPage* Last() const noexcept { return last_; }
  // The neighbours of a page of this list, null at the ends.
  static THalvexPage* Next(const THalvexPage* page) noexcept { return page->next_; }
  static THalvexPage* Prior(const THalvexPage* page) noexcept { return page->prior_; }
  // The page at index, walked to from the first (for checks and tests).
  THalvexPage* Items(std::int32_t index) const noexcept;
  // The first (last) page object with that number, or null.
  THalvexPage* Find(std::int32_t pageNo) const noexcept { return FindEnd(pageNo, false); }
  THalvexPage* FindLast(std::int32_t pageNo) const noexcept { return FindEnd(pageNo, true); }
  bool Contains(const THalvexPage* page) const noexcept { return page && page->list_ == this; }
  // Takes the page over; it goes to the end. Raises (out of memory) without
  // taking it when the lookup must grow and Reserve did not make room.
  // REQUIRES: the page is in no list.
  void Add(std::unique_ptr<THalvexPage> page);
  // Room for count pages without allocating, so that later Adds cannot fail.
  void Reserve(std::int32_t count);
  // Gives the page up, keeping the others in order. REQUIRES: Contains(page).
  std::unique_ptr<THalvexPage> Extract(THalvexPage* page) noexcept;
  // Destroys every page.
  void Clear() noexcept;
  // What is wrong with the links or the lookup, or null when nothing is.
  const char* CheckLinks() const noexcept;

 private:
  friend class THalvexPage;

  std::size_t Bucket(std::int32_t pageNo) const noexcept;
  THalvexPage* FindEnd(std::int32_t pageNo, bool last) const noexcept;
  void LinkBucket(THalvexPage* page) noexcept;
  void UnlinkBucket(THalvexPage* page) noexcept;
  // The page's number changes while it is listed.
  void Renumber(THalvexPage* page, std::int32_t pageNo) noexcept;

  THalvexPage* first_ = nullptr;
  THalvexPage* last_ = nullptr;
  std::int32_t count_ = 0;
  // Chains through sameBucket_, in no particular order; a power of two of
  // them (or none), at least one per page.
  std::vector<THalvexPage*> buckets_;
  int shift_ = 32;  // 32 - log2(buckets)
};

// What a page manager keeps for one session between its commits.
struct THalvexPageSessionEntry {
  explicit THalvexPageSessionEntry(std::int32_t sessionID) : SessionID(sessionID) {}
  std::int32_t SessionID;
  THalvexPageList Pages;             // the session's private pages, all dirty
  THalvexIntegerArray NewPageNos;    // numbers allocated since the last commit
  THalvexIntegerArray FreedPageNos;  // numbers freed since the last commit
  // FreedPageNos as marks by number: freeing asks whether a number is freed
  // already, and a walk of the list would make dropping an index quadratic.
  std::vector<bool> FreedMarks;
  bool IsFreed(std::int32_t pageNo) const noexcept {
    return pageNo >= 0 && static_cast<std::size_t>(pageNo) < FreedMarks.size() &&
           FreedMarks[static_cast<std::size_t>(pageNo)];
  }
  void SetFreedMark(std::int32_t pageNo, bool freed) noexcept {
    if (pageNo >= 0 && static_cast<std::size_t>(pageNo) < FreedMarks.size())
      FreedMarks[static_cast<std::size_t>(pageNo)] = freed;
  }
  // Clears the marks of the numbers in FreedPageNos, then the list.
  void ClearFreed() noexcept {
    for (std::int32_t i = 0; i < FreedPageNos.Count(); ++i) SetFreedMark(FreedPageNos[i], false);
    FreedPageNos.Clear();
  }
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
  // GetPage calls since the manager was made: what an operation reads,
  // counted by tests that hold a walk to its bounds.
  std::int64_t GetPageCalls() const noexcept { return getPageCalls_; }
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
  void DropFromList(THalvexPageList& list, THalvexPage* page, THalvexPage::TDetached how);
  // Drops the objects of page pageNo from the list.
  void DropAll(THalvexPageList& list, std::int32_t pageNo, THalvexPage::TDetached how);

  // Destroys unused shared pages from the oldest on until the cache is back
  // to its capacity.
  void TrimCache() noexcept;
  // A page object as a new one is: a spare one when there is, else a new one.
  std::unique_ptr<THalvexPage> NewPage();
  // Keeps a page object no list holds any more for NewPage, or destroys it.
  void Recycle(std::unique_ptr<THalvexPage> page) noexcept;
  // Adds the number to the array without failing later (the room is made
  // first); raises (out of memory) leaving the array as it was.
  static void AppendNumber(THalvexIntegerArray& numbers, std::int32_t n);

  std::uint16_t pageSize_;
  std::uint16_t secondSetting_ = 0;
  std::int32_t usedPageCount_ = 0;  // kept by the subclasses
  std::int64_t getPageCalls_ = 0;
  THalvexPageList sharedPages_;
  std::vector<std::unique_ptr<THalvexPageSessionEntry>> sessions_;  // never removed
  mutable THalvexPageSessionEntry* lastEntry_ = nullptr;            // the one FindEntry found last
  std::vector<std::unique_ptr<THalvexPage>> detached_;
  // Page objects kept for reuse: a fetch of a page not cached would
  // otherwise allocate one and the trim after it free another.
  static constexpr std::size_t kSparePages = 64;
  std::vector<std::unique_ptr<THalvexPage>> spare_;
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
