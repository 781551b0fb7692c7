/*
 * Keeps the records of a temporary table in two places: the first MemoryRecordLimit records in a
 * growable memory area, the rest in a temporary file that is fed through a write buffer.
 * InsertRecord appends a record and hands back its number, packed as a 48-bit id. ReadRecord and
 * GetRecord read by number and write the buffer out first whenever a file record is wanted.
 * ReserveMemoryRecords can size the area ahead, so that later inserts only move MemoryCapacity
 * inside the room already held. SaveToStream and LoadFromStream carry the whole state in one
 * stream; loading checks and reads everything before it replaces what the manager holds.
 */
#include "engine/storage/temporary_record_manager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/stream.h"
#include "engine/storage/temp_file_stream.h"
#include "engine/storage/wipe.h"

namespace halvex {

// PageNo's bits are taken unsigned, so a negative PageNo cannot sign-extend over PageItemNo; the
// result lies in 0..2^48-1, e.g. PageNo 5 and PageItemNo 1 give 5 + 2^32.
std::int64_t RecordIDToNumber48(const TRecordID& id) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(id.PageNo)) |
         static_cast<std::int64_t>(static_cast<std::uint16_t>(id.PageItemNo)) << 32;
}

// Inverse of RecordIDToNumber48 for numbers below 2^48; bits above the 48th are dropped by the
// 16-bit cast.
TRecordID NumberToRecordID48(std::int64_t number) noexcept {
  const auto bits = static_cast<std::uint64_t>(number);
  return TRecordID{static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)),
                   static_cast<std::int16_t>(static_cast<std::uint16_t>(bits >> 32))};
}

THalvexTemporaryRecordManager::THalvexTemporaryRecordManager(THalvexTableData* table, std::int32_t recordSize,
                                                             std::int32_t writeBufferRecords, std::int32_t growBy,
                                                             std::int32_t memoryRecordLimit)
    : THalvexBaseRecordManager(table),
      recordSize_(recordSize),
      growBy_(std::max(growBy, 1)),
      writeBufferCapacity_(std::max(writeBufferRecords, 1)),
      memoryRecordLimit_(std::max(memoryRecordLimit, 0)) {
  // Checked before any division by recordSize_ below; growBy, the buffer size and the limit are
  // already clamped in the initializer list.
  if (recordSize == 0) RaiseHalvex(10124, THalvexMessage::InvalidRecordSizeZero);
  if (recordSize < 0) throw std::invalid_argument("negative record size " + std::to_string(recordSize));
  // The buffer's byte size must fit int32: RecordSize 1000 with 3,000,000 requested records gives
  // 3e9 bytes, so the capacity drops to INT32_MAX / 1000 = 2147483 records, never below 1.
  const std::int64_t bytes = static_cast<std::int64_t>(writeBufferCapacity_) * recordSize_;
  if (bytes > INT32_MAX) writeBufferCapacity_ = std::max(INT32_MAX / recordSize_, 1);
  writeBuffer_ = THalvexMemoryBlock(writeBufferCapacity_ * recordSize_);
  lock_.Bind(this, "THalvexTemporaryRecordManager");
}

// Wipes the bytes of MemoryCapacity records before the area goes with the member.
THalvexTemporaryRecordManager::~THalvexTemporaryRecordManager() {
  if (memoryArea_) WipeBytes(memoryArea_.Get(), static_cast<std::size_t>(memoryCapacity_) * recordSize_);
}

