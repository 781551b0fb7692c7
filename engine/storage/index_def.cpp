/*
 * Reads and writes index definitions in the stream layout given in index_def.h, and finds an index
 * by its leading columns. LoadFromStream reads its fields in the same order as SaveToStream writes
 * them, each after the common part of the base class. The list writes its non-temporary
 * definitions only, and it creates an empty THalvexIndexDef for each definition it reads.
 */
#include "engine/storage/index_def.h"

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"

namespace halvex {

void THalvexIndexDef::Assign(const THalvexMetaObjectDef& source) {
  THalvexMetaObjectDef::Assign(source);
  // The source must really be a THalvexIndexDef; the cast does not check it.
  const auto& s = static_cast<const THalvexIndexDef&>(source);
  IndexKind = s.IndexKind;
  Columns = s.Columns;
  Unique = s.Unique;
  Primary = s.Primary;
  RootPageNo = s.RootPageNo;
  Temporary = s.Temporary;
}

void THalvexIndexDef::LoadFromStream(platform::TStream& stream) {
  THalvexMetaObjectDef::LoadFromStream(stream);
  IndexKind = ReadUInt8(stream, 10349);
  Unique = ReadUInt8(stream, 10350);
  Primary = ReadUInt8(stream, 10351);
  const std::int32_t count = ReadInt32(stream, 10352);
  RootPageNo = ReadInt32(stream, 10353);
  // Temporary is never in the stream, so a loaded definition always starts as stored.
  Temporary = 0;
  // A column takes three bytes at least; checked before any is read.
  RequireAvailable(stream, count < 0 ? -1 : std::int64_t{count} * 3, 10352);
  Columns.clear();
  // The count was checked against the bytes left before this, so a damaged count cannot reserve
  // far more than the stream could hold.
  Columns.reserve(InitialCapacity(count));
  char name[kMaxNameLength];
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexIndexColumn& column = Columns.emplace_back();
    // The length is one byte, so a name read here is at most 255 bytes.
    const std::uint8_t length = ReadUInt8(stream, 10358);
    ReadExact(name, length, stream, 10359);
    column.FieldName.assign(name, length);
    column.Descending = ReadUInt8(stream, 10360);
    column.CaseInsensitive = ReadUInt8(stream, 10361);
  }
}

void THalvexIndexDef::SaveToStream(platform::TStream& stream) const {
  THalvexMetaObjectDef::SaveToStream(stream);
  WriteUInt8(stream, IndexKind, 10344);
  WriteUInt8(stream, Unique, 10345);
  WriteUInt8(stream, Primary, 10346);
  WriteInt32(stream, static_cast<std::int32_t>(Columns.size()), 10347);
  WriteInt32(stream, RootPageNo, 10348);
  for (const THalvexIndexColumn& column : Columns) {
    // Names too long to load back are refused before their length byte is written, so no bytes of
    // this column reach the stream.
    if (column.FieldName.size() > kMaxNameLength) throw platform::ERangeError("Range check error");
    WriteUInt8(stream, static_cast<std::uint8_t>(column.FieldName.size()), 10354);
    WriteExact(column.FieldName.data(), static_cast<std::int64_t>(column.FieldName.size()), stream, 10355);
    WriteUInt8(stream, column.Descending, 10356);
    WriteUInt8(stream, column.CaseInsensitive, 10357);
  }
}

THalvexMetaObjectDef* THalvexIndexDefs::InternalAddCreated(const THalvexMetaObjectDef*) {
  auto definition = std::make_unique<THalvexIndexDef>();
  THalvexIndexDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

void THalvexIndexDefs::SaveToStream(platform::TStream& stream) const {
  std::int32_t stored = 0;
  // The stored count must equal the definitions written below, or a load would read past them.
  for (std::int32_t i = 0; i < Count(); ++i) stored += Items(i)->Temporary == 0 ? 1 : 0;
  WriteInt32(stream, stored, 10343);
  for (std::int32_t i = 0; i < Count(); ++i)
    if (Items(i)->Temporary == 0) Items(i)->SaveToStream(stream);
}

THalvexIndexDef* THalvexIndexDefs::GetItem(std::int32_t index) const {
  CheckIndex(index, Count(), 10437);
  return Items(index);
}

void THalvexIndexDefs::SetItem(std::int32_t index, std::unique_ptr<THalvexIndexDef> definition) {
  CheckIndex(index, Count(), 10437);
  // The new definition goes in after the old one, then the old one is removed. With index 2, the
  // new one lands at 3, and deleting 2 moves it to 2.
  Insert(index + 1, std::move(definition));
  Delete(index);
}

THalvexIndexDef* THalvexIndexDefs::PrimaryIndex() const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (Items(i)->Primary != 0) return Items(i);
  return nullptr;
}

std::int32_t FindIndexByColumns(const THalvexIndexDefs* indexes, const std::vector<std::string>* names,
                                const std::vector<std::string>* directions,
                                const std::vector<std::string>* caseOptions) {
  if (names == nullptr) RaiseHalvex(10389, THalvexMessage::NilPointer);
  if (directions == nullptr) RaiseHalvex(10390, THalvexMessage::NilPointer);
  if (caseOptions == nullptr) RaiseHalvex(10391, THalvexMessage::NilPointer);
  const auto count = static_cast<std::int32_t>(names->size());
  if (directions->size() != names->size())
    RaiseHalvex(10276, THalvexMessage::DifferentListsLength, {count, static_cast<std::int32_t>(directions->size())});
  if (caseOptions->size() != names->size())
    RaiseHalvex(10277, THalvexMessage::DifferentListsLength, {count, static_cast<std::int32_t>(caseOptions->size())});
  // The lists are checked before this, so lists of different lengths raise even when there is no
  // index list.
  if (indexes == nullptr) return -1;
  std::vector<std::string> wanted;
  wanted.reserve(names->size());
  for (const std::string& name : *names) wanted.push_back(platform::AnsiUpperCase(name));
  for (std::int32_t i = 0; i < indexes->Count(); ++i) {
    const THalvexIndexDef* index = indexes->Items(i);
    // Only the leading columns are compared, so extra columns do not prevent a match. Names {"a"}
    // match an index on (A, B). Empty names match the first index in the list.
    if (static_cast<std::int32_t>(index->Columns.size()) < count) continue;
    bool match = true;
    for (std::int32_t c = 0; c < count && match; ++c) {
      const THalvexIndexColumn& column = index->Columns[static_cast<std::size_t>(c)];
      const std::string direction = platform::AnsiUpperCase((*directions)[static_cast<std::size_t>(c)]);
      const std::string option = platform::AnsiUpperCase((*caseOptions)[static_cast<std::size_t>(c)]);
      match = platform::AnsiUpperCase(column.FieldName) == wanted[static_cast<std::size_t>(c)];
      // Any other direction text leaves match as the name comparison set it.
      if (direction == "ASC") match = match && column.Descending == 0;
      if (direction == "DESC") match = match && column.Descending != 0;
      if (option == "CASE") match = match && column.CaseInsensitive == 0;
      if (option == "NO_CASE") match = match && column.CaseInsensitive != 0;
    }
    // Indexes are tried in list order, so among several matches the earliest wins.
    if (match) return index->ObjectID;
  }
  return -1;
}

}  // namespace halvex
