#pragma once
// THalvexKeyPath: the way from an index's root to one leaf entry, one item
// per level (page number, entry number in the page, entries the page held
// when the item was recorded). THalvexKeyPathCache: per session, the record
// that session last reached in one index and the path to it, so that moving
// to the next or prior record steps from there instead of searching again.
//
// Neither allocates once built: a path is a fixed array; the cache grows by
// one entry the first time a session navigates.
//
// Thread safety: none; the owning index is used under its table's lock.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/record_id.h"

namespace halvex {

struct THalvexKeyPathItem {
  std::int32_t PageNo = -1;
  std::int32_t EntryNo = 0;
  std::int32_t EntryCount = 0;
};

class THalvexKeyPath {
 public:
  // A tree never grows deeper than this.
  static constexpr std::int32_t kMaxItems = 32;

  THalvexKeyPath() = default;
  // Copies only the levels in use: paths are copied at every navigation step.
  THalvexKeyPath(const THalvexKeyPath& other) noexcept { *this = other; }
  THalvexKeyPath& operator=(const THalvexKeyPath& other) noexcept {
    for (std::int32_t i = 0; i < other.count_; ++i) items_[static_cast<std::size_t>(i)] = other.items_[static_cast<std::size_t>(i)];
    count_ = other.count_;
    current_ = other.current_;
    return *this;
  }

  std::int32_t Count() const noexcept { return count_; }
  bool Empty() const noexcept { return count_ == 0; }
  // The level being worked on.
  std::int32_t Current() const noexcept { return current_; }
  void SetCurrent(std::int32_t level) noexcept { current_ = level; }

  // REQUIRES: 0 <= i < Count().
  THalvexKeyPathItem& Item(std::int32_t i) noexcept { return items_[static_cast<std::size_t>(i)]; }
  const THalvexKeyPathItem& Item(std::int32_t i) const noexcept { return items_[static_cast<std::size_t>(i)]; }
  // REQUIRES: !Empty().
  THalvexKeyPathItem& Last() noexcept { return Item(count_ - 1); }
  const THalvexKeyPathItem& Last() const noexcept { return Item(count_ - 1); }

  // Appends a level; a 33rd raises 11660 naming the item refused.
  void Push(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount);
  // Drops the deepest level (nothing when empty).
  void Pop() noexcept {
    if (count_ > 0) --count_;
    if (current_ >= count_) current_ = count_ - 1;
  }
  // Keeps the first count levels.
  void Truncate(std::int32_t count) noexcept;
  void Clear() noexcept {
    count_ = 0;
    current_ = -1;
  }

 private:
  std::array<THalvexKeyPathItem, kMaxItems> items_{};
  std::int32_t count_ = 0;
  std::int32_t current_ = -1;
};

// Compares two positions of one index level by level by entry number: -1,
// 0, 1. Paths of different length (20051) or through different pages on one
// level (20052) raise "Invalid index key path"; a null path raises "Nil
// pointer occured" (10384 first, 10385 second).
int CompareKeyPaths(const THalvexKeyPath* a, const THalvexKeyPath* b);

class THalvexKeyPathCache {
 public:
  struct Entry {
    std::int32_t SessionID = 0;
    TRecordID RecordID;
    THalvexKeyPath Path;
  };

  // The session's entry; a session without one gets one with an empty path.
  Entry& Lookup(std::int32_t sessionID);
  // The session's entry or null.
  Entry* Find(std::int32_t sessionID) noexcept;
  // Removes the session's entry; -1 removes every entry.
  void Clear(std::int32_t sessionID) noexcept;
  // Empties every entry's path but keeps the entries, so that no session
  // allocates again; what every change of the index calls.
  void Invalidate() noexcept;
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(entries_.size()); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace halvex
