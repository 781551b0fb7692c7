// THalvexDataSet: record changes, the database record events, field data and
// the searches that go to the cursor.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/access/value_convert.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_error.h"
#include "engine/client/dataset.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/record_id.h"
#include "engine/storage/record_manager.h"
#include "platform/db/blob_field.h"
#include "platform/rtl/date_time.h"

namespace halvex {

using namespace platform;

namespace {

// Relies on the integer base types being numbered contiguously from hbtInt8 to hbtUInt32; a base
// outside that range is not treated as an integer by the read, write and place paths.
bool IsIntegerKind(std::uint8_t base) noexcept { return base >= hbtInt8 && base <= hbtUInt32; }

// Widens a stored 1-, 2- or 4-byte integer to int64, with sign or zero extension chosen by its
// base. Any other base is read as 8 bytes, which is how WriteDataField reads an 8-byte field
// buffer by passing hbtInt64. memcpy keeps reads from packed, possibly unaligned records legal.
std::int64_t LoadInteger(std::uint8_t base, const std::uint8_t* data) noexcept {
  switch (base) {
    case hbtInt8: return static_cast<std::int8_t>(data[0]);
    case hbtUInt8: return data[0];
    case hbtInt16: { std::int16_t v; std::memcpy(&v, data, 2); return v; }
    case hbtUInt16: { std::uint16_t v; std::memcpy(&v, data, 2); return v; }
    case hbtInt32: { std::int32_t v; std::memcpy(&v, data, 4); return v; }
    case hbtUInt32: { std::uint32_t v; std::memcpy(&v, data, 4); return v; }
    default: { std::int64_t v; std::memcpy(&v, data, 8); return v; }
  }
}

// Narrows by keeping the low bytes, so 70000 stored with size 2 becomes 4464. Any size other than
// 1, 2 or 4 writes all 8 bytes, so the target must have room for 8.
void StoreInteger(std::int64_t value, std::int32_t size, void* target) noexcept {
  switch (size) {
    case 1: { const auto v = static_cast<std::uint8_t>(value); std::memcpy(target, &v, 1); break; }
    case 2: { const auto v = static_cast<std::int16_t>(value); std::memcpy(target, &v, 2); break; }
    case 4: { const auto v = static_cast<std::int32_t>(value); std::memcpy(target, &v, 4); break; }
    default: std::memcpy(target, &value, 8); break;
  }
}

// Engine date-time: day number and milliseconds (kDateOnly for none).
double EngineDateTimeToNative(const std::uint8_t* data) noexcept {
  std::int32_t day = 0, ms = 0;
  std::memcpy(&day, data, 4);
  std::memcpy(&ms, data + 4, 4);
  // The result is a millisecond count from day zero. A negative millisecond part counts as
  // midnight, so a date-only value reads as its day times kMSecsPerDay.
  return static_cast<double>(day) * kMSecsPerDay + (ms < 0 ? 0 : ms);
}

void NativeToEngineDateTime(double native, std::uint8_t* data) noexcept {
  // Flooring rather than truncating keeps the millisecond part non-negative before day zero. With
  // D = kMSecsPerDay, a value of -1 gives day -1 and ms D - 1.
  const double days = std::floor(native / kMSecsPerDay);
  auto day = static_cast<std::int32_t>(days);
  auto ms = static_cast<std::int32_t>(std::llround(native - days * kMSecsPerDay));
  // Rounding can reach a full day. For example, D - 0.4 rounds to ms = D on day 0, which is
  // carried to day 1 with ms 0.
  if (ms >= kMSecsPerDay) ms -= kMSecsPerDay, ++day;
  std::memcpy(data, &day, 4);
  std::memcpy(data + 4, &ms, 4);
}

// The Single nearest to the shortest decimal text of the double.
float SingleThroughDecimalText(double value) {
  char text[64];
  // The last byte of the buffer is held back for the terminator; 63 characters exceed the longest
  // shortest-form text of a double.
  const auto end = std::to_chars(text, text + sizeof(text) - 1, value).ptr;
  *end = '\0';
  // strtof rounds the decimal text to float, so the stored Single is the float closest to the
  // digits the double prints as.
  return std::strtof(text, nullptr);
}

// UTF-16 units before the terminator, at most `limit`. Record fields are
// packed, so the text may sit at an odd address.
std::int32_t WideLength(const void* text, std::int32_t limit) noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(text);
  std::int32_t length = 0;
  while (length < limit && (bytes[length * 2] | bytes[length * 2 + 1]) != 0) ++length;
  return length;
}

}  // namespace

// --- Value arrays and record events ------------------------------------------------------

void THalvexDataSet::FillValues(THalvexArrayOfTHalvexVariant& values) {
  // The array is sized to the visible field count and filled by position, so index i matches
  // visible field i and event handlers see values in projection order.
  THalvexLocalCursor& cursor = *cursor_;
  const std::int32_t count = cursor.VisibleFieldDefs.Count();
  values.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) cursor.GetFieldValue(values[static_cast<std::size_t>(i)], i, true);
}

void THalvexDataSet::ClearValues(THalvexArrayOfTHalvexVariant& values) {
  // Clearing keeps the array size; FillValues resizes it again on the next fill.
  for (THalvexVariant& value : values) value.Clear();
}

std::string THalvexDataSet::EventTableName() const {
  // Handlers still get a name when no cursor is attached: the localized unknown-table message.
  return cursor_ != nullptr ? cursor_->TableName : std::string(LoadMessage(THalvexMessage::UnknownTable));
}

// --- Editing -------------------------------------------------------------------------------

