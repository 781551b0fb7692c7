#include "engine/storage/table_data.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/access/record_bitmap.h"
#include "engine/storage/blob_block_header.h"
#include "engine/storage/blob_view_stream.h"
#include "engine/storage/compression.h"
#include "engine/storage/crc32.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/temporary_stream.h"
#include "engine/storage/wipe.h"

namespace halvex {

// --- BLOB slots ------------------------------------------------------------------

std::uint8_t* BlobSlotBlock(const std::uint8_t* slot) noexcept {
  std::uint64_t address = 0;
  for (int i = 0; i < 6; ++i) address |= static_cast<std::uint64_t>(slot[i]) << (8 * i);
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint16_t BlobSlotMarker(const std::uint8_t* slot) noexcept {
  return static_cast<std::uint16_t>(slot[6] | slot[7] << 8);
}

void SetBlobSlot(std::uint8_t* slot, const std::uint8_t* block, std::uint16_t marker) noexcept {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
  // User-space addresses of this platform fit in 48 bits; a block that did
  // not could not be stored, and the memory manager never hands one out.
  for (int i = 0; i < 6; ++i) slot[i] = static_cast<std::uint8_t>(address >> (8 * i));
  SetBlobSlotMarker(slot, marker);
}

void SetBlobSlotMarker(std::uint8_t* slot, std::uint16_t marker) noexcept {
  slot[6] = static_cast<std::uint8_t>(marker);
  slot[7] = static_cast<std::uint8_t>(marker >> 8);
}

namespace {

void FreeBlobBlock(std::uint8_t* block) {
  // Open read streams of the value take their own copy first.
  DetachBlobViews(block);
  if (WipeEnabled()) WipeBytes(block, static_cast<std::size_t>(MemoryManager().BlockSize(block)));
  MemoryManager().FreeAndNil(block);
}

bool IsBlobField(const THalvexFieldDef& field) noexcept { return IsBlobBaseType(field.BaseType()); }

// A scratch record buffer: from the table's cache while cursors are open,
// else a block of its own.
class TScratchRecord {
 public:
  TScratchRecord(THalvexRecordBufferCache* cache, std::int32_t size)
      : cache_(cache), data_(cache ? cache->Acquire() : MemoryManager().GetMem(std::max(size, 1))) {}
  ~TScratchRecord() {
    if (cache_)
      cache_->Release(data_);
    else
      MemoryManager().FreeAndNil(data_);
  }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  std::uint8_t* Get() const noexcept { return static_cast<std::uint8_t*>(data_); }

 private:
  THalvexRecordBufferCache* cache_;
  void* data_;
};

// `value` in the field's own form when storing it would convert it; the
// conversion is the one SetFieldFromValue makes. Variable bytes keep the
// original, whose type tells whether it carries its length word.
const THalvexVariant* ConvertedOnce(const THalvexFieldDef& field, const THalvexVariant& value,
                                    std::vector<THalvexVariant>& converted) {
  if (value.IsNull() || value.DataType() == field.BaseType() || field.BaseType() == hbtVarBytes) return &value;
  THalvexVariant& copy = converted.emplace_back();
  copy.Assign(value, 0);
  copy.CastTo(field.BaseType());
  if (copy.IsNull() || copy.DataType() != field.BaseType()) return &value;
  return &copy;
}

}  // namespace

// --- construction ------------------------------------------------------------------

THalvexTableData::THalvexTableData(THalvexDatabaseData* database, std::string_view tableName, bool isTemporary)
    : tableLock_(std::make_unique<THalvexReadWriteThreadSyncBySingleCriticalSection>()),
      isTemporary_(isTemporary),
      database_(database),
      sequenceManager_(std::make_unique<THalvexBaseSequenceManager>(database)),
      fieldManager_(std::make_unique<THalvexBaseFieldManager>(sequenceManager_.get())),
      constraintManager_(std::make_unique<THalvexBaseConstraintManager>(this)),
      indexManager_(std::make_unique<THalvexBaseIndexManager>(this)),
      structureLock_(std::make_unique<THalvexReadWriteThreadSyncBySingleCriticalSection>()),
      counterLock_(std::make_unique<THalvexReadWriteThreadSyncBySingleCriticalSection>()) {
  tableLock_->Bind(this, "THalvexTableData");
  structureLock_->Bind(this, "THalvexTableData");
  counterLock_->Bind(this, "THalvexTableData");
  // Not in the catalogue yet: no other thread can read the name.
  tableName_ = tableName;
  tableNameHash_ = NameHash(tableName);
}

THalvexTableData::~THalvexTableData() = default;

void THalvexTableData::CommitPageWork(THalvexSessionContext* session) {
  if (THalvexPageManager* pages = GetPageManager()) pages->CommitSession(SessionIDOf(session));
}

THalvexTableData::TPageWorkCommit::~TPageWorkCommit() noexcept(false) {
  if (!active_) return;
  if (std::uncaught_exceptions() > unwinding_) {
    try {
      table_.CommitPageWork(session_);
    } catch (...) {
      // The error already unwinding is the one the caller sees.
    }
    return;
  }
  table_.CommitPageWork(session_);
}

std::vector<THalvexCursor*> THalvexTableData::Cursors() {
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
  return cursors_;
}

void THalvexTableData::SetTableName(std::string_view name) {
  // Other threads read the name and its hash while they search the
  // catalogue: they are written only when they change, and then under the
  // database lock (cursors opening a temporary table set its name again).
  const std::uint32_t hash = NameHash(name);
  if (hash == tableNameHash_ && name == tableName_) return;
  std::optional<THalvexSyncHold> hold;
  if (database_ != nullptr) hold.emplace(database_->DatabaseLock(), THalvexSyncHold::Mode::Write);
  tableName_ = name;
  tableNameHash_ = hash;
}

const THalvexFieldDefs& THalvexTableData::FieldDefs() const { return fieldManager_->FieldDefs(); }

std::int32_t THalvexTableData::CursorCount() {
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
  return static_cast<std::int32_t>(cursors_.size());
}

bool THalvexTableData::HasOtherCursors(const THalvexCursor* except) {
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
  return std::any_of(cursors_.begin(), cursors_.end(), [except](const THalvexCursor* c) { return c != except; });
}

void THalvexTableData::NotAvailable(std::int32_t code, const char* what) {
  RaiseHalvex(code, THalvexMessage::NotAvailableYet, {what});
}

// --- structure ----------------------------------------------------------------------

void THalvexTableData::CreateIndexManager(const THalvexIndexDefs& definitions) {
  indexManager_.reset();
  auto manager = std::make_unique<THalvexBaseIndexManager>(this);
  manager->SetPageManager(GetPageManager());
  manager->SetIndexDefs(definitions);
  THalvexIndexDefs& copies = manager->IndexDefs();
  for (std::int32_t i = 0; i < copies.Count(); ++i)
    copies.Items(i)->ObjectID = database_ ? database_->NextObjectID() : i + 1;
  indexManager_ = std::move(manager);
}

void THalvexTableData::InitCursorLayout(THalvexCursor& cursor) {
  const THalvexFieldDefs& fields = FieldDefs();
  cursor.SetLayout(fields.NullBitmapSize(), fields.RecordSize());
  // The cursor sees the table's definitions as they are now.
  cursor.FieldDefs.Assign(fields);
  cursor.IndexDefs.Assign(indexManager_->IndexDefs());
  cursor.ConstraintDefs.Assign(constraintManager_->ConstraintDefs());
}

void THalvexTableData::Lock(bool write) {
  if (write)
    tableLock_->BeginWrite();
  else
    tableLock_->BeginRead();
}

void THalvexTableData::Unlock() { tableLock_->EndAccess(); }

void THalvexTableData::BuildTable(THalvexCursor& cursor, const THalvexFieldDefs& fields,
                                  const THalvexConstraintDefs& constraints, const THalvexIndexDefs& indexes) {
  if (fields.Count() == 0) RaiseHalvex(10025, THalvexMessage::NoFieldsSpecified);
  SetTableName(cursor.TableName);
  const std::string& name = tableName_;

  // Definitions are checked in full before anything of the table changes.
  if (fields.Count() == 0) RaiseHalvex(11429, THalvexMessage::CreateTableNoFields, {name});
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const std::string& fieldName = fields.Items(i)->Name();
    if (fieldName.empty()) RaiseHalvex(11432, THalvexMessage::CreateTableUnnamedField, {name});
    if (fields.IndexOfName(fieldName) != i)
      RaiseHalvex(11430, THalvexMessage::CreateTableDuplicateField, {name, fieldName});
  }
  std::int32_t primaries = 0;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    if (index.Name().empty()) RaiseHalvex(11433, THalvexMessage::CreateTableUnnamedIndex, {name});
    if (index.Columns.empty()) RaiseHalvex(11434, THalvexMessage::CreateTableNoIndexFields, {name, index.Name()});
    if (indexes.IndexOfName(index.Name()) != i)
      RaiseHalvex(11428, THalvexMessage::CreateTableDuplicateIndex, {name, index.Name()});
    if (index.Primary && ++primaries > 1) RaiseHalvex(11427, THalvexMessage::CreateTableMultiplePrimary, {name});
  }
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const std::string& constraintName = constraints.Items(i)->Name();
    if (!constraintName.empty() && constraints.IndexOfName(constraintName) != i)
      RaiseHalvex(11431, THalvexMessage::CreateTableDuplicateConstraint, {name, constraintName});
  }
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (IsBlobField(field) && field.BlobBlockSize <= 0)
      RaiseHalvex(10421, THalvexMessage::BlobBlockSizeZero, {field.Name()});
  }

  sequenceManager_ = std::make_unique<THalvexBaseSequenceManager>(database_);
  fieldManager_ = std::make_unique<THalvexBaseFieldManager>(sequenceManager_.get());
  THalvexFieldDefs& ownFields = fieldManager_->FieldDefs();
  ownFields.Assign(fields);
  hasBlobs_ = false;
  for (std::int32_t i = 0; i < ownFields.Count(); ++i) {
    THalvexFieldDef& field = *ownFields.Items(i);
    field.ObjectID = database_ ? database_->NextObjectID() : i + 1;
    if (IsBlobField(field)) hasBlobs_ = true;
  }
  CreateIndexManager(indexes);
  constraintManager_ = std::make_unique<THalvexBaseConstraintManager>(this);
  THalvexConstraintDefs& ownConstraints = constraintManager_->ConstraintDefs();
  ownConstraints.Assign(constraints);
  for (std::int32_t i = 0; i < ownConstraints.Count(); ++i)
    ownConstraints.Items(i)->ObjectID = database_ ? database_->NextObjectID() : i + 1;
  constraintManager_->ResolveAll();
  constraintManager_->NameUnnamed();
  if (isTemporary_) {
    // A temporary table has no sequences and takes part in no foreign key.
    if (ownConstraints.HasForeignKeys()) RaiseHalvex(11426, THalvexMessage::TemporaryForeignKeys);
  } else {
    sequenceManager_->CreateAutoIncSequences(tableName_, ownFields);
    if (ownConstraints.HasForeignKeys()) RegisterForeignKeys(cursor);
  }
  CreateRecordManager();
  InitCursorLayout(cursor);
}