bool THalvexTemporaryRecordManager::ReserveMemoryRecords(std::int64_t more) noexcept {
  // Up to the GrowBy step the capacity will reach for them.
  const std::int64_t records = std::int64_t{memoryRecords_} + std::max<std::int64_t>(more, 0);
  // A negative more counts as 0. Example: MemoryRecords 7, MemoryCapacity 10, GrowBy 8, more 25:
  // 32 records are 22 past capacity, so 3 steps and room for 34, unless MemoryRecordLimit or
  // INT32_MAX / RecordSize is lower.
  const std::int64_t steps = records > memoryCapacity_ ? (records - memoryCapacity_ + growBy_ - 1) / growBy_ : 0;
  const std::int64_t wanted =
      std::min<std::int64_t>({memoryCapacity_ + steps * growBy_, memoryRecordLimit_, INT32_MAX / recordSize_});
  // Room already held, from an earlier reserve or an area kept by Rewind, is never shrunk.
  if (wanted <= memoryRoom_) return true;
  const auto room = static_cast<std::int32_t>(wanted);
  // On an allocation failure memoryRoom_ keeps its old value, so InsertRecord still grows from the
  // room it knows of; MemoryCapacity is never changed here.
  try {
    if (memoryArea_)
      memoryArea_.Resize(room * recordSize_, false);
    else
      memoryArea_ = THalvexMemoryBlock(room * recordSize_);
  } catch (const platform::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  memoryRoom_ = room;
  return true;
}

std::int64_t THalvexTemporaryRecordManager::RecordFileSize() const noexcept {
  return recordFile_ ? recordFile_->GetSize() : 0;
}

// The session is not used. The write buffer and its capacity are kept; only the records, the
// memory area and the record file go.
void THalvexTemporaryRecordManager::Clear(THalvexSessionContext*) {
  recordCount_ = 0;
  bufferedCount_ = 0;
  if (memoryArea_) WipeBytes(memoryArea_.Get(), static_cast<std::size_t>(memoryCapacity_) * recordSize_);
  memoryRecords_ = 0;
  memoryCapacity_ = 0;
  memoryRoom_ = 0;
  recordFile_.reset();
  memoryArea_.Free();
}

// Only the bytes of records actually stored are wiped; memoryCapacity_, memoryRoom_ and the area
// stay, so the next inserts reuse them without allocating.
void THalvexTemporaryRecordManager::Rewind() noexcept {
  if (memoryArea_) WipeBytes(memoryArea_.Get(), static_cast<std::size_t>(memoryRecords_) * recordSize_);
  recordCount_ = 0;
  bufferedCount_ = 0;
  memoryRecords_ = 0;
  recordFile_.reset();
}

void THalvexTemporaryRecordManager::EnsureRecordFile() {
  if (!recordFile_) recordFile_ = std::make_unique<THalvexTempFileStream>();
}

// The buffered records are the newest BufferedCount ones, numbered from RecordCount -
// BufferedCount; their file place subtracts MemoryRecordLimit. Example: limit 100, RecordCount
// 130, BufferedCount 5 put records 125..129 at file record 25.
void THalvexTemporaryRecordManager::WriteOut() {
  if (bufferedCount_ > writeBufferCapacity_)
    RaiseHalvex(10126, THalvexMessage::InvalidRecordCount, {bufferedCount_, writeBufferCapacity_});
  // With nothing buffered no file is made and no seek is done.
  if (bufferedCount_ == 0) return;
  EnsureRecordFile();
  const std::int64_t first = recordCount_ - memoryRecordLimit_ - bufferedCount_;
  SeekExact(*recordFile_, 10128, first * recordSize_);
  const std::int64_t bytes = static_cast<std::int64_t>(bufferedCount_) * recordSize_;
  if (recordFile_->Write(writeBuffer_.Bytes(), bytes) != bytes) RaiseHalvex(10125, THalvexMessage::ErrorWritingToStream);
  bufferedCount_ = 0;
}

bool THalvexTemporaryRecordManager::InsertRecord(const std::uint8_t* buffer, TRecordID& recordID,
                                                 THalvexSessionContext*) {
  // Rejected before anything is touched; recordCount_ advances only at the end, so each failure
  // below leaves the id and the count as they were.
  if (buffer == nullptr) return false;
  try {
    // Memory is used while the area has free capacity or can still grow toward the limit; a limit
    // of 0 sends every record to the file.
    if (memoryRecords_ < memoryCapacity_ || memoryCapacity_ < memoryRecordLimit_) {
      if (memoryRecords_ == memoryCapacity_) {
        // The capacity counts only room actually got: a failed enlargement
        // leaves the area and its capacity as they were.
        const std::int32_t capacity =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{memoryCapacity_} + growBy_, memoryRecordLimit_));
        // No allocation when reserved or kept room already covers the new capacity.
        if (capacity > memoryRoom_) {
          const std::int32_t bytes = capacity * recordSize_;
          if (memoryArea_)
            memoryArea_.Resize(bytes, false);
          else
            memoryArea_ = THalvexMemoryBlock(bytes);
          memoryRoom_ = capacity;
        }
        memoryCapacity_ = capacity;
      }
      std::memcpy(memoryArea_.Bytes() + static_cast<std::int64_t>(memoryRecords_) * recordSize_, buffer,
                  static_cast<std::size_t>(recordSize_));
      ++memoryRecords_;
    } else {
      // This branch is reached only once MemoryRecords equals MemoryRecordLimit, which keeps
      // record n's file place at n - MemoryRecordLimit.
      EnsureRecordFile();
      // Written out when full rather than before every record: the file
      // then grows in blocks of the buffer, and every read writes it out.
      if (bufferedCount_ == writeBufferCapacity_) WriteOut();
      std::memcpy(writeBuffer_.Bytes() + static_cast<std::int64_t>(bufferedCount_) * recordSize_, buffer,
                  static_cast<std::size_t>(recordSize_));
      ++bufferedCount_;
    }
  } catch (const platform::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Ids follow the count of records appended: the first record gets PageNo 0, PageItemNo 0.
  recordID = NumberToRecordID48(recordCount_);
  ++recordCount_;
  return true;
}

