// THalvexTableData's table stream (format in table_stream.h): saving with
// the header rewritten at the start, and loading with the records placed
// back into their saved slots.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/storage/compression.h"
#include "engine/storage/compression_stream.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/parallel_deflate.h"
#include "engine/storage/field_values.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/inflate_ahead.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// The object-ID sequence of a database never goes past this.
constexpr std::int64_t kMaxObjectIDCounter = 4294967295LL;

// The largest body PPM compresses: its output buffer, n + n / 20 + 50
// bytes, must stay within the selector's largest buffer.
constexpr std::int64_t kMaxPpmBody = (kMaxCompressionBuffer - (std::int64_t{1} << 20)) / 21 * 20;

// Gathers the small writes of a save into large ones for a file, which
// answers every write with a system call. Position is the file's plus what
// is gathered; only that position can be sought. A write that cannot be
// passed on returns 0, so the exact write that caused it reports its field.
class TWriteBehindStream final : public platform::TStream {
 public:
  static constexpr std::int32_t kBuffer = 1 << 20;

  explicit TWriteBehindStream(platform::TStream& inner)
      : inner_(inner), base_(inner.Position()), buffer_(kBuffer) {}
  ~TWriteBehindStream() override {
    if (WipeEnabled()) WipeBytes(buffer_.Bytes(), kBuffer);
  }
  TWriteBehindStream(const TWriteBehindStream&) = delete;
  TWriteBehindStream& operator=(const TWriteBehindStream&) = delete;

  std::int64_t GetSize() override { return std::max(inner_.Size(), base_ + pending_); }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    if (pending_ + count > kBuffer && !Flush()) return 0;
    if (count >= kBuffer) {
      const std::int64_t n = inner_.Write(buffer, count);
      base_ += std::max<std::int64_t>(n, 0);
      return n;
    }
    std::memcpy(buffer_.Bytes() + pending_, buffer, static_cast<std::size_t>(count));
    pending_ += static_cast<std::int32_t>(count);
    return count;
  }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return base_ + pending_; }

  // Passes on what is gathered; raises "Cannot write to stream..." under
  // code when the stream beneath takes less.
  void FlushExact(std::int32_t code) {
    const std::int64_t count = pending_;
    const std::int64_t position = base_;
    if (!Flush())
      RaiseHalvex(code, THalvexMessage::CannotWriteToStream, {position, inner_.Size(), count, base_ - position});
  }

 private:
  bool Flush() {
    if (pending_ == 0) return true;
    const std::int64_t n = inner_.Write(buffer_.Bytes(), pending_);
    base_ += std::max<std::int64_t>(n, 0);
    const bool whole = n == pending_;
    pending_ = 0;
    return whole;
  }

  platform::TStream& inner_;  // not owned
  std::int64_t base_;         // where the stream beneath stands
  THalvexMemoryBlock buffer_;
  std::int32_t pending_ = 0;
};

// A decompressed body, read in place.
class TBodyStream final : public platform::TStream {
 public:
  TBodyStream(const std::uint8_t* data, std::int64_t size) : data_(data), size_(size) {}
  std::int64_t GetSize() override { return size_; }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = position_ >= size_ || count <= 0 ? 0 : std::min(count, size_ - position_);
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    std::int64_t target = 0;
    if (SeekTarget(position_, size_, offset, origin, target)) position_ = target;
    return position_;
  }

 private:
  const std::uint8_t* data_;  // not owned
  std::int64_t size_;
  std::int64_t position_ = 0;
};

// An uncompressed body read through a read-ahead window, so that the small
// record and BLOB entry reads of a load become few large reads of the stream
// beneath. Positions and sizes are those of the stream beneath. A seek that
// leaves the window goes to that stream, which decides what a position past
// its end means; the window only ever holds bytes it has returned. The
// stream beneath is left where reading stopped.
class TReadAheadStream final : public platform::TStream {
 public:
  static constexpr std::int64_t kWindow = 1 << 20;

