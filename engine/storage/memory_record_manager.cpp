/*
 * Keeps fixed-size records side by side in one block indexed by slot, with a bit map in which a
 * set bit marks an empty slot, and tracks the record count and the lowest and highest occupied
 * slots. Inserts always append after MaxSlot and grow both arrays through Grow. Deletes set a bit
 * and move MinSlot or MaxSlot with the NextOccupied and PriorOccupied walks; removing the last
 * record frees both arrays. Loading reads the layout, checks it against the record count, then
 * expects one PlaceLoadedRecord call per record, and only after the last one does the saved map
 * replace the live one.
 */
#include "engine/storage/memory_record_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"

namespace halvex {
namespace {

// Largest byte size one block may have; Grow and LoadLayoutFromStream refuse any Capacity x
// RecordSize above it, which also keeps their 32-bit casts of those sizes exact.
constexpr std::int64_t kMaxBlockSize = std::numeric_limits<std::int32_t>::max();

// Zero bits of each byte value: the records one FreeMap byte stands for.
constexpr std::array<std::uint8_t, 256> kZeroBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int zeros = 0;
    // Computed once at compile time; for example 0xF0 has four clear bits, so a map byte of that
    // value stands for four records.
    for (int bit = 0; bit < 8; ++bit) zeros += (value >> bit & 1) == 0 ? 1 : 0;
    table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(zeros);
  }
  return table;
}();

// Growth in bytes for a store that needs `size` bytes: small tables grow in
// small steps, large ones by about a tenth, never more than 100 MiB at once.
std::int64_t GrowthStep(std::int64_t size) noexcept {
  // The step is chosen from the bytes needed, not from the current capacity, and Grow divides it
  // by the record size: with 16-byte records and 1616 bytes needed, the step of 1024 bytes adds 64
  // slots.
  if (size <= 10240) return 1024;
  if (size <= 102400) return 10240;
  if (size <= 1048576) return 102400;
  if (size <= 10485760) return 1048576;
  if (size <= 104857600) return 2097152;
  if (size <= 1073741824) return 10485760;
  return 104857600;
}

// Rounds up to whole bytes: 9 slots need 2 bytes, 8 need 1, and 0 need none.
std::int32_t MapBytes(std::int64_t capacity) noexcept { return static_cast<std::int32_t>((capacity + 7) / 8); }

}  // namespace

THalvexMemoryRecordManager::THalvexMemoryRecordManager(THalvexTableData* table, std::int32_t recordSize,
                                                       std::int32_t allocBy)
    : THalvexBaseRecordManager(table), recordSize_(recordSize), allocBy_(allocBy) {
  // A zero size is reported as an engine error and a negative one as a programming error, both
  // before the lock is bound.
  if (recordSize == 0) RaiseHalvex(10011, THalvexMessage::InvalidRecordSizeZero);
  if (recordSize < 0) throw std::invalid_argument("negative record size " + std::to_string(recordSize));
  lock_.Bind(this, "THalvexMemoryRecordManager");
}

THalvexMemoryRecordManager::~THalvexMemoryRecordManager() = default;

bool THalvexMemoryRecordManager::BitSet(std::int32_t slot) const noexcept {
  // Slot s lives in byte s / 8 at bit s % 8, least significant first, so slot 10 is bit 2 of byte
  // 1; there is no bounds check, so callers keep the slot inside 0..Capacity-1.
  return (freeMap_.Bytes()[slot >> 3] >> (slot & 7) & 1) != 0;
}

bool THalvexMemoryRecordManager::Occupied(std::int32_t slot) const noexcept {
  // The count and the MinSlot..MaxSlot range are checked before the map is touched, so any slot
  // number, even a negative one or one past Capacity, is answered without reading outside the map.
  return recordCount_ > 0 && slot >= minSlot_ && slot <= maxSlot_ && !BitSet(slot);
}

bool THalvexMemoryRecordManager::SlotIsFree(std::int32_t slot) const noexcept { return !Occupied(slot); }

