// The change journal of a table: attaching it, the record each change sends
// it (layout in table_data.h), and replaying those records.

#include "engine/storage/table_journal.h"

#include <cstring>
#include <string>
#include <utility>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/messages.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex {

namespace {

// Keeps a table's change journal: each insert, update, delete or emptying of a journaled table is
// encoded into the reused journalPayload_ buffer and handed to the attached journal, and replay
// decodes the same layout to apply those changes to a table. Updates and deletes name their rows
// by the columns of the primary index, or else the first unique index. A key header lets replay
// confirm that both sides use the same index and columns. Inserts and updates carry the whole
// record as a field count, a null bitmap and the values of non-NULL fields. Replay moves the
// journal aside while it applies a record, checks constraints before storing, and raises a
// mismatch with the table name for any record that does not fit.
bool IsJournalBlob(const THalvexFieldDef& field) noexcept { return IsBlobBaseType(field.BaseType()); }

// Only action values 1 through 3 count; every other value, 0 included, is let through by the
// foreign-key checks that call this.
bool ActionChangesRows(std::uint8_t action) noexcept { return action >= 1 && action <= 3; }

std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) noexcept { return {data, size}; }

// A fixed-size field goes out as its DataSize raw bytes at MemoryOffset. A BLOB slot instead
// points at a stored block, whose fixed header goes out raw and whose body goes out through
// WriteBytes. ReadJournalRecord reads them back in the same order with ReadRaw and ReadBytes.
void WriteValue(THalvexJournalPayloadWriter& writer, const THalvexFieldDef& field, const std::uint8_t* record) {
  const std::uint8_t* at = record + field.MemoryOffset;
  if (!IsJournalBlob(field)) {
    writer.WriteRaw(Bytes(at, static_cast<std::size_t>(field.DataSize())));
    return;
  }
  const std::uint8_t* block = BlobSlotBlock(at);
  if (!block) RaiseHalvex(30989, THalvexMessage::NilPointer);
  // The block size includes the header, so the body is size minus kStoredBlobHeaderSize bytes; a
  // 100-byte block writes the header raw, then the remaining 100 - kStoredBlobHeaderSize bytes.
  const std::int32_t size = MemoryManager().BlockSize(block);
  // The block's header (BlockCount, UncompressedSize) is little-endian already.
  writer.WriteRaw(Bytes(block, kStoredBlobHeaderSize));
  writer.WriteBytes(Bytes(block + kStoredBlobHeaderSize, static_cast<std::size_t>(size - kStoredBlobHeaderSize)));
}

// The journal steps aside while a replayed record is applied, so that the
// change is not journaled again, and comes back however the apply ends.
class TJournalAside {
 public:
  // Moving out leaves the table's slot null for as long as this object lives. The reference keeps
  // the slot so that the destructor puts the same journal back, even when an exception unwinds the
  // apply.
  explicit TJournalAside(std::unique_ptr<THalvexTableJournal>& slot) noexcept
      : slot_(slot), kept_(std::move(slot)) {}
  ~TJournalAside() { slot_ = std::move(kept_); }
  TJournalAside(const TJournalAside&) = delete;
  TJournalAside& operator=(const TJournalAside&) = delete;

 private:
  std::unique_ptr<THalvexTableJournal>& slot_;
  std::unique_ptr<THalvexTableJournal> kept_;
};

// The value of an auto-increment field as the record buffer holds it.
std::int64_t AutoIncValue(const THalvexFieldDef& field, const std::uint8_t* record) noexcept {
  const std::uint8_t* at = record + field.MemoryOffset;
  std::uint64_t bits = 0;
  const std::int32_t size = field.DataSize();
  for (std::int32_t i = 0; i < size && i < 8; ++i) bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  switch (field.FieldType()) {
    case hftAutoIncShortInt:
      return static_cast<std::int8_t>(bits);
    case hftAutoIncSmallInt:
      return static_cast<std::int16_t>(bits);
    case hftAutoInc:
    case hftAutoIncInteger:
      return static_cast<std::int32_t>(bits);
    case hftAutoIncLargeInt:
      return static_cast<std::int64_t>(bits);
    default:  // the unsigned ones
      return static_cast<std::int64_t>(bits);
  }
}

