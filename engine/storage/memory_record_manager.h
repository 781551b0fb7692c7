#pragma once
// THalvexMemoryRecordManager: the record store of a memory table. Records sit
// side by side in one block of engine memory, so that a record is found by
// multiplication and copied with one move; a bit map marks the slots whose
// records were deleted. Holes are never refilled: a new record always goes
// behind the highest occupied slot, which keeps RecordIDs stable for indexes.
//
// Owns two blocks of engine memory (both null while Capacity is 0):
//
//   Records, Capacity x RecordSize bytes
//   offset           width       contents
//   s x RecordSize   RecordSize  the record in slot s (0 <= s < Capacity)
//
//   FreeMap, ceil(Capacity / 8) bytes
//   offset  width  contents
//   s / 8   1      bit s % 8 (least significant first) set: slot s is empty
//
// A slot holds a record when it lies in MinSlot..MaxSlot and its bit is clear.
// Below MinSlot every bit is set. Past MaxSlot the bits carry no meaning: a
// growth adds zero bytes and a delete of the highest record sets its bit, so
// the unused tail mixes both and is never read as records.
//
// A RecordID is (PageNo = slot, PageItemNo = 0).
//
// Storage layout in the table stream (table_stream.h), little-endian:
//   offset  width             field                          write  read
//   0       4                 Capacity, signed 32-bit        10444  10449
//   4       1                 NoHoles (0 or 255)             10445  10450
//   5       4                 MinSlot, signed 32-bit         10446  10451
//   9       4                 MaxSlot, signed 32-bit         10447  10452
//   13      ceil(Capacity/8)  FreeMap, when Capacity > 0     10448  10453
// Loading allocates the arrays for Capacity, then places the records one by
// one into the occupied slots of the saved FreeMap, in slot order, so that
// RecordIDs stay what they were. Before anything is allocated the layout must
// agree with the count of records to come: a FreeMap with fewer occupied
// slots raises "Invalid record No = %d" (10454); MinSlot and MaxSlot must be
// the first and the last slot those records fill, and NoHoles 255 requires
// that they fill slots 0 upwards without a gap (refused with their read codes).
//
// Thread safety: every operation is called inside the owning table's lock.
// The manager's own lock is created for the table layer; nothing here takes it.

#include <cstdint>

#include "engine/access/read_write_sync.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/record_manager.h"

namespace halvex {

class THalvexMemoryRecordManager final : public THalvexBaseRecordManager {
 public:
  // Raises 10011 for recordSize 0; a negative size is a programmer error and
  // throws std::invalid_argument. allocBy <= 0 grows one slot at a time.
  THalvexMemoryRecordManager(THalvexTableData* table, std::int32_t recordSize, std::int32_t allocBy);
  ~THalvexMemoryRecordManager() override;

  // --- record manager slots ----------------------------------------------
  // Frees both arrays; RecordCount, Capacity, MinSlot and MaxSlot become 0.
  // NoHoles is left as it is. Raises only when a block turns out overrun.
  void Clear(THalvexSessionContext* session) override;
  // Appends at MaxSlot + 1 (slot 0 when empty), growing the arrays when
  // needed. False, with the store unchanged, for a null buffer, a growth
  // beyond 32-bit block sizes or a failed allocation.
  // REQUIRES: buffer holds RecordSize bytes.
  bool InsertRecord(const std::uint8_t* buffer, TRecordID& recordID, THalvexSessionContext* session) override;
  // False unless the slot holds a record; otherwise lets the table release
  // the BLOB blocks the buffer replaces, then copies RecordSize bytes in.
  bool UpdateRecord(const std::uint8_t* buffer, const TRecordID& recordID, THalvexSessionContext* session) override;
  // False unless the slot holds a record. Deleting the last record frees the
  // arrays. Sets NoHoles to 0.
  bool DeleteRecord(const TRecordID& recordID, THalvexSessionContext* session) override;
  // Unlike a delete, keeps NoHoles: the slot was the last one taken.
  void TakeBackInsert(const TRecordID& recordID, THalvexSessionContext* session) override;
  bool IsRecordValid(const TRecordID& recordID, THalvexSessionContext* session) const override;
  // Storage-order navigation; Result is one of kGetFound..kGetNotFound. On
  // kGetFound the record is copied to request.Buffer (null raises 10019) and
  // RecordID names its slot; otherwise RecordID is left as it was.
  void GetRecord(THalvexGetRecordRequest& request) override;
  // -1 when empty or the slot lies outside MinSlot..MaxSlot; else an
  // estimate within 1..RecordCount.
  std::int64_t GetApproximateRecNo(const TRecordID& recordID, THalvexSessionContext* session) const override;
  // Empties the store and reads the layout above for recordCount records.
  void LoadLayoutFromStream(platform::TStream& stream, std::int64_t recordCount) override;
  void SaveLayoutToStream(platform::TStream& stream) const override;
  // Copies RecordSize bytes of buffer into the next occupied slot of the
  // saved FreeMap after slot, and sets slot to it. Placing more records than
  // the layout was read for raises "Invalid record No = %d" (10847). Once the
  // last one is placed, the FreeMap and NoHoles are the saved ones.
  void PlaceLoadedRecord(const std::uint8_t* buffer, std::int32_t& slot) override;