const std::uint8_t* THalvexMemoryRecordManager::SlotBytes(std::int32_t slot) const noexcept {
  // Only Capacity is checked, so a slot that is empty but inside the array still yields its stale
  // bytes.
  if (slot < 0 || slot >= capacity_) return nullptr;
  return records_.Bytes() + static_cast<std::int64_t>(slot) * recordSize_;
}

std::int32_t THalvexMemoryRecordManager::NextOccupied(std::int32_t from) const noexcept {
  if (recordCount_ == 0) return -1;
  const std::uint8_t* map = freeMap_.Bytes();
  // Starts no lower than MinSlot and stops after MaxSlot, so the unused tail is never read; a
  // `from` above MaxSlot returns -1 at once.
  for (std::int32_t s = std::max(from, minSlot_); s <= maxSlot_;) {
    const std::uint8_t byte = map[s >> 3];
    // A whole empty byte is skipped only at a byte boundary, so a search that starts mid-byte
    // first steps bit by bit up to the next boundary.
    if ((s & 7) == 0 && byte == 0xFF) {
      s += 8;  // a run of eight holes
      continue;
    }
    if ((byte >> (s & 7) & 1) == 0) return s;
    ++s;
  }
  return -1;
}

std::int32_t THalvexMemoryRecordManager::PriorOccupied(std::int32_t from) const noexcept {
  if (recordCount_ == 0) return -1;
  const std::uint8_t* map = freeMap_.Bytes();
  for (std::int32_t s = std::min(from, maxSlot_); s >= minSlot_;) {
    const std::uint8_t byte = map[s >> 3];
    // Mirrors NextOccupied: it skips an all-empty byte only when standing on that byte's top slot,
    // 8k + 7.
    if ((s & 7) == 7 && byte == 0xFF) {
      s -= 8;
      continue;
    }
    if ((byte >> (s & 7) & 1) == 0) return s;
    --s;
  }
  return -1;
}

void THalvexMemoryRecordManager::ReleaseArrays() {
  // The fields are reset before either block is freed, so even when a free throws, the store
  // already reads as empty.
  recordCount_ = 0;
  capacity_ = 0;
  minSlot_ = 0;
  maxSlot_ = 0;
  // Free the map even when freeing the records reports an overrun (the
  // records block is released by then), so that no block outlives Capacity 0.
  try {
    records_.Free();
  } catch (const EHalvexException&) {
    freeMap_.Free();
    throw;
  }
  freeMap_.Free();
}

void THalvexMemoryRecordManager::Clear(THalvexSessionContext*) {
  // Drops any half-finished load as well, so a following PlaceLoadedRecord raises instead of using
  // a stale saved map.
  savedFreeMap_.Free();
  loadTarget_ = 0;
  ReleaseArrays();
}

bool THalvexMemoryRecordManager::Grow(std::int32_t slot) {
  const std::int64_t size = recordSize_;
  std::int64_t capacity;
  // With allocBy set, an empty store starts at allocBy slots, and a nonempty one grows by
  // GrowthStep of the bytes needed or by exactly the missing slots when that is larger. Example:
  // RecordSize 16, Capacity 100 and slot 100 need 1616 bytes, which gives a step of 1024 against
  // 16 missing bytes, so Capacity becomes 100 + 64 = 164. Without allocBy the arrays grow to
  // exactly slot + 1.
  if (allocBy_ > 0 && capacity_ == 0) {
    capacity = allocBy_;  // the store is empty, so slot is 0
  } else if (allocBy_ > 0) {
    const std::int64_t needed = (static_cast<std::int64_t>(slot) + 1) * size;
    const std::int64_t missing = (static_cast<std::int64_t>(slot) - capacity_ + 1) * size;
    capacity = capacity_ + std::max(GrowthStep(needed), missing) / size;
  } else {
    capacity = static_cast<std::int64_t>(slot) + 1;
  }
  // The product is taken in 64 bits, so sizes that would not fit a 32-bit block are refused before
  // anything is allocated.
  if (capacity * size > kMaxBlockSize) return false;

  // The map is small and made anew; the records block is resized in place
  // where the heap can, so that a large store is not copied on every step.
  // A failure before the resize leaves the store exactly as it was.
  THalvexMemoryBlock map(MapBytes(capacity), true);  // new slots read as occupied until records arrive
  // Only the bytes of the old capacity are copied; the rest of the new map keeps what its
  // constructor gave it.
  if (capacity_ > 0)
    std::memcpy(map.Bytes(), freeMap_.Bytes(), static_cast<std::size_t>(MapBytes(capacity_)));
  const auto recordBytes = static_cast<std::int32_t>(capacity * size);
  try {
    if (capacity_ > 0)
      records_.Resize(recordBytes, false);
    else
      records_ = THalvexMemoryBlock(recordBytes);
  } catch (...) {
    // An overrun found behind the old block is reported with the store
    // already consistent at its new size; any other failure changed nothing.
    if (records_.Size() != recordBytes) throw;
    std::swap(map, freeMap_);
    capacity_ = static_cast<std::int32_t>(capacity);
    throw;
  }
  // The map is swapped in only once the records block has its new size; the old map, now held by
  // map, is then freed.
  std::swap(map, freeMap_);
  capacity_ = static_cast<std::int32_t>(capacity);
  map.Free();
  return true;
}