void THalvexDataSet::InternalEdit() {
  // The cursor check comes before the read-only test, so a missing cursor raises even in read-only
  // mode, while read-only mode returns without starting an edit on the cursor.
  THalvexLocalCursor& cursor = RequireCursor(10065);
  if (readOnly_) return;
  const TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) RaiseHalvex(10067, THalvexMessage::NilPointer);
  // The cursor works on whatever buffer it is pointed at; pointing it at the active buffer makes
  // EditRecord act on the record shown.
  cursor.RecordBuffer = active;
  try {
    cursor.EditRecord();
  } catch (const Exception& e) {
    // Cursor exceptions are rethrown as database errors whose text is the localized prefix
    // followed by the original message.
    throw EDatabaseError(std::string(LoadMessage(THalvexMessage::ErrorEditingRecord)) + e.Message());
  }
  if (cursor.LastResult == kResultOK) {
    ParkEditSnapshot();
    // One block serves edit after edit: a row loop allocates nothing per row.
    if (spareSnapshot_ != nullptr) {
      editSnapshot_ = spareSnapshot_;
      spareSnapshot_ = nullptr;
    } else {
      editSnapshot_ = cursor.AllocRecordBuffer();
    }
    // The copy of the unedited record taken here becomes OldRecordBuffer in InternalPost, so it is
    // taken before any field can change.
    std::memcpy(editSnapshot_, active, static_cast<std::size_t>(cursor.RecordSize));
    // Old values are gathered only when an update handler is assigned, since only those handlers
    // read them.
    if (database_ != nullptr && (database_->BeforeUpdateRecord || database_->AfterUpdateRecord)) FillValues(oldValues_);
  } else if (cursor.LastResult == kResultTemporaryEdit) {
    // Any other result takes no snapshot and raises nothing here.
    RaiseDatabaseError(THalvexMessage::CannotUpdateInTemporaryMode);
  }
}

void THalvexDataSet::InternalInsert() {
  THalvexLocalCursor& cursor = RequireCursor(10066);
  // Leaving edit for insert with update handlers assigned drops the values gathered for the
  // abandoned edit.
  if (State() == dsEdit && database_ != nullptr && (database_->BeforeUpdateRecord || database_->AfterUpdateRecord)) {
    ClearValues(oldValues_);
    ClearValues(newValues_);
  }
  ParkEditSnapshot();
  cursor.RecordBuffer = ActiveBuffer();
  cursor.InsertRecord(State() == dsInsert);
}

void THalvexDataSet::InternalCancel() {
  // Without a cursor there is nothing to cancel.
  if (cursor_ == nullptr) return;
  // The buffer is about to be filled from the table again.
  ReleaseWrittenValues();
  // In read-only mode InternalEdit returned before editing on the cursor, so there is nothing for
  // the cursor to cancel.
  if (!readOnly_) cursor_->CancelRecord();
}

// --- Posting -------------------------------------------------------------------------------

void THalvexDataSet::InternalPost() {
  // The checks run in a fixed order, each with its own code: opened, insert or edit state,
  // writable, cursor present.
  if (!Active()) RaiseHalvex(10029, THalvexMessage::DataSetNotOpened);
  if (State() != dsInsert && State() != dsEdit) RaiseHalvex(10030, THalvexMessage::DataSetNotInInsertOrEditMode);
  if (readOnly_) RaiseHalvex(10032, THalvexMessage::DataSetReadOnlyMode);
  THalvexLocalCursor& cursor = RequireCursor(10048);
  TDataSet::InternalPost();
  const bool inserting = State() == dsInsert;
  THalvexDatabase* db = database_;
  const bool insertEvents = db != nullptr && (db->BeforeInsertRecord || db->AfterInsertRecord);
  const bool updateEvents = db != nullptr && (db->BeforeUpdateRecord || db->AfterUpdateRecord);
  // Handlers of the current mode decide whether the value arrays are filled and cleared; either
  // the before or the after handler being assigned is enough.
  const bool events = inserting ? insertEvents : updateEvents;
  try {
    cursor.RecordBuffer = ActiveBuffer();
    // For an update, the cursor receives the pre-edit snapshot as the old record alongside the
    // edited one.
    if (!inserting) cursor.OldRecordBuffer = editSnapshot_;
    if (events) FillValues(newValues_);
    // The flag is cleared before the before-handler runs. If that handler writes fields through
    // SetFieldData or a blob, the flag turns true and the after-handler gets values read again
    // from the record.
    fieldsModified_ = false;
    bool abort = false;
    if (inserting && db != nullptr && db->BeforeInsertRecord) {
      db->BeforeInsertRecord(eventSender_, EventTableName(), newValues_, abort);
      // Setting abort in the handler stops the post before anything reaches the table.
      if (abort) RaiseDatabaseError(THalvexMessage::InsertBlockedByEvent);
    } else if (!inserting && db != nullptr && db->BeforeUpdateRecord) {
      db->BeforeUpdateRecord(eventSender_, EventTableName(), oldValues_, newValues_, abort);
      if (abort) RaiseDatabaseError(THalvexMessage::UpdateBlockedByEvent);
    }
    try {
      cursor.PostRecord(inserting);
    } catch (const Exception& e) {
      throw EDatabaseError(
          std::string(LoadMessage(inserting ? THalvexMessage::ErrorInsertingRecord : THalvexMessage::ErrorUpdatingRecord)) +
          e.Message());
    }
    // Only a successful update detaches and parks the snapshot. After a failed one,
    // OldRecordBuffer and the snapshot stay as they were.
    if (!inserting && cursor.LastResult == kResultOK) {
      cursor.OldRecordBuffer = nullptr;
      ParkEditSnapshot();
    }
    // A non-OK result that did not throw is raised with the cursor's own error text.
    if (cursor.LastResult != kResultOK) throw EDatabaseError(cursor.LastErrorText);
    justPosted_ = true;
    if (inserting && db != nullptr && db->AfterInsertRecord) {
      if (fieldsModified_) FillValues(newValues_);
      db->AfterInsertRecord(eventSender_, EventTableName(), newValues_);
    } else if (!inserting && db != nullptr && db->AfterUpdateRecord) {
      if (fieldsModified_) FillValues(newValues_);
      db->AfterUpdateRecord(eventSender_, EventTableName(), oldValues_, newValues_);
    }
  } catch (...) {
    if (events) {
      ClearValues(newValues_);
      if (!inserting) ClearValues(oldValues_);
    }
    throw;
  }
  if (events) {
    ClearValues(newValues_);
    if (!inserting) ClearValues(oldValues_);
  }
}

