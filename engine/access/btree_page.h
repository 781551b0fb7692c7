#pragma once
// Index pages of the B-tree (btree_index.h) and the views the tree works
// through.
//
// Page layout (PageSize bytes, little-endian), header of 18 bytes:
//
//   offset  width  field
//   0       1      root flag: 1 for the root page
//   1       1      leaf flag: 1 leaf, 0 node
//   2       4      previous page on the same level, signed 32-bit, -1 none
//   6       4      next page on the same level, signed 32-bit, -1 none
//   10      1      1 when the page was set up as an index's first root;
//                  not interpreted
//   11      1      record-id suffix flag, always 0
//   12      2      key size K, unsigned 16-bit
//   14      2      entry count N, unsigned 16-bit
//   16      2      size X of an extra header area, always 0
//   18+X    N * E  entries, packed, each of the same size E:
//                    leaf: key (K bytes, btree_key.h), record id (6 bytes:
//                          PageNo int32, PageItemNo int16); E = K + 6
//                    node: key (K bytes), child page number (int32); E = K + 4
//
//   +------+------+------+------+----+----+----+----+----+-----------+-----+
//   | root | leaf | prev | next | 1st| sfx| K  | N  | X  | entry 0   | ... |
//   +------+------+------+------+----+----+----+----+----+-----------+-----+
//   0      1      2      6      10   11   12   14   16   18
//
// The key of entry 0 of a node stands for a key below all others and is not
// used by searches; the key of entry i > 0 is the smallest key of child i's
// subtree when it was written, so it bounds that subtree from below and the
// subtree of child i - 1 from above.
//
// Capacity (P page size, H = 18): full when (N + 1) * E + H > P, overflowing
// when N * E + H > P, underfull (non-root) when N * E < (P - H) / 2; two
// pages fit together when (N1 + N2) * E + H < P.

#include <cstdint>
#include <cstring>

#include "engine/storage/page.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexBTreeIndex;
class THalvexBTreeKeyRef;
class THalvexBTreePage;
class THalvexKeyPath;
class THalvexTableData;
struct THalvexIndexCondition;

inline constexpr std::int32_t kBTreeHeaderSize = 18;
inline constexpr std::int32_t kBTreeNodeValueSize = 4;
inline constexpr std::int32_t kBTreeLeafValueSize = 6;

// Binary search modes: any equal entry, the first or the last of a run.
enum class TBTreeSearchMode : std::uint8_t { Any, First, Last };

// Field access to a page's bytes; nothing here checks the page.
namespace btree_format {
inline std::int32_t ReadInt32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteInt32(std::uint8_t* p, std::int32_t v) noexcept {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}
inline std::uint16_t ReadUInt16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline void WriteUInt16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace btree_format

// The page logic; one subclass for leaves, one for nodes. Operations in
// slot order. A controller neither owns nor releases its page.
class THalvexBTreePageController : public THalvexPageController {
 public:
  THalvexBTreePageController(THalvexBTreePage& view, THalvexPage* page) noexcept
      : THalvexPageController(page), view_(view) {}
  void Rebind(THalvexPage* page) noexcept { page_ = page; }

  // --- virtual operations, in slot order ---------------------------------
  // Puts (key, value) at position, shifting the entries from there right.
  // A full page moves into the index's overflow buffer first (the view then
  // reads from it until Split or Spill). value: the record id (leaf) or the
  // child page number (node), little-endian.
  virtual void InsertEntry(std::int32_t position, const std::uint8_t* key, const std::uint8_t* value);
  // Removes the entry at position; 20025 when the page has none.
  virtual void DeleteEntry(std::int32_t position);
  // Frees every page below this one (not this one).
  virtual void FreeSubtree() = 0;
  // Checks the subtree: see THalvexBTreeIndex::CheckInvariants.
  virtual void CheckSubtree(std::int32_t depth, const std::uint8_t* lower, const std::uint8_t* upper) = 0;
  // Pushes the path to the entry (key, id); false when there is none.
  virtual bool FindRecordEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) = 0;
  // Pushes the path to the first (last) entry below; false when empty.
  virtual bool GoToFirstEntry(THalvexKeyPath& path) = 0;
  virtual bool GoToLastEntry(THalvexKeyPath& path) = 0;
  // Pushes the path to the first (last) entry matching the condition.
  virtual bool SearchByCondition(const THalvexIndexCondition& condition, bool last, THalvexKeyPath& path) = 0;
  // Copies the smallest (largest) key of the subtree; false when empty.
  virtual bool CopyFirstKey(std::uint8_t* key) = 0;
  virtual bool CopyLastKey(std::uint8_t* key) = 0;

 protected:
  THalvexBTreePage& view_;
};

class THalvexBTreeLeafController final : public THalvexBTreePageController {
 public:
  using THalvexBTreePageController::THalvexBTreePageController;
  void FreeSubtree() override {}
  void CheckSubtree(std::int32_t depth, const std::uint8_t* lower, const std::uint8_t* upper) override;
  bool FindRecordEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) override;
  bool GoToFirstEntry(THalvexKeyPath& path) override;
  bool GoToLastEntry(THalvexKeyPath& path) override;
  bool SearchByCondition(const THalvexIndexCondition& condition, bool last, THalvexKeyPath& path) override;
  bool CopyFirstKey(std::uint8_t* key) override;
  bool CopyLastKey(std::uint8_t* key) override;
};