bool THalvexTemporaryRecordManager::IsRecordValid(const TRecordID& recordID, THalvexSessionContext*) const {
  const std::int64_t n = RecordIDToNumber48(recordID);
  return recordCount_ > 0 && n >= 0 && n < recordCount_;
}

void THalvexTemporaryRecordManager::ReadRecord(std::int64_t n, std::uint8_t* buffer) {
  // The limit, not MemoryRecords, decides the place, matching where InsertRecord put each number.
  if (n < memoryRecordLimit_) {
    if (n < 0 || n >= memoryRecords_ || buffer == nullptr) RaiseHalvex(10127, THalvexMessage::ErrorRetrievingRecord);
    std::memcpy(buffer, memoryArea_.Bytes() + n * recordSize_, static_cast<std::size_t>(recordSize_));
    return;
  }
  try {
    if (buffer == nullptr || !recordFile_) RaiseHalvex(10127, THalvexMessage::ErrorRetrievingRecord);
    // Buffered records have no bytes in the file yet, so the buffer goes out before the seek.
    WriteOut();
    SeekExact(*recordFile_, 10129, (n - memoryRecordLimit_) * recordSize_);
    ReadExact(buffer, recordSize_, *recordFile_, 10130);
  } catch (const platform::Exception&) {
    RaiseHalvex(10127, THalvexMessage::ErrorRetrievingRecord);
  }
}