void THalvexTableData::DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors) {
  SettleBulkLoad();
  if (!ignoreOpenCursors && HasOtherCursors(cursor))
    RaiseHalvex(20017, THalvexMessage::DeleteTableOpen, {tableName_});
  if (!ignoreForeignKeys && constraintManager_->HasForeignKeys())
    RaiseHalvex(11481, THalvexMessage::DeleteTableForeignKeys, {tableName_});
  if (constraintManager_->HasForeignKeys()) DropForeignKeyPartners();
}

void THalvexTableData::EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions) {
  SettleBulkLoad();
  if (!ignoreForeignKeyActions && constraintManager_->HasDeleteActions())
    RaiseHalvex(11494, THalvexMessage::EmptyTableForeignKeyActions, {tableName_});
  if (HasOtherCursors(cursor)) RaiseHalvex(10072, THalvexMessage::DeleteTableOpen, {tableName_});
  // Without a cursor to delete through, the journal is told first.
  if (journal_ && recordManager_ && recordManager_->GetRecordCount() > 0) JournalEmptyTable();
  ClearAllIndexes(cursor ? cursor->SessionContext() : nullptr);
}

void THalvexTableData::RenameTable(THalvexCursor& cursor, std::string_view newName) {
  if (database_ && database_->FindTable(newName))
    RaiseHalvex(11491, THalvexMessage::RenameTableExists, {tableName_, newName});
  if (HasOtherCursors(&cursor)) RaiseHalvex(10150, THalvexMessage::RenameTableOpen, {tableName_});
  if (constraintManager_->HasForeignKeys()) RenameInPartners(newName);
  SetTableName(newName);
  JournalStructureChanged(&cursor);
}

void THalvexTableData::OpenCursor(THalvexCursor& cursor) {
  // The definitions the cursor copies change under the table lock too (an
  // insert gives an index a new root page); table before structure lock.
  THalvexSyncHold table = HoldTableLock();
  // A second cursor would read the indexes.
  SettleBulkLoad();
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Write);
  cursors_.push_back(&cursor);
  try {
    if (!bufferCache_) {
      // Room for the record, its id and the bookmark flag.
      bufferCache_ = std::make_unique<THalvexRecordBufferCache>(FieldDefs().RecordSize() + kRecordIDSize + 1);
    }
    cursor.IsOpen = true;
    InitCursorLayout(cursor);
  } catch (...) {
    // Copying the definitions can fail (a default value takes engine
    // memory): a cursor that did not open must not stay registered.
    cursors_.pop_back();
    cursor.IsOpen = false;
    throw;
  }
}