// Every replay misfit goes through here, raising JournalRecordMismatch with the table name and the
// reason. Being [[noreturn]], it works as a guard that needs no return after it.
[[noreturn]] void RecordDoesNotFit(const std::string& table, const std::string& why) {
  RaiseHalvex(30985, THalvexMessage::JournalRecordMismatch, {table, why});
}

}  // namespace

// --- attaching ------------------------------------------------------------------------------

THalvexIndexDef* THalvexTableData::JournalKeyIndex() const {
  // The primary index wins, otherwise the first unique index in definition order. It returns
  // nullptr when neither exists, which AttachJournal refuses and ReadJournalKeyHeader reports as a
  // misfit.
  const THalvexIndexDefs& indexes = indexManager_->IndexDefs();
  if (THalvexIndexDef* primary = indexes.PrimaryIndex()) return primary;
  for (std::int32_t i = 0; i < indexes.Count(); ++i)
    if (indexes.Items(i)->Unique) return indexes.Items(i);
  return nullptr;
}

// Checks run under a change hold in this order: a non-null journal, a persistent table with page
// and record managers, no journal yet, a key index, and no row-changing foreign-key action. Only
// when all pass is the bulk load settled and the journal installed, so a refused attach leaves
// journal_ as it was.
void THalvexTableData::AttachJournal(std::unique_ptr<THalvexTableJournal> journal) {
  THalvexTableChangeHold hold(*this);
  if (!journal) RaiseHalvex(30989, THalvexMessage::NilPointer);
  // A temporary table is gone with its session; it has nothing to keep.
  if (isTemporary_ || !GetPageManager() || !recordManager_) RaiseHalvex(30981, THalvexMessage::OperationNotSupported);
  if (journal_) RaiseHalvex(30982, THalvexMessage::JournalAlreadyAttached, {tableName_});
  if (!JournalKeyIndex()) RaiseHalvex(30980, THalvexMessage::JournalTableWithoutKey, {tableName_});
  // A change here must not change another table (or this one again) through
  // a foreign-key action: that change would not be in this journal.
  const THalvexConstraintDefs& constraints = constraintManager_->ConstraintDefs();
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const THalvexConstraintDef& constraint = *constraints.Items(i);
    if (constraint.ConstraintType() != kConstraintForeignKeyAction) continue;
    const auto& mirror = static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint);
    if (ActionChangesRows(mirror.DeleteAction) || ActionChangesRows(mirror.UpdateAction))
      RaiseHalvex(30983, THalvexMessage::JournalForeignKeyAction, {tableName_, mirror.Partner.Name, mirror.OtherTable.Name});
  }
  SettleBulkLoad();
  journal_ = std::move(journal);
}

std::unique_ptr<THalvexTableJournal> THalvexTableData::DetachJournal() {
  // Hands the journal back under the table lock. The moved-from journal_ is null afterwards, so
  // the paths that test journal_ treat the table as unjournaled.
  THalvexSyncHold hold = HoldTableLock();
  return std::move(journal_);
}

void THalvexTableData::RefuseJournaledForeignKeyAction(const THalvexConstraintDefForeignKeyAction& key) const {
  // Applies the same rule as AttachJournal to a single foreign-key action, but only while a
  // journal is attached; without one it never raises.
  if (journal_ && (ActionChangesRows(key.DeleteAction) || ActionChangesRows(key.UpdateAction)))
    RaiseHalvex(30984, THalvexMessage::JournalForeignKeyAction, {tableName_, key.Name(), key.OtherTable.Name});
}

void THalvexTableData::JournalStructureChanged(THalvexCursor* cursor) {
  // Without a journal or a cursor this does nothing; otherwise it forwards to the journal under
  // the table lock.
  if (!journal_ || !cursor) return;
  THalvexSyncHold hold = HoldTableLock();
  journal_->StructureChanged(*this, *cursor);
}

// --- encoding -------------------------------------------------------------------------------