// Example with three records: RecordID 1 with kNavNext gives record 2; from 2, kNavNext gives
// kGetAfterLast; kNavPrior from 0 gives kGetBeforeFirst. A mode none of the branches names leaves
// kGetNotFound.
void THalvexTemporaryRecordManager::GetRecord(THalvexGetRecordRequest& request) {
  std::int64_t found = -1;
  std::int32_t result = kGetNotFound;
  const std::int64_t n = RecordIDToNumber48(request.RecordID);
  // An empty store answers kGetAfterLast for every mode and leaves the BOF and EOF flags as they
  // were.
  if (recordCount_ == 0) {
    result = kGetAfterLast;
  } else if (request.BOF) {
    // From BOF only Next moves, to record 0, clearing the flag; EOF mirrors this with Prior and
    // the last record.
    if (request.Mode == kNavNext) {
      found = 0;
      request.BOF = false;
    } else {
      result = request.Mode == kNavPrior ? kGetBeforeFirst : kGetNotFound;
    }
  } else if (request.EOF_) {
    if (request.Mode == kNavPrior) {
      found = recordCount_ - 1;
      request.EOF_ = false;
    } else {
      result = request.Mode == kNavNext ? kGetAfterLast : kGetNotFound;
    }
  } else if (request.Mode == kNavCurrent) {
    if (n >= 0 && n < recordCount_) found = n;
  } else if (request.Mode == kNavNext) {
    if (n >= recordCount_ - 1)
      result = kGetAfterLast;
    else
      found = n + 1;
  } else if (request.Mode == kNavPrior) {
    if (n < 1)
      result = kGetBeforeFirst;
    else
      found = n - 1;
  }
  // For a found record the buffer is filled and the request's id moved to it; when ReadRecord
  // raises, Result is not assigned.
  if (found >= 0) {
    ReadRecord(found, request.Buffer);
    request.RecordID = NumberToRecordID48(found);
    result = kGetFound;
  }
  request.Result = result;
}

void THalvexTemporaryRecordManager::PrefetchRecord(const TRecordID& recordID) const noexcept {
  const std::int64_t n = RecordIDToNumber48(recordID);
  // Only records in memory are hinted; file and buffered records are skipped.
  if (n < 0 || n >= memoryRecords_ || n >= memoryRecordLimit_ || !memoryArea_) return;
  const std::uint8_t* record = memoryArea_.Bytes() + n * recordSize_;
  // Both the first and the last byte are requested, so both ends of a record that crosses a cache
  // line are covered.
  __builtin_prefetch(record);
  __builtin_prefetch(record + recordSize_ - 1);
}

std::int64_t THalvexTemporaryRecordManager::GetApproximateRecNo(const TRecordID& recordID,
                                                                THalvexSessionContext*) const {
  const std::int64_t n = RecordIDToNumber48(recordID);
  // One-based position: number 0 gives 1; numbers at or past RecordCount give -1.
  return n < recordCount_ ? n + 1 : -1;
}

// The record count argument is ignored; the stream carries its own.
void THalvexTemporaryRecordManager::LoadLayoutFromStream(platform::TStream& stream, std::int64_t) {
  LoadFromStream(stream);
}

void THalvexTemporaryRecordManager::SaveLayoutToStream(platform::TStream& stream) const {
  // Saving writes the buffer out first, which changes where records are
  // kept but not what they are.
  const_cast<THalvexTemporaryRecordManager*>(this)->SaveToStream(stream);
}

void THalvexTemporaryRecordManager::SaveToStream(platform::TStream& stream) {
  // After the write-out the file holds every record past memory, so FileSize covers them all.
  WriteOut();
  WriteInt32(stream, recordSize_, 11215);
  WriteInt64(stream, recordCount_, 11216);
  WriteInt32(stream, writeBufferCapacity_, 11208);
  WriteInt32(stream, writeBufferCapacity_ * recordSize_, 11209);
  WriteInt32(stream, memoryRecords_, 11210);
  WriteInt32(stream, memoryCapacity_, 11211);
  WriteInt32(stream, memoryRecordLimit_, 11212);
  WriteInt32(stream, growBy_, 11213);
  // Only MemoryRecords x RecordSize bytes are written, under the same MemoryCapacity > 0 condition
  // that LoadFromStream reads them by.
  if (memoryCapacity_ > 0)
    WriteExact(memoryArea_.Bytes(), static_cast<std::int64_t>(memoryRecords_) * recordSize_, stream, 11214);
  // With RecordCount at or below the limit no file bytes are written, even if a file exists.
  const std::int64_t fileSize = recordCount_ > memoryRecordLimit_ && recordFile_ ? recordFile_->GetSize() : 0;
  WriteInt64(stream, fileSize, 11226);
  if (fileSize > 0) {
    TStreamPositionGuard keep(*recordFile_);
    // The copy starts at the file's beginning, wherever the last read or write left it.
    recordFile_->Seek(0, platform::TSeekOrigin::soBeginning);
    CopyExact(*recordFile_, stream, fileSize, 11227, 11226);
  }
}