// Posts the given buffer as a new record rather than the active one; the second parameter is
// ignored.
void THalvexDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  if (!Active()) RaiseHalvex(10075, THalvexMessage::DataSetNotOpened);
  // Only insert state is accepted here.
  if (State() != dsInsert) RaiseHalvex(10076, THalvexMessage::DataSetNotInInsertOrEditMode);
  if (readOnly_) RaiseHalvex(10077, THalvexMessage::DataSetReadOnlyMode);
  THalvexLocalCursor& cursor = RequireCursor(10078);
  THalvexDatabase* db = database_;
  cursor.RecordBuffer = buffer;
  const bool events = db != nullptr && (db->BeforeInsertRecord || db->AfterInsertRecord);
  try {
    if (events) FillValues(newValues_);
    fieldsModified_ = false;
    if (db != nullptr && db->BeforeInsertRecord) {
      bool abort = false;
      db->BeforeInsertRecord(eventSender_, EventTableName(), newValues_, abort);
      if (abort) RaiseDatabaseError(THalvexMessage::InsertBlockedByEvent);
    }
    // Unlike in InternalPost, exceptions from PostRecord are not wrapped here and reach the caller
    // as thrown.
    cursor.PostRecord(true);
    if (cursor.LastResult == kResultOK) {
      justPosted_ = true;
      if (db != nullptr && db->AfterInsertRecord) {
        if (fieldsModified_) FillValues(newValues_);
        db->AfterInsertRecord(eventSender_, EventTableName(), newValues_);
      }
    } else if (cursor.LastResult == kResultInsertFailed) {
      // The message gets the table name plus the in-memory and temporary flags, each as "-1" for
      // true and "0" for false.
      RaiseDatabaseError(THalvexMessage::ErrorAddingRecord,
                         {cursor.TableName, cursor.InMemory ? "-1" : "0", cursor.Temporary ? "-1" : "0"});
    } else {
      throw EDatabaseError(cursor.LastErrorText);
    }
  } catch (...) {
    if (events) ClearValues(newValues_);
    throw;
  }
  if (events) ClearValues(newValues_);
}

// --- Deleting ------------------------------------------------------------------------------

void THalvexDataSet::InternalDelete() {
  if (!Active()) RaiseHalvex(10068, THalvexMessage::DataSetNotOpened);
  if (readOnly_) RaiseHalvex(10069, THalvexMessage::DataSetReadOnlyMode);
  THalvexLocalCursor& cursor = RequireCursor(10070);
  const TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) RaiseHalvex(10071, THalvexMessage::NilPointer);
  // An edit in progress is cancelled first, so the deletion acts on the stored record, not on
  // unsaved changes.
  if (State() == dsEdit) Cancel();
  THalvexDatabase* db = database_;
  const bool events = db != nullptr && (db->BeforeDeleteRecord || db->AfterDeleteRecord);
  try {
    cursor.RecordBuffer = active;
    if (events) FillValues(oldValues_);
    if (db != nullptr && db->BeforeDeleteRecord) {
      bool abort = false;
      db->BeforeDeleteRecord(eventSender_, EventTableName(), oldValues_, abort);
      if (abort) RaiseDatabaseError(THalvexMessage::DeleteBlockedByEvent);
    }
    // The cursor is pointed at the active buffer again because the before-handler may run code,
    // such as a locate, that leaves it on the temporary buffer.
    cursor.RecordBuffer = active;
    // The record to delete is named by the ID stored in the buffer at RecordIDOffset. The end
    // flags are cleared so the cursor treats itself as standing on that record.
    cursor.CurrentRecordID = LoadRecordID(active + cursor.RecordIDOffset);
    cursor.BOF = cursor.EOF_ = false;
    try {
      cursor.DeleteRecord();
    } catch (const Exception& e) {
      throw EDatabaseError(std::string(LoadMessage(THalvexMessage::ErrorDeletingRecord)) + e.Message());
    }
    // Each failure result maps to its own message; only a successful delete calls the
    // after-handler.
    switch (cursor.LastResult) {
      case kResultOK:
        positioned_ = true;
        if (db != nullptr && db->AfterDeleteRecord) db->AfterDeleteRecord(eventSender_, EventTableName(), oldValues_);
        break;
      case kResultTemporaryDelete:
        RaiseDatabaseError(THalvexMessage::CannotDeleteInTemporaryMode);
      case kResultDeleteFailed:
        throw EDatabaseError(std::string(LoadMessage(THalvexMessage::ErrorDeletingRecord)) + cursor.LastErrorText);
      case kResultModifiedByOther:
        RaiseDatabaseError(THalvexMessage::DeleteModifiedByOther);
      case kResultDeletedByOther:
        RaiseDatabaseError(THalvexMessage::DeleteDeletedByOther);
      default:
        throw EDatabaseError(cursor.LastErrorText);
    }
  } catch (...) {
    // The old values are cleared on every exit path.
    ClearValues(oldValues_);
    throw;
  }
  ClearValues(oldValues_);
}

void THalvexDataSet::DeleteAllRecords() {
  if (!Active()) RaiseHalvex(11304, THalvexMessage::DataSetNotOpened);
  if (readOnly_) RaiseHalvex(11305, THalvexMessage::DataSetReadOnlyMode);
  THalvexLocalCursor& cursor = RequireCursor(11306);
  // The dataset moves to its first record and the cursor to that buffer before the bulk call.
  // Resync with an empty mode then refreshes the record buffers.
  First();
  cursor.RecordBuffer = ActiveBuffer();
  cursor.DeleteAllRecords();
  Resync(TResyncMode{});
}