bool THalvexMemoryRecordManager::InsertRecord(const std::uint8_t* buffer, TRecordID& recordID, THalvexSessionContext*) {
  if (buffer == nullptr) return false;
  try {
    // MaxSlot < Capacity <= INT32_MAX, so this cannot overflow.
    const std::int32_t slot = recordCount_ > 0 ? maxSlot_ + 1 : 0;
    // Grow either makes room for the slot or returns false with the store unchanged; an allocation
    // failure thrown from it is caught below and also yields false.
    if (slot >= capacity_ && !Grow(slot)) return false;
    std::memcpy(records_.Bytes() + static_cast<std::int64_t>(slot) * recordSize_, buffer,
                static_cast<std::size_t>(recordSize_));
    // Clearing the bit marks the slot occupied; no other slot's bit changes.
    freeMap_.Bytes()[slot >> 3] &= static_cast<std::uint8_t>(~(1u << (slot & 7)));
    // An empty store sets both bounds to the new slot; otherwise the slot lies above MaxSlot, so
    // only MaxSlot moves.
    if (recordCount_ == 0) {
      minSlot_ = slot;
      maxSlot_ = slot;
    } else {
      minSlot_ = std::min(minSlot_, slot);
      maxSlot_ = std::max(maxSlot_, slot);
    }
    ++recordCount_;
    // PageItemNo is always 0 here, and SlotOf accepts only RecordIDs that carry it.
    recordID = TRecordID{slot, 0};
    return true;
  } catch (const platform::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool THalvexMemoryRecordManager::UpdateRecord(const std::uint8_t* buffer, const TRecordID& recordID,
                                              THalvexSessionContext*) {
  // Occupied refuses deleted slots and any out-of-range PageNo, so no write lands outside the
  // records block.
  if (buffer == nullptr || !Occupied(recordID.PageNo)) return false;
  try {
    std::uint8_t* stored = records_.Bytes() + static_cast<std::int64_t>(recordID.PageNo) * recordSize_;
    // Blobs are released while the stored bytes still hold the old record, which is why this
    // precedes the copy; memmove allows a buffer that overlaps the stored record, such as one
    // taken from SlotBytes.
    ReleaseReplacedBlobs(stored, buffer);
    std::memmove(stored, buffer, static_cast<std::size_t>(recordSize_));
    return true;
  } catch (const platform::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool THalvexMemoryRecordManager::DeleteRecord(const TRecordID& recordID, THalvexSessionContext*) {
  const std::int32_t slot = recordID.PageNo;
  if (!Occupied(slot)) return false;
  // Cleared before the count check, so deleting even the only record leaves NoHoles 0.
  noHoles_ = 0;
  // Removing the only record frees both arrays and zeroes Capacity, MinSlot and MaxSlot, as
  // CheckInvariants expects of an empty store.
  if (recordCount_ == 1) {
    try {
      ReleaseArrays();
    } catch (const platform::Exception&) {
      return false;  // an overrun noticed while freeing; the store is empty regardless
    }
    return true;
  }
  --recordCount_;
  // Setting the bit marks the slot empty; its bytes stay in the records block.
  freeMap_.Bytes()[slot >> 3] |= static_cast<std::uint8_t>(1u << (slot & 7));
  // Other records remain, so both walks find one.
  if (slot == minSlot_) minSlot_ = NextOccupied(slot + 1);
  if (slot == maxSlot_) maxSlot_ = PriorOccupied(slot - 1);
  return true;
}

void THalvexMemoryRecordManager::TakeBackInsert(const TRecordID& recordID, THalvexSessionContext* session) {
  const std::int32_t slot = recordID.PageNo;
  // Only the highest slot was ever handed out by an insert.
  if (!Occupied(slot) || slot != maxSlot_) {
    // Any other slot is handled as an ordinary delete, which clears NoHoles.
    DeleteRecord(recordID, session);
    return;
  }
  if (recordCount_ == 1) {
    ReleaseArrays();
    return;
  }
  // Dropping the highest slot leaves every remaining record where it was, so NoHoles stays correct
  // and only MaxSlot moves back.
  --recordCount_;
  freeMap_.Bytes()[slot >> 3] |= static_cast<std::uint8_t>(1u << (slot & 7));
  maxSlot_ = PriorOccupied(slot - 1);
}

bool THalvexMemoryRecordManager::IsRecordValid(const TRecordID& recordID, THalvexSessionContext*) const {
  return Occupied(recordID.PageNo);
}

void THalvexMemoryRecordManager::GetRecord(THalvexGetRecordRequest& request) {
  std::int32_t found = -1;
  std::int32_t result = kGetNotFound;
  const std::int32_t slot = request.RecordID.PageNo;
  // An empty store reports kGetAfterLast whatever the mode.
  if (recordCount_ == 0) {
    result = kGetAfterLast;
  } else if (request.BOF) {
    if (request.Mode == kNavNext) {
      found = minSlot_;
      request.BOF = false;
    } else {
      result = request.Mode == kNavPrior ? kGetBeforeFirst : kGetNotFound;
    }
  } else if (request.EOF_) {
    if (request.Mode == kNavPrior) {
      found = maxSlot_;
      request.EOF_ = false;
    } else {
      result = request.Mode == kNavNext ? kGetAfterLast : kGetNotFound;
    }
  } else if (request.Mode == kNavCurrent) {
    if (Occupied(slot)) found = slot;
  } else if (request.Mode == kNavNext) {
    // At the array's last slot no search is made, so slot Capacity - 1 with kNavNext gives
    // kGetAfterLast, just as slot 0 with kNavPrior gives kGetBeforeFirst.
    if (slot < capacity_ - 1) found = NextOccupied(slot + 1);
    if (found < 0) result = kGetAfterLast;
  } else if (request.Mode == kNavPrior) {
    if (slot > 0) found = PriorOccupied(slot - 1);
    if (found < 0) result = kGetBeforeFirst;
  }
  if (found >= 0) {
    // Checked only once a record is found, so navigation that ends at either side never needs a
    // buffer.
    if (request.Buffer == nullptr) RaiseHalvex(10019, THalvexMessage::ErrorRetrievingRecord);
    std::memcpy(request.Buffer, SlotBytes(found), static_cast<std::size_t>(recordSize_));
    request.RecordID = TRecordID{found, 0};
    result = kGetFound;
  }
  request.Result = result;
}

std::int64_t THalvexMemoryRecordManager::GetApproximateRecNo(const TRecordID& recordID, THalvexSessionContext*) const {
  const std::int32_t slot = recordID.PageNo;
  // Example: MinSlot 0, MaxSlot 9, RecordCount 10 and slot 5 give 5 / 10 x 9 = 4.5, rounded to 5,
  // plus 1, which is 6.
  if (recordCount_ == 0 || slot < minSlot_ || slot > maxSlot_) return -1;
  if (recordCount_ == 1) return 1;
  const double estimate = static_cast<double>(slot - minSlot_) / static_cast<double>(recordCount_) *
                          static_cast<double>(maxSlot_ - minSlot_);
  // With holes the estimate can overshoot; callers rely only on the range.
  return std::clamp<std::int64_t>(std::llround(estimate) + 1, 1, recordCount_);
}

void THalvexMemoryRecordManager::LoadLayoutFromStream(platform::TStream& stream, std::int64_t recordCount) {
  // Clearing first means a layout that is refused below leaves an empty store with no load
  // pending.
  Clear(nullptr);
  // All four fixed fields are read before any of them is checked, in the order SaveLayoutToStream
  // writes them.
  const std::int32_t capacity = ReadInt32(stream, 10449);
  const std::uint8_t noHoles = ReadUInt8(stream, 10450);
  const std::int32_t minSlot = ReadInt32(stream, 10451);
  const std::int32_t maxSlot = ReadInt32(stream, 10452);
  // The 64-bit product keeps the size check exact, so a refused capacity is raised before any
  // allocation.
  if (capacity < 0 || static_cast<std::int64_t>(capacity) * recordSize_ > kMaxBlockSize)
    RaiseHalvex(10449, THalvexMessage::InvalidStreamValue, {"Capacity", capacity});
  if (noHoles != 0 && noHoles != 255) RaiseHalvex(10450, THalvexMessage::InvalidStreamValue, {"NoHoles", noHoles});
  THalvexMemoryBlock saved;
  if (capacity > 0) {
    // The stream is checked for the whole map before the map block is allocated.
    RequireAvailable(stream, MapBytes(capacity), 10453);
    saved = THalvexMemoryBlock(MapBytes(capacity));
    ReadExact(saved.Bytes(), MapBytes(capacity), stream, 10453);
  }

  // The slots the records will fill are the first recordCount occupied ones;
  // everything else in the layout must agree with them.
  const std::uint8_t* map = saved.Bytes();
  std::int64_t found = 0;
  std::int32_t first = -1;
  std::int32_t last = -1;
  // Stops at the recordCount-th clear bit, so last is the slot the final record will fill even
  // when more slots are clear. Example: map byte 0xFA and recordCount 2 give slots 0 and 2, so
  // MinSlot must be 0 and MaxSlot 2, and NoHoles 255 is refused because 2 is not recordCount - 1.
  for (std::int32_t s = 0; s < capacity && found < recordCount; ++s) {
    if ((map[s >> 3] >> (s & 7) & 1) != 0) continue;
    if (found++ == 0) first = s;
    last = s;
  }
  // A count below 1 is refused too, so a layout never loads into an empty store.
  if (recordCount < 1 || found < recordCount) RaiseHalvex(10454, THalvexMessage::InvalidRecordNo, {recordCount});
  if (minSlot != first) RaiseHalvex(10451, THalvexMessage::InvalidStreamValue, {"MinSlot", minSlot});
  if (maxSlot != last) RaiseHalvex(10452, THalvexMessage::InvalidStreamValue, {"MaxSlot", maxSlot});
  if (noHoles != 0 && (first != 0 || last != recordCount - 1))
    RaiseHalvex(10450, THalvexMessage::InvalidStreamValue, {"NoHoles", noHoles});

  // Both new blocks are built before any member changes, so an allocation failure here leaves the
  // store cleared with no load pending.
  THalvexMemoryBlock records(static_cast<std::int32_t>(static_cast<std::int64_t>(capacity) * recordSize_), true);
  THalvexMemoryBlock live(MapBytes(capacity));
  // Every slot starts empty and is taken as its record arrives, so that a
  // load that stops half way leaves a store of the records placed so far.
  std::memset(live.Bytes(), 0xFF, static_cast<std::size_t>(MapBytes(capacity)));
  // RecordCount, MinSlot and MaxSlot stay 0 from Clear; PlaceLoadedRecord sets them as records
  // arrive.
  records_ = std::move(records);
  freeMap_ = std::move(live);
  savedFreeMap_ = std::move(saved);
  capacity_ = capacity;
  noHoles_ = 0;
  savedNoHoles_ = noHoles;
  // A nonzero target is what lets PlaceLoadedRecord run, and it is reset once the last record is
  // placed.
  loadTarget_ = recordCount;
}

void THalvexMemoryRecordManager::SaveLayoutToStream(platform::TStream& stream) const {
  // Field order mirrors LoadLayoutFromStream; the map written is the live one, tail bits included.
  WriteInt32(stream, capacity_, 10444);
  WriteUInt8(stream, noHoles_, 10445);
  WriteInt32(stream, minSlot_, 10446);
  WriteInt32(stream, maxSlot_, 10447);
  if (capacity_ > 0) WriteExact(freeMap_.Bytes(), MapBytes(capacity_), stream, 10448);
}

void THalvexMemoryRecordManager::PlaceLoadedRecord(const std::uint8_t* buffer, std::int32_t& slot) {
  // Refuses a call when no load is pending, for instance after Clear, or when the expected count
  // has already been placed.
  if (recordCount_ >= loadTarget_ || !savedFreeMap_)
    RaiseHalvex(10847, THalvexMessage::InvalidRecordNo, {recordCount_ + 1});
  const std::uint8_t* saved = savedFreeMap_.Bytes();
  // A negative slot starts the search at slot 0; otherwise the search resumes just past the
  // previous record, so records fill the saved occupied slots in ascending order.
  std::int64_t next = std::max<std::int64_t>(static_cast<std::int64_t>(slot) + 1, 0);
  while (next < capacity_ && (saved[next >> 3] >> (next & 7) & 1) != 0) ++next;
  // Reaching Capacity means the saved map has no further occupied slot.
  if (next >= capacity_) RaiseHalvex(10847, THalvexMessage::InvalidRecordNo, {recordCount_ + 1});
  const auto s = static_cast<std::int32_t>(next);
  std::memcpy(records_.Bytes() + static_cast<std::int64_t>(s) * recordSize_, buffer,
              static_cast<std::size_t>(recordSize_));
  freeMap_.Bytes()[s >> 3] &= static_cast<std::uint8_t>(~(1u << (s & 7)));
  if (recordCount_ == 0) minSlot_ = s;
  // Each placed slot lies above the previous one, so the new slot is always the highest.
  maxSlot_ = s;
  ++recordCount_;
  slot = s;
  if (recordCount_ == loadTarget_) {
    // All records are in: the map's tail past MaxSlot and NoHoles are the
    // saved ones again, so that saving writes back what was read.
    std::swap(freeMap_, savedFreeMap_);
    savedFreeMap_.Free();
    noHoles_ = savedNoHoles_;
    loadTarget_ = 0;
  }
}

std::int32_t THalvexMemoryRecordManager::RecordNumberToSlot(std::int64_t number) const {
  // An out-of-range number gives -1 here instead of the 10457 that NthOccupiedSlot raises.
  if (number < 1 || number > recordCount_) return -1;
  return NthOccupiedSlot(number);
}

std::int32_t THalvexMemoryRecordManager::NthOccupiedSlot(std::int64_t number) const {
  const std::int32_t bitsWalked = recordCount_ > 0 ? maxSlot_ + 1 : 0;
  if (number < 1 || number > recordCount_) RaiseHalvex(10457, THalvexMessage::InvalidBitNo, {bitsWalked, capacity_});
  // Without holes, record number n sits in slot n - 1; for example, number 3 is in slot 2.
  if (noHoles_ != 0) return static_cast<std::int32_t>(number - 1);
  // All records lie at or below MaxSlot, so the number-th is found before
  // the walk reaches the tail, whose bits say nothing.
  const std::uint8_t* map = freeMap_.Bytes();
  std::int64_t seen = 0;
  for (std::int32_t b = 0; b <= maxSlot_ >> 3; ++b) {
    const std::uint8_t byte = map[b];
    // Whole bytes are skipped by their clear-bit count until the byte that holds the number-th
    // record. Example: for number 3, with byte 0 at 0xFE (slot 0) and byte 1 at 0xF0, seen is 1
    // after byte 0, and 1 + 4 reaches 3; the bit walk then counts slots 8 and 9 and returns 9.
    if (seen + kZeroBits[byte] < number) {
      seen += kZeroBits[byte];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit)
      if ((byte >> bit & 1) == 0 && ++seen == number) return b * 8 + bit;
  }
  // Reached only when RecordCount disagrees with the map.
  RaiseHalvex(10457, THalvexMessage::InvalidBitNo, {bitsWalked, capacity_});
}

std::int64_t THalvexMemoryRecordManager::SlotToRecordNumber(std::int32_t slot) const noexcept {
  if (slot < 0 || slot >= capacity_) return -1;
  // Without holes, slots 0..RecordCount-1 are the records, so a slot past the last one counts them
  // all.
  if (noHoles_ != 0) return std::min<std::int64_t>(static_cast<std::int64_t>(slot) + 1, recordCount_);
  // Clamping to MaxSlot keeps the meaningless tail bits out of the count.
  const std::int32_t last = std::min(slot, maxSlot_);
  const std::uint8_t* map = freeMap_.Bytes();
  std::int64_t count = 0;
  // Full bytes below the byte of last are counted by table, then the bits of that byte up to last
  // one by one; for last 10, byte 0 is counted whole, then slots 8, 9 and 10.
  for (std::int32_t b = 0; b < last >> 3; ++b) count += kZeroBits[map[b]];
  for (std::int32_t s = last & ~7; s <= last; ++s) count += (map[s >> 3] >> (s & 7) & 1) == 0 ? 1 : 0;
  return count;
}

void THalvexMemoryRecordManager::CheckInvariants() const {
  // Checks run in order and the first failure throws, so each later check may assume the earlier
  // ones held.
  auto fail = [](const std::string& what) { throw std::logic_error("memory record store: " + what); };
  const auto text = [](std::int64_t v) { return std::to_string(v); };
  if (capacity_ < 0) fail("Capacity " + text(capacity_) + " is negative");
  if (noHoles_ != 0 && noHoles_ != 255) fail("NoHoles is " + text(noHoles_) + ", not 0 or 255");
  // An empty store must hold no blocks and have zero counters, as ReleaseArrays leaves it.
  if (capacity_ == 0) {
    if (records_ || freeMap_) fail("arrays held while Capacity is 0");
    if (recordCount_ != 0 || minSlot_ != 0 || maxSlot_ != 0)
      fail("RecordCount " + text(recordCount_) + ", MinSlot " + text(minSlot_) + ", MaxSlot " + text(maxSlot_) +
           " without arrays");
    return;
  }
  if (records_.Size() != static_cast<std::int64_t>(capacity_) * recordSize_)
    fail("Records holds " + text(records_.Size()) + " bytes for Capacity " + text(capacity_));
  if (freeMap_.Size() != MapBytes(capacity_))
    fail("FreeMap holds " + text(freeMap_.Size()) + " bytes for Capacity " + text(capacity_));
  if (recordCount_ == 0) fail("arrays held without records");
  if (minSlot_ < 0 || minSlot_ > maxSlot_ || maxSlot_ >= capacity_)
    fail("MinSlot " + text(minSlot_) + ", MaxSlot " + text(maxSlot_) + " outside Capacity " + text(capacity_));
  if (BitSet(minSlot_)) fail("MinSlot " + text(minSlot_) + " is empty");
  if (BitSet(maxSlot_)) fail("MaxSlot " + text(maxSlot_) + " is empty");
  std::int64_t occupied = 0;
  // Only slots up to MaxSlot are counted, since the tail bits carry no meaning.
  for (std::int32_t s = 0; s <= maxSlot_; ++s) {
    if (BitSet(s)) continue;
    if (s < minSlot_) fail("slot " + text(s) + " below MinSlot " + text(minSlot_) + " is marked occupied");
    ++occupied;
  }
  if (occupied != recordCount_)
    fail("RecordCount " + text(recordCount_) + " but " + text(occupied) + " occupied slots up to MaxSlot");
  if (noHoles_ != 0 && (minSlot_ != 0 || maxSlot_ != recordCount_ - 1))
    fail("NoHoles set but records fill slots " + text(minSlot_) + ".." + text(maxSlot_) + " for RecordCount " +
         text(recordCount_));
}

}  // namespace halvex