// Every field is read and checked, and every block filled, into locals before Clear, so a raise at
// any point leaves the manager's state as it was.
void THalvexTemporaryRecordManager::LoadFromStream(platform::TStream& stream) {
  const std::int32_t recordSize = ReadInt32(stream, 11217);
  const std::int64_t recordCount = ReadInt64(stream, 11218);
  const std::int32_t writeBufferCapacity = ReadInt32(stream, 11219);
  const std::int32_t writeBufferBytes = ReadInt32(stream, 11220);
  const std::int32_t memoryRecords = ReadInt32(stream, 11221);
  const std::int32_t memoryCapacity = ReadInt32(stream, 11222);
  const std::int32_t memoryRecordLimit = ReadInt32(stream, 11223);
  const std::int32_t growBy = ReadInt32(stream, 11224);
  // The numbers come from outside: they must agree with the table's layout
  // and with each other before anything is allocated for them.
  if (recordSize != recordSize_) RaiseHalvex(11217, THalvexMessage::InvalidStreamValue, {"RecordSize", recordSize});
  // The product is taken in 64 bits, so a huge capacity cannot wrap around to a matching byte
  // count.
  if (writeBufferCapacity < 1 || static_cast<std::int64_t>(writeBufferCapacity) * recordSize_ != writeBufferBytes)
    RaiseHalvex(11220, THalvexMessage::InvalidStreamValue, {"WriteBuffer", writeBufferBytes});
  // Bounding the limit keeps MemoryCapacity x RecordSize, allocated below, inside int32.
  if (memoryRecordLimit < 0 || memoryRecordLimit > INT32_MAX / recordSize_)
    RaiseHalvex(11223, THalvexMessage::InvalidStreamValue, {"MemoryRecordLimit", memoryRecordLimit});
  if (memoryCapacity < 0 || memoryCapacity > memoryRecordLimit)
    RaiseHalvex(11222, THalvexMessage::InvalidStreamValue, {"MemoryCapacity", memoryCapacity});
  if (memoryRecords < 0 || memoryRecords > memoryCapacity)
    RaiseHalvex(11221, THalvexMessage::InvalidStreamValue, {"MemoryRecords", memoryRecords});
  // Records beyond memory are accepted only when memory is filled to the limit, as InsertRecord
  // leaves it.
  if (recordCount < memoryRecords || (recordCount > memoryRecords && memoryRecords != memoryRecordLimit))
    RaiseHalvex(11218, THalvexMessage::InvalidStreamValue, {"RecordCount", recordCount});
  if (growBy < 1) RaiseHalvex(11224, THalvexMessage::InvalidStreamValue, {"GrowBy", growBy});
  const std::int64_t memoryBytes = static_cast<std::int64_t>(memoryRecords) * recordSize_;
  if (memoryCapacity > 0) RequireAvailable(stream, memoryBytes, 11225);
  THalvexMemoryBlock area;
  if (memoryCapacity > 0) {
    // The area is sized to the saved capacity, but only the stored records' bytes are read into
    // it.
    area = THalvexMemoryBlock(memoryCapacity * recordSize_);
    ReadExact(area.Bytes(), memoryBytes, stream, 11225);
  }
  const std::int64_t fileSize = ReadInt64(stream, 11227);
  const std::int64_t fileRecords = recordCount - memoryRecords;
  // Example: RecordCount 130, MemoryRecords 100, RecordSize 16 demand FileSize 480; equal counts
  // demand 0.
  if (fileSize != fileRecords * recordSize_)
    RaiseHalvex(11227, THalvexMessage::InvalidStreamValue, {"FileSize", fileSize});
  RequireAvailable(stream, fileSize, 11227);
  // A fresh write buffer; BufferedCount becomes 0 through Clear, matching the write-out done
  // before saving.
  THalvexMemoryBlock writeBuffer(writeBufferBytes);
  std::unique_ptr<THalvexTempFileStream> file;
  if (fileSize > 0) {
    file = std::make_unique<THalvexTempFileStream>();
    CopyExact(stream, *file, fileSize, 11227, 11226);
  }
  // Everything is read: the manager takes it over at once.
  Clear(nullptr);
  memoryArea_ = std::move(area);
  writeBuffer_ = std::move(writeBuffer);
  recordFile_ = std::move(file);
  writeBufferCapacity_ = writeBufferCapacity;
  memoryRecords_ = memoryRecords;
  memoryCapacity_ = memoryCapacity;
  // Room equals the loaded capacity, since the area was sized to it.
  memoryRoom_ = memoryCapacity;
  memoryRecordLimit_ = memoryRecordLimit;
  growBy_ = growBy;
  recordCount_ = recordCount;
}