void THalvexTableData::ForgetCursor(THalvexCursor& cursor) noexcept {
  // A cursor forgotten while it loads leaves no one to finish the load: the
  // table goes back to empty rather than keep records its indexes lack.
  if (bulkCursor_ == &cursor) {
    bulkCursor_ = nullptr;
    for (auto& index : indexManager_->Indexes()) index->ForgetPages();
    try {
      ClearRecords(cursor.SessionContext());
    } catch (const EHalvexException&) {
      // Nothing is left to report to: the records stay unreachable by index.
    }
  }
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Write);
  std::erase(cursors_, &cursor);
  cursor.IsOpen = false;
  if (cursors_.empty()) bufferCache_.reset();
}

void THalvexTableData::CloseCursor(THalvexCursor& cursor) {
  if (!cursor.Session) RaiseHalvex(11631, THalvexMessage::NilPointer);
  SettleBulkLoad();
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Write);
  auto it = std::find(cursors_.begin(), cursors_.end(), &cursor);
  if (it == cursors_.end()) return;
  cursors_.erase(it);
  cursor.IsOpen = false;
  // The session's cached positions go with its last cursor on the table.
  const std::int32_t sessionID = SessionIDOf(cursor.SessionContext());
  if (indexManager_->HasIndexes() &&
      std::none_of(cursors_.begin(), cursors_.end(),
                   [sessionID](THalvexCursor* c) { return SessionIDOf(c->SessionContext()) == sessionID; }))
    indexManager_->ClearKeyPathCaches(sessionID);
  if (cursors_.empty()) bufferCache_.reset();
}

void THalvexTableData::RenameField(THalvexSessionContext*, std::string_view oldName, std::string_view newName) {
  THalvexFieldDefs& fields = fieldManager_->FieldDefs();
  const std::int32_t fieldNo = fields.IndexOfName(oldName);
  if (fieldNo < 0) RaiseHalvex(30343, THalvexMessage::FieldNotFound, {oldName});
  const std::int32_t existing = fields.IndexOfName(newName);
  // Changing only the case of a name is no clash with itself.
  if (existing >= 0 && existing != fieldNo)
    RaiseHalvex(30344, THalvexMessage::RenameFieldExists, {oldName, newName});
  const std::string& fieldName = fields.Items(fieldNo)->Name();
  const THalvexIndexDefs& indexes = indexManager_->IndexDefs();
  const THalvexFieldDefs& lookup = fields;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    for (const THalvexIndexColumn& column : index.Columns)
      if (lookup.IndexOfName(column.FieldName) == fieldNo)
        RaiseHalvex(11489, THalvexMessage::RenameFieldInIndex, {fieldName, tableName_, index.Name()});
  }
  const THalvexConstraintDefs& constraints = constraintManager_->ConstraintDefs();
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const THalvexConstraintDef& constraint = *constraints.Items(i);
    const std::uint8_t type = constraint.ConstraintType();
    if (type != kConstraintForeignKey && type != kConstraintForeignKeyAction) continue;
    for (const THalvexNameAndID& column : static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint).Columns)
      if (lookup.IndexOfName(column.Name) == fieldNo)
        RaiseHalvex(11488, THalvexMessage::RenameFieldInForeignKey, {fieldName, tableName_, constraint.Name()});
  }
  fields.Items(fieldNo)->SetName(newName);
}

// --- records --------------------------------------------------------------------------

bool THalvexTableData::IsRecordValid(THalvexCursor& cursor) {
  return recordManager_ && recordManager_->IsRecordValid(cursor.CurrentRecordID, cursor.SessionContext());
}

std::int32_t THalvexTableData::Navigate(THalvexCursor& cursor, std::uint8_t mode) {
  if (!recordManager_) RaiseHalvex(10009, THalvexMessage::NilPointer);
  THalvexGetRecordRequest request;
  request.Session = cursor.SessionContext();
  request.Mode = mode;
  request.IndexID = cursor.IndexID;
  request.RecordID = cursor.CurrentRecordID;
  request.Buffer = cursor.RecordBuffer;
  request.BOF = cursor.BOF;
  request.EOF_ = cursor.EOF_;
  if (THalvexRecordBitmap* list = EnsureRecordList(cursor)) {
    // A restricted cursor moves through its record list and reads by id.
    request.Result = list->Navigate(mode, request.RecordID);
    if (request.Result == kGetFound && request.Buffer && !ReadRecord(request.RecordID, request.Buffer, request.Session))
      request.Result = kGetNotFound;
  } else if (recordManager_->GetRecordCount() == 0)
    request.Result = kGetAfterLast;
  else if (cursor.IndexID != -1 && mode != kNavCurrent)
    IndexForCursor(cursor).GetRecord(SessionIDOf(request.Session), request);
  else
    recordManager_->GetRecord(request);
  switch (request.Result) {
    case kGetFound:
      cursor.CurrentRecordID = request.RecordID;
      cursor.BOF = cursor.EOF_ = false;
      if (cursor.RecordBuffer) {
        // A buffer filled from storage refers to the stored BLOB blocks.
        MarkBlobsNotOwned(cursor.RecordBuffer);
        StoreRecordID(cursor.RecordBuffer + cursor.RecordIDOffset, request.RecordID);
        cursor.RecordBuffer[cursor.RecordIDOffset + kRecordIDSize] = kBookmarkCurrent;
      }
      break;
    case kGetBeforeFirst:
      cursor.BOF = true;
      cursor.EOF_ = false;
      break;
    case kGetAfterLast:
      cursor.EOF_ = true;
      cursor.BOF = false;
      break;
    default:
      break;
  }
  return request.Result;
}

bool THalvexTableData::ReadRecord(const TRecordID& id, std::uint8_t* buffer, THalvexSessionContext* session) {
  THalvexGetRecordRequest request;
  request.Session = session;
  request.Mode = kNavCurrent;
  request.RecordID = id;
  request.Buffer = buffer;
  recordManager_->GetRecord(request);
  if (request.Result != kGetFound) return false;
  MarkBlobsNotOwned(buffer);
  return true;
}

void THalvexTableData::MarkBlobsNotOwned(std::uint8_t* buffer) const {
  // A temporary table's slot holds a position in its BLOB stream, no block.
  if (!hasBlobs_ || isTemporary_) return;
  const THalvexFieldDefs& fields = FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (IsBlobField(field) && !FieldIsNull(buffer, i)) SetBlobSlotMarker(buffer + field.MemoryOffset, kBlobReferencedMarker);
  }
}

