#pragma once
// THalvexPage: one numbered index page while it is in use or cached, and
// THalvexPageController, the base of the views the B-tree builds around a
// fetched page.
//
// A page object either owns its buffer (engine memory, freed with it) or
// works directly on the bytes its page manager stores (a memory page
// manager's slot); Resize always leaves it owning a buffer of its own.
//
// Page header that InitBuffer writes (32 bytes, little-endian); the B-tree
// writes its own header over it and nothing reads these values back:
//
//   offset  width  value
//   0       4      "ACSP"
//   4       4      0
//   8       2      0
//   10      4      -1
//   14      4      0
//   18      4      four bytes 0
//   22      4      -1
//   26      4      -1
//   30      2      0
//
// Thread safety: none of its own; a page is used under the table lock of the
// table whose page manager made it.

#include <cstdint>

namespace halvex {

class THalvexPageList;
class THalvexPageManager;

inline constexpr std::int32_t kPageHeaderSize = 32;

class THalvexPage {
 public:
  // A page object without number (-1) and without buffer, owning (the buffer
  // it will get), unused and clean.
  THalvexPage(THalvexPageManager* manager, std::uint16_t pageSize) noexcept;
  // Frees the buffer when the page owns it.
  ~THalvexPage();
  THalvexPage(const THalvexPage&) = delete;
  THalvexPage& operator=(const THalvexPage&) = delete;

  THalvexPageManager* Manager() const noexcept { return manager_; }
  std::int32_t PageNo() const noexcept { return pageNo_; }
  void SetPageNo(std::int32_t pageNo) noexcept { pageNo_ = pageNo; }
  // PageSize bytes (more after Resize); null while the page has none.
  std::uint8_t* Buffer() const noexcept { return buffer_; }
  // The bytes Buffer holds: PageSize, or what Resize asked for.
  std::int32_t BufferSize() const noexcept { return bufferSize_; }
  bool OwnsBuffer() const noexcept { return ownsBuffer_; }
  std::uint16_t PageSize() const noexcept { return pageSize_; }
  bool Dirty() const noexcept { return dirty_; }
  void SetDirty(bool dirty) noexcept { dirty_ = dirty; }
  // Fetches not yet released.
  std::int32_t UseCount() const noexcept { return useCount_; }
  void SetUseCount(std::int32_t count) noexcept { useCount_ = count; }
  // The list that holds the page object (the manager's shared cache or one
  // session's pages). Not owned.
  THalvexPageList* HomeList() const noexcept { return homeList_; }
  void SetHomeList(THalvexPageList* list) noexcept { homeList_ = list; }
  // The session that created or last fetched the page.
  std::int32_t SessionID() const noexcept { return sessionID_; }
  void SetSessionID(std::int32_t sessionID) noexcept { sessionID_ = sessionID; }
  // The manager's version when the page was read.
  std::int32_t Version() const noexcept { return version_; }
  void SetVersion(std::int32_t version) noexcept { version_ = version; }
  // Why a page left its list while still in use; it lives until its last
  // release. Freed: its number was freed (FreePage, or a commit or rollback
  // returning the number); Replaced: a commit put a newer object for the
  // same number in the cache.
  enum class TDetached : std::uint8_t { No, Freed, Replaced };
  bool Detached() const noexcept { return detached_ != TDetached::No; }
  TDetached DetachedAs() const noexcept { return detached_; }
  void SetDetached(TDetached how) noexcept { detached_ = how; }

  // Gives the page a new zero-filled owned buffer of PageSize bytes holding
  // the page header above; an owned buffer held before is freed.
  void InitBuffer();
  // Frees an owned buffer (wiped first when the wipe switch is on); a mapped
  // buffer is only forgotten.
  void FreeBuffer() noexcept;
  // Makes the page work on stored bytes it does not own (PageSize of them);
  // an owned buffer held before is freed.
  void MapBuffer(std::uint8_t* stored) noexcept;
  // Gives the page a buffer of size bytes: 20038 without buffer, 20039 for
  // size below PageSize. An owned buffer is reallocated keeping its bytes;
  // a mapped one is replaced by an owned copy of its PageSize bytes.
  // Raises (out of memory) leaving the page as it was.
  void Resize(std::int32_t size);

 private:
  THalvexPageManager* const manager_;  // not owned; outlives the page
  std::uint8_t* buffer_ = nullptr;     // engine memory when ownsBuffer_
  std::int32_t bufferSize_ = 0;
  std::int32_t pageNo_ = -1;
  std::int32_t useCount_ = 0;
  std::int32_t sessionID_ = -1;
  std::int32_t version_ = 0;
  THalvexPageList* homeList_ = nullptr;
  const std::uint16_t pageSize_;
  bool ownsBuffer_ = true;
  bool dirty_ = false;
  TDetached detached_ = TDetached::No;
};

// The base of a page view: holds one page, neither owns nor releases it.
// REQUIRES: the page stays fetched while the controller uses it.
class THalvexPageController {
 public:
  explicit THalvexPageController(THalvexPage* page) noexcept : page_(page) {}
  virtual ~THalvexPageController() = default;

  THalvexPage* Page() const noexcept { return page_; }
  std::int32_t GetPageNo() const noexcept { return page_->PageNo(); }
  void SetPageNo(std::int32_t n) noexcept { page_->SetPageNo(n); }
  std::uint16_t GetPageSize() const noexcept { return page_->PageSize(); }
  std::uint8_t* GetBuffer() const noexcept { return page_->Buffer(); }
  void SetDirty(bool dirty) noexcept { page_->SetDirty(dirty); }
  void Resize(std::int32_t size) { page_->Resize(size); }

 protected:
  THalvexPage* page_;  // not owned
};

}  // namespace halvex
