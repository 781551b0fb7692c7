/*
 * Implements the base cursor's field access, buffers and saved positions. Field numbers are either
 * table numbers or visible numbers, and a visible field definition's AuxID maps to the table
 * field. Values are read from and written into a record buffer, except blob fields, which are read
 * whole through a read stream. Buffers and saved positions come from the memory manager and are
 * freed by the matching Free calls. A process-wide design-mode flag is copied into each cursor at
 * construction.
 */
#include "engine/access/cursor.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/access/variant.h"
#include "engine/expr/expression.h"
#include "engine/client/base_session.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

namespace {
// Relaxed ordering is enough here, since the flag orders no other data.
std::atomic<bool> gDesignMode{false};
}  // namespace

bool EngineDesignMode() noexcept { return gDesignMode.load(std::memory_order_relaxed); }
void SetEngineDesignMode(bool designing) noexcept { gDesignMode.store(designing, std::memory_order_relaxed); }

// The flag is copied once; changing it later does not affect cursors that already exist.
THalvexCursor::THalvexCursor() : DesignMode(EngineDesignMode()) {}

// SpareBuffer is created lazily by the first AllocRecordBuffer call and freed only here.
THalvexCursor::~THalvexCursor() { MemoryManager().FreeAndNil(SpareBuffer); }

THalvexSessionContext* THalvexCursor::SessionContext() const noexcept { return Session; }

void THalvexCursor::RenameField(std::string_view oldName, std::string_view newName) {
  const std::int32_t fieldNo = FieldDefs.IndexOfName(oldName);
  if (fieldNo < 0) RaiseHalvex(30345, THalvexMessage::FieldNotFound, {oldName});
  const std::int32_t existing = FieldDefs.IndexOfName(newName);
  // Renaming a field to its own name is allowed; taking another field's name raises 30346.
  if (existing >= 0 && existing != fieldNo) RaiseHalvex(30346, THalvexMessage::RenameFieldExists, {oldName, newName});
  FieldDefs.Items(fieldNo)->SetName(newName);
}

const THalvexIndexDefs& THalvexCursor::GetIndexDefs() { return IndexDefs; }

void THalvexCursor::SetIndexName(std::string_view name) {
  IndexName = name;
  const THalvexMetaObjectDef* index = name.empty() ? nullptr : IndexDefs.FindByName(name);
  // An empty name or an unknown index name leaves IndexID at -1.
  IndexID = index ? index->ObjectID : -1;
}

std::uint8_t* THalvexCursor::AllocRecordBuffer() {
  // Each call returns a new buffer owned by the caller, who frees it with FreeRecordBuffer. The
  // max(…, 1) makes a size of 0 still yield a block.
  if (!SpareBuffer) SpareBuffer = static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(AllocSize, 1)));
  return static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(AllocSize, 1)));
}

void THalvexCursor::FreeRecordBuffer(std::uint8_t*& buffer) { MemoryManager().FreeAndNil(buffer); }

std::uint8_t* THalvexCursor::AllocKeyBuffer() {
  return static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(KeyBufferSize, 1)));
}

// Zeroes KeyBufferSize bytes before the record buffer is initialised, so the buffer must be at
// least that long.
void THalvexCursor::ClearKeyBuffer(std::uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(KeyBufferSize));
  InitRecordBuffer(buffer, false);
}

std::uint8_t* THalvexCursor::SavePosition() {
  // Layout: byte 0 holds BOF, byte 1 holds EOF_, and the record ID starts at byte 2. The caller
  // releases it with FreePosition.
  auto* saved = static_cast<std::uint8_t*>(MemoryManager().GetMem(kSavedPositionSize));
  saved[0] = BOF ? 1 : 0;
  saved[1] = EOF_ ? 1 : 0;
  StoreRecordID(saved + 2, CurrentRecordID);
  return saved;
}

void THalvexCursor::RestorePosition(const std::uint8_t* saved) {
  // A null saved position leaves the cursor unchanged.
  if (!saved) return;
  BOF = saved[0] != 0;
  EOF_ = saved[1] != 0;
  CurrentRecordID = LoadRecordID(saved + 2);
}

void THalvexCursor::FreePosition(std::uint8_t*& saved) { MemoryManager().FreeAndNil(saved); }

std::int32_t THalvexCursor::TableFieldNo(std::int32_t visibleFieldNo) const {
  return VisibleFieldDefs.Items(visibleFieldNo)->AuxID;
}

