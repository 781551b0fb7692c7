/*
 * Implements the temporary table on top of THalvexTableData: records go through a
 * THalvexTemporaryRecordManager sized from the field definitions, index pages through the table's
 * own page manager, and BLOB values through one THalvexTemporaryStream that StoreBlob appends to
 * and OpenBlob copies out of. SaveToStream and LoadFromStream handle the same parts in the same
 * order, and loading rebuilds the field, constraint, index and record managers before it reads the
 * BLOB bytes. Deleting the table, or closing its last cursor outside a load, hands it to the
 * database to be freed.
 */
#include "engine/storage/temporary_table_data.h"

#include <cstring>
#include <limits>
#include <string>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/compressed_blob_stream.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/object_names.h"
#include "engine/storage/session_context.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_page_manager.h"
#include "engine/storage/temporary_record_manager.h"
#include "engine/storage/temporary_stream.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

bool IsBlob(const THalvexFieldDef& field) noexcept { return IsBlobBaseType(field.BaseType()); }

// Reads 8 bytes little-endian: bytes {0x01, 0x02, 0, 0, 0, 0, 0, 0} give 0x0201 = 513.
std::int64_t LoadInt64(const std::uint8_t* bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return static_cast<std::int64_t>(value);
}

// Writes the exact inverse of LoadInt64, lowest byte first.
void StoreInt64(std::uint8_t* bytes, std::int64_t value) noexcept {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

THalvexTemporaryTableData::THalvexTemporaryTableData(THalvexDatabaseData* database, std::string_view tableName,
                                                     std::int32_t writeBufferRecords, std::int32_t growBy)
    : THalvexTableData(database, tableName, true),
      writeBufferRecords_(writeBufferRecords),
      growBy_(growBy),
      pageManager_(std::make_unique<THalvexTemporaryPageManager>()) {
  // The base index manager allocates its pages from pageManager_, which this object owns.
  IndexManager()->SetPageManager(pageManager_.get());
}

THalvexTemporaryTableData::~THalvexTemporaryTableData() {
  blobStream_.reset();
  if (recordManager_) recordManager_->Clear(nullptr);
  // The index objects work on pages of the page manager: they go first.
  IndexManager()->Indexes().clear();
  IndexManager()->SetPageManager(nullptr);
  // Freeing the table frees the pages of every session with it.
  pageManager_->Clear();
}

THalvexPageManager* THalvexTemporaryTableData::GetPageManager() { return pageManager_.get(); }

THalvexTemporaryRecordManager* THalvexTemporaryTableData::TemporaryRecordManager() const noexcept {
  return static_cast<THalvexTemporaryRecordManager*>(recordManager_.get());
}

void THalvexTemporaryTableData::CreateRecordManager() {
  recordManager_.reset();
  const std::int32_t recordSize = FieldDefs().RecordSize();
  // A zero record size takes a limit of 0 without calling TemporaryMemoryRecordLimit.
  const std::int32_t limit = recordSize > 0 ? TemporaryMemoryRecordLimit(recordSize) : 0;
  recordManager_ =
      std::make_unique<THalvexTemporaryRecordManager>(this, recordSize, writeBufferRecords_, growBy_, limit);
}

void THalvexTemporaryTableData::RecreateBlobStream() {
  // The old stream and every stored value in it are dropped first; a table without BLOB fields
  // keeps a null stream.
  blobStream_.reset();
  if (HasBlobs()) blobStream_ = std::make_unique<THalvexTemporaryStream>();
}

void THalvexTemporaryTableData::CreateTable(THalvexCursor& cursor, const THalvexFieldDefs& fields,
                                            const THalvexConstraintDefs& constraints,
                                            const THalvexIndexDefs& indexes) {
  // Raised before BuildTable, so a table without fields is left unbuilt.
  if (fields.Count() == 0) RaiseHalvex(10132, THalvexMessage::NoFieldsSpecified);
  BuildTable(cursor, fields, constraints, indexes);
  RecreateBlobStream();
}

void THalvexTemporaryTableData::DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors) {
  THalvexTableData::DeleteTable(cursor, ignoreForeignKeys, ignoreOpenCursors);
  if (IndexManager()->HasIndexes()) {
    // The commit object spans the index drops and uses the cursor's session, or none when there is
    // no cursor.
    TPageWorkCommit commit(*this, cursor ? cursor->SessionContext() : nullptr);
    DropAllIndexes(cursor);
  }
  // With cursors still open and ignoreOpenCursors set, the table stays registered; otherwise the
  // database frees it, and this object must not be used after FreeTable.
  if (ignoreOpenCursors && CursorCount() > 0) return;
  if (Database()) Database()->FreeTable(this);
}