  // The slot is the dense number: 0 .. Capacity - 1.
  std::int64_t SlotLimit() const noexcept override { return capacity_; }
  std::int64_t SlotOf(const TRecordID& recordID) const noexcept override {
    return recordID.PageItemNo == 0 && recordID.PageNo >= 0 && recordID.PageNo < capacity_ ? recordID.PageNo : -1;
  }

  // --- constant after construction -----------------------------------------
  std::int32_t RecordSize() const noexcept { return recordSize_; }
  std::int32_t AllocBy() const noexcept { return allocBy_; }
  THalvexReadWriteThreadSync& Lock() noexcept { return lock_; }

  // --- guarded by the table lock -------------------------------------------
  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t MinSlot() const noexcept { return minSlot_; }
  std::int32_t MaxSlot() const noexcept { return maxSlot_; }
  // 255 until the first delete; while set, slots 0..RecordCount-1 are the records.
  std::uint8_t NoHoles() const noexcept { return noHoles_; }

  // True unless the slot holds a record (any slot number may be asked).
  bool SlotIsFree(std::int32_t slot) const noexcept;
  // The stored bytes of a slot; null outside 0..Capacity-1. Valid until the
  // next insert or clear. Walk MinSlot..MaxSlot skipping SlotIsFree slots.
  const std::uint8_t* SlotBytes(std::int32_t slot) const noexcept;

  // The slot of the 1-based record number in storage order; -1 when the
  // number is below 1 or beyond RecordCount (the cursor then stays put).
  std::int32_t RecordNumberToSlot(std::int64_t number) const;
  // The walk behind RecordNumberToSlot. Raises 10457 when the number is
  // below 1 or fewer than number records are stored.
  std::int32_t NthOccupiedSlot(std::int64_t number) const;
  // The count of records in slots 0..slot (its 1-based number when the slot
  // holds one); -1 for a slot outside 0..Capacity-1.
  std::int64_t SlotToRecordNumber(std::int32_t slot) const noexcept;

  // Throws std::logic_error naming the first broken invariant.
  void CheckInvariants() const;

 private:
  bool Occupied(std::int32_t slot) const noexcept;
  bool BitSet(std::int32_t slot) const noexcept;
  // First record at or above `from`, last at or below `from`; -1 when none.
  std::int32_t NextOccupied(std::int32_t from) const noexcept;
  std::int32_t PriorOccupied(std::int32_t from) const noexcept;
  // Makes room for `slot`; false when the sizes would not fit 32 bits.
  // Raises on allocation failure, leaving the arrays as they were.
  bool Grow(std::int32_t slot);
  void ReleaseArrays();

  // Constant after construction.
  const std::int32_t recordSize_;
  const std::int32_t allocBy_;
  THalvexReadWriteThreadSyncByCriticalSections lock_;

  // Guarded by the table lock.
  std::int32_t capacity_ = 0;
  std::int32_t minSlot_ = 0;
  std::int32_t maxSlot_ = 0;
  std::uint8_t noHoles_ = 255;
  THalvexMemoryBlock records_;
  THalvexMemoryBlock freeMap_;
  // While records are being loaded: the FreeMap and NoHoles read, and how
  // many records are to come. freeMap_ then marks only the slots filled.
  THalvexMemoryBlock savedFreeMap_;
  std::uint8_t savedNoHoles_ = 0;
  std::int64_t loadTarget_ = 0;
};

}  // namespace halvex
