/*
 * Keeps one field definition in its stream form and derives its sizes, then lays out the record of
 * a whole field list. On loading, the base type, field type and size are read and checked against
 * each other before SetFieldType derives DataSize and ExternalSize from them. The type then
 * decides whether BLOB settings, auto-increment parameters or a default value follow.
 * THalvexFieldDefs sums the loaded sizes in 64 bits before ComputeLayout places each field behind
 * the null bitmap. ComputeLayout must run after any change to the list, since offsets, RecordSize
 * and the Has flags are only set there.
 */
#include "engine/storage/field_def.h"

#include "engine/storage/compression.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"

namespace halvex {
namespace {

// Base types whose record bytes grow with the declared size.
bool SizedBaseType(std::uint8_t baseType) noexcept {
  // Only these types take their record width from the declared size, so only for them is the size
  // range checked on loading.
  return (baseType >= hbtFixedChar && baseType <= hbtVarWideChar) || baseType == hbtBytes || baseType == hbtVarBytes;
}

// Two bytes a character at most, so that no sized field alone can pass
// the record limit.
constexpr std::int32_t kMaxFieldSize = kMaxRecordSize / 2 - 1;

}  // namespace

// The cast assumes the source is a field definition. Offsets are copied too, so a copy keeps its
// old placement until its list runs ComputeLayout.
void THalvexFieldDef::Assign(const THalvexMetaObjectDef& source) {
  THalvexMetaObjectDef::Assign(source);
  const auto& s = static_cast<const THalvexFieldDef&>(source);
  fieldType_ = s.fieldType_;
  baseType_ = s.baseType_;
  size_ = s.size_;
  dataSize_ = s.dataSize_;
  externalSize_ = s.externalSize_;
  ExternalOffset = s.ExternalOffset;
  MemoryOffset = s.MemoryOffset;
  SequenceID = s.SequenceID;
  DefaultValue.Assign(s.DefaultValue, 1);
  BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  BlobCompressionMode = s.BlobCompressionMode;
  BlobBlockSize = s.BlobBlockSize;
  Increment = s.Increment;
  InitialValue = s.InitialValue;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  Cycled = s.Cycled;
}

// Members are written only after the base type check passes, so an unsupported type leaves the
// field as it was.
void THalvexFieldDef::SetFieldType(std::uint8_t fieldType, std::int32_t size) {
  const std::uint8_t baseType = FieldTypeToBaseType(fieldType);
  if (baseType == hbtNone) RaiseHalvex(30007, THalvexMessage::UnsupportedDataType, {FieldTypeToTypeName(fieldType)});
  const std::int32_t dataSize = BaseTypeDataSize(baseType, size);
  fieldType_ = fieldType;
  baseType_ = baseType;
  size_ = size;
  dataSize_ = dataSize;
  externalSize_ = BaseTypeExternalSize(baseType, dataSize);
}

void THalvexFieldDef::LoadFromStream(platform::TStream& stream) {
  THalvexMetaObjectDef::LoadFromStream(stream);
  const std::uint8_t baseType = ReadUInt8(stream, 10187);
  const std::uint8_t fieldType = ReadUInt8(stream, 10188);
  const std::int32_t size = ReadInt32(stream, 10189);
  // The layout follows from these three: they must agree and stay in range
  // before anything is computed from them.
  if (FieldTypeToBaseType(fieldType) == hbtNone) RaiseHalvex(10188, THalvexMessage::InvalidStreamValue, {"FieldType", fieldType});
  // A base type that disagrees with the one derived from the field type would give a layout the
  // saved records do not have.
  if (baseType != FieldTypeToBaseType(fieldType))
    RaiseHalvex(10187, THalvexMessage::InvalidStreamValue, {"BaseType", baseType});
  // For example, with kMaxRecordSize 0x7FFFF000 the limit is 1073739775, so a size of 1073739776
  // or -1 is refused. Unsized types ignore the stored size.
  if (SizedBaseType(baseType) && (size < 0 || size > kMaxFieldSize))
    RaiseHalvex(10189, THalvexMessage::InvalidStreamValue, {"Size", size});
  // This cannot raise 30007 here, since the field type was checked above.
  SetFieldType(fieldType, size);
  if (IsBlobBaseType(baseType)) {
    BlobCompressionAlgorithm = ReadUInt8(stream, 10192);
    BlobCompressionMode = ReadUInt8(stream, 10193);
    BlobBlockSize = ReadInt32(stream, 10194);
    if (BlobCompressionAlgorithm > caPpm)
      RaiseHalvex(10192, THalvexMessage::InvalidStreamValue, {"BlobCompressionAlgorithm", BlobCompressionAlgorithm});
    // The error names the field, which the common part has already loaded.
    if (BlobBlockSize <= 0) RaiseHalvex(10194, THalvexMessage::BlobBlockSizeZero, {Name()});
  }
  // An auto-increment field carries no default in the stream; its DefaultValue is neither read nor
  // changed.
  if (IsAutoIncFieldType(fieldType)) {
    SequenceID = ReadInt32(stream, 10195);
    Increment = ReadInt64(stream, 10690);
    InitialValue = ReadInt64(stream, 10691);
    MinValue = ReadInt64(stream, 10692);
    MaxValue = ReadInt64(stream, 10693);
    Cycled = ReadUInt8(stream, 10694);
  } else {
    DefaultValue.LoadFromStream(stream);
  }
}

// Writes in the same order LoadFromStream reads. DataSize and ExternalSize are not written.
void THalvexFieldDef::SaveToStream(platform::TStream& stream) const {
  THalvexMetaObjectDef::SaveToStream(stream);
  WriteUInt8(stream, baseType_, 10170);
  WriteUInt8(stream, fieldType_, 10171);
  WriteInt32(stream, size_, 10172);
  if (IsBlobBaseType(baseType_)) {
    WriteUInt8(stream, BlobCompressionAlgorithm, 10175);
    WriteUInt8(stream, BlobCompressionMode, 10176);
    WriteInt32(stream, BlobBlockSize, 10177);
  }
  if (IsAutoIncFieldType(fieldType_)) {
    WriteInt32(stream, SequenceID, 10178);
    WriteInt64(stream, Increment, 10685);
    WriteInt64(stream, InitialValue, 10686);
    WriteInt64(stream, MinValue, 10687);
    WriteInt64(stream, MaxValue, 10688);
    WriteUInt8(stream, Cycled, 10689);
  } else {
    DefaultValue.SaveToStream(stream);
  }
}

// The template is ignored; the list takes ownership and the returned pointer stays valid while the
// field is in it.
THalvexMetaObjectDef* THalvexFieldDefs::InternalAddCreated(const THalvexMetaObjectDef*) {
  auto definition = std::make_unique<THalvexFieldDef>();
  THalvexFieldDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

void THalvexFieldDefs::LoadFromStream(platform::TStream& stream) {
  THalvexMetaObjectDefs::LoadFromStream(stream);
  // Summed wide, so that the layout pass cannot overflow.
  std::int64_t recordSize = NullBitmapSize();
  // Each field fits in 32 bits alone, but several together could wrap; compared in 64 bits, the
  // total keeps ComputeLayout's 32-bit offsets in range.
  for (std::int32_t i = 0; i < Count(); ++i) recordSize += Items(i)->DataSize();
  if (recordSize > kMaxRecordSize) RaiseHalvex(10189, THalvexMessage::InvalidStreamValue, {"Size", recordSize});
  ComputeLayout();
}

void THalvexFieldDefs::Assign(const THalvexMetaObjectDefs& other) {
  THalvexMetaObjectDefs::Assign(other);
  ComputeLayout();
}

// When SetFieldType raises, the definition is freed and the list is unchanged. The layout is not
// recomputed here.
THalvexFieldDef* THalvexFieldDefs::AddField(std::string_view name, std::uint8_t fieldType, std::int32_t size) {
  auto definition = std::make_unique<THalvexFieldDef>();
  definition->SetName(name);
  definition->SetFieldType(fieldType, size);
  THalvexFieldDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

void THalvexFieldDefs::ComputeLayout() {
  // The flags are cleared first so that fields no longer in the list do not leave them set.
  hasBlobsOrVarStrings_ = hasAutoIncs_ = hasDefaults_ = false;
  std::int32_t memoryOffset = NullBitmapSize();
  std::int32_t externalOffset = memoryOffset;
  for (std::int32_t i = 0; i < Count(); ++i) {
    THalvexFieldDef* field = Items(i);
    if (IsBlobBaseType(field->BaseType()) || IsVarStringBaseType(field->BaseType())) hasBlobsOrVarStrings_ = true;
    if (IsAutoIncFieldType(field->FieldType())) hasAutoIncs_ = true;
    if (!field->DefaultValue.IsNull()) hasDefaults_ = true;
    field->MemoryOffset = memoryOffset;
    field->ExternalOffset = externalOffset;
    memoryOffset += field->DataSize();
    externalOffset += field->ExternalSize();
  }
  // Example: three fields of DataSize 4, 10 and 8 get a 1-byte bitmap, offsets 1, 5 and 15, and
  // RecordSize 23.
  recordSize_ = memoryOffset;
}

}  // namespace halvex