void THalvexTableData::KeepCurrentBlobs(std::uint8_t* buffer, const std::uint8_t* stored) const {
  const THalvexFieldDefs& fields = FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (!IsBlobField(field) || FieldIsNull(buffer, i)) continue;
    std::uint8_t* slot = buffer + field.MemoryOffset;
    if (BlobSlotMarker(slot) != kBlobReferencedMarker) continue;
    const std::uint8_t* current = FieldIsNull(stored, i) ? nullptr : BlobSlotBlock(stored + field.MemoryOffset);
    if (BlobSlotBlock(slot) == current) continue;
    // Another session replaced the value since this buffer was read, and
    // freed the block the slot names: the unchanged field keeps what the
    // row holds now.
    if (current)
      SetBlobSlot(slot, current, kBlobReferencedMarker);
    else
      SetFieldNull(buffer, i, true);
  }
}

void THalvexTableData::FreeStoredBlobs(const std::uint8_t* record) {
  if (!hasBlobs_) return;
  const THalvexFieldDefs& fields = FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (!IsBlobField(field) || FieldIsNull(record, i)) continue;
    if (std::uint8_t* block = BlobSlotBlock(record + field.MemoryOffset)) FreeBlobBlock(block);
  }
}

void THalvexTableData::ClearRecords(THalvexSessionContext* session) {
  if (hasBlobs_ && recordManager_->GetRecordCount() > 0) {
    THalvexMemoryBlock record(FieldDefs().RecordSize());
    THalvexGetRecordRequest request;
    request.Buffer = record.Bytes();
    request.Mode = kNavNext;
    request.BOF = true;
    for (recordManager_->GetRecord(request); request.Result == kGetFound; recordManager_->GetRecord(request))
      FreeStoredBlobs(record.Bytes());
  }
  recordManager_->Clear(session);
}

void THalvexTableData::ReleaseReplacedBlobs(THalvexTableData& table, const std::uint8_t* stored,
                                            const std::uint8_t* replacement) {
  if (!table.hasBlobs_) return;
  const THalvexFieldDefs& fields = table.FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (!IsBlobField(field) || FieldIsNull(stored, i)) continue;
    std::uint8_t* old = BlobSlotBlock(stored + field.MemoryOffset);
    if (!old) continue;
    const std::uint8_t* slot = replacement + field.MemoryOffset;
    const bool keeps = !FieldIsNull(replacement, i) && BlobSlotBlock(slot) == old;
    if (!keeps) FreeBlobBlock(old);
  }
}

std::unique_ptr<THalvexLocalBLOBStream> THalvexTableData::OpenBlob(THalvexCursor& cursor, THalvexBlobOpenMode mode,
                                                                   bool readOldValue, std::int32_t fieldNo) {
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count())
    RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  const THalvexFieldDef& field = *fields.Items(fieldNo);
  if (field.BlobBlockSize == 0) RaiseHalvex(10420, THalvexMessage::StreamBlockSizeNotAllowed, {0});
  THalvexBlobDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionMode = field.BlobCompressionMode;
  // The temporary stream is laid out as a BLOB block: room for the block
  // header, then the stored form. StoreBlob then takes its buffer as the new
  // block instead of copying the value out.
  descriptor.StartPosition = kStoredBlobHeaderSize;
  std::unique_ptr<THalvexStream> stored;
  bool newValue = true;
  const std::uint8_t* record = cursor.RecordBuffer;
  if (readOldValue && record && !FieldIsNull(record, fieldNo)) {
    const std::uint8_t* block = BlobSlotBlock(record + field.MemoryOffset);
    if (!block) RaiseHalvex(10112, THalvexMessage::NilPointer);
    const std::int32_t blockSize = MemoryManager().BlockSize(block);
    std::int64_t uncompressed = 0;
    for (int i = 0; i < 8; ++i) uncompressed |= static_cast<std::int64_t>(block[4 + i]) << (8 * i);
    descriptor.BlockCount = static_cast<std::int32_t>(block[0] | block[1] << 8 | block[2] << 16 |
                                                      static_cast<std::uint32_t>(block[3]) << 24);
    descriptor.UncompressedSize = uncompressed;
    if (mode == THalvexBlobOpenMode::bomRead) {
      // Read where it lies: the only copy is the one into the reader's
      // buffer. Freeing the block first gives the view a copy of its own.
      stored = std::make_unique<THalvexBlobViewStream>(block, blockSize);
    } else {
      // A value to be changed starts from one copy of the whole block,
      // which becomes the new block when it is stored.
      THalvexMemoryBlock copy(blockSize);
      std::memcpy(copy.Get(), block, static_cast<std::size_t>(blockSize));
      auto memory = std::make_unique<THalvexMemoryStream>(copy.Get(), blockSize);
      copy.Release();  // the memory stream owns it now
      stored = std::make_unique<THalvexTemporaryStream>(std::move(memory));
    }
    newValue = false;
  } else {
    stored = std::make_unique<THalvexTemporaryStream>();
  }
  auto blob = std::make_unique<THalvexCompressedBLOBStream>(*stored, descriptor, newValue);
  blob->Seek(0, platform::TSeekOrigin::soBeginning);
  return std::make_unique<THalvexLocalBLOBStream>(std::move(blob), std::move(stored), fieldNo, cursor.CurrentRecordID,
                                                  mode);
}

std::string_view THalvexTableData::ReadBlobValue(THalvexCursor& cursor, std::int32_t fieldNo, std::string& scratch) {
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count())
    RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  const THalvexFieldDef& field = *fields.Items(fieldNo);
  if (field.BlobBlockSize == 0) RaiseHalvex(10420, THalvexMessage::StreamBlockSizeNotAllowed, {0});
  const std::uint8_t* record = cursor.RecordBuffer;
  if (!record || FieldIsNull(record, fieldNo)) return {};
  // A value stored as it is lies whole in its block after the header: no
  // stream, no copy. A temporary table's slot holds a position, no block.
  if (!isTemporary_ && field.BlobCompressionAlgorithm == 0) {
    const std::uint8_t* block = BlobSlotBlock(record + field.MemoryOffset);
    if (!block) RaiseHalvex(10112, THalvexMessage::NilPointer);
    const std::int64_t blockSize = MemoryManager().BlockSize(block);
    std::int64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<std::int64_t>(block[4 + i]) << (8 * i);
    // The same check a stream makes when it opens the value.
    if (size < 0 || blockSize - kStoredBlobHeaderSize < size)
      RaiseHalvex(10081, THalvexMessage::StreamSizeTooSmall, {blockSize, kStoredBlobHeaderSize + size});
    return {reinterpret_cast<const char*>(block + kStoredBlobHeaderSize), static_cast<std::size_t>(size)};
  }
  std::unique_ptr<THalvexLocalBLOBStream> stream = OpenBlob(cursor, THalvexBlobOpenMode::bomRead, true, fieldNo);
  const std::int64_t size = stream->GetSize();
  scratch.resize(static_cast<std::size_t>(size));
  ReadExact(scratch.data(), size, *stream, 10117);
  return {scratch.data(), scratch.size()};
}

