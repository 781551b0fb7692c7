#pragma once
// THalvexTemporaryRecordManager: the record store of a temporary table.
// Records are only appended and read back; record n (numbered from 0 in the
// order of appending) is kept
//
//   n < MemoryRecordLimit        in MemoryArea at n x RecordSize
//   n >= MemoryRecordLimit       in the record file at
//                                (n - MemoryRecordLimit) x RecordSize, or,
//                                for the newest BufferedCount records, still
//                                in WriteBuffer on the way there
//
// MemoryArea grows GrowBy records at a time up to MemoryRecordLimit and is
// never moved record by record. The record file is a temporary file made on
// first need and deleted by Clear and with the manager. Records on their way
// to it collect in WriteBuffer, which is written out in one piece when it is
// full and before any record of the file is read.
//
// A record id is the record's number as an unsigned 48-bit little-endian
// number: PageNo the low 32 bits, PageItemNo the high 16.
//
// Saved state (little-endian; codes raised when a field cannot be written,
// read):
//   order  width                        content                     codes
//   1      4                            RecordSize                  11215 11217
//   2      8                            RecordCount                 11216 11218
//   3      4                            WriteBufferCapacity         11208 11219
//   4      4                            WriteBuffer size in bytes   11209 11220
//   5      4                            MemoryRecords               11210 11221
//   6      4                            MemoryCapacity              11211 11222
//   7      4                            MemoryRecordLimit           11212 11223
//   8      4                            GrowBy                      11213 11224
//   9      MemoryRecords x RecordSize   the records in memory, only
//                                       when MemoryCapacity > 0     11214 11225
//   10     8                            FileSize: the record file's
//                                       size when RecordCount >
//                                       MemoryRecordLimit, else 0   11226 11227
//   11     FileSize                     the record file's bytes     11226 11227
// The write buffer is written out before the file is measured. Loading keeps
// the saved MemoryRecordLimit.
//
// Owns MemoryArea, WriteBuffer (engine memory) and the record file.
// Thread safety: none of its own; a temporary table is used by the thread
// that made it. The synchroniser is made for the table layer and not taken
// here.

#include <cstdint>
#include <memory>

#include "engine/access/read_write_sync.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/record_manager.h"

namespace halvex {

class THalvexTempFileStream;

// Record ids of temporary tables as 48-bit numbers.
std::int64_t RecordIDToNumber48(const TRecordID& id) noexcept;
TRecordID NumberToRecordID48(std::int64_t number) noexcept;

class THalvexTemporaryRecordManager final : public THalvexBaseRecordManager {
 public:
  // Raises "Invalid record size = 0" (10124) for recordSize 0; a negative
  // size throws std::invalid_argument. writeBufferRecords 0 or less is taken
  // as 1; growBy below 1 as 1. memoryRecordLimit: the most records ever held
  // in memory (temporary_limits.h computes it). Allocates WriteBuffer.
  THalvexTemporaryRecordManager(THalvexTableData* table, std::int32_t recordSize, std::int32_t writeBufferRecords,
                                std::int32_t growBy, std::int32_t memoryRecordLimit);
  ~THalvexTemporaryRecordManager() override;

  // --- record manager slots ----------------------------------------------
  // Frees MemoryArea (wiped first when the wipe switch is on), deletes the
  // record file; RecordCount, BufferedCount, MemoryRecords and
  // MemoryCapacity become 0.
  void Clear(THalvexSessionContext* session) override;
  // Empties the store for a refill like Clear, but keeps MemoryArea and
  // MemoryCapacity (wiped when the wipe switch is on), so that a table
  // refilled again and again with a few records allocates nothing.
  void Rewind() noexcept;
  // Appends the first RecordSize bytes of buffer; the id is the record's
  // number. False, with the store unchanged, when anything failed (a null
  // buffer, MemoryArea not growing, the record file not taking the buffer).
  bool InsertRecord(const std::uint8_t* buffer, TRecordID& recordID, THalvexSessionContext* session) override;
  bool IsRecordValid(const TRecordID& recordID, THalvexSessionContext* session) const override;
  // Order of appending; BOF and EOF as flags of the request. A failure to
  // read raises "Error retreiving record" (10127).
  void GetRecord(THalvexGetRecordRequest& request) override;
  std::int64_t GetApproximateRecNo(const TRecordID& recordID, THalvexSessionContext* session) const override;
  void PrefetchRecord(const TRecordID& recordID) const noexcept override;
  // The saved state above (recordCount is not used).
  void LoadLayoutFromStream(platform::TStream& stream, std::int64_t recordCount) override;
  void SaveLayoutToStream(platform::TStream& stream) const override;

  // The saved state; loading replaces everything the manager held.
  void SaveToStream(platform::TStream& stream);
  void LoadFromStream(platform::TStream& stream);

  // Makes room in memory for the next more records at once (at most up to
  // MemoryRecordLimit), so that inserting them does not grow the area a
  // GrowBy step at a time; MemoryCapacity still grows in GrowBy steps, inside
  // the room. False, with nothing changed, when the memory cannot be had:
  // the inserts then grow the area as usual and report their own failures.
  bool ReserveMemoryRecords(std::int64_t more) noexcept;

  // Copies record n into buffer (RecordSize bytes). Raises 10127 when it
  // cannot be read. REQUIRES: 0 <= n < RecordCount.
  void ReadRecord(std::int64_t n, std::uint8_t* buffer);

  // --- constant after construction -----------------------------------------
  std::int32_t RecordSize() const noexcept { return recordSize_; }
  std::int32_t GrowBy() const noexcept { return growBy_; }
  std::int32_t WriteBufferCapacity() const noexcept { return writeBufferCapacity_; }
  THalvexReadWriteThreadSync& Lock() noexcept { return lock_; }

  // --- state ---------------------------------------------------------------
  std::int32_t MemoryRecords() const noexcept { return memoryRecords_; }
  std::int32_t MemoryCapacity() const noexcept { return memoryCapacity_; }
  std::int32_t MemoryRecordLimit() const noexcept { return memoryRecordLimit_; }
  std::int32_t BufferedCount() const noexcept { return bufferedCount_; }
  bool HasRecordFile() const noexcept { return recordFile_ != nullptr; }
  // The record file's size in bytes (0 without file).
  std::int64_t RecordFileSize() const noexcept;

  // Throws std::logic_error naming the first broken invariant.
  void CheckInvariants() const;

 private:
  // Writes WriteBuffer to its place in the record file: 10126 when it holds
  // more than its capacity, 10128 when the file cannot be positioned, 10125
  // for a short write. BufferedCount is 0 afterwards, unchanged on failure.
  void WriteOut();
  void EnsureRecordFile();

  // Constant after construction.
  const std::int32_t recordSize_;
  std::int32_t growBy_;
  std::int32_t writeBufferCapacity_;
  THalvexReadWriteThreadSyncByCriticalSections lock_;

  THalvexMemoryBlock memoryArea_;  // memoryRoom_ x recordSize_ bytes, or none
  std::int32_t memoryRecords_ = 0;
  std::int32_t memoryCapacity_ = 0;
  std::int32_t memoryRoom_ = 0;  // records the area holds: MemoryCapacity or more
  std::int32_t memoryRecordLimit_;
  THalvexMemoryBlock writeBuffer_;  // writeBufferCapacity_ x recordSize_ bytes
  std::int32_t bufferedCount_ = 0;
  std::unique_ptr<THalvexTempFileStream> recordFile_;
};

}  // namespace halvex