  explicit TReadAheadStream(platform::TStream& inner)
      : inner_(inner), size_(inner.Size()), position_(inner.Position()), innerPosition_(position_) {}
  ~TReadAheadStream() override {
    // The window held table data, like any other stream buffer.
    if (WipeEnabled() && !window_.empty()) WipeBytes(window_.data(), window_.size());
    if (innerPosition_ == position_) return;
    try {
      inner_.Seek(position_, platform::TSeekOrigin::soBeginning);
    } catch (...) {
      // Only reached when the read itself failed (Finish places the stream
      // otherwise): that failure is the one reported.
    }
  }
  TReadAheadStream(const TReadAheadStream&) = delete;
  TReadAheadStream& operator=(const TReadAheadStream&) = delete;

  // Leaves the stream beneath right behind what was read, as if it had been
  // read directly; raises 10202 when it cannot be placed there.
  void Finish() {
    if (innerPosition_ != position_) SeekExact(inner_, 10202, position_);
    innerPosition_ = position_;
  }

  // Nothing writes to the stream beneath while a body is read from it.
  std::int64_t GetSize() override { return size_; }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) {
        const std::int64_t n = std::min(count - done, windowStart_ + windowLength_ - position_);
        std::memcpy(out + done, window_.data() + (position_ - windowStart_), static_cast<std::size_t>(n));
        position_ += n;
        done += n;
        continue;
      }
      if (!PlaceInner()) break;
      const std::int64_t wanted = count - done;
      if (wanted >= kWindow) {
        // Large values go straight into the caller's buffer.
        const std::int64_t n = inner_.Read(out + done, wanted);
        if (n <= 0) break;
        position_ += n;
        innerPosition_ = position_;
        done += n;
        continue;
      }
      if (window_.empty()) window_.resize(static_cast<std::size_t>(kWindow));
      const std::int64_t n = inner_.Read(window_.data(), kWindow);
      windowStart_ = position_;
      windowLength_ = n > 0 ? n : 0;
      innerPosition_ = position_ + windowLength_;
      if (n <= 0) break;
    }
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    std::int64_t target = offset;
    if (origin == platform::TSeekOrigin::soCurrent) target = position_ + offset;
    if (origin == platform::TSeekOrigin::soEnd) target = size_ + offset;
    if (target >= windowStart_ && target <= windowStart_ + windowLength_ && windowLength_ > 0) {
      position_ = target;
      return position_;
    }
    position_ = inner_.Seek(target, platform::TSeekOrigin::soBeginning);
    innerPosition_ = position_;
    return position_;
  }

 private:
  // Puts the stream beneath at the logical position; false when it refuses.
  bool PlaceInner() {
    if (innerPosition_ == position_) return true;
    innerPosition_ = inner_.Seek(position_, platform::TSeekOrigin::soBeginning);
    return innerPosition_ == position_;
  }

  platform::TStream& inner_;
  const std::int64_t size_;
  std::int64_t position_;       // logical position, in the stream beneath's terms
  std::int64_t innerPosition_;  // where the stream beneath stands
  std::vector<std::uint8_t> window_;
  std::int64_t windowStart_ = 0;
  std::int64_t windowLength_ = 0;
};

// A large BLOB value's block is new memory that the kernel would map page
// by page as the copy into it touches each one; asking for the whole pages at
// once costs about a third less, most of a large load's time on the reading
// thread. Only a hint: where the kernel does not know it, the copy faults the
// pages in as before.
void PopulateForWrite(std::uint8_t* bytes, std::int64_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  constexpr std::int64_t kWorthFrom = 64 << 10;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (size < kWorthFrom || page == 0 || (page & (page - 1)) != 0) return;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(bytes) + static_cast<std::uintptr_t>(size)) & ~(page - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  (void)size;
#endif
}

std::int64_t LoadInt64(const std::uint8_t* p) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<std::int64_t>(value);
}

void StoreInt64(std::uint8_t* p, std::int64_t value) noexcept {
  const auto u = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t LoadInt32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void StoreInt32(std::uint8_t* p, std::int32_t value) noexcept {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::vector<std::int32_t> BlobFieldNumbers(const THalvexFieldDefs& fields) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.Items(i)->BaseType())) numbers.push_back(i);
  return numbers;
}

}  // namespace