void THalvexTableData::WriteJournalKeyHeader(THalvexJournalPayloadWriter& writer, THalvexBTreeIndex& index) {
  // Layout: the index ObjectID as int32, the column count as uint16, then each column's field
  // number as uint16. ReadJournalKeyHeader reads the same three parts and compares them with the
  // table's current key index.
  const THalvexBTreeKeyRef& key = index.KeyRef();
  writer.WriteInt32(index.Definition().ObjectID);
  writer.WriteUInt16(static_cast<std::uint16_t>(key.ColumnCount()));
  for (std::int32_t i = 0; i < key.ColumnCount(); ++i) writer.WriteUInt16(static_cast<std::uint16_t>(key.Column(i).FieldNo));
}

void THalvexTableData::WriteJournalKey(THalvexJournalPayloadWriter& writer, THalvexBTreeIndex& index,
                                       const std::uint8_t* record) {
  // Writes only the key column values, in key column order, with no bitmap. A NULL column raises
  // instead, because FindJournalKey rebuilds the key assuming every column has a value.
  const THalvexBTreeKeyRef& key = index.KeyRef();
  const THalvexFieldDefs& fields = FieldDefs();
  for (std::int32_t i = 0; i < key.ColumnCount(); ++i) {
    const std::int32_t fieldNo = key.Column(i).FieldNo;
    const THalvexFieldDef& field = *fields.Items(fieldNo);
    // A unique index lets several records hold NULL: such a key names none of them.
    if (FieldIsNull(record, fieldNo))
      RaiseHalvex(30986, THalvexMessage::JournalNullKey, {tableName_, index.Definition().Name(), field.Name()});
    WriteValue(writer, field, record);
  }
}

void THalvexTableData::WriteJournalRecord(THalvexJournalPayloadWriter& writer, const std::uint8_t* record) {
  // Layout: the field count as uint16, the leading (count+7)/8 bytes of the record buffer as the
  // null bitmap, then each non-NULL value in field order. A set bit means NULL, as
  // ReadJournalRecord reads it; for example, 10 fields give a 2-byte bitmap.
  const THalvexFieldDefs& fields = FieldDefs();
  const std::int32_t count = fields.Count();
  writer.WriteUInt16(static_cast<std::uint16_t>(count));
  writer.WriteRaw(Bytes(record, static_cast<std::size_t>((count + 7) / 8)));
  for (std::int32_t i = 0; i < count; ++i)
    if (!FieldIsNull(record, i)) WriteValue(writer, *fields.Items(i), record);
}

// Sends whatever the last encoder left in journalPayload_. Each encoder clears that shared buffer
// first.
void THalvexTableData::AppendJournal(THalvexJournalRecordKind kind) { journal_->Append(kind, journalPayload_); }

// The insert payload is the full record and then the sequence block, with no key header, because
// replaying an insert looks nothing up. On any failure the just-inserted record is taken back
// before the exception is rethrown.
void THalvexTableData::JournalInsert(const std::uint8_t* record, const TRecordID& id, THalvexSessionContext* session) {
  try {
    journalPayload_.clear();
    THalvexJournalPayloadWriter writer(journalPayload_);
    THalvexBTreeIndex& index = indexManager_->Index(JournalKeyIndex()->ObjectID);
    // Checked for the later changes of this record, which name it by its key.
    for (std::int32_t i = 0; i < index.KeyRef().ColumnCount(); ++i) {
      const std::int32_t fieldNo = index.KeyRef().Column(i).FieldNo;
      if (FieldIsNull(record, fieldNo))
        RaiseHalvex(30986, THalvexMessage::JournalNullKey,
                    {tableName_, index.Definition().Name(), FieldDefs().Items(fieldNo)->Name()});
    }
    WriteJournalRecord(writer, record);
    const THalvexFieldDefs& fields = FieldDefs();
    // The count is taken first so that it can precede the entries. Each auto-increment field adds
    // its field number (uint16) and its sequence's value (int64); at those widths, two such fields
    // add 2 + 2×10 = 22 bytes.
    std::uint16_t sequences = 0;
    for (std::int32_t i = 0; i < fields.Count(); ++i) sequences += IsAutoIncFieldType(fields.Items(i)->FieldType());
    writer.WriteUInt16(sequences);
    for (std::int32_t i = 0; i < fields.Count() && sequences > 0; ++i) {
      const THalvexFieldDef& field = *fields.Items(i);
      if (!IsAutoIncFieldType(field.FieldType())) continue;
      writer.WriteUInt16(static_cast<std::uint16_t>(i));
      // This is the sequence's current value after the insert, not the field's value; ReplayInsert
      // sets the sequence back to it.
      writer.WriteInt64(sequenceManager_->GetSequence(field.SequenceID).CurrentValue);
    }
    AppendJournal(THalvexJournalRecordKind::jrkInsert);
  } catch (...) {
    // Not kept: the record goes out again and the failure reaches the caller.
    recordManager_->TakeBackInsert(id, session);
    throw;
  }
}