class THalvexBTreeNodeController final : public THalvexBTreePageController {
 public:
  using THalvexBTreePageController::THalvexBTreePageController;
  void FreeSubtree() override;
  void CheckSubtree(std::int32_t depth, const std::uint8_t* lower, const std::uint8_t* upper) override;
  bool FindRecordEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path) override;
  bool GoToFirstEntry(THalvexKeyPath& path) override;
  bool GoToLastEntry(THalvexKeyPath& path) override;
  bool SearchByCondition(const THalvexIndexCondition& condition, bool last, THalvexKeyPath& path) override;
  bool CopyFirstKey(std::uint8_t* key) override;
  bool CopyLastKey(std::uint8_t* key) override;
};

// A view of one fetched index page for one step of an operation. Holds the
// fetch (released with the view), the index and one controller of each kind;
// Controller() is the one the leaf flag selects.
class THalvexBTreePage {
 public:
  THalvexBTreePage(THalvexBTreeIndex& index, THalvexPageHold hold) noexcept;
  THalvexBTreePage(THalvexBTreePage&& other) noexcept;
  THalvexBTreePage& operator=(THalvexBTreePage&&) = delete;
  THalvexBTreePage(const THalvexBTreePage&) = delete;

  THalvexBTreeIndex& Index() const noexcept { return *index_; }
  const THalvexBTreeKeyRef& Key() const noexcept;
  THalvexPage* Page() const noexcept { return hold_.Get(); }
  std::int32_t PageNo() const noexcept { return hold_->PageNo(); }
  void SetDirty() noexcept { hold_->SetDirty(true); }
  THalvexPageHold& Hold() noexcept { return hold_; }
  THalvexBTreePageController& Controller() noexcept {
    if (IsLeaf()) return leaf_;
    return node_;
  }

  // The bytes the page is read from: the page's buffer, or the index's
  // overflow buffer while the page holds one entry too many.
  std::uint8_t* Bytes() const noexcept { return bytes_; }
  bool InOverflow() const noexcept { return bytes_ != hold_->Buffer(); }
  // Points the view at the overflow buffer holding a copy of the page.
  void EnterOverflow(std::uint8_t* overflow) noexcept;
  // Back to the page's buffer (its bytes were rewritten by a split).
  void LeaveOverflow() noexcept { bytes_ = hold_->Buffer(); }
  // Takes over another fetch of the same page number in place of the one
  // held (released first; its errors reach the caller).
  void Refetch(THalvexPageManager& manager, std::int32_t sessionID, THalvexTableData* versionTest);

  // --- header --------------------------------------------------------------
  bool IsRoot() const noexcept { return bytes_[0] == 1; }
  void SetRoot(bool root) noexcept { bytes_[0] = root ? 1 : 0; }
  bool IsLeaf() const noexcept { return bytes_[1] == 1; }
  void SetLeaf(bool leaf) noexcept { bytes_[1] = leaf ? 1 : 0; }
  std::int32_t Prev() const noexcept { return btree_format::ReadInt32(bytes_ + 2); }
  void SetPrev(std::int32_t n) noexcept { btree_format::WriteInt32(bytes_ + 2, n); }
  std::int32_t Next() const noexcept { return btree_format::ReadInt32(bytes_ + 6); }
  void SetNext(std::int32_t n) noexcept { btree_format::WriteInt32(bytes_ + 6, n); }
  std::int32_t KeySize() const noexcept { return btree_format::ReadUInt16(bytes_ + 12); }
  std::int32_t Count() const noexcept { return btree_format::ReadUInt16(bytes_ + 14); }
  void SetCount(std::int32_t n) noexcept { btree_format::WriteUInt16(bytes_ + 14, static_cast<std::uint16_t>(n)); }
  std::int32_t DataOffset() const noexcept { return kBTreeHeaderSize + btree_format::ReadUInt16(bytes_ + 16); }
  std::int32_t EntrySize() const noexcept {
    return KeySize() + (IsLeaf() ? kBTreeLeafValueSize : kBTreeNodeValueSize);
  }
  // Writes the header of an empty page.
  void Initialize(bool root, bool leaf, bool firstRoot, std::int32_t keySize) noexcept;

  // --- entries -------------------------------------------------------------
  std::uint8_t* Entry(std::int32_t i) const noexcept { return bytes_ + DataOffset() + i * EntrySize(); }
  std::uint8_t* KeyAt(std::int32_t i) const noexcept { return Entry(i); }
  std::uint8_t* ValueAt(std::int32_t i) const noexcept { return Entry(i) + KeySize(); }
  TRecordID RecordIDAt(std::int32_t i) const noexcept { return LoadRecordID(ValueAt(i)); }
  std::int32_t ChildAt(std::int32_t i) const noexcept { return btree_format::ReadInt32(ValueAt(i)); }
  void SetChildAt(std::int32_t i, std::int32_t child) noexcept { btree_format::WriteInt32(ValueAt(i), child); }

  // --- capacity ------------------------------------------------------------
  std::int32_t PageSize() const noexcept { return hold_->PageSize(); }
  bool IsFull() const noexcept { return (Count() + 1) * EntrySize() + DataOffset() > PageSize(); }
  bool IsOverflowing() const noexcept { return Count() * EntrySize() + DataOffset() > PageSize(); }
  bool IsUnderfull() const noexcept {
    return !IsRoot() && Count() * EntrySize() < (PageSize() - DataOffset()) / 2;
  }
  // Whether this page's entries and other's fit in one page.
  bool FitsWith(const THalvexBTreePage& other) const noexcept;

  // Binary search for key over entries lo .. Count() - 1 (see the index for
  // the rules); returns the position, found tells whether it is equal.
  std::int32_t Search(const std::uint8_t* key, std::int32_t lo, TBTreeSearchMode mode, bool& found) const;

 private:
  THalvexBTreeIndex* index_;  // not owned
  THalvexPageHold hold_;
  std::uint8_t* bytes_;
  THalvexBTreeLeafController leaf_;
  THalvexBTreeNodeController node_;
};

}  // namespace halvex