void THalvexTemporaryRecordManager::CheckInvariants() const {
  auto fail = [](const std::string& what) { throw std::logic_error("temporary record store: " + what); };
  const auto text = [](std::int64_t v) { return std::to_string(v); };
  if (memoryCapacity_ < 0 || memoryCapacity_ > memoryRecordLimit_)
    fail("MemoryCapacity " + text(memoryCapacity_) + " outside 0..MemoryRecordLimit " + text(memoryRecordLimit_));
  if (memoryRecords_ < 0 || memoryRecords_ > memoryCapacity_)
    fail("MemoryRecords " + text(memoryRecords_) + " outside 0..MemoryCapacity " + text(memoryCapacity_));
  // Room lies between capacity and limit, and a nonzero room needs an area of exactly room x
  // RecordSize bytes.
  if (memoryRoom_ < memoryCapacity_ || memoryRoom_ > memoryRecordLimit_)
    fail("room for " + text(memoryRoom_) + " records outside MemoryCapacity..MemoryRecordLimit");
  if (memoryRoom_ == 0 && memoryArea_) fail("a memory area without room");
  if (memoryRoom_ > 0 && memoryArea_.Size() != memoryRoom_ * recordSize_)
    fail("the memory area holds " + text(memoryArea_.Size()) + " bytes for room for " + text(memoryRoom_) +
         " records");
  if (recordCount_ < memoryRecords_) fail("RecordCount " + text(recordCount_) + " below MemoryRecords");
  const std::int64_t fileRecords = recordCount_ - memoryRecords_;
  // The same rule as loading: file records exist only once memory holds MemoryRecordLimit records.
  if (fileRecords > 0 && memoryRecords_ != memoryRecordLimit_)
    fail("records past memory while MemoryRecords " + text(memoryRecords_) + " is below the limit " +
         text(memoryRecordLimit_));
  if (bufferedCount_ < 0 || bufferedCount_ > writeBufferCapacity_ || bufferedCount_ > fileRecords)
    fail("BufferedCount " + text(bufferedCount_) + " for " + text(fileRecords) + " records past memory");
  if (!writeBuffer_ || writeBuffer_.Size() != writeBufferCapacity_ * recordSize_) fail("the write buffer's size");
  if (fileRecords > 0 && !recordFile_) fail("records past memory without a record file");
  // The file must hold at least the written-out records, and more is allowed. Example: 30 records
  // past memory, 5 of them buffered, with RecordSize 16, need 400 bytes.
  const std::int64_t written = (fileRecords - bufferedCount_) * recordSize_;
  if (recordFile_ && recordFile_->GetSize() < written)
    fail("the record file holds " + text(recordFile_->GetSize()) + " bytes for " + text(written));
}

}  // namespace halvex