void THalvexTableData::LoadFromStream(THalvexCursor* cursor, THalvexStream& stream) {
  LoadTable(cursor, stream, false);
}

void THalvexTableData::SaveToStream(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors,
                                    std::int64_t headerValue, std::uint8_t mode) {
  SaveTable(stream, algorithm, ignoreOpenCursors, headerValue, mode, false);
}

// --- loading ---------------------------------------------------------------------

void THalvexTableData::DropContents() {
  if (recordManager_) ClearRecords(nullptr);
  recordManager_.reset();
  // The index objects go before the pages they work on.
  indexManager_ = std::make_unique<THalvexBaseIndexManager>(this);
  if (THalvexPageManager* pages = GetPageManager()) pages->Clear();
  indexManager_->SetPageManager(GetPageManager());
  constraintManager_ = std::make_unique<THalvexBaseConstraintManager>(this);
  // The field manager refers to the sequence manager: it goes first.
  fieldManager_.reset();
  sequenceManager_ = std::make_unique<THalvexBaseSequenceManager>(database_);
  fieldManager_ = std::make_unique<THalvexBaseFieldManager>(sequenceManager_.get());
  hasBlobs_ = false;
}

void THalvexTableData::ReadStreamName(platform::TStream& stream, std::uint8_t nameLength) {
  // The catalogue never finds a table without a name: one could be neither
  // opened nor deleted.
  if (nameLength == 0) RaiseHalvex(10163, THalvexMessage::InvalidStreamValue, {"NameLength", 0});
  char name[255];
  ReadExact(name, nameLength, stream, 10163);
  // Catalogue lookups read the hash: it is only written when it changes.
  if (std::string_view(name, nameLength) != tableName_) SetTableName(std::string_view(name, nameLength));
  const std::int64_t counter = ReadInt64(stream, 10417);
  if (counter < 0 || counter > kMaxObjectIDCounter)
    RaiseHalvex(10417, THalvexMessage::InvalidStreamValue, {"ObjectIDCounter", counter});
  if (database_) database_->RaiseObjectIDCounter(counter);
}

void THalvexTableData::ReadStreamBody(platform::TStream& body, std::int64_t recordCount,
                                      TTableStreamProgress& progress, std::int64_t bodyStart) {
  sequenceManager_->LoadFromStream(body);
  fieldManager_->LoadFromStream(body);
  const THalvexFieldDefs& fields = FieldDefs();
  const THalvexSequenceDefs& sequences = sequenceManager_->SequenceDefs();
  std::unordered_set<std::int32_t> sequenceIDs;
  for (std::int32_t i = 0; i < sequences.Count(); ++i) sequenceIDs.insert(sequences.Items(i)->ObjectID);
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    // An auto-increment field draws from its sequence: it must be there.
    if (IsAutoIncFieldType(field.FieldType()) && !sequenceIDs.contains(field.SequenceID))
      RaiseHalvex(10195, THalvexMessage::InvalidStreamValue, {"SequenceID", field.SequenceID});
    if (IsBlobBaseType(field.BaseType())) hasBlobs_ = true;
  }
  constraintManager_->ConstraintDefs().LoadFromStream(body);
  indexManager_->LoadFromStream(body);
  CreateRecordManager();
  if (recordCount > 0) ReadStreamRecords(body, recordCount, progress, bodyStart);
}

