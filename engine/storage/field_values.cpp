#include "engine/storage/field_values.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/exception.h"

namespace halvex {
namespace {

const THalvexFieldDef& FieldAt(const THalvexFieldDefs& defs, std::int32_t fieldNo, std::int32_t code) {
  if (fieldNo < 0 || fieldNo >= defs.Count())
    RaiseHalvex(code, THalvexMessage::InvalidFieldNumber, {fieldNo, defs.Count()});
  return *defs.Items(fieldNo);
}

void CheckPlacement(const THalvexFieldDefs& defs, const THalvexFieldDef& field, std::int32_t fieldNo,
                    std::int32_t code) {
  const std::int64_t end = static_cast<std::int64_t>(field.MemoryOffset) + field.DataSize();
  if (field.MemoryOffset < defs.NullBitmapSize() || field.DataSize() < 0 || end > defs.RecordSize())
    RaiseHalvex(code, THalvexMessage::ErrorGettingFieldData, {fieldNo, field.MemoryOffset, field.DataSize()});
}

// A variable-bytes slot of DataSize bytes holds a 2-byte little-endian
// length and then at most DataSize - 2 bytes. A value that does not fit is
// refused: cutting it would keep a length that claims bytes never stored.
void CheckVarBytesLength(const THalvexFieldDef& field, std::int32_t fieldNo, std::int64_t length) {
  if (length < 0 || length > field.DataSize() - 2)
    RaiseHalvex(10732, THalvexMessage::ErrorGettingFieldData, {fieldNo, field.MemoryOffset, field.DataSize()});
}

// The length word of a variable-bytes value in its stored form; a slot too
// small to hold the word has only its low byte.
std::int64_t StoredVarBytesLength(const std::uint8_t* value, std::int32_t size) noexcept {
  if (size <= 0) return 0;
  return size == 1 ? value[0] : value[0] | value[1] << 8;
}

}  // namespace

void SetFieldNull(std::uint8_t* record, std::int32_t fieldNo, bool null) noexcept {
  const auto bit = static_cast<std::uint8_t>(1u << (fieldNo % 8));
  if (null)
    record[fieldNo / 8] |= bit;
  else
    record[fieldNo / 8] &= static_cast<std::uint8_t>(~bit);
}

bool FieldIsNull(const std::uint8_t* record, std::int32_t fieldNo) noexcept {
  return (record[fieldNo / 8] >> (fieldNo % 8) & 1) != 0;
}

bool GetFieldValue(std::int32_t fieldNo, const THalvexFieldDefs& defs, void* destination,
                   const std::uint8_t* record) {
  const THalvexFieldDef& field = FieldAt(defs, fieldNo, 10000);
  if (FieldIsNull(record, fieldNo)) return false;
  if (destination == nullptr || IsBlobFieldType(field.FieldType())) return true;
  const bool text = IsStringFieldType(field.FieldType());
  CheckPlacement(defs, field, fieldNo, text ? 10733 : 10002);
  const std::uint8_t* value = record + field.MemoryOffset;
  if (IsWideFieldType(field.FieldType())) {
    *static_cast<const void**>(destination) = value;
  } else if (text) {
    const void* zero = std::memchr(value, 0, static_cast<std::size_t>(field.DataSize()));
    // A stored string always has its terminator; a missing one is cut at the field's end.
    const std::size_t length = zero != nullptr ? static_cast<const std::uint8_t*>(zero) - value + 1
                                               : static_cast<std::size_t>(field.DataSize());
    std::memcpy(destination, value, length);
  } else {
    std::memcpy(destination, value, static_cast<std::size_t>(field.DataSize()));
  }
  return true;
}

void SetFieldValue(std::int32_t fieldNo, const THalvexFieldDefs& defs, const void* source, std::uint8_t* record) {
  const THalvexFieldDef& field = FieldAt(defs, fieldNo, 10004);
  if (source == nullptr) {
    SetFieldNull(record, fieldNo, true);
    return;
  }
  if (field.BaseType() == hbtVarBytes) {
    CheckPlacement(defs, field, fieldNo, 10732);
    CheckVarBytesLength(field, fieldNo,
                        StoredVarBytesLength(static_cast<const std::uint8_t*>(source), field.DataSize()));
  }
  SetFieldNull(record, fieldNo, false);
  std::uint8_t* target = record + field.MemoryOffset;
  if (!IsStringFieldType(field.FieldType())) {
    CheckPlacement(defs, field, fieldNo, 10732);
    std::memcpy(target, source, static_cast<std::size_t>(field.DataSize()));
    return;
  }
  CheckPlacement(defs, field, fieldNo, 10734);
  const bool wide = IsWideFieldType(field.FieldType());
  const std::int32_t unit = wide ? 2 : 1;
  const auto* text = static_cast<const std::uint8_t*>(source);
  const std::int32_t capacity = field.DataSize() / unit - 1;  // characters before the terminator
  std::int32_t length = 0;
  // Measure no further than needed: a longer value is cut anyway.
  if (wide) {
    while (length <= capacity && (text[2 * length] != 0 || text[2 * length + 1] != 0)) ++length;
  } else {
    while (length <= capacity && text[length] != 0) ++length;
  }
  if (length == 0) {
    SetFieldNull(record, fieldNo, true);  // an empty string is stored as NULL
    return;
  }
  if (length > capacity) length = capacity;
  std::memcpy(target, text, static_cast<std::size_t>(length) * unit);
  std::memset(target + static_cast<std::size_t>(length) * unit, 0, static_cast<std::size_t>(unit));
}

void SetFieldFromValue(std::int32_t fieldNo, const THalvexFieldDefs& defs, const THalvexVariant& source,
                       std::uint8_t* record) {
  if (fieldNo < 0 || fieldNo >= defs.Count())
    RaiseHalvex(10004, THalvexMessage::InvalidFieldNumber, {fieldNo, defs.Count()});
  if (source.IsNull()) {
    SetFieldNull(record, fieldNo, true);
    return;
  }
  const THalvexFieldDef& field = *defs.Items(fieldNo);
  const THalvexVariant* value = &source;
  THalvexVariant converted;
  if (value->DataType() != field.BaseType()) {
    // A value of another type is stored in the field's own form.
    converted.Assign(*value, 0);
    converted.CastTo(field.BaseType());
    value = &converted;
  }
  if (IsStringFieldType(field.FieldType())) {
    SetFieldValue(fieldNo, defs, value->Data(), record);
    return;
  }
  CheckPlacement(defs, field, fieldNo, 10732);
  std::uint8_t* target = record + field.MemoryOffset;
  if (field.BaseType() == hbtVarBytes) {
    // A variable-bytes value is in its stored form (length word first); bytes
    // or a BLOB converted to it are its bare bytes and get the word here.
    const std::int32_t size = std::max(value->DataSize(), 0);
    const bool stored = source.DataType() == hbtVarBytes;
    const std::int64_t length = stored ? StoredVarBytesLength(value->Data(), size) : size;
    CheckVarBytesLength(field, fieldNo, length);
    if (stored && length > size - 2)
      RaiseHalvex(10732, THalvexMessage::ErrorGettingFieldData, {fieldNo, field.MemoryOffset, field.DataSize()});
    std::memset(target, 0, static_cast<std::size_t>(field.DataSize()));
    target[0] = static_cast<std::uint8_t>(length & 0xFF);
    target[1] = static_cast<std::uint8_t>(length >> 8);
    if (length > 0) std::memcpy(target + 2, value->Data() + (stored ? 2 : 0), static_cast<std::size_t>(length));
    SetFieldNull(record, fieldNo, false);
    return;
  }
  std::memset(target, 0, static_cast<std::size_t>(field.DataSize()));
  std::memcpy(target, value->Data(), static_cast<std::size_t>(std::min(field.DataSize(), value->DataSize())));
  SetFieldNull(record, fieldNo, false);
}

void InitNewRecordValues(const THalvexFieldDefs& defs, std::uint8_t* record, bool autoIncs,
                         const TNextSequenceValue& nextValue) {
  if (defs.HasAutoIncs() || defs.HasDefaults()) {
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      const THalvexFieldDef& field = *defs.Items(i);
      if (field.DefaultValue.IsNull()) continue;
      // A BLOB slot refers to a stored block: its default is written through the BLOB store.
      if (IsBlobFieldType(field.FieldType())) continue;
      SetFieldFromValue(i, defs, field.DefaultValue, record);
    }
  }
  if (!autoIncs || !nextValue) return;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const THalvexFieldDef& field = *defs.Items(i);
    if (!IsAutoIncFieldType(field.FieldType())) continue;
    CheckPlacement(defs, field, i, 10732);
    const std::int64_t value = nextValue(field);
    // Little-endian: the low-order bytes come first.
    std::memcpy(record + field.MemoryOffset, &value, static_cast<std::size_t>(std::min(field.DataSize(), 8)));
    SetFieldNull(record, i, false);
  }
}

}  // namespace halvex