// The update payload is the key header, the old record's key, then the whole new record. The key
// comes from the old record because replay finds the row by the key it held before this change.
void THalvexTableData::JournalUpdate(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
  journalPayload_.clear();
  THalvexJournalPayloadWriter writer(journalPayload_);
  THalvexBTreeIndex& index = indexManager_->Index(JournalKeyIndex()->ObjectID);
  WriteJournalKeyHeader(writer, index);
  WriteJournalKey(writer, index, oldRecord);
  // The new key must name the record in later changes too.
  for (std::int32_t i = 0; i < index.KeyRef().ColumnCount(); ++i) {
    const std::int32_t fieldNo = index.KeyRef().Column(i).FieldNo;
    if (FieldIsNull(newRecord, fieldNo))
      RaiseHalvex(30986, THalvexMessage::JournalNullKey,
                  {tableName_, index.Definition().Name(), FieldDefs().Items(fieldNo)->Name()});
  }
  WriteJournalRecord(writer, newRecord);
  AppendJournal(THalvexJournalRecordKind::jrkUpdate);
}

// The records are count consecutive buffers, recordSize bytes apart. All their keys go into one
// delete record after a single header, so a count of 3 writes the header and then three keys.
void THalvexTableData::JournalDelete(const std::uint8_t* records, std::size_t recordSize, std::size_t count) {
  journalPayload_.clear();
  THalvexJournalPayloadWriter writer(journalPayload_);
  THalvexBTreeIndex& index = indexManager_->Index(JournalKeyIndex()->ObjectID);
  WriteJournalKeyHeader(writer, index);
  for (std::size_t k = 0; k < count; ++k) WriteJournalKey(writer, index, records + k * recordSize);
  AppendJournal(THalvexJournalRecordKind::jrkDelete);
}

void THalvexTableData::JournalEmptyTable() {
  // The payload stays empty; ApplyJournalRecord rejects an empty-table record that carries bytes.
  journalPayload_.clear();
  AppendJournal(THalvexJournalRecordKind::jrkEmptyTable);
}

// Empties the table by deleting record IDs through DeleteRecordRuns, after the usual emptying
// checks. Those checks refuse foreign-key delete actions unless told to ignore them, and refuse
// when another cursor is open. All IDs are gathered by one forward scan before any delete.
void THalvexTableData::EmptyJournaledTable(THalvexCursor& cursor, bool ignoreForeignKeyActions) {
  SettleBulkLoad();
  if (!ignoreForeignKeyActions && constraintManager_->HasDeleteActions())
    RaiseHalvex(11494, THalvexMessage::EmptyTableForeignKeyActions, {tableName_});
  if (HasOtherCursors(&cursor)) RaiseHalvex(10072, THalvexMessage::DeleteTableOpen, {tableName_});
  // An empty table returns here, before any buffer is allocated.
  if (!recordManager_ || recordManager_->GetRecordCount() == 0) return;
  std::vector<TRecordID> ids;
  ids.reserve(static_cast<std::size_t>(recordManager_->GetRecordCount()));
  // The scratch buffer is sized like the replay buffers: one record, a record ID and one extra
  // byte.
  THalvexMemoryBlock scratch(FieldDefs().RecordSize() + kRecordIDSize + 1);
  THalvexGetRecordRequest request;
  request.Session = cursor.SessionContext();
  request.Buffer = scratch.Bytes();
  request.Mode = kNavNext;
  // BOF with kNavNext starts at the first record; each GetRecord call then advances the same
  // request until Result is no longer kGetFound.
  request.BOF = true;
  for (recordManager_->GetRecord(request); request.Result == kGetFound; recordManager_->GetRecord(request))
    ids.push_back(request.RecordID);
  DeleteRecordRuns(cursor, ids);
}

// --- replay ---------------------------------------------------------------------------------