void THalvexDataSet::UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                      const std::vector<THalvexVariant>& values) {
  if (!Active()) RaiseHalvex(11463, THalvexMessage::DataSetNotOpened);
  if (readOnly_) RaiseHalvex(11464, THalvexMessage::DataSetReadOnlyMode);
  THalvexLocalCursor& cursor = RequireCursor(11465);
  // Same order as DeleteAllRecords: first record, cursor on its buffer, bulk update, then Resync.
  First();
  cursor.RecordBuffer = ActiveBuffer();
  cursor.UpdateAllRecords(fieldNames, values);
  Resync(TResyncMode{});
}

void THalvexDataSet::SetProjection(const std::vector<std::string>& fieldNames,
                                   const std::vector<std::string>& aliasNames) {
  THalvexLocalCursor& cursor = RequireCursor(10320);
  // The projection counts as unchanged only when the names match the visible fields one for one
  // and in the same order; alias names take no part in the test.
  bool same = static_cast<std::int32_t>(fieldNames.size()) == cursor.VisibleFieldDefs.Count();
  for (std::size_t i = 0; same && i < fieldNames.size(); ++i)
    same = cursor.VisibleFieldDefs.Items(static_cast<std::int32_t>(i))->Name() == fieldNames[i];
  if (same) return;
  cursor.SetProjection(fieldNames, aliasNames);
  // The cursor is reopened as a borrowed one so that closing keeps it (and the
  // database); ownership returns once it is open again.
  cursor.KeepProjection = true;
  // Moving the owned cursor out before Close keeps Close from destroying it; kept is empty when
  // the cursor was already borrowed.
  std::unique_ptr<THalvexLocalCursor> kept = std::move(ownedCursor_);
  cursorBorrowed_ = true;
  Close();
  // This is set after Close, so the reopen uses this same cursor.
  borrowedCursor_ = &cursor;
  try {
    Open();
  } catch (...) {
    borrowedCursor_ = nullptr;
    // If the reopen failed and left no cursor, the table is closed and the database flag cleared.
    // kept then destroys the cursor as the exception leaves this scope.
    if (cursor_ == nullptr && kept) {
      kept->CloseTable();
      SetDatabaseFlag(kDbUseCursor, false);
    }
    throw;
  }
  // Ownership returns only if this call took it; a cursor that was borrowed before stays borrowed.
  if (kept) {
    ownedCursor_ = std::move(kept);
    cursorBorrowed_ = false;
  }
}

void THalvexDataSet::AddTableReference() {
  // Both reference calls require an open dataset and then forward to the cursor.
  CheckActive();
  cursor_->AddTableReference();
}

void THalvexDataSet::ReleaseTableReference() {
  CheckActive();
  cursor_->ReleaseTableReference();
}

// --- Field data ----------------------------------------------------------------------------

void THalvexDataSet::ResolveFieldSlots() {
  const THalvexLocalCursor& cursor = *cursor_;
  const THalvexFieldDefs& defs = cursor.FieldDefs;
  // There is one slot per visible field, indexed by visible position, which FieldSlot reaches as
  // FieldNo() - 1.
  fieldSlots_.assign(static_cast<std::size_t>(cursor.VisibleFieldDefs.Count()), TFieldSlot{});
  for (std::int32_t visible = 0; visible < cursor.VisibleFieldDefs.Count(); ++visible) {
    TFieldSlot& slot = fieldSlots_[static_cast<std::size_t>(visible)];
    slot.tableFieldNo = cursor.TableFieldNo(visible);
    // A table field number outside the field definitions raises at once, reporting the number and
    // the definition count.
    if (slot.tableFieldNo < 0 || slot.tableFieldNo >= defs.Count())
      RaiseHalvex(10005, THalvexMessage::InvalidFieldNumber, {slot.tableFieldNo, defs.Count()});
    const THalvexFieldDef& def = *defs.Items(slot.tableFieldNo);
    slot.offset = def.MemoryOffset;
    slot.dataSize = def.DataSize();
    slot.baseType = def.BaseType();
    slot.blob = IsBlobFieldType(def.FieldType());
    slot.text = IsStringFieldType(def.FieldType());
    slot.wideText = IsWideFieldType(def.FieldType());
    const std::int64_t end = static_cast<std::int64_t>(slot.offset) + slot.dataSize;
    // A non-blob slot has to lie between the null bitmap and the end of the record. In a 20-byte
    // record, offset 16 with size 8 ends at 24 and marks the slot. The error is held in
    // badReadCode and raised only when the field is read, with different codes for text and other
    // slots.
    if (!slot.blob && (slot.offset < defs.NullBitmapSize() || slot.dataSize < 0 || end > defs.RecordSize()))
      slot.badReadCode = slot.text ? 10733 : 10002;
  }
}

const THalvexDataSet::TFieldSlot& THalvexDataSet::FieldSlot(const TField& field, std::int32_t code) const {
  // Field numbers start at 1, so 0, negatives and numbers past the slot table raise with the
  // caller's code.
  const std::int32_t visible = field.FieldNo() - 1;
  if (visible < 0 || visible >= static_cast<std::int32_t>(fieldSlots_.size()))
    RaiseHalvex(code, THalvexMessage::NilPointer);
  return fieldSlots_[static_cast<std::size_t>(visible)];
}