void THalvexTemporaryTableData::EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions) {
  THalvexSessionContext* session = cursor ? cursor->SessionContext() : nullptr;
  {
    // The refusals come before anything is discarded.
    TPageWorkCommit commit(*this, session);
    // The commit object's scope ends here, before the BLOB stream and the records are discarded
    // below.
    THalvexTableData::EmptyTable(cursor, ignoreForeignKeyActions);
  }
  RecreateBlobStream();
  if (recordManager_) recordManager_->Clear(session);
  // The records were cleared for the cursor's session above; the page work left over is then
  // committed without one.
  CommitPageWork(nullptr);
}

bool THalvexTemporaryTableData::Rewind(THalvexCursor& cursor) {
  // Each refusal returns before any change, so false leaves records, BLOB values and cursor as
  // they were.
  if (HasOtherCursors(&cursor) || IndexManager()->HasIndexes() || !recordManager_) return false;
  // Records first: a failed stream leaves an empty table, not records that
  // refer to values gone with the old stream.
  TemporaryRecordManager()->Rewind();
  if (HasBlobs()) RecreateBlobStream();
  return true;
}

// Requires recordManager_ to be set; it is dereferenced without a check.
void THalvexTemporaryTableData::ClearRecords(THalvexSessionContext* session) { recordManager_->Clear(session); }

void THalvexTemporaryTableData::LoadFromStream(THalvexCursor*, THalvexStream& stream) {
  std::string name;
  do {
    // Generates names until the database has no table of that name; without a database the first
    // name is taken.
    name = MakeUniqueName(kTemporaryTablePrefix);
  } while (Database() && Database()->TableExists(name));
  SetTableName(name);

  auto fields = std::make_unique<THalvexBaseFieldManager>(SequenceManager());
  fields->LoadFromStream(stream);
  bool hasBlobs = false;
  const THalvexFieldDefs& definitions = fields->FieldDefs();
  for (std::int32_t i = 0; i < definitions.Count(); ++i) {
    const THalvexFieldDef& field = *definitions.Items(i);
    if (!IsBlob(field)) continue;
    // Raised while the loaded fields are still local, so a bad block size leaves the table's
    // current field manager in place.
    if (field.BlobBlockSize <= 0) RaiseHalvex(11333, THalvexMessage::BlobBlockSizeZero, {field.Name()});
    hasBlobs = true;
  }
  ReplaceFieldManager(std::move(fields));
  SetHasBlobs(hasBlobs);
  ReplaceConstraintManager(std::make_unique<THalvexBaseConstraintManager>(this));

  auto indexes = std::make_unique<THalvexBaseIndexManager>(this);
  // The new index manager works on the same pageManager_ as the one it replaces, as in the
  // constructor.
  indexes->SetPageManager(pageManager_.get());
  ReplaceIndexManager(std::move(indexes));
  IndexManager()->LoadFromStream(stream);

  // Created after the field manager is replaced, because the record size comes from FieldDefs.
  CreateRecordManager();
  TemporaryRecordManager()->LoadFromStream(stream);

  const std::int64_t blobBytes = ReadInt64(stream, 11195);
  RecreateBlobStream();
  // Refuses a negative size, and a positive size when no field is a BLOB and so no stream was
  // made.
  if (blobBytes < 0 || (blobBytes > 0 && !blobStream_))
    RaiseHalvex(11195, THalvexMessage::InvalidStreamValue, {"BlobStreamSize", blobBytes});
  if (blobBytes > 0) {
    // Checked before SetSize, so a size larger than the rest of the input never grows the stream.
    RequireAvailable(stream, blobBytes, 11195);
    // Sizing first lets a large value move straight to a file: 2,000,000 bytes exceed the
    // 1,048,576-byte threshold, so the copy writes into the temporary file instead of growing
    // memory.
    blobStream_->SetSize(blobBytes);
    blobStream_->Seek(0, platform::TSeekOrigin::soBeginning);
    CopyExact(stream, *blobStream_, blobBytes, 11195, 11195);
  }
}