THalvexBTreeIndex& THalvexTableData::ReadJournalKeyHeader(THalvexJournalPayloadReader& reader) {
  // The whole header is read even after a mismatch shows, and it must match in index ObjectID,
  // column count and field number by position. For example, a record keyed on index #7 over
  // columns 0,2 is rejected on a table whose key index is #7 over columns 0,3.
  const THalvexIndexDef* keyIndex = JournalKeyIndex();
  if (!keyIndex) RecordDoesNotFit(tableName_, "the table has no primary or unique index");
  THalvexBTreeIndex& index = indexManager_->Index(keyIndex->ObjectID);
  const std::int32_t objectID = reader.ReadInt32();
  const std::int32_t columns = reader.ReadUInt16();
  bool same = objectID == keyIndex->ObjectID && columns == index.KeyRef().ColumnCount();
  for (std::int32_t i = 0; i < columns; ++i) {
    const std::int32_t fieldNo = reader.ReadUInt16();
    // The && stops Column(i) from being read once a mismatch is known, so a larger stored count
    // never indexes past the index's columns.
    same = same && fieldNo == index.KeyRef().Column(i).FieldNo;
  }
  if (!same)
    RecordDoesNotFit(tableName_, platform::Format("its key is of index #%d, the table's records are named by index '%s'",
                                                  {objectID, keyIndex->Name()}));
  return index;
}

// Builds a probe record in replayOld_ that holds only the key columns, makes an index key from it,
// and takes the first record ID the index reports as equal. replayOld_ must already be sized by
// ApplyJournalRecord. ReplayUpdate then overwrites the probe with the found record.
TRecordID THalvexTableData::FindJournalKey(THalvexJournalPayloadReader& reader, THalvexBTreeIndex& index,
                                           THalvexSessionContext* session) {
  const THalvexFieldDefs& fields = FieldDefs();
  const THalvexBTreeKeyRef& key = index.KeyRef();
  std::uint8_t* probe = replayOld_.data();
  std::memset(probe, 0, replayOld_.size());
  // First every field is marked NULL; each key column is then marked not-NULL as its value is
  // copied in.
  std::memset(probe, 0xFF, static_cast<std::size_t>((fields.Count() + 7) / 8));
  for (std::int32_t i = 0; i < key.ColumnCount(); ++i) {
    const THalvexFieldDef& field = *fields.Items(key.Column(i).FieldNo);
    // WriteValue does not write BLOBs as DataSize raw bytes, so this fixed-size read could not
    // match one.
    if (IsJournalBlob(field)) RecordDoesNotFit(tableName_, "a key column holds a BLOB");
    const auto value = reader.ReadRaw(static_cast<std::size_t>(field.DataSize()));
    std::memcpy(probe + field.MemoryOffset, value.data(), value.size());
    SetFieldNull(probe, key.Column(i).FieldNo, false);
  }
  replayKey_.resize(static_cast<std::size_t>(key.KeySize()));
  key.BuildKey(probe, replayKey_.data());
  THalvexIndexCondition condition;
  condition.Type = kConditionEqual;
  condition.Key = replayKey_.data();
  condition.ColumnCount = key.ColumnCount();
  struct TFound {
    TRecordID id;
    bool found = false;
  } found;
  index.VisitEqualRecordIDs(
      SessionIDOf(session), condition,
      [](void* context, const TRecordID& id) {
        // The callback keeps the ID it is given and returns false.
        auto& into = *static_cast<TFound*>(context);
        into.id = id;
        into.found = true;
        return false;
      },
      &found);
  if (!found.found) RecordDoesNotFit(tableName_, "no record holds its key");
  return found.id;
}