bool THalvexDataSet::ReadDataField(TField& field, void* buffer) {
  const TFieldSlot& slot = FieldSlot(field, 10050);
  const std::uint8_t* record = cursor_->RecordBuffer;
  if (!record) RaiseHalvex(10114, THalvexMessage::NilPointer);
  // A null field reports false before the slot is checked, so a null value in a marked slot still
  // reads without error.
  if (FieldIsNull(record, slot.tableFieldNo)) return false;
  // Blobs, and calls without a buffer, only report that a value is present.
  if (slot.blob || buffer == nullptr) return true;
  if (slot.badReadCode)
    RaiseHalvex(slot.badReadCode, THalvexMessage::ErrorGettingFieldData, {slot.tableFieldNo, slot.offset, slot.dataSize});
  const std::uint8_t* value = record + slot.offset;
  const std::uint8_t base = slot.baseType;
  if (slot.wideText) {
    // The field buffer gets at most Size() units plus a two-byte terminator, so it needs room for
    // Size() + 1 units.
    const std::int32_t length = WideLength(value, field.Size());
    std::memcpy(buffer, value, static_cast<std::size_t>(length) * 2);
    std::memset(static_cast<std::uint8_t*>(buffer) + length * 2, 0, 2);
    return true;
  }
  if (slot.text) {
    // A stored string always has its terminator; a missing one is cut at the field's end.
    const void* zero = std::memchr(value, 0, static_cast<std::size_t>(slot.dataSize));
    // The copy includes the terminator: with "abc" in a 10-byte slot, 4 bytes are copied.
    const std::size_t length = zero != nullptr ? static_cast<const std::uint8_t*>(zero) - value + 1
                                               : static_cast<std::size_t>(slot.dataSize);
    std::memcpy(buffer, value, length);
    return true;
  }
  if (base == hbtVarBytes) {
    // The engine's slot holds the length word and Size - 2 bytes; the field's
    // buffer has room for Size bytes behind the word.
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The whole slot is copied, then the rest of the field's larger buffer is zeroed, so bytes
    // past the stored data never carry old content.
    std::memcpy(out, value, static_cast<std::size_t>(slot.dataSize));
    if (field.DataSize() > slot.dataSize)
      std::memset(out + slot.dataSize, 0, static_cast<std::size_t>(field.DataSize() - slot.dataSize));
    // A longer length than the slot holds is a damaged record: give what is there.
    const std::int32_t capacity = std::max(slot.dataSize - 2, 0);
    // The length word is little-endian. With a 12-byte slot the capacity is 10, so a stored length
    // of 300 is rewritten as 10.
    if (slot.dataSize >= 2 && (out[0] | out[1] << 8) > capacity) {
      out[0] = static_cast<std::uint8_t>(capacity & 0xFF);
      out[1] = static_cast<std::uint8_t>(capacity >> 8);
    }
    return true;
  }
  alignas(8) std::uint8_t scratch[16];
  // Values larger than the scratch block, and raw bytes, are copied straight through; everything
  // else is first copied to an aligned block.
  if (slot.dataSize > static_cast<std::int32_t>(sizeof(scratch)) || base == hbtBytes) {
    std::memcpy(buffer, value, static_cast<std::size_t>(slot.dataSize));
    return true;
  }
  std::memcpy(scratch, value, static_cast<std::size_t>(slot.dataSize));
  switch (base) {
    // A Single widens to the 8-byte double that the field buffer holds.
    case hbtSingle: {
      float v;
      std::memcpy(&v, scratch, 4);
      const double d = v;
      std::memcpy(buffer, &d, 8);
      return true;
    }
    case hbtExtended: {
      // The 10-byte extended value is narrowed to double.
      const double d = static_cast<double>(LoadExtended(scratch, 10));
      std::memcpy(buffer, &d, 8);
      return true;
    }
    case hbtDateTime: {
      const double native = EngineDateTimeToNative(scratch);
      // A timestamp field gets its parts split from the millisecond count. With D = kMSecsPerDay,
      // 3·D + 3723004 gives day 3 and 1 h 2 min 3 s 4 ms, with Fractions holding the milliseconds.
      if (field.DataType() == ftTimeStamp) {
        TSQLTimeStamp stamp;
        const auto ms = static_cast<std::int64_t>(native);
        const auto day = static_cast<std::int32_t>(ms / kMSecsPerDay);
        auto rest = static_cast<std::int32_t>(ms % kMSecsPerDay);
        int y = 0, m = 0, d = 0;
        DecodeDayNumber(day, y, m, d);
        stamp.Year = static_cast<std::int16_t>(y);
        stamp.Month = static_cast<std::uint16_t>(m);
        stamp.Day = static_cast<std::uint16_t>(d);
        stamp.Hour = static_cast<std::uint16_t>(rest / 3600000);
        rest %= 3600000;
        stamp.Minute = static_cast<std::uint16_t>(rest / 60000);
        rest %= 60000;
        stamp.Second = static_cast<std::uint16_t>(rest / 1000);
        stamp.Fractions = static_cast<std::uint32_t>(rest % 1000);
        std::memcpy(buffer, &stamp, sizeof(stamp));
      } else {
        std::memcpy(buffer, &native, 8);
      }
      return true;
    }
    default:
      if (IsIntegerKind(base)) {
        // The value is widened by its base, then written at the field's width; an 8-bit -1 becomes
        // a 4-byte -1 for a 4-byte field.
        StoreInteger(LoadInteger(base, scratch), field.DataSize(), buffer);
        return true;
      }
      // Date, time, logical, currency and double have the same bytes natively.
      std::memcpy(buffer, scratch, static_cast<std::size_t>(slot.dataSize));
      return true;
  }
}