void THalvexTableData::StoreBlob(THalvexCursor& cursor, std::int32_t fieldNo, THalvexLocalBLOBStream& stream) {
  if (!stream.Modified()) return;
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count())
    RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  std::uint8_t* record = cursor.RecordBuffer;
  if (!record) RaiseHalvex(10112, THalvexMessage::NilPointer);
  std::uint8_t* slot = record + fields.Items(fieldNo)->MemoryOffset;
  const bool ownsOld = !FieldIsNull(record, fieldNo) && BlobSlotMarker(slot) == kBlobOwnedMarker;
  THalvexCompressedBLOBStream& blob = stream.BlobStream();
  if (blob.GetSize() == 0) {
    if (ownsOld) FreeBlob(record, fieldNo);
    SetFieldNull(record, fieldNo, true);
    return;
  }
  platform::TStream* storedForm = stream.UnderlyingStream();
  if (!storedForm) RaiseHalvex(10112, THalvexMessage::NilPointer);
  const THalvexBlobDescriptor descriptor = blob.Descriptor();
  const std::int64_t storedSize = blob.CompressedSize();
  if (storedSize > INT32_MAX - kStoredBlobHeaderSize) throw platform::ERangeError("Range check error");
  const std::int64_t blockSize = storedSize + kStoredBlobHeaderSize;
  THalvexMemoryBlock block;
  // A stream from OpenBlob holds the block's layout already: its buffer
  // becomes the block. The stream is left empty; it is closed next.
  auto* temporary = dynamic_cast<THalvexTemporaryStream*>(storedForm);
  if (temporary && temporary->InMemory() && descriptor.StartPosition == kStoredBlobHeaderSize &&
      temporary->Size() == blockSize)
    block.Reset(temporary->ReleaseMemoryBuffer());
  if (!block) {
    block = THalvexMemoryBlock(static_cast<std::int32_t>(blockSize));
    storedForm->Seek(descriptor.StartPosition, platform::TSeekOrigin::soBeginning);
    const std::int64_t read = storedForm->Read(block.Bytes() + kStoredBlobHeaderSize, storedSize);
    if (read != storedSize)
      RaiseHalvex(10117, THalvexMessage::CannotReadFromStream,
                  {storedForm->Position(), storedForm->Size(), storedSize, read});
  }
  std::uint8_t* bytes = block.Bytes();
  const auto count = static_cast<std::uint32_t>(descriptor.BlockCount);
  const auto size = static_cast<std::uint64_t>(descriptor.UncompressedSize);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  if (ownsOld) FreeBlob(record, fieldNo);
  SetBlobSlot(slot, static_cast<std::uint8_t*>(block.Release()), kBlobOwnedMarker);
  SetFieldNull(record, fieldNo, false);
}

void THalvexTableData::StoreBlobBytes(THalvexCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data,
                                      std::int64_t size, THalvexBlobScratch& scratch) {
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count())
    RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  const THalvexFieldDef& field = *fields.Items(fieldNo);
  if (field.BlobBlockSize == 0) RaiseHalvex(10420, THalvexMessage::StreamBlockSizeNotAllowed, {0});
  if (isTemporary_) {
    // Values of a temporary table live in its own stream: the stream's way.
    std::unique_ptr<THalvexLocalBLOBStream> stream = OpenBlob(cursor, THalvexBlobOpenMode::bomWrite, false, fieldNo);
    stream->SetSize(0);
    if (size > 0) WriteExact(data, size, *stream, 30360);
    StoreBlob(cursor, fieldNo, *stream);
    return;
  }
  std::uint8_t* record = cursor.RecordBuffer;
  if (!record) RaiseHalvex(10112, THalvexMessage::NilPointer);
  std::uint8_t* slot = record + field.MemoryOffset;
  const bool ownsOld = !FieldIsNull(record, fieldNo) && BlobSlotMarker(slot) == kBlobOwnedMarker;
  if (size <= 0) {
    if (ownsOld) FreeBlob(record, fieldNo);
    SetFieldNull(record, fieldNo, true);
    return;
  }
  const std::uint8_t algorithm = field.BlobCompressionAlgorithm;
  const std::uint8_t mode = field.BlobCompressionMode;
  std::int64_t storedSize = size;
  std::int64_t blockCount = 0;
  if (algorithm != 0) {
    // The stream's blocks: BlockSize bytes each but the last, each a header
    // and the compressed bytes, laid one after the other into scratch.
    const std::int64_t blockSize = field.BlobBlockSize > 0 ? field.BlobBlockSize : DefaultBlobBlockSize(mode);
    THalvexHeapBytes& stored = scratch.Stored;
    THalvexHeapBytes& compressed = scratch.Piece;
    stored.clear();
    for (std::int64_t done = 0; done < size; done += blockSize, ++blockCount) {
      const auto chunk = static_cast<std::int32_t>(std::min(blockSize, size - done));
      TBlobBlockHeader header;
      header.Crc32 = Crc32(data + done, static_cast<std::size_t>(chunk));
      const bool ok = CompressBuffer(algorithm, mode, data + done, chunk, compressed);
      const auto compressedSize = static_cast<std::int64_t>(compressed.size());
      if (!ok || compressedSize > INT32_MAX - kBlobBlockHeaderSize)
        RaiseHalvex(10085, THalvexMessage::CompressBufferFailed, {algorithm, mode, chunk, compressedSize});
      header.CompressedSize = static_cast<std::int32_t>(compressedSize);
      header.UncompressedSize = chunk;
      header.NextOffset = kBlobBlockHeaderSize + compressedSize;
      const std::size_t at = stored.size();
      stored.resize(at + kBlobBlockHeaderSize + compressed.size());
      StoreBlobBlockHeader(stored.data() + at, header);
      std::memcpy(stored.data() + at + kBlobBlockHeaderSize, compressed.data(), compressed.size());
    }
    storedSize = static_cast<std::int64_t>(stored.size());
  }
  if (storedSize > INT32_MAX - kStoredBlobHeaderSize) throw platform::ERangeError("Range check error");
  THalvexMemoryBlock block(static_cast<std::int32_t>(storedSize + kStoredBlobHeaderSize));
  std::uint8_t* bytes = block.Bytes();
  const auto count = static_cast<std::uint32_t>(blockCount);
  const auto uncompressed = static_cast<std::uint64_t>(size);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(uncompressed >> (8 * i));
  std::memcpy(bytes + kStoredBlobHeaderSize, algorithm != 0 ? scratch.Stored.data() : data, static_cast<std::size_t>(storedSize));
  if (ownsOld) FreeBlob(record, fieldNo);
  SetBlobSlot(slot, static_cast<std::uint8_t*>(block.Release()), kBlobOwnedMarker);
  SetFieldNull(record, fieldNo, false);
}