// The inverse of WriteJournalRecord: it checks the field count against the table, then reads
// values only for fields whose bitmap bit is clear. When previous (an update's old record) is
// given, a BLOB whose block matches is referenced rather than copied. Otherwise a new block is
// allocated and owned by the buffer.
void THalvexTableData::ReadJournalRecord(THalvexJournalPayloadReader& reader, std::uint8_t* record,
                                         const std::uint8_t* previous) {
  const THalvexFieldDefs& fields = FieldDefs();
  const std::int32_t count = fields.Count();
  const std::int32_t stored = reader.ReadUInt16();
  if (stored != count)
    RecordDoesNotFit(tableName_, platform::Format("it has %d fields, the table %d", {stored, count}));
  // Every field stays NULL until its value is in, so that a failure halfway
  // leaves only blocks the buffer owns and marks as values.
  std::memset(record, 0, static_cast<std::size_t>(fields.RecordSize()));
  std::memset(record, 0xFF, static_cast<std::size_t>((count + 7) / 8));
  const auto bitmap = reader.ReadRaw(static_cast<std::size_t>((count + 7) / 8));
  for (std::int32_t i = 0; i < count; ++i) {
    // A set bit means NULL, so the field keeps the zeros and the NULL flag from the memsets above.
    if ((bitmap[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) continue;
    const THalvexFieldDef& field = *fields.Items(i);
    std::uint8_t* at = record + field.MemoryOffset;
    if (!IsJournalBlob(field)) {
      const auto value = reader.ReadRaw(static_cast<std::size_t>(field.DataSize()));
      std::memcpy(at, value.data(), value.size());
      SetFieldNull(record, i, false);
      continue;
    }
    const auto header = reader.ReadRaw(kStoredBlobHeaderSize);
    const auto bytes = reader.ReadBytes();
    // Keeps bytes plus header within int32 for the casts below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX - kStoredBlobHeaderSize))
      RecordDoesNotFit(tableName_, "a BLOB value is too large");
    if (previous && !FieldIsNull(previous, i)) {
      // An update that left the value as it was (most change other fields)
      // keeps the stored block: no copy, and none freed.
      const std::uint8_t* stored = BlobSlotBlock(previous + field.MemoryOffset);
      // Sizes are compared before any memcmp, and an empty body skips the body comparison.
      if (stored && MemoryManager().BlockSize(stored) == static_cast<std::int32_t>(bytes.size()) + kStoredBlobHeaderSize &&
          std::memcmp(stored, header.data(), kStoredBlobHeaderSize) == 0 &&
          (bytes.empty() || std::memcmp(stored + kStoredBlobHeaderSize, bytes.data(), bytes.size()) == 0)) {
        // The referenced marker tells ReleaseOwnedBlobs that this buffer does not own the block,
        // so a later failure does not free the stored value.
        SetBlobSlot(at, stored, kBlobReferencedMarker);
        SetFieldNull(record, i, false);
        continue;
      }
    }
    THalvexMemoryBlock block(static_cast<std::int32_t>(bytes.size()) + kStoredBlobHeaderSize);
    std::memcpy(block.Bytes(), header.data(), header.size());
    if (!bytes.empty()) std::memcpy(block.Bytes() + kStoredBlobHeaderSize, bytes.data(), bytes.size());
    SetBlobSlot(at, block.Bytes(), kBlobOwnedMarker);
    // After Release the THalvexMemoryBlock no longer frees the allocation; the owned marker in the
    // slot is now what leads ReleaseOwnedBlobs to free it.
    block.Release();
    SetFieldNull(record, i, false);
  }
}

namespace {

// Frees the blocks a replay buffer still owns when the replay of a record
// ends: after a successful store it owns none.
class TOwnedBlobs {
 public:
  TOwnedBlobs(THalvexTableData& table, std::uint8_t* record) noexcept : table_(table), record_(record) {}
  // Declared noexcept(false) so that an exception from ReleaseOwnedBlobs can leave the destructor.
  ~TOwnedBlobs() noexcept(false) {
    if (record_) table_.ReleaseOwnedBlobs(record_);
  }
  TOwnedBlobs(const TOwnedBlobs&) = delete;
  TOwnedBlobs& operator=(const TOwnedBlobs&) = delete;

 private:
  THalvexTableData& table_;
  std::uint8_t* record_;
};

// A constraint the replayed record breaks: the record does not fit.
template <typename Check>
void CheckReplayed(const std::string& table, Check check) {
  // Turns any EHalvexException from the check into a record mismatch carrying the original
  // message, except the three codes listed, which are rethrown unchanged. Exceptions of other
  // types pass through untouched.
  try {
    check();
  } catch (const EHalvexException& e) {
    // Memory running out says nothing about the record: the replay fails
    // as a whole instead of judging it.
    const std::int32_t code = e.NativeError();
    if (code == 30004 || code == 30014 || code == 30015) throw;
    RecordDoesNotFit(table, "it breaks a constraint: " + e.Message());
  }
}

}  // namespace

// Order: read the record, validate the sequence entries without applying them, require the payload
// to be used up, check constraints, insert, and only then set the sequences. A misfit before the
// insert leaves both the table and its sequences unchanged.
void THalvexTableData::ReplayInsert(THalvexCursor& cursor, THalvexJournalPayloadReader& reader) {
  THalvexSessionContext* session = cursor.SessionContext();
  std::uint8_t* record = replayRecord_.data();
  TOwnedBlobs owned(*this, record);
  ReadJournalRecord(reader, record);
  // Where each auto-increment sequence stood after the insert: values drawn
  // and not kept (a cancelled insert) are not in the journal.
  const std::int32_t sequences = reader.ReadUInt16();
  // This copy stays at the start of the sequence block, so the second pass rereads the entries
  // that the first pass validated.
  THalvexJournalPayloadReader values = reader;
  for (std::int32_t k = 0; k < sequences; ++k) {
    const std::int32_t fieldNo = reader.ReadUInt16();
    reader.ReadInt64();
    // fieldNo is checked before Items is indexed, which lets the second pass index without checks.
    if (fieldNo >= FieldDefs().Count() || !IsAutoIncFieldType(FieldDefs().Items(fieldNo)->FieldType()))
      RecordDoesNotFit(tableName_, platform::Format("field #%d has no sequence", {fieldNo}));
  }
  if (!reader.AtEnd()) RecordDoesNotFit(tableName_, "bytes are left over");
  CheckReplayed(tableName_, [&] {
    if (!constraintManager_->NoConstraints())
      constraintManager_->Check(cursor, session, true, TRecordID{}, true, nullptr, record);
  });
  {
    // The swap gives InsertRecordCore the replay buffer as the cursor's record and is undone at
    // the closing brace, before any sequence is touched.
    TRecordBufferSwap swap(cursor, record);
    if (!InsertRecordCore(cursor)) RecordDoesNotFit(tableName_, "the table refused the record");
  }
  for (std::int32_t k = 0; k < sequences; ++k) {
    const std::int32_t fieldNo = values.ReadUInt16();
    const std::int64_t value = values.ReadInt64();
    THalvexSequenceDef& sequence = sequenceManager_->GetSequence(FieldDefs().Items(fieldNo)->SequenceID);
    // The journaled value is set first; a non-NULL inserted value further along the increment then
    // lifts it. With increment 1 and journaled 10, inserting 15 gives 15 and inserting 8 keeps 10;
    // with increment -1 and journaled -10, inserting -15 gives -15.
    sequence.CurrentValue = value;
    // A value given rather than drawn (a copy keeps the source's keys and
    // moves the sequence past them afterwards, unjournaled) must not be
    // drawn again after a replay.
    if (FieldIsNull(record, fieldNo)) continue;
    const std::int64_t inserted = AutoIncValue(*FieldDefs().Items(fieldNo), record);
    if (sequence.Increment >= 0 ? inserted > sequence.CurrentValue : inserted < sequence.CurrentValue)
      sequence.CurrentValue = inserted;
  }
}

// Finds the row by its old key and reads its contents into replayOld_. The new record is read with
// that as previous, so unchanged BLOBs are shared. Constraints are then checked against the old
// and new records, and the found row is updated through the cursor.
void THalvexTableData::ReplayUpdate(THalvexCursor& cursor, THalvexJournalPayloadReader& reader) {
  THalvexSessionContext* session = cursor.SessionContext();
  THalvexBTreeIndex& index = ReadJournalKeyHeader(reader);
  const TRecordID id = FindJournalKey(reader, index, session);
  std::uint8_t* old = replayOld_.data();
  if (!ReadRecord(id, old, session)) RecordDoesNotFit(tableName_, "no record holds its key");
  std::uint8_t* record = replayRecord_.data();
  TOwnedBlobs owned(*this, record);
  ReadJournalRecord(reader, record, old);
  if (!reader.AtEnd()) RecordDoesNotFit(tableName_, "bytes are left over");
  CheckReplayed(tableName_, [&] {
    if (!constraintManager_->NoConstraints()) constraintManager_->Check(cursor, session, true, id, false, old, record);
  });
  // The swap stays in effect until the function returns, so it covers UpdateRecordCore.
  TRecordBufferSwap swap(cursor, record);
  // Points the cursor at the row found by key, the row the update is meant to change.
  cursor.CurrentRecordID = id;
  if (!UpdateRecordCore(cursor, false)) RecordDoesNotFit(tableName_, "the table refused the record");
}

void THalvexTableData::ReplayDelete(THalvexCursor& cursor, THalvexJournalPayloadReader& reader) {
  THalvexSessionContext* session = cursor.SessionContext();
  THalvexBTreeIndex& index = ReadJournalKeyHeader(reader);
  // Every key is found before any record goes: a record that does not fit
  // changes nothing.
  replayIDs_.clear();
  // A delete record holds at least one key, and keys are read until the payload is used up.
  do {
    const TRecordID id = FindJournalKey(reader, index, session);
    for (const TRecordID& earlier : replayIDs_)
      if (CompareRecordIDs(earlier, id) == 0) RecordDoesNotFit(tableName_, "it deletes a record twice");
    replayIDs_.push_back(id);
  } while (!reader.AtEnd());
  for (const TRecordID& id : replayIDs_) {
    cursor.CurrentRecordID = id;
    // Clears both end flags so that neither stays set from an earlier step.
    cursor.BOF = cursor.EOF_ = false;
    if (!DeleteRecordCore(cursor, false, false)) RecordDoesNotFit(tableName_, "no record holds its key");
  }
}

// The replay entry point: under a change hold it settles the bulk load, moves the journal aside,
// and sizes both replay buffers to one record plus a record ID and a byte. It then dispatches on
// the record kind and on success leaves the cursor before the first record with no current ID.
void THalvexTableData::ApplyJournalRecord(THalvexCursor& cursor, const THalvexJournalRecord& record) {
  THalvexTableChangeHold hold(*this);
  SettleBulkLoad();
  if (!recordManager_) RaiseHalvex(30989, THalvexMessage::NilPointer);
  TJournalAside aside(journal_);
  const auto size = static_cast<std::size_t>(FieldDefs().RecordSize() + kRecordIDSize + 1);
  replayRecord_.resize(size);
  replayOld_.resize(size);
  // NULL until read: a failure before the values are in frees nothing.
  std::memset(replayRecord_.data(), 0xFF, static_cast<std::size_t>((FieldDefs().Count() + 7) / 8));
  THalvexJournalPayloadReader reader(record.Bytes());
  // A record cut short inside its payload raises 30999: a damaged record
  // whose CRC matched is as much a misfit as any other.
  try {
    switch (record.Kind) {
      case THalvexJournalRecordKind::jrkInsert:
        ReplayInsert(cursor, reader);
        break;
      case THalvexJournalRecordKind::jrkUpdate:
        ReplayUpdate(cursor, reader);
        break;
      case THalvexJournalRecordKind::jrkDelete:
        ReplayDelete(cursor, reader);
        break;
      case THalvexJournalRecordKind::jrkEmptyTable: {
        // An empty-table record carries no payload. The indexes are cleared before the records,
        // both under the page-work commit.
        if (!reader.AtEnd()) RecordDoesNotFit(tableName_, "bytes are left over");
        TPageWorkCommit commit(*this, cursor.SessionContext());
        THalvexTableData::ClearAllIndexes(cursor.SessionContext());
        ClearRecords(cursor.SessionContext());
        break;
      }
      default:
        RecordDoesNotFit(tableName_, platform::Format("a record of kind %d changes no single table",
                                                      {static_cast<std::int32_t>(record.Kind)}));
    }
  } catch (const EHalvexException& e) {
    // Only 30999 is converted. A mismatch already raised by RecordDoesNotFit and any other error
    // pass through unchanged.
    if (e.NativeError() != 30999) throw;
    RecordDoesNotFit(tableName_, e.Message());
  }
  // Reached only on success; the update and delete paths leave the cursor on a replayed row, so it
  // is reset here.
  cursor.CurrentRecordID = TRecordID{};
  cursor.BOF = true;
  cursor.EOF_ = false;
}

}  // namespace halvex