void THalvexDataSet::WriteDataField(TField& field, const void* buffer) {
  THalvexLocalCursor& cursor = *cursor_;
  const TFieldSlot& slot = FieldSlot(field, 10051);
  const std::int32_t no = slot.tableFieldNo;
  // A null buffer is passed on to the cursor as is, without conversion.
  if (buffer == nullptr) {
    cursor.WriteFieldData(no, nullptr);
    return;
  }
  const std::uint8_t base = slot.baseType;
  // The block is zero-filled, so slot bytes beyond the converted value are written as zero.
  alignas(8) std::uint8_t scratch[16] = {};
  switch (base) {
    case hbtSingle: {
      double d;
      std::memcpy(&d, buffer, 8);
      // The value is rounded through decimal text, the reverse of the widening in ReadDataField.
      const float f = SingleThroughDecimalText(d);
      std::memcpy(scratch, &f, 4);
      break;
    }
    case hbtExtended: {
      double d;
      std::memcpy(&d, buffer, 8);
      StoreExtended(static_cast<long double>(d), scratch);
      break;
    }
    case hbtDateTime: {
      double native = 0;
      if (field.DataType() == ftTimeStamp) {
        TSQLTimeStamp stamp;
        std::memcpy(&stamp, buffer, sizeof(stamp));
        std::int32_t day = 0;
        // Only the date part is checked; a bad date raises EConvertError, while the time parts are
        // added without checks.
        if (!TryEncodeDayNumber(stamp.Year, stamp.Month, stamp.Day, day)) throw EConvertError("Invalid argument to date encode");
        native = static_cast<double>(day) * kMSecsPerDay + stamp.Hour * 3600000.0 + stamp.Minute * 60000.0 +
                 stamp.Second * 1000.0 + stamp.Fractions;
      } else {
        std::memcpy(&native, buffer, 8);
      }
      NativeToEngineDateTime(native, scratch);
      break;
    }
    default:
      if (IsIntegerKind(base)) {
        // The field buffer's integer width comes from its DataSize (2, 4, otherwise 8). The value
        // is then narrowed to the slot's width, keeping its low bytes when it does not fit.
        StoreInteger(LoadInteger(field.DataSize() == 2 ? hbtInt16 : field.DataSize() == 4 ? hbtInt32 : hbtInt64,
                                 static_cast<const std::uint8_t*>(buffer)),
                     slot.dataSize, scratch);
        break;
      }
      // Other base types reach the cursor in the field's own format, without conversion.
      cursor.WriteFieldData(no, buffer);
      return;
  }
  cursor.WriteFieldData(no, scratch);
}

// Reports whether a field's stored bytes can be copied raw by WriteFieldsFrom. Only data fields
// qualify, and only with a resolved, valid, non-blob, non-text slot whose base type is stored
// natively.
bool THalvexDataSet::PlainFieldPlace(const TField& field, TFieldPlace& place) const {
  if (cursor_ == nullptr || field.FieldKind() != fkData || field.FieldNo() <= 0 ||
      field.FieldNo() > static_cast<std::int32_t>(fieldSlots_.size()))
    return false;
  const TFieldSlot& slot = fieldSlots_[static_cast<std::size_t>(field.FieldNo() - 1)];
  if (slot.blob || slot.text || slot.badReadCode != 0) return false;
  switch (slot.baseType) {
    case hbtDouble:
    case hbtCurrency:
    case hbtDate:
    case hbtTime:
    case hbtLogical:
      break;
    // Any other non-integer base is rejected, such as Single, Extended, DateTime and the byte
    // kinds, whose reads convert or reshape the bytes.
    default:
      // An integer read widens to the field's native size: a narrower one
      // would not give back the stored bytes.
      if (!IsIntegerKind(slot.baseType) || field.DataSize() < slot.dataSize) return false;
      break;
  }
  // place.fieldNo is the table field number, which the null bitmap uses, not the visible position.
  place.fieldNo = slot.tableFieldNo;
  place.offset = slot.offset;
  place.size = slot.dataSize;
  place.baseType = slot.baseType;
  return true;
}

bool THalvexDataSet::FieldWritesUnobserved() const {
  // True only when nothing would observe a field write: no attached data sources, no calculated
  // fields, and no field with an OnValidate or OnChange handler. WriteFieldsFrom runs neither
  // validation nor per-field handlers.
  if (HasDataSources() || CalcFieldsSize() != 0 || HasInternalCalcFields()) return false;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields()[i];
    if (field.OnValidate || field.OnChange) return false;
  }
  return true;
}

void THalvexDataSet::WriteFieldsFrom(const std::uint8_t* source, const std::vector<TFieldCopy>& copies,
                                     TField& notified) {
  RequireCursor(10051);
  if (State() != dsInsert && State() != dsEdit) RaiseHalvex(10007, THalvexMessage::DataSetNotInEditOrInsertMode);
  // Writes go straight into the current state buffer, without pointing the cursor at it and
  // without calling Validate.
  std::uint8_t* record = CurrentStateBuffer();
  if (record == nullptr || source == nullptr) RaiseHalvex(10051, THalvexMessage::NilPointer);
  for (const TFieldCopy& copy : copies) {
    // A null source value sets null in the target and leaves the target bytes unchanged.
    if (FieldIsNull(source, copy.from.fieldNo)) {
      SetFieldNull(record, copy.to.fieldNo, true);
      continue;
    }
    // copy.to.size bytes are copied, read from the source offset as well, so the source slot must
    // be at least that large.
    std::memcpy(record + copy.to.offset, source + copy.from.offset, static_cast<std::size_t>(copy.to.size));
    SetFieldNull(record, copy.to.fieldNo, false);
  }
  fieldsModified_ = true;
  // A single change notice covers all copies and names the notified field.
  DataEvent(deFieldChange, TDataEventInfo{&notified, 0});
}

bool THalvexDataSet::GetFieldData(TField& field, void* buffer) {
  // Reads are allowed while opening, before Active turns true.
  if (!Active() && State() != dsOpening) return false;
  THalvexLocalCursor& cursor = RequireCursor(10050);
  TRecordBuffer record = CurrentStateBuffer();
  if (record == nullptr) return false;
  if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup || field.FieldNo() < 0)
    return ReadCalcField(record + cursor.RecordSize, field, buffer);
  std::uint8_t* saved = cursor.RecordBuffer;
  // ReadDataField reads through cursor_->RecordBuffer, so the cursor is pointed at the state
  // buffer here and restored on both success and failure.
  cursor.RecordBuffer = record;
  bool has = false;
  try {
    has = ReadDataField(field, buffer);
  } catch (...) {
    cursor.RecordBuffer = saved;
    throw;
  }
  cursor.RecordBuffer = saved;
  return has;
}