void THalvexCursor::GetFieldValue(THalvexVariant& value, std::int32_t fieldNo, bool visible) {
  if (visible) {
    if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
      RaiseHalvex(10737, THalvexMessage::InvalidFieldNumber, {fieldNo, VisibleFieldDefs.Count()});
  } else if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
    RaiseHalvex(10317, THalvexMessage::InvalidFieldNumber, {fieldNo, FieldDefs.Count()});
  }
  const std::int32_t tableField = visible ? TableFieldNo(fieldNo) : fieldNo;
  const THalvexFieldDef& field = *FieldDefs.Items(tableField);
  if (!RecordBuffer || FieldIsNull(RecordBuffer, tableField)) {
    value.Clear(field.BaseType());
    return;
  }
  if (IsBlobBaseType(field.BaseType())) {
    // Read whole through a read stream, with a terminator for text.
    std::int32_t visibleNo = fieldNo;
    if (!visible) {
      visibleNo = -1;
      for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
        if (VisibleFieldDefs.Items(i)->AuxID == fieldNo) visibleNo = i;
      if (visibleNo < 0) RaiseHalvex(10737, THalvexMessage::InvalidFieldNumber, {fieldNo, VisibleFieldDefs.Count()});
    }
    THalvexLocalBLOBStream* stream = OpenBlob(false, visibleNo, THalvexBlobOpenMode::bomRead);
    const std::int64_t size = stream->GetSize();
    // Text blobs get one zero byte, wide text blobs two and other blobs none. For example, a
    // 5-byte text blob yields a 6-byte value ending in 0.
    const std::int32_t terminator = field.BaseType() == hbtWideTextBlob ? 2 : (field.BaseType() == hbtTextBlob ? 1 : 0);
    // Keeps size plus terminator within the 32-bit length that SetData takes.
    if (size > INT32_MAX - terminator) throw platform::ERangeError("Range check error");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size + terminator), 0);
    if (size > 0) ReadExact(bytes.data(), size, *stream, 10120);
    value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), false, 1, field.BaseType());
    // Only this cursor's own read stream on the field goes.
    CloseBlob(visibleNo);
    return;
  }
  // Fixed-size fields are taken from the record buffer at the field's memory offset for its data
  // size.
  value.SetData(RecordBuffer + field.MemoryOffset, field.DataSize(), false, 1, field.BaseType());
}

void THalvexCursor::SetFieldValue(std::uint8_t* buffer, const THalvexVariant& value, std::int32_t fieldNo,
                                  bool visible) {
  if (visible) {
    if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
      RaiseHalvex(10738, THalvexMessage::InvalidFieldNumber, {fieldNo, VisibleFieldDefs.Count()});
  } else if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
    RaiseHalvex(10318, THalvexMessage::InvalidFieldNumber, {fieldNo, FieldDefs.Count()});
  }
  const std::int32_t tableField = visible ? TableFieldNo(fieldNo) : fieldNo;
  // A null buffer argument means the cursor's own record buffer; if that is also missing, the call
  // raises 10121.
  std::uint8_t* target = buffer ? buffer : RecordBuffer;
  if (!target) RaiseHalvex(10121, THalvexMessage::NilPointer);
  if (value.IsNull()) {
    SetFieldNull(target, tableField, true);
    return;
  }
  // Blob fields cannot be written from a value; the error code tells whether a visible or a table
  // field number was given.
  if (IsBlobBaseType(FieldDefs.Items(tableField)->BaseType()))
    RaiseHalvex(visible ? 11591 : 11589, THalvexMessage::BlobFieldValueNotAllowed, {fieldNo, TableName});
  SetFieldFromValue(tableField, FieldDefs, value, target);
}

// Reads a field by table number straight from the record buffer into caller memory; the result
// comes from halvex::GetFieldValue.
bool THalvexCursor::ReadFieldData(std::int32_t fieldNo, void* destination) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.Count())
    RaiseHalvex(10005, THalvexMessage::InvalidFieldNumber, {fieldNo, FieldDefs.Count()});
  if (!RecordBuffer) RaiseHalvex(10114, THalvexMessage::NilPointer);
  return halvex::GetFieldValue(fieldNo, FieldDefs, destination, RecordBuffer);
}

void THalvexCursor::WriteFieldData(std::int32_t fieldNo, const void* source) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.Count())
    RaiseHalvex(10006, THalvexMessage::InvalidFieldNumber, {fieldNo, FieldDefs.Count()});
  if (!RecordBuffer) RaiseHalvex(10114, THalvexMessage::NilPointer);
  halvex::SetFieldValue(fieldNo, FieldDefs, source, RecordBuffer);
}

}  // namespace halvex