void THalvexTableData::ReadStreamRecords(platform::TStream& body, std::int64_t recordCount,
                                         TTableStreamProgress& progress, std::int64_t bodyStart) {
  const std::int32_t recordSize = FieldDefs().RecordSize();
  // Every record takes RecordSize bytes of the stream: a count it cannot
  // hold is refused before the layout allocates for it.
  const std::int64_t available = body.Size() - body.Position();
  if (recordCount > available / recordSize)
    RaiseHalvex(10201, THalvexMessage::CannotReadFromStream,
                {body.Position(), body.Size(), recordCount, available / recordSize});
  recordManager_->LoadLayoutFromStream(body, recordCount);

  const THalvexFieldDefs& fields = FieldDefs();
  const std::vector<std::int32_t> blobFields = BlobFieldNumbers(fields);
  // One record buffer and one block holder per BLOB field, reused for every record.
  THalvexMemoryBlock record(recordSize);
  std::vector<THalvexMemoryBlock> blocks(blobFields.size());
  std::int32_t slot = -1;
  for (std::int64_t n = 0; n < recordCount; ++n) {
    ReadExact(record.Bytes(), recordSize, body, 10201);
    // Entries lie behind what was read before them, so that no byte is read twice.
    std::int64_t end = body.Position();
    for (std::size_t k = 0; k < blobFields.size(); ++k) {
      const std::int32_t fieldNo = blobFields[k];
      if (FieldIsNull(record.Bytes(), fieldNo)) continue;
      std::uint8_t* blobSlot = record.Bytes() + fields.Items(fieldNo)->MemoryOffset;
      const std::int64_t position = LoadInt64(blobSlot);
      if (position < end)
        RaiseHalvex(10202, THalvexMessage::CannotSetStreamPosition, {position, body.Position(), body.Size()});
      SeekExact(body, 10202, position);
      const std::int32_t blockCount = ReadInt32(body, 10203);
      const std::int64_t uncompressedSize = ReadInt64(body, 10203);
      const std::int64_t storedSize = ReadInt64(body, 10203);
      RequireAvailable(body, storedSize, 10204);
      if (storedSize > std::numeric_limits<std::int32_t>::max() - kStoredBlobHeaderSize)
        RaiseHalvex(10204, THalvexMessage::InvalidStreamValue, {"StoredSize", storedSize});
      THalvexMemoryBlock block(static_cast<std::int32_t>(storedSize) + kStoredBlobHeaderSize);
      StoreInt32(block.Bytes(), blockCount);
      StoreInt64(block.Bytes() + 4, uncompressedSize);
      PopulateForWrite(block.Bytes() + kStoredBlobHeaderSize, storedSize);
      ReadExact(block.Bytes() + kStoredBlobHeaderSize, storedSize, body, 10204);
      SetBlobSlot(blobSlot, block.Bytes(), kBlobOwnedMarker);
      blocks[k] = std::move(block);
      end = body.Position();
    }
    recordManager_->PlaceLoadedRecord(record.Bytes(), slot);
    // The stored record owns the blocks now.
    for (THalvexMemoryBlock& block : blocks) block.Release();
    if (progress.Active()) progress.Report(end - bodyStart, body.Size() - bodyStart);
  }
}