void THalvexDataSet::SetFieldData(TField& field, const void* buffer) {
  THalvexLocalCursor& cursor = RequireCursor(10051);
  if (!IsWriteState(State())) RaiseHalvex(10007, THalvexMessage::DataSetNotInEditOrInsertMode);
  // In set-key state, only fields of the current index may be written; with no index fields set,
  // any field with a non-negative number is accepted.
  if (State() == dsSetKey &&
      (field.FieldNo() < 0 || (!indexFields_.empty() && !GetIsIndexField(field))))
    RaiseHalvex(20019, THalvexMessage::FieldNotInCurrentIndex, {field.DisplayName()});
  TRecordBuffer record = CurrentStateBuffer();
  if (record == nullptr) RaiseHalvex(10051, THalvexMessage::NilPointer);
  // The flag is set before the write, so it stays true even if Validate or the write throws.
  fieldsModified_ = true;
  // Writes in calculated-fields, filter and new-value states send no change notice.
  const bool notify = State() != dsCalcFields && State() != dsFilter && State() != dsNewValue;
  if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup || field.FieldNo() < 0) {
    WriteCalcField(record + cursor.RecordSize, field, buffer);
  } else {
    // Validate runs on the raw buffer before it reaches the record, so a rejecting validator
    // leaves the record unchanged.
    field.Validate(buffer);
    std::uint8_t* saved = cursor.RecordBuffer;
    cursor.RecordBuffer = record;
    try {
      WriteDataField(field, buffer);
    } catch (...) {
      cursor.RecordBuffer = saved;
      throw;
    }
    cursor.RecordBuffer = saved;
  }
  if (notify) DataEvent(deFieldChange, TDataEventInfo{&field, 0});
}

void THalvexDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  // Wide strings are copied as is in both directions, at most Size() units plus a terminator;
  // every other type uses the base conversion.
  if (field.DataType() == ftWideString) {
    const std::int32_t length = WideLength(source, field.Size());
    std::memcpy(dest, source, static_cast<std::size_t>(length) * 2);
    std::memset(static_cast<std::uint8_t*>(dest) + length * 2, 0, 2);
    return;
  }
  TDataSet::DataConvert(field, source, dest, toNative);
}

// --- BLOBs ---------------------------------------------------------------------------------

std::unique_ptr<TStream> THalvexDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  // Read streams are allowed on a read-only dataset; any write mode raises.
  if (mode != bmRead && readOnly_) RaiseHalvex(10107, THalvexMessage::DataSetReadOnlyMode);
  auto stream = std::make_unique<THalvexBlobStream>(field, mode);
  // Opening a write stream counts as a modification even if nothing is then written.
  if (mode != bmRead) fieldsModified_ = true;
  return stream;
}

std::string_view THalvexDataSet::BlobValue(TField& field, std::string& scratch) {
  THalvexLocalCursor& cursor = RequireCursor(10108);
  PointCursorAtStateBuffer();
  // As a read stream: the field is looked up again (the one given may be a
  // stale persistent object), and an inserted record's values start empty.
  // One of this dataset's own fields needs no look-up by name: record
  // filters ask for every record.
  TField& current = Fields().IndexOf(&field) >= 0 ? field : FieldByName(field.FieldName());
  if (cursor.RecordBuffer == nullptr || State() == dsInsert) return {};
  // The cursor takes the field's visible position, FieldNo() - 1.
  return cursor.ReadBlobValue(current.FieldNo() - 1, scratch);
}

void THalvexDataSet::SetBlobBytes(TField& field, const void* data, std::int64_t size) {
  // The checks of opening a write stream, in its order.
  if (readOnly_) RaiseHalvex(10107, THalvexMessage::DataSetReadOnlyMode);
  PointCursorAtStateBuffer();
  TField& current = Fields().IndexOf(&field) >= 0 ? field : FieldByName(field.FieldName());
  THalvexLocalCursor* cursor = Cursor();
  if (cursor == nullptr) RaiseHalvex(10108, THalvexMessage::NilPointer);
  if (State() != dsEdit && State() != dsInsert) RaiseHalvex(10111, THalvexMessage::DataSetNotInEditOrInsertMode);
  // The cursor's record ID is refreshed from the buffer so the write goes to the record being
  // edited.
  if (cursor->RecordBuffer != nullptr)
    cursor->CurrentRecordID = LoadRecordID(cursor->RecordBuffer + cursor->RecordIDOffset);
  fieldsModified_ = true;
  const std::int32_t fieldNo = current.FieldNo() - 1;
  cursor->WriteBlobBytes(fieldNo, static_cast<const std::uint8_t*>(data), size);
  // Closing a write stream closes the field's other streams as well.
  if (cursor->OpenBlobCount() > 0) cursor->CloseBlob(fieldNo);
  // Only a TBlobField gets its modified flag, and the field passed in is tested, not the looked-up
  // one.
  if (auto* blob = dynamic_cast<TBlobField*>(&field)) blob->SetModified(true);
  NoteFieldsModified();
  DataEvent(deFieldChange, TDataEventInfo{&field, 0});
}

void THalvexDataSet::CloseBlob(TField& field) {
  THalvexLocalCursor& cursor = RequireCursor(10108);
  // As in the other blob calls, the cursor is pointed at the state buffer first, and the field's
  // visible position selects the blob.
  PointCursorAtStateBuffer();
  cursor.CloseBlob(field.FieldNo() - 1);
}

// --- Filtering and searching ----------------------------------------------------------------

void THalvexDataSet::ApplyFilter() {
  THalvexLocalCursor& cursor = RequireCursor(10269);
  // The cursor takes two flags: 1 for case-insensitive, and 1 for partial compare unless
  // foNoPartialCompare is set.
  if (!Filter().empty())
    cursor.SetFilter(Filter(), FilterOptions().Contains(foCaseInsensitive) ? 1 : 0,
                     FilterOptions().Contains(foNoPartialCompare) ? 0 : 1);
  else
    cursor.ClearFilter();
  // The record hook is installed only when a handler is assigned; it hands each record to
  // FilterRecord on this dataset, so it captures this.
  if (OnFilterRecord())
    cursor.OnFilterRecord = [this](const std::uint8_t* record) { return FilterRecord(const_cast<std::uint8_t*>(record)); };
  else
    cursor.OnFilterRecord = nullptr;
}