void THalvexTableData::FreeBlob(std::uint8_t* buffer, std::int32_t fieldNo) {
  if (!hasBlobs_) return;
  const THalvexFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count() || !IsBlobField(*fields.Items(fieldNo))) return;
  if (FieldIsNull(buffer, fieldNo)) return;
  std::uint8_t* slot = buffer + fields.Items(fieldNo)->MemoryOffset;
  std::uint8_t* block = BlobSlotBlock(slot);
  if (!block) RaiseHalvex(10118, THalvexMessage::NilPointer);
  FreeBlobBlock(block);
  SetBlobSlot(slot, nullptr, 0);
  SetFieldNull(buffer, fieldNo, true);
}

void THalvexTableData::ReleaseOwnedBlobs(std::uint8_t* buffer) {
  if (!hasBlobs_ || !buffer) return;
  const THalvexFieldDefs& fields = FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    if (IsBlobField(field) && !FieldIsNull(buffer, i) && BlobSlotMarker(buffer + field.MemoryOffset) == kBlobOwnedMarker)
      FreeBlob(buffer, i);
  }
}

void THalvexTableData::CheckConstraints(THalvexCursor& cursor, THalvexSessionContext* session,
                                        const TRecordID& recordID, bool isInsert, const std::uint8_t* newBuffer,
                                        const std::uint8_t* oldBuffer) {
  if (constraintManager_->NoConstraints()) return;
  // A constraint added during a load may look its key up in an index.
  SettleBulkLoad();
  constraintManager_->Check(cursor, session, false, recordID, isInsert, oldBuffer, newBuffer);
}

void THalvexTableData::ApplyDefaults(THalvexCursor& cursor, std::uint8_t* buffer, bool withAutoInc) {
  THalvexBaseSequenceManager& sequences = *sequenceManager_;
  THalvexSessionContext* session = cursor.SessionContext();
  InitNewRecordValues(FieldDefs(), buffer, withAutoInc, [&sequences, session](const THalvexFieldDef& field) {
    return sequences.GetNextValue(session, field.SequenceID);
  });
}

bool THalvexTableData::InsertRecordCore(THalvexCursor& cursor) {
  if (!recordManager_) RaiseHalvex(10010, THalvexMessage::NilPointer);
  std::uint8_t* buffer = cursor.RecordBuffer;
  if (!buffer) RaiseHalvex(10018, THalvexMessage::NilPointer);
  THalvexSessionContext* session = cursor.SessionContext();
  TRecordID id;
  // The loading cursor's records get their keys when the load finishes.
  if (bulkCursor_ != &cursor) SettleBulkLoad();
  const bool indexed = indexManager_->HasIndexes() && GetPageManager() && bulkCursor_ == nullptr;
  // Every index takes what it needs before the record goes in, so that a
  // failure leaves the table as it was.
  TPageWork work(*this, session);
  if (indexed) indexManager_->PrepareInsert(session, buffer);
  if (!recordManager_->InsertRecord(buffer, id, session)) return false;
  // A temporary table's id carries the high 16 bits of the record's number there.
  if (!isTemporary_) id.PageItemNo = 0;
  // The journal has it before anything can see it; refused, it goes again.
  if (journal_) [[unlikely]] JournalInsert(buffer, id, session);
  if (indexed) {
    indexManager_->ApplyInsert(id);
    work.Applied();
    indexManager_->FinishChanges();
  }
  work.Commit();
  // The stored record owns the BLOB blocks now; the buffer only refers to them.
  MarkBlobsNotOwned(buffer);
  cursor.CurrentRecordID = id;
  cursor.BOF = cursor.EOF_ = false;
  if (cursor.RecordIDOffset == FieldDefs().RecordSize()) StoreRecordID(buffer + cursor.RecordIDOffset, id);
  if (cursor.RecordList) cursor.RecordList->AddRecord(id);
  return true;
}

