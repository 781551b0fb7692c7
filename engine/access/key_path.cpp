/*
 * Keeps the levels of one key path in order, compares two paths through one index, and keeps one
 * cached path per session in a vector that each lookup searches from the front.
 */
#include "engine/access/key_path.h"

#include <algorithm>

#include "engine/storage/exception.h"

namespace halvex {

// The new level becomes the current one; the check comes before any write, so a refused push
// leaves the path unchanged.
void THalvexKeyPath::Push(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount) {
  if (count_ >= kMaxItems)
    RaiseHalvex(11660, THalvexMessage::InvalidKeyPathItem, {count_, pageNo, entryNo, entryCount});
  items_[static_cast<std::size_t>(count_)] = THalvexKeyPathItem{pageNo, entryNo, entryCount};
  current_ = count_;
  ++count_;
}

// current_ drops to the last kept level, or to -1 when nothing is kept; a count above Count()
// keeps every level.
void THalvexKeyPath::Truncate(std::int32_t count) noexcept {
  count_ = std::clamp(count, 0, count_);
  if (current_ >= count_) current_ = count_ - 1;
}

// The first level whose entry numbers differ decides, so deeper levels are checked only while the
// entries agree.
int CompareKeyPaths(const THalvexKeyPath* a, const THalvexKeyPath* b) {
  if (!a) RaiseHalvex(10384, THalvexMessage::NilPointer);
  if (!b) RaiseHalvex(10385, THalvexMessage::NilPointer);
  if (a->Count() != b->Count()) RaiseHalvex(20051, THalvexMessage::InvalidIndexKeyPath);
  for (std::int32_t i = 0; i < a->Count(); ++i) {
    const THalvexKeyPathItem& x = a->Item(i);
    const THalvexKeyPathItem& y = b->Item(i);
    if (x.PageNo != y.PageNo) RaiseHalvex(20052, THalvexMessage::InvalidIndexKeyPath);
    if (x.EntryNo != y.EntryNo) return x.EntryNo < y.EntryNo ? -1 : 1;
  }
  return 0;
}

THalvexKeyPathCache::Entry* THalvexKeyPathCache::Find(std::int32_t sessionID) noexcept {
  for (Entry& entry : entries_)
    if (entry.SessionID == sessionID) return &entry;
  return nullptr;
}

THalvexKeyPathCache::Entry& THalvexKeyPathCache::Lookup(std::int32_t sessionID) {
  if (Entry* entry = Find(sessionID)) return *entry;
  Entry& entry = entries_.emplace_back();
  entry.SessionID = sessionID;
  return entry;
}

void THalvexKeyPathCache::Clear(std::int32_t sessionID) noexcept {
  if (sessionID == -1) {
    entries_.clear();
    return;
  }
  std::erase_if(entries_, [sessionID](const Entry& e) { return e.SessionID == sessionID; });
}

void THalvexKeyPathCache::Invalidate() noexcept {
  for (Entry& entry : entries_) {
    entry.Path.Clear();
    entry.RecordID = TRecordID{};
  }
}

}  // namespace halvex