void THalvexTableData::LoadTable(THalvexCursor* cursor, THalvexStream& stream, bool lock) {
  std::exception_ptr failure;
  {
    // Database before table: the name and its hash change under the
    // database's lock, which catalogue lookups take.
    std::optional<THalvexSyncHold> databaseHold;
    std::optional<THalvexSyncHold> tableHold;
    if (lock && database_) databaseHold.emplace(database_->DatabaseLock(), THalvexSyncHold::Mode::Write);
    if (lock) tableHold.emplace(*tableLock_, THalvexSyncHold::Mode::Write);
    if (HasOtherCursors(cursor)) RaiseHalvex(10152, THalvexMessage::LoadTableOpen, {tableName_});
    if (!cursor) RaiseHalvex(11607, THalvexMessage::NilPointer);
    // The journal extends the stream the table came from, not this one.
    if (journal_) RaiseHalvex(30988, THalvexMessage::JournalLoadRefused, {tableName_});
    SettleBulkLoad();

    loadNotices_.clear();
    TTableStreamHeader header;
    const std::string previousName = tableName_;
    try {
      std::uint8_t nameLength = 0;
      header = ReadTableStreamHeader(stream, nameLength);
      ReadStreamName(stream, nameLength);
    } catch (...) {
      SetTableName(previousName);
      throw;
    }

    try {
      DropContents();
      TTableStreamProgress progress(stream, 10461);
      progress.Report(0);
      if (header.CompressionAlgorithm == caNone) {
        const std::int64_t bodyStart = stream.Position();
        // A memory stream is read in place already; others read ahead.
        if (dynamic_cast<THalvexMemoryStream*>(&stream)) {
          ReadStreamBody(stream, header.RecordCount, progress, bodyStart);
        } else {
          TReadAheadStream body(stream);
          ReadStreamBody(body, header.RecordCount, progress, bodyStart);
          body.Finish();
        }
      } else if (CanStreamCompression(header.CompressionAlgorithm) && header.BodySize > 0) {
        // Decompressed while it is read: the body is never held whole, and
        // BLOB values go straight into their blocks.
        RequireAvailable(stream, header.StoredBodySize, 10458);
        auto readBody = [&](auto& body) {
          ReadStreamBody(body, header.RecordCount, progress, 0);
          body.Finish();
        };
        if (ShouldInflateAhead(header.BodySize)) {
          // A large body inflates on a second thread while this one places the records.
          THalvexInflateAheadStream body(stream, header.CompressionAlgorithm, header.StoredBodySize, header.BodySize,
                                         10462);
          readBody(body);
        } else {
          THalvexDecompressingStream body(stream, header.CompressionAlgorithm, header.StoredBodySize, header.BodySize,
                                          10462);
          readBody(body);
        }
      } else {
        // PPM, and bodies of unknown size: decompressed as a whole.
        RequireAvailable(stream, header.StoredBodySize, 10458);
        THalvexHeapBytes stored(static_cast<std::size_t>(header.StoredBodySize));
        ReadExact(stored.data(), header.StoredBodySize, stream, 10458);
        THalvexHeapBytes inflated;
        std::int64_t size = header.BodySize;
        // A body that does not decompress is empty: its first read reports it.
        if (!DecompressBuffer(header.CompressionAlgorithm, stored.data(), header.StoredBodySize, size, inflated))
          inflated.clear();
        stored = THalvexHeapBytes();
        TBodyStream body(inflated.data(), static_cast<std::int64_t>(inflated.size()));
        ReadStreamBody(body, header.RecordCount, progress, 0);
      }
      CheckLoadedIndexOrder(*cursor);
      progress.Report(100);
    } catch (...) {
      failure = std::current_exception();
      loadNotices_.clear();
      DropContents();
    }
  }
  if (!failure) return;
  // Outside the locks: deleting may free this table, locks and all.
  if (!cursor->Loading) DeleteTable(cursor, true, true);
  std::rethrow_exception(failure);
}

// --- saving ------------------------------------------------------------------------

std::int64_t THalvexTableData::StreamRecordBytes() {
  const std::int64_t count = recordManager_ ? recordManager_->GetRecordCount() : 0;
  if (count <= 0) return 0;
  const THalvexFieldDefs& fields = FieldDefs();
  const std::int32_t recordSize = fields.RecordSize();
  const std::vector<std::int32_t> blobFields = BlobFieldNumbers(fields);
  if (blobFields.empty()) return count * recordSize;
  THalvexMemoryBlock record(recordSize);
  THalvexGetRecordRequest request;
  request.Buffer = record.Bytes();
  request.Mode = kNavNext;
  request.BOF = true;
  std::int64_t bytes = 0;
  for (recordManager_->GetRecord(request); request.Result == kGetFound; recordManager_->GetRecord(request)) {
    bytes += recordSize;
    for (const std::int32_t fieldNo : blobFields) {
      if (FieldIsNull(record.Bytes(), fieldNo)) continue;
      if (const std::uint8_t* block = BlobSlotBlock(record.Bytes() + fields.Items(fieldNo)->MemoryOffset))
        bytes += kBlobEntryHeaderSize + MemoryManager().BlockSize(block) - kStoredBlobHeaderSize;
    }
  }
  return bytes;
}