bool THalvexTableData::UpdateRecordCore(THalvexCursor& cursor, bool runActions) {
  SettleBulkLoad();
  if (!recordManager_) RaiseHalvex(10014, THalvexMessage::NilPointer);
  std::uint8_t* buffer = cursor.RecordBuffer;
  if (!buffer) RaiseHalvex(10017, THalvexMessage::NilPointer);
  const TRecordID id = cursor.CurrentRecordID;
  THalvexSessionContext* session = cursor.SessionContext();
  if (runActions && constraintManager_->HasUpdateActions()) {
    TScratchRecord old(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    if (!ReadRecord(id, old.Get(), session)) return false;
    RunForeignKeyActions(*this, cursor, {THalvexRowChange{id, old.Get(), buffer}}, false);
  }
  const bool indexed = indexManager_->HasIndexes() && GetPageManager();
  const bool blobs = hasBlobs_ && !isTemporary_;
  // The index changes are committed also when they fail: they leave every
  // index whole, listing the old key.
  TPageWorkCommit commit(*this, session, indexed);
  std::optional<TScratchRecord> stored;
  if (indexed || blobs) {
    stored.emplace(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    if (!ReadRecord(id, stored->Get(), session)) return false;
    if (blobs) KeepCurrentBlobs(buffer, stored->Get());
  }
  if (indexed) {
    const TScratchRecord& old = *stored;
    if (journal_) [[unlikely]] {
      // Appended once the new keys are in and the old ones are ready to go:
      // a refusal takes the new keys out again, and nothing after it fails.
      struct TUpdate {
        THalvexTableData* table;
        const std::uint8_t* oldRecord;
        const std::uint8_t* newRecord;
      } update{this, old.Get(), buffer};
      indexManager_->UpdateRecord(session, old.Get(), buffer, id, [](void* context) {
        auto& change = *static_cast<TUpdate*>(context);
        change.table->JournalUpdate(change.oldRecord, change.newRecord);
      }, &update);
    } else {
      indexManager_->UpdateRecord(session, old.Get(), buffer, id);
    }
  } else if (journal_) [[unlikely]] {
    // A journaled table always has the index that names its records.
    RaiseHalvex(30980, THalvexMessage::JournalTableWithoutKey, {tableName_});
  }
  // The record manager frees the stored blocks the buffer no longer refers to.
  if (!recordManager_->UpdateRecord(buffer, id, session)) return false;
  MarkBlobsNotOwned(buffer);
  if (cursor.RecordList) cursor.RecordList->UpdateRecord(id, buffer);
  return true;
}

bool THalvexTableData::DeleteRecordCore(THalvexCursor& cursor, bool runActions, bool position) {
  SettleBulkLoad();
  if (!recordManager_) RaiseHalvex(10013, THalvexMessage::NilPointer);
  const std::int32_t size = FieldDefs().RecordSize() + kRecordIDSize + 1;
  TScratchRecord stored(bufferCache_.get(), size);
  const TRecordID id = cursor.CurrentRecordID;
  THalvexSessionContext* session = cursor.SessionContext();
  if (!ReadRecord(id, stored.Get(), session)) return false;
  if (runActions && constraintManager_->HasDeleteActions())
    RunForeignKeyActions(*this, cursor, {THalvexRowChange{id, stored.Get(), nullptr}}, true);
  const bool indexed = indexManager_->HasIndexes() && GetPageManager();

  // Where the cursor stands afterwards: the next record, else the prior one,
  // else BOF; in the order the cursor moves in.
  TScratchRecord probe(bufferCache_.get(), size);
  THalvexGetRecordRequest request;
  request.Session = session;
  request.Buffer = probe.Get();
  request.Result = kGetNotFound;
  THalvexBTreeIndex* order = indexed && cursor.IndexID != -1 ? &indexManager_->Index(cursor.IndexID) : nullptr;
  for (const std::uint8_t mode : {kNavNext, kNavPrior}) {
    if (!position) break;
    request.RecordID = id;
    request.BOF = request.EOF_ = false;
    request.Mode = mode;
    if (order)
      order->GetRecord(SessionIDOf(session), request);
    else
      recordManager_->GetRecord(request);
    if (request.Result == kGetFound) break;
  }

  // Every index takes what it needs before anything changes.
  TPageWork work(*this, session);
  if (indexed) indexManager_->PrepareDelete(session, stored.Get(), id);
  // Nothing below refuses: the record was read just now, under the lock.
  if (journal_) [[unlikely]] JournalDelete(stored.Get(), static_cast<std::size_t>(size), 1);
  if (!recordManager_->DeleteRecord(id, session)) return false;
  if (indexed) {
    indexManager_->ApplyDelete();
    work.Applied();
    indexManager_->FinishChanges();
  }
  work.Commit();
  // Freed only once the record is gone, so a refused delete leaves it whole.
  FreeStoredBlobs(stored.Get());
  if (cursor.RecordList) cursor.RecordList->RemoveRecord(id);
  if (request.Result == kGetFound) {
    cursor.CurrentRecordID = request.RecordID;
    cursor.BOF = cursor.EOF_ = false;
  } else {
    cursor.CurrentRecordID = TRecordID{};
    cursor.BOF = true;
    cursor.EOF_ = false;
  }
  return true;
}

void THalvexTableData::CollectRecordIDs(THalvexCursor& cursor, std::uint8_t* scratch, std::vector<TRecordID>& ids) {
  EnsureRecordList(cursor);
  if (cursor.RecordList) {
    for (std::int64_t i = 0; i < cursor.RecordList->Count(); ++i) ids.push_back(cursor.RecordList->Item(i));
    return;
  }
  THalvexGetRecordRequest request;
  request.Session = cursor.SessionContext();
  request.Buffer = scratch;
  request.Mode = kNavNext;
  request.BOF = true;
  for (;;) {
    recordManager_->GetRecord(request);
    if (request.Result != kGetFound) break;
    ids.push_back(request.RecordID);
  }
}

void THalvexTableData::DeleteRecordsOneByOne(THalvexCursor& cursor, std::int64_t count) {
  // The ids are taken first: deleting changes both the list and the storage walk.
  std::vector<TRecordID> ids;
  ids.reserve(static_cast<std::size_t>(count));
  {
    TScratchRecord scratch(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    CollectRecordIDs(cursor, scratch.Get(), ids);
  }
  // The actions of every record are planned together, so that a refused
  // delete refuses before any record goes, and records that reference
  // each other go together.
  const bool actions = constraintManager_->HasDeleteActions();
  if (!actions) {
    DeleteRecordRuns(cursor, ids);
    return;
  }
  {
    const std::size_t size = static_cast<std::size_t>(FieldDefs().RecordSize() + kRecordIDSize + 1);
    std::vector<std::uint8_t> records(size * ids.size());
    std::vector<THalvexRowChange> rows;
    rows.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::uint8_t* record = records.data() + i * size;
      if (!ReadRecord(ids[i], record, cursor.SessionContext()))
        RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {ids[i].PageNo, ids[i].PageItemNo, tableName_});
      rows.push_back(THalvexRowChange{ids[i], record, nullptr});
    }
    RunForeignKeyActions(*this, cursor, rows, true);
  }
  // Last first: each record then leaves the end of the cursor's record
  // list, which costs nothing to shorten, instead of its front.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const TRecordID& id = *it;
    cursor.CurrentRecordID = id;
    cursor.BOF = cursor.EOF_ = false;
    if (!recordManager_->IsRecordValid(id, cursor.SessionContext()))
      RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, tableName_});
    // Where the cursor would stand matters only after the last one, and
    // finding it walks past every hole left so far.
    DeleteRecordCore(cursor, false, false);
  }
}

void THalvexTableData::DeleteAllRecords(THalvexCursor& cursor) {
  SettleBulkLoad();
  if (!recordManager_) RaiseHalvex(11312, THalvexMessage::NilPointer);
  EnsureRecordList(cursor);
  const std::int64_t captured = recordManager_->GetRecordCount();
  deleteAllCount_ = captured;
  const std::int64_t n = cursor.RecordList ? cursor.RecordList->Count() : captured;
  if (n > captured) RaiseHalvex(11311, THalvexMessage::InvalidRecordCount, {n, captured});
  if (n > 0) DeleteRecordsOneByOne(cursor, n);
  cursor.CurrentRecordID = TRecordID{};
  cursor.BOF = true;
  cursor.EOF_ = false;
}