void THalvexTemporaryTableData::SaveToStream(THalvexStream& stream, std::uint8_t, bool, std::int64_t, std::uint8_t) {
  THalvexTemporaryRecordManager* records = TemporaryRecordManager();
  // Raised before anything is written, so the output stream stays untouched.
  if (!records) RaiseHalvex(10133, THalvexMessage::NilPointer);
  FieldManager()->SaveToStream(stream);
  IndexManager()->SaveToStream(stream);
  records->SaveToStream(stream);
  // A table without BLOB fields writes a size of 0 and no bytes, which LoadFromStream accepts.
  const std::int64_t blobBytes = blobStream_ ? blobStream_->GetSize() : 0;
  WriteInt64(stream, blobBytes, 11194);
  if (blobBytes > 0) {
    blobStream_->Seek(0, platform::TSeekOrigin::soBeginning);
    CopyExact(*blobStream_, stream, blobBytes, 11194, 11194);
  }
}

void THalvexTemporaryTableData::OpenCursor(THalvexCursor& cursor) {
  // The name is set before the base registers the cursor.
  SetTableName(cursor.TableName);
  THalvexTableData::OpenCursor(cursor);
}

void THalvexTemporaryTableData::CloseCursor(THalvexCursor& cursor) {
  // Counting before and after means only the close that takes the count from positive to zero
  // frees the table.
  const std::int32_t before = CursorCount();
  THalvexTableData::CloseCursor(cursor);
  // Nobody uses the table any more: it goes, unless a load is filling it.
  // Its pages go with its page manager, so the indexes are not dropped page
  // by page first: closing must not fail half way.
  if (before > 0 && CursorCount() == 0 && !cursor.Loading && Database()) Database()->FreeTable(this);
}

void THalvexTemporaryTableData::CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor) {
  TPageWorkCommit commit(*this, cursor.SessionContext());
  THalvexTableData::CreateIndex(definition, cursor);
}

std::int64_t THalvexTemporaryTableData::RecordIDToNumber(const TRecordID& id) const { return RecordIDToNumber48(id); }

TRecordID THalvexTemporaryTableData::NumberToRecordID(std::int64_t number) const { return NumberToRecordID48(number); }

std::int32_t THalvexTemporaryTableData::CompareRecordIDs(const TRecordID& a, const TRecordID& b) const {
  const std::int64_t x = RecordIDToNumber48(a);
  const std::int64_t y = RecordIDToNumber48(b);
  // Orders ids by their 48-bit numbers rather than by their bytes.
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::unique_ptr<THalvexLocalBLOBStream> THalvexTemporaryTableData::OpenBlob(THalvexCursor& cursor,
                                                                            THalvexBlobOpenMode mode,
                                                                            bool readOldValue, std::int32_t fieldNo) {
  // Raised when the table has no BLOB fields, since then it has no BLOB stream.
  if (!blobStream_) RaiseHalvex(10140, THalvexMessage::NilPointer);
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count()) RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  const THalvexFieldDef& field = *fields.Items(fieldNo);
  THalvexBlobDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionMode = field.BlobCompressionMode;
  // The stored form sits at position 0 of its own stream, unlike in BlobStream where it follows a
  // header.
  descriptor.StartPosition = 0;
  auto stored = std::make_unique<THalvexTemporaryStream>();
  bool newValue = true;
  const std::uint8_t* record = cursor.RecordBuffer;
  // A new, empty value is opened when the old one is not asked for, there is no record buffer, or
  // the field is NULL.
  if (readOldValue && record && !FieldIsNull(record, fieldNo)) {
    // The field's 8-byte slot holds where the value's header starts in BlobStream.
    const std::int64_t position = LoadInt64(record + field.MemoryOffset);
    SeekExact(*blobStream_, 10141, position);
    std::uint8_t header[kStoredTemporaryBlobHeaderSize];
    ReadExact(header, kStoredTemporaryBlobHeaderSize, *blobStream_, 10142);
    // Four bytes little-endian: {3, 0, 0, 0} give 3 blocks.
    const auto blockCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(header[0]) | header[1] << 8 |
                                                      header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24);
    const std::int64_t storedSize = LoadInt64(header + 12);
    // Checked against the bytes left in BlobStream before anything is copied.
    RequireAvailable(*blobStream_, storedSize, 10142);
    // The value is read from and changed in this copy; BlobStream stays as it was until StoreBlob
    // appends the result.
    CopyExact(*blobStream_, *stored, storedSize, 10142, 10142);
    stored->Seek(0, platform::TSeekOrigin::soBeginning);
    descriptor.BlockCount = blockCount;
    descriptor.UncompressedSize = LoadInt64(header + 4);
    newValue = false;
  }
  auto blob = std::make_unique<THalvexCompressedBLOBStream>(*stored, descriptor, newValue);
  blob->Seek(0, platform::TSeekOrigin::soBeginning);
  // The stored stream moves in beside the blob that refers to it; moving the unique_ptr keeps the
  // object's address, so that reference stays valid.
  return std::make_unique<THalvexLocalBLOBStream>(std::move(blob), std::move(stored), fieldNo, cursor.CurrentRecordID,
                                                  mode);
}