void THalvexTableData::WriteStreamRecords(platform::TStream& body, TTableStreamProgress* progress,
                                          std::int64_t recordBytes) {
  const THalvexFieldDefs& fields = FieldDefs();
  const std::int32_t recordSize = fields.RecordSize();
  const std::vector<std::int32_t> blobFields = BlobFieldNumbers(fields);
  // One record buffer and one list of blocks, reused for every record.
  THalvexMemoryBlock record(recordSize);
  std::vector<const std::uint8_t*> entryBlocks(blobFields.size());
  THalvexGetRecordRequest request;
  request.Buffer = record.Bytes();
  request.Mode = kNavNext;
  request.BOF = true;
  // Counted here rather than asked of the stream for every record: a file
  // stream answers each question with a system call.
  const std::int64_t first = body.Position();
  std::int64_t next = first;
  for (recordManager_->GetRecord(request); request.Result == kGetFound; recordManager_->GetRecord(request)) {
    // Each entry's position is known before the record goes out: the first
    // right behind it, each next one 20 + S bytes later.
    std::int64_t position = next + recordSize;
    for (std::size_t k = 0; k < blobFields.size(); ++k) {
      entryBlocks[k] = nullptr;
      if (FieldIsNull(record.Bytes(), blobFields[k])) continue;
      std::uint8_t* blobSlot = record.Bytes() + fields.Items(blobFields[k])->MemoryOffset;
      entryBlocks[k] = BlobSlotBlock(blobSlot);
      if (!entryBlocks[k]) RaiseHalvex(10197, THalvexMessage::NilPointer);
      StoreInt64(blobSlot, position);
      position += kBlobEntryHeaderSize + MemoryManager().BlockSize(entryBlocks[k]) - kStoredBlobHeaderSize;
    }
    WriteExact(record.Bytes(), recordSize, body, hasBlobs_ ? 10197 : 10200);
    for (const std::uint8_t* block : entryBlocks) {
      if (!block) continue;
      const std::int64_t storedSize = MemoryManager().BlockSize(block) - kStoredBlobHeaderSize;
      WriteInt32(body, LoadInt32(block), 10198);
      WriteInt64(body, LoadInt64(block + 4), 10198);
      WriteInt64(body, storedSize, 10198);
      WriteExact(block + kStoredBlobHeaderSize, storedSize, body, 10199);
    }
    next = position;
    if (progress && progress->Active()) progress->Report(next - first, recordBytes);
  }
}

void THalvexTableData::WriteStreamBody(platform::TStream& body, std::int64_t recordCount,
                                       TTableStreamProgress* progress, std::int64_t recordBytes) {
  sequenceManager_->SaveToStream(body, FieldDefs());
  fieldManager_->SaveToStream(body);
  constraintManager_->ConstraintDefs().SaveToStream(body);
  indexManager_->SaveToStream(body);
  if (recordCount <= 0) return;
  recordManager_->SaveLayoutToStream(body);
  WriteStreamRecords(body, progress, recordBytes);
}

bool THalvexTableData::WriteCompressedBody(THalvexStream& stream, TTableStreamHeader& header,
                                           TTableStreamProgress& progress) {
  const std::int64_t limit = MaxStoredBodySize();
  const std::int64_t recordBytes = StreamRecordBytes();
  if (!CanStreamCompression(header.CompressionAlgorithm)) {
    // PPM compresses a body held whole, and its output must fit one buffer:
    // a body too large for that is saved uncompressed.
    if (recordBytes > kMaxPpmBody) return false;
    THalvexMemoryStream body;
    WriteStreamBody(body, header.RecordCount, &progress, recordBytes);
    THalvexHeapBytes compressed;
    if (!CompressBuffer(header.CompressionAlgorithm, header.CompressionMode, body.Buffer(), body.Size(), compressed))
      RaiseHalvex(10459, THalvexMessage::CompressBufferFailed,
                  {header.CompressionAlgorithm, header.CompressionMode, body.Size(), std::int64_t{0}});
    if (static_cast<std::int64_t>(compressed.size()) > limit) return false;
    header.StoredBodySize = static_cast<std::int32_t>(compressed.size());
    header.BodySize = body.Size();
    WriteExact(compressed.data(), static_cast<std::int64_t>(compressed.size()), stream, 10456);
    return true;
  }
  auto compress = [&](auto& body) {
    WriteStreamBody(body, header.RecordCount, &progress, recordBytes);
    body.Finish();
    if (body.Overflowed()) return false;
    header.StoredBodySize = static_cast<std::int32_t>(body.Produced());
    header.BodySize = body.Consumed();
    return true;
  };
  // A ZLIB body of more than one chunk is deflated on every core the
  // stream allows; otherwise, and for BZIP, one stream on this thread.
  const std::int32_t threads = ParallelDeflateThreads(stream.CompressionThreads());
  if (header.CompressionAlgorithm == caZlib && threads > 1 && recordBytes > ParallelDeflateChunk()) {
    THalvexParallelDeflateStream::TOptions options;
    options.Threads = threads;
    options.ChunkSize = ParallelDeflateChunk();
    THalvexParallelDeflateStream body(stream, header.CompressionMode, 10456, std::move(options));
    body.SetLimit(limit, recordBytes, THalvexCompressingStream::kProjectionStart);
    return compress(body);
  }
  THalvexCompressingStream body(stream, header.CompressionAlgorithm, header.CompressionMode, 10456);
  body.SetLimit(limit, recordBytes);
  return compress(body);
}