void THalvexDataSet::ClearFilter() {
  THalvexLocalCursor& cursor = RequireCursor(10270);
  cursor.ClearFilter();
  cursor.OnFilterRecord = nullptr;
}

void THalvexDataSet::SetFilterText(const std::string& text) {
  // While closed, the setter only stores the text.
  if (!Active()) {
    TDataSet::SetFilterText(text);
    return;
  }
  RequireCursor(10266);
  CheckBrowseMode();
  // The filter is rebuilt only when the text changes and filtering is on, but an active filter
  // always moves to the first record. With filtering off, the text is stored for a later
  // SetFiltered(true).
  const bool changed = text != Filter();
  TDataSet::SetFilterText(text);
  if (Filtered()) {
    if (changed) ApplyFilter();
    First();
  }
}

void THalvexDataSet::SetFilterOptions(TFilterOptions value) {
  if (!Active()) {
    TDataSet::SetFilterOptions(value);
    return;
  }
  RequireCursor(10266);
  CheckBrowseMode();
  // Same rule as SetFilterText, with the options compared as a set.
  const bool changed = !(value == FilterOptions());
  TDataSet::SetFilterOptions(value);
  if (Filtered()) {
    if (changed) ApplyFilter();
    First();
  }
}

void THalvexDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  RequireCursor(10267);
  CheckBrowseMode();
  // Switching on applies the text and the hook, and switching off removes both; First() runs even
  // when the value did not change.
  if (value != Filtered()) {
    TDataSet::SetFiltered(value);
    if (value)
      ApplyFilter();
    else
      ClearFilter();
  }
  First();
}

void THalvexDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  RequireCursor(10275);
  CheckBrowseMode();
  // Only a change between no handler and a handler rebuilds the filter, since the hook calls
  // FilterRecord for each record; replacing one handler with another does not rebuild it.
  const bool changed = static_cast<bool>(handler) != static_cast<bool>(OnFilterRecord());
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (changed) {
    if (Filtered())
      ApplyFilter();
    else
      ClearFilter();
  }
  if (Filtered()) First();
}

void THalvexDataSet::SetExternalFilter(void* expression) { RequireCursor(10300).SetExternalFilter(expression); }

bool THalvexDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options,
                                  bool) {
  THalvexLocalCursor& cursor = RequireCursor(10271);
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<THalvexVariant> values;
  if (keyValues.IsArray()) {
    // An array of key values yields one engine value per element; a single value yields one.
    for (const TVariant& item : keyValues.AsArray()) values.emplace_back().FromOleVariant(item);
  } else {
    values.emplace_back().FromOleVariant(keyValues);
  }
  // Bit 1 asks for a partial key and bit 2 for a case-insensitive compare, so both options give 3.
  const std::int32_t flags = (options.Contains(loPartialKey) ? 1 : 0) | (options.Contains(loCaseInsensitive) ? 2 : 0);
  // The search runs in filter state into the temporary buffer, so the visible record is untouched,
  // and the state is restored on both paths. The cursor is left pointing at the temporary buffer.
  const TDataSetState saved = SetTempState(dsFilter);
  bool found = false;
  try {
    cursor.RecordBuffer = TempBuffer();
    found = cursor.LocateRecord(keyFields, values, flags);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return found;
}

bool THalvexDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  // The before-scroll event fires on every call; the after-scroll event fires only when a record
  // was found and the dataset resynced around it.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

TVariant THalvexDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                const std::string& resultFields) {
  TVariant result = TVariant::Null();
  // No match yields Null. Unlike Locate, this fires no scroll events and does no resync.
  if (!LocateRecord(keyFields, keyValues, TLocateOptions{}, false)) return result;
  // The found record is in the temporary buffer: its values are read there,
  // in calculated-fields state, not from the record the user sees.
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    // Calculated fields are computed for the temporary buffer first, so they can be among the
    // result fields.
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

bool THalvexDataSet::FindRecord(bool restart, bool goForward) {
  THalvexLocalCursor& cursor = RequireCursor(10268);
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // From the record the user sees, even when a failed search left the
  // cursor at an end.
  CursorPosChanged();
  UpdateCursorPos();
  // On an unfiltered dataset, filtering is switched on only for this call, through the base
  // setter, which bypasses this class's SetFiltered and its move to the first record. It is
  // switched off again on every exit.
  const bool temporary = !Filtered();
  if (temporary) {
    TDataSet::SetFiltered(true);
    ApplyFilter();
  }
  // A separate buffer receives the found record so the cursor's own buffer is unchanged; it is
  // freed on both paths.
  std::uint8_t* buffer = cursor.AllocRecordBuffer();
  std::uint8_t* saved = cursor.RecordBuffer;
  bool found = false;
  try {
    // A restart begins at an end: searching forward from the start finds the first match, and
    // searching back from the end finds the last.
    if (restart) {
      if (goForward)
        cursor.SetBOF();
      else
        cursor.SetEOF();
    }
    cursor.RecordBuffer = buffer;
    found = cursor.GetRecord(goForward ? kNavNext : kNavPrior) == kGetFound;
  } catch (...) {
    cursor.RecordBuffer = saved;
    cursor.FreeRecordBuffer(buffer);
    if (temporary) {
      TDataSet::SetFiltered(false);
      ClearFilter();
    }
    throw;
  }
  cursor.RecordBuffer = saved;
  cursor.FreeRecordBuffer(buffer);
  if (temporary) {
    TDataSet::SetFiltered(false);
    ClearFilter();
  }
  // A failed search leaves Found false and fires no after-scroll event, even though the
  // before-scroll event has already run.
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

}  // namespace halvex