void THalvexTemporaryTableData::StoreBlob(THalvexCursor& cursor, std::int32_t fieldNo, THalvexLocalBLOBStream& stream) {
  if (!blobStream_) RaiseHalvex(10144, THalvexMessage::NilPointer);
  // An unchanged value leaves the record's slot and null flag as they were.
  if (!stream.Modified()) return;
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count()) RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  std::uint8_t* record = cursor.RecordBuffer;
  if (!record) RaiseHalvex(10144, THalvexMessage::NilPointer);
  THalvexCompressedBLOBStream& blob = stream.BlobStream();
  if (blob.GetSize() == 0) {
    // An empty value becomes NULL; any earlier stored value stays in BlobStream without reference.
    SetFieldNull(record, fieldNo, true);
    return;
  }
  platform::TStream* storedForm = stream.UnderlyingStream();
  if (!storedForm) RaiseHalvex(10144, THalvexMessage::NilPointer);
  const THalvexBlobDescriptor descriptor = blob.Descriptor();
  // The header keeps BlockCount in 4 bytes, so a larger count is refused before BlobStream grows.
  if (descriptor.BlockCount > std::numeric_limits<std::int32_t>::max())
    throw platform::ERangeError("Range check error");
  const std::int64_t storedSize = blob.CompressedSize();
  // Appended at the current end: with a size of 0 and a 100-byte stored form, the stream grows to
  // 120, the header goes to 0..19, the form to 20..119, and the slot gets 0; a following 50-byte
  // form lands at 120 and the stream grows to 190.
  const std::int64_t position = blobStream_->GetSize();
  // Grown through SetSize, so that a large stream moves to its file instead
  // of growing in memory.
  blobStream_->SetSize(position + kStoredTemporaryBlobHeaderSize + storedSize);
  SeekExact(*blobStream_, 10422, position);
  std::uint8_t header[kStoredTemporaryBlobHeaderSize];
  const auto count = static_cast<std::uint32_t>(descriptor.BlockCount);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(count >> (8 * i));
  StoreInt64(header + 4, descriptor.UncompressedSize);
  StoreInt64(header + 12, storedSize);
  WriteExact(header, kStoredTemporaryBlobHeaderSize, *blobStream_, 10145);
  // The whole stored form is copied from its start, where OpenBlob's copy placed it.
  storedForm->Seek(0, platform::TSeekOrigin::soBeginning);
  CopyExact(*storedForm, *blobStream_, storedSize, 10145, 10145);
  // Written only after the header and bytes are in BlobStream, so a failed write leaves the slot
  // pointing at the old value.
  StoreInt64(record + fields.Items(fieldNo)->MemoryOffset, position);
  SetFieldNull(record, fieldNo, false);
}

bool THalvexTemporaryTableData::InsertRecord(THalvexCursor& cursor) {
  if (!recordManager_) RaiseHalvex(10134, THalvexMessage::NilPointer);
  if (!cursor.RecordBuffer) RaiseHalvex(10135, THalvexMessage::NilPointer);
  // Both null checks are done here, before InsertRecordCore touches the record.
  return InsertRecordCore(cursor);
}

void THalvexTemporaryTableData::DeleteAllRecords(THalvexCursor&) {
  RaiseHalvex(11301, THalvexMessage::OperationNotSupported);
}

void THalvexTemporaryTableData::SetStorageRecNo(THalvexCursor& cursor, std::int64_t number) {
  if (!recordManager_) RaiseHalvex(10136, THalvexMessage::NilPointer);
  // Storage numbers count from 1 and ids from 0: number 5 gives id 4, and any number of 1 or below
  // gives id 0.
  cursor.CurrentRecordID = NumberToRecordID48(number <= 1 ? 0 : number - 1);
}

std::int64_t THalvexTemporaryTableData::GetStorageRecNo(THalvexCursor& cursor) {
  if (!recordManager_) RaiseHalvex(10137, THalvexMessage::NilPointer);
  // The inverse of SetStorageRecNo: id 4 gives 5.
  return RecordIDToNumber48(cursor.CurrentRecordID) + 1;
}

std::int64_t THalvexTemporaryTableData::GetTotalRecordCount() {
  if (!recordManager_) RaiseHalvex(10133, THalvexMessage::NilPointer);
  return recordManager_->GetRecordCount();
}

}  // namespace halvex