void THalvexTableData::SaveTable(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors,
                                 std::int64_t headerValue, std::uint8_t mode, bool lock) {
  std::optional<THalvexSyncHold> tableHold;
  if (lock) tableHold.emplace(*tableLock_, THalvexSyncHold::Mode::Write);
  SettleBulkLoad();
  if (!ignoreOpenCursors && CursorCount() > 0) RaiseHalvex(10153, THalvexMessage::SaveTableOpen, {tableName_});
  if (headerValue < std::numeric_limits<std::int32_t>::min() || headerValue > std::numeric_limits<std::int32_t>::max())
    throw platform::ERangeError("Range check error");

  TTableStreamHeader header;
  header.RecordCount = recordManager_ ? recordManager_->GetRecordCount() : 0;
  header.StoredBodySize = static_cast<std::int32_t>(headerValue);
  header.CompressionAlgorithm = algorithm;
  header.CompressionMode = mode == 0 ? 1 : mode;
  const std::int64_t counter = database_ ? database_->ObjectIDCounter() : 0;
  const std::int64_t start = stream.Position();
  const std::int64_t sizeBefore = algorithm != caNone ? stream.Size() : 0;
  WriteTableStreamHeader(stream, header, tableName_, counter);
  const std::int64_t bodyStart = stream.Position();
  auto rewriteHeader = [&] {
    const std::int64_t end = stream.Position();
    SeekExact(stream, 10155, start);
    WriteTableStreamHeader(stream, header, tableName_, counter);
    SeekExact(stream, 10155, end);
  };

  TTableStreamProgress progress(stream, 10460);
  try {
    progress.Report(0);
    if (algorithm == caNone || !WriteCompressedBody(stream, header, progress)) {
      if (algorithm != caNone) {
        // The compressed body would not fit the header: the table is saved
        // as a caller asking for no compression would have it.
        header.CompressionAlgorithm = caNone;
        header.BodySize = 0;
        header.StoredBodySize = static_cast<std::int32_t>(headerValue);
        SeekExact(stream, 10155, bodyStart);
      }
      const std::int64_t recordBytes = progress.Active() ? StreamRecordBytes() : 0;
      if (auto* file = dynamic_cast<THalvexFileStream*>(&stream)) {
        TWriteBehindStream body(*file);
        WriteStreamBody(body, header.RecordCount, &progress, recordBytes);
        body.FlushExact(hasBlobs_ ? 10199 : 10200);
      } else {
        WriteStreamBody(stream, header.RecordCount, &progress, recordBytes);
      }
      // What a longer compressed attempt added behind the body goes; what
      // the stream held before the save stays.
      const std::int64_t keep = std::max(sizeBefore, stream.Position());
      if (algorithm != caNone && stream.Size() > keep) stream.SetSize(keep);
    }
  } catch (...) {
    try {
      rewriteHeader();
    } catch (const platform::Exception&) {
      // The stream that failed the body may fail the header as well; the
      // caller learns of the first failure, which is the cause.
    }
    throw;
  }
  rewriteHeader();
  progress.Report(100);
}

}  // namespace halvex
