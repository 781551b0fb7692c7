#pragma once
// The index pages inside the bytes of a table stream saved uncompressed, for
// tests that damage them the way a faulty writer or a bad disk would. The
// page section is found by its fixed settings (AllocBy 50, PageSize 4096,
// second setting 0); page n lies in slot n. B-tree page header:
//   offset  width  field
//   0       1      root flag
//   1       1      leaf flag
//   2       4      previous page on the level, -1 none
//   6       4      next page on the level, -1 none
//   12      2      key size K
//   14      2      entry count N
//   18      N * E  entries: leaf key (K) and record id (6), node key (K) and child (4)

#include <cstdint>
#include <string>

namespace halvex::shell::testing {

class TIndexPages {
 public:
  // Finds the section in `file`, which must outlive this object; Found() is
  // false when there is none with pages.
  explicit TIndexPages(std::string& file);

  bool Found() const noexcept { return pages_ != std::string::npos; }
  std::int32_t SlotCount() const noexcept { return capacity_; }
  // Slots in use hold a B-tree page with at least one entry.
  bool InUse(std::int32_t slot) const;
  bool IsLeaf(std::int32_t slot) const;
  bool IsRoot(std::int32_t slot) const;
  std::int32_t Next(std::int32_t slot) const;
  std::int32_t Prior(std::int32_t slot) const;
  std::int32_t EntryCount(std::int32_t slot) const;
  void SetNext(std::int32_t slot, std::int32_t next);
  void SetPrior(std::int32_t slot, std::int32_t prior);
  void SetEntryCount(std::int32_t slot, std::int32_t count);
  void SetLeaf(std::int32_t slot, bool leaf);
  // Swaps the whole entries i and j of a page.
  void SwapEntries(std::int32_t slot, std::int32_t i, std::int32_t j);
  // The record id of a leaf entry: its PageNo (the record's slot).
  std::int32_t RecordSlot(std::int32_t slot, std::int32_t entry) const;
  void SetRecordSlot(std::int32_t slot, std::int32_t entry, std::int32_t recordSlot);
  // The child page number of a node entry.
  void SetChild(std::int32_t slot, std::int32_t entry, std::int32_t child);
  // The first leaf of the chain (prior -1) and the number of leaves.
  std::int32_t FirstLeaf() const;
  std::int32_t LeafCount() const;

 private:
  static constexpr std::int32_t kPageSize = 4096;
  std::size_t Offset(std::int32_t slot, std::int32_t within) const;
  std::int32_t Int32(std::int32_t slot, std::int32_t within) const;
  void SetInt32(std::int32_t slot, std::int32_t within, std::int32_t value);
  std::int32_t EntrySize(std::int32_t slot) const;

  std::string& file_;
  std::size_t pages_ = std::string::npos;
  std::int32_t capacity_ = 0;
};

}  // namespace halvex::shell::testing