void THalvexTableData::UpdateAllRecords(THalvexCursor& cursor, const std::vector<std::string>& fieldNames,
                                        const std::vector<THalvexVariant>& values) {
  SettleBulkLoad();
  if (fieldNames.size() != values.size())
    RaiseHalvex(11448, THalvexMessage::InvalidItemNumber,
                {static_cast<std::int64_t>(values.size()), static_cast<std::int64_t>(fieldNames.size())});
  if (!recordManager_) RaiseHalvex(11450, THalvexMessage::NilPointer);
  const THalvexFieldDefs& fields = FieldDefs();
  std::vector<std::int32_t> fieldNos;
  fieldNos.reserve(fieldNames.size());
  for (const std::string& name : fieldNames) {
    const std::int32_t fieldNo = cursor.FieldDefs.Count() > 0 ? cursor.FieldDefs.IndexOfName(name) : fields.IndexOfName(name);
    if (fieldNo < 0 || fieldNo >= fields.Count())
      RaiseHalvex(11447, THalvexMessage::CannotFindFieldInTable, {name, tableName_});
    fieldNos.push_back(fieldNo);
  }

  std::vector<TRecordID> ids;
  ids.reserve(static_cast<std::size_t>(recordManager_->GetRecordCount()));
  const std::int32_t size = FieldDefs().RecordSize() + kRecordIDSize + 1;
  TScratchRecord oldRecord(bufferCache_.get(), size);
  TScratchRecord newRecord(bufferCache_.get(), size);
  CollectRecordIDs(cursor, oldRecord.Get(), ids);
  std::uint8_t* const savedBuffer = cursor.RecordBuffer;
  const TRecordID savedID = cursor.CurrentRecordID;
  // Every row gets the same values: each one that the field would convert is
  // converted once, at the first row (where the per-row conversion would have
  // raised its error first), instead of once per row with its allocation.
  std::vector<THalvexVariant> converted;
  converted.reserve(values.size());  // the pointers below stay valid
  std::vector<const THalvexVariant*> stored(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) stored[i] = &values[i];
  for (const TRecordID& id : ids) {
    if (!ReadRecord(id, oldRecord.Get(), cursor.SessionContext()))
      RaiseHalvex(11449, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, tableName_});
    std::memcpy(newRecord.Get(), oldRecord.Get(), static_cast<std::size_t>(fields.RecordSize()));
    cursor.RecordBuffer = newRecord.Get();
    cursor.CurrentRecordID = id;
    bool updated = false;
    try {
      for (std::size_t i = 0; i < fieldNos.size(); ++i) {
        const THalvexFieldDef& field = *fields.Items(fieldNos[i]);
        if (IsBlobField(field)) {
          SetBlobFromValue(cursor, fieldNos[i], values[i]);
          continue;
        }
        if (&id == ids.data()) stored[i] = ConvertedOnce(field, values[i], converted);
        SetFieldFromValue(fieldNos[i], fields, *stored[i], newRecord.Get());
      }
      CheckConstraints(cursor, cursor.SessionContext(), id, false, newRecord.Get(), oldRecord.Get());
      updated = UpdateRecordCore(cursor);
    } catch (...) {
      // Blocks written for this record are the new buffer's own until stored.
      ReleaseOwnedBlobs(newRecord.Get());
      cursor.RecordBuffer = savedBuffer;
      cursor.CurrentRecordID = savedID;
      throw;
    }
    if (!updated) ReleaseOwnedBlobs(newRecord.Get());
    cursor.RecordBuffer = savedBuffer;
    cursor.CurrentRecordID = savedID;
    if (!updated) RaiseHalvex(11449, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, tableName_});
  }
}

void THalvexTableData::SetBlobFromValue(THalvexCursor& cursor, std::int32_t fieldNo, const THalvexVariant& value) {
  std::uint8_t* record = cursor.RecordBuffer;
  if (value.IsNull()) {
    // The stored block stays the stored record's until the update frees it.
    if (!FieldIsNull(record, fieldNo) && BlobSlotMarker(record + FieldDefs().Items(fieldNo)->MemoryOffset) ==
                                             kBlobOwnedMarker)
      FreeBlob(record, fieldNo);
    SetFieldNull(record, fieldNo, true);
    return;
  }
  std::unique_ptr<THalvexLocalBLOBStream> stream = OpenBlob(cursor, THalvexBlobOpenMode::bomWrite, false, fieldNo);
  std::int32_t size = value.DataSize();
  // Text values carry their terminator; the BLOB holds the characters only.
  const std::uint8_t* data = value.Data();
  if (IsTextBaseType(value.DataType())) {
    const std::int32_t unit = IsWideBaseType(value.DataType()) ? 2 : 1;
    std::int32_t length = 0;
    while (length + unit <= size && (data[length] != 0 || (unit == 2 && data[length + 1] != 0))) length += unit;
    size = length;
  }
  if (size > 0) stream->Write(data, size);
  StoreBlob(cursor, fieldNo, *stream);
  if (size == 0) SetFieldNull(record, fieldNo, true);
}

std::int64_t THalvexTableData::GetRecordCount(THalvexCursor& cursor) {
  EnsureRecordList(cursor);
  if (cursor.RecordList) return cursor.RecordList->Count();
  return GetTotalRecordCount();
}

void THalvexTableData::SetRecNo(THalvexCursor& cursor, std::int64_t number) {
  SettleBulkLoad();
  const std::int64_t count = GetRecordCount(cursor);
  if (count <= 0) return;
  number = std::clamp<std::int64_t>(number, 1, count);
  if (cursor.RecordList) {
    cursor.CurrentRecordID = cursor.RecordList->Item(number - 1);
    cursor.BOF = cursor.EOF_ = false;
    return;
  }
  if (cursor.IndexID != -1) {
    TRecordID id;
    IndexForCursor(cursor).GetRecordAtPosition(SessionIDOf(cursor.SessionContext()), nullptr, id, number, false);
    cursor.CurrentRecordID = id;
    cursor.BOF = cursor.EOF_ = false;
    return;
  }
  SetStorageRecNo(cursor, number);
}

std::int64_t THalvexTableData::GetRecNo(THalvexCursor& cursor) {
  SettleBulkLoad();
  EnsureRecordList(cursor);
  if (cursor.BOF || cursor.EOF_ || GetRecordCount(cursor) == 0) return -1;
  if (cursor.RecordList) {
    const std::int64_t position = cursor.RecordList->IndexOf(cursor.CurrentRecordID);
    return position < 0 ? -1 : position + 1;
  }
  if (cursor.IndexID != -1) {
    TScratchRecord record(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    if (!ReadRecord(cursor.CurrentRecordID, record.Get(), cursor.SessionContext())) return -1;
    return IndexForCursor(cursor).GetRecordPosition(SessionIDOf(cursor.SessionContext()), cursor.CurrentRecordID,
                                                    nullptr, record.Get());
  }
  return GetStorageRecNo(cursor);
}

void THalvexTableData::IncLockCount(THalvexSessionContext*) {
  THalvexSyncHold hold(*counterLock_, THalvexSyncHold::Mode::Write);
  ++lockCount_;
}

void THalvexTableData::DecLockCount(THalvexSessionContext*) {
  THalvexSyncHold hold(*counterLock_, THalvexSyncHold::Mode::Write);
  --lockCount_;
}

}  // namespace halvex
