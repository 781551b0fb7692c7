// TDataSet: the ring of record buffers, navigation, resynchronisation and
// bookmarks.

#include <algorithm>
#include <limits>

#include "platform/db/data_link.h"
#include "platform/db/database_error.h"
#include "platform/db/dataset.h"

namespace platform {
namespace {

// Keeps the ring's pointer array within what an int32 index reaches.
constexpr std::int32_t kMaxBufferCount = std::numeric_limits<std::int32_t>::max() / 8;

}  // namespace

// --- The ring -------------------------------------------------------------------

void TDataSet::ClearBuffers() noexcept {
  // Empty ring: no records, the cursor at both ends, and a currentRecord_ of -1, so no buffer
  // counts as lying under the underlying cursor.
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() noexcept {
  // One record in buffer 0, which is both active and under the cursor; callers reach this after
  // fetching into buffer 0 of an empty ring.
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer pointer from curIndex to newIndex and shifts those between by one place,
// without copying record data. With A B C D, MoveBuffer(0, 3) gives B C D A and MoveBuffer(3, 0)
// gives D A B C.
void TDataSet::MoveBuffer(std::int32_t curIndex, std::int32_t newIndex) noexcept {
  if (curIndex == newIndex) return;
  const auto cur = buffers_.begin() + curIndex;
  const auto dest = buffers_.begin() + newIndex;
  if (curIndex < newIndex)
    std::rotate(cur, cur + 1, dest + 1);
  else
    std::rotate(dest, cur, cur + 1);
}

// Brings the underlying cursor onto the record in buffer index, chosen by that buffer's bookmark
// flag. A real or inserted record is sought exactly, and a BOF or EOF marker sends the cursor to
// that end.
void TDataSet::SetCurrentRecord(std::int32_t index) {
  if (currentRecord_ == index) return;
  const TRecordBuffer buffer = buffers_[static_cast<std::size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Fetches the record after the last buffered one into the spare buffer at index recordCount_. That
// buffer lies past the records because the ring holds bufferCount_ + 1 buffers.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    // gmNext reads relative to the cursor, so the cursor must first sit on the last buffered
    // record.
    SetCurrentRecord(recordCount_ - 1);
    // A just-posted insert is already under the cursor.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool ok = GetRecord(buffers_[static_cast<std::size_t>(recordCount_)], mode, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // Full ring: the oldest buffer becomes the spare, so the new record ends at recordCount_ - 1.
    // With bufferCount_ 3, A B C and D fetched, the ring reads B C D and A is spare; adjusting
    // activeRecord_ is left to the caller.
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

// Fetches the record before the first buffered one into the spare and moves it to the front: A B C
// with D fetched becomes D A B C. In a full ring C becomes the spare and activeRecord_ stays;
// otherwise activeRecord_ grows by one to stay on the same record.
bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<std::size_t>(recordCount_)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Fills free slots forward until the ring is full or the end is reached; returns how many records
// were added.
std::int32_t TDataSet::GetNextRecords() {
  std::int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

// Same backwards; each record added moves the others, and activeRecord_ with them, one place
// later.
std::int32_t TDataSet::GetPriorRecords() {
  std::int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::UpdateBufferCount() {
  // While destroyed the subclass's hooks may be gone already.
  if (InState(csDestroying) || !internalOpenComplete_ || !IsCursorOpen()) return;
  // The ring is as large as the largest request of any data link, and at least 1: links asking 10
  // and 1 give 10.
  std::int32_t count = 1;
  ForEachDataLink([&count](TDataLink& link) { count = std::max(count, link.BufferCount()); });
  SetBufferCount(count);
}

// The ring keeps value + 1 buffers: value records plus the spare fetch target.
void TDataSet::SetBufferCount(std::int32_t value) {
  // A growth cut short by a failed allocation leaves buffers beyond the
  // count; going to 0 must free them all the same.
  if (value == bufferCount_ && (value != 0 || buffers_.empty())) return;
  if (value < 0 || value > kMaxBufferCount) DatabaseErrorFmt(db_msg::BufferCountRange, {value, kMaxBufferCount}, this);
  // Zero frees every buffer, the spare included.
  if (value == 0) {
    ClearBuffers();
    for (TRecordBuffer& buffer : buffers_) FreeRecordBuffer(buffer);
    buffers_.clear();
    bufferCount_ = 0;
    return;
  }
  std::int32_t shift = 0;  // how far the records moved towards the end of the ring
  if (value > bufferCount_) {
    buffers_.reserve(static_cast<std::size_t>(value) + 1);
    const std::size_t had = buffers_.size();
    try {
      while (static_cast<std::int32_t>(buffers_.size()) < value + 1) buffers_.push_back(AllocRecordBuffer());
    } catch (...) {
      // A failed allocation leaves the ring as it was, so that closing frees it.
      while (buffers_.size() > had) {
        // Frees only the buffers this call added.
        FreeRecordBuffer(buffers_.back());
        buffers_.pop_back();
      }
      throw;
    }
    bufferCount_ = value;
  } else {
    if (recordCount_ > value) {
      // Drop records after the active one first, then before it.
      const std::int32_t excess = recordCount_ - value;
      // With 10 records, activeRecord_ 8 and value 5, excess is 5. One record goes from the end
      // and four from the front, so activeRecord_ becomes 4 and shift -4.
      const std::int32_t fromEnd = std::min(excess, recordCount_ - 1 - activeRecord_);
      const std::int32_t fromFront = excess - fromEnd;
      // Each rotation sends the first buffer behind the records, so the kept records start at
      // index 0.
      for (std::int32_t i = 0; i < fromFront; ++i) MoveBuffer(0, recordCount_ - 1);
      recordCount_ = value;
      activeRecord_ -= fromFront;
      shift = -fromFront;
      if (currentRecord_ >= 0) {
        currentRecord_ -= fromFront;
        if (currentRecord_ < 0 || currentRecord_ >= recordCount_) currentRecord_ = -1;
      }
    }
    while (static_cast<std::int32_t>(buffers_.size()) > value + 1) {
      FreeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    bufferCount_ = value;
  }
  // An open dataset refills forward, then backward if the end left room. Every record added in
  // front moves the others one place later.
  if (internalOpenComplete_ && state_ != dsInactive) {
    GetNextRecords();
    if (recordCount_ < bufferCount_) {
      const std::int32_t added = GetPriorRecords();
      shift += added;
    }
  }
  // Active links move their firstRecord_ window by the same shift, so they keep showing the same
  // records.
  ForEachDataLink([shift](TDataLink& link) {
    if (!link.Active()) return;
    link.firstRecord_ += shift;
    link.UpdateRange();
  });
}

// --- Navigation ---------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // On failure the links are told of the partly filled ring before the error passes on, and
    // AfterScroll is skipped.
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // Set after the fetches because ActivateBuffers clears bof_.
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Each prior fetch into a ring with room raises activeRecord_, so it stays on the last record.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // Set after the fetches because ActivateBuffers clears eof_.
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

// Returns the signed number of records moved, short of distance when an end is reached. Inside the
// ring only activeRecord_ changes; at an edge a record is fetched.
std::int32_t TDataSet::MoveBy(std::int32_t distance) {
  CheckBrowseMode();
  std::int32_t moved = 0;
  DoBeforeScroll();
  // Moving towards an end already reached, or by zero, sends no scroll event, though BeforeScroll
  // has fired.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    std::int32_t scrollCount = 0;
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // A full ring drops its first record to make room.
          const std::int32_t dropped = recordCount_ < bufferCount_ ? 0 : 1;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          // Net ring shift: a full ring of 3 with activeRecord_ 2 ends MoveBy(2) at -2.
          scrollCount -= dropped;
          activeRecord_ = recordCount_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          // Every buffered record moved one place towards the end.
          ++scrollCount;
          activeRecord_ = 0;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // The links learn the shift reached so far even when a fetch throws.
      DataEvent(deDataSetScroll, {nullptr, scrollCount});
      throw;
    }
    DataEvent(deDataSetScroll, {nullptr, scrollCount});
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the ring around the record under the cursor, fetched into the spare buffer.
void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  const TRecordBuffer temp = buffers_[static_cast<std::size_t>(recordCount_)];
  // Exact mode requires the record itself; otherwise the current, next or prior record will do,
  // and if none exists the dataset is empty.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(db_msg::RecordNotFound, this);
  } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
             GetRecord(temp, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // Records to place before the active one: centred, 11 buffers give 5; otherwise the active
  // record keeps its index.
  std::int32_t count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // After up to count prior fetches, each raising activeRecord_, the ring fills forward, then
    // backward if the end left room.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  // The cursor is synced before the engine refreshes. Without rmExact, Resync falls back to a
  // neighbour when that record is gone.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

void TDataSet::SetRecNo(std::int32_t) {}

// --- Bookmarks ---------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  // Only a posted record in browse, edit or insert state has a bookmark; otherwise the result
  // stays empty, the null bookmark.
  if ((state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    bookmark.resize(static_cast<std::size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // A null bookmark does nothing and sends no scroll events.
  if (bookmark.empty()) return;
  // A bookmark of the wrong size is refused before the cursor moves.
  if (static_cast<std::int32_t>(bookmark.size()) != bookmarkSize_) DatabaseError(db_msg::BookmarkNotFound, this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

std::int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

}  // namespace platform
