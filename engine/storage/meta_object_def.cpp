/*
 * Implements the base schema definition and the owning list that every definition list derives
 * from. A definition streams its name as a length byte followed by that many bytes, then its
 * object id. A list streams a count and then each definition: the list creates each one through
 * the subclass's InternalAddCreated and then lets the new definition read its own part. The list
 * keeps untyped pointers in a string-pointer array and owns them, so Delete, Clear and the
 * destructor free what they remove. Name lookups compare upper-cased text and return the first
 * match; object-id lookups return the first equal id.
 */
#include "engine/storage/meta_object_def.h"

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/code_page.h"

namespace halvex {

void THalvexMetaObjectDef::Assign(const THalvexMetaObjectDef& source) {
  // Copies name_ directly rather than through SetName, because the source's name already went
  // through the same length limit.
  name_ = source.name_;
  ObjectID = source.ObjectID;
  AuxName = source.AuxName;
  AuxID = source.AuxID;
}

void THalvexMetaObjectDef::LoadFromStream(platform::TStream& stream) {
  char name[kMaxNameLength];
  // The length byte caps the read at 255 bytes, which is exactly the size of name, so the read
  // always fits the buffer.
  const std::uint8_t length = ReadUInt8(stream, 10166);
  ReadExact(name, length, stream, 10167);
  // The stored bytes are not zero-terminated, so the length is given explicitly.
  name_.assign(name, length);
  ObjectID = ReadInt32(stream, 10169);
}

void THalvexMetaObjectDef::SaveToStream(platform::TStream& stream) const {
  // SetName keeps names within a length byte.
  WriteUInt8(stream, static_cast<std::uint8_t>(name_.size()), 10164);
  WriteExact(name_.data(), static_cast<std::int64_t>(name_.size()), stream, 10165);
  WriteInt32(stream, ObjectID, 10168);
}

void THalvexMetaObjectDef::SetName(std::string_view name) {
  // For example, a 300-character name keeps characters 0 to 254, so its length still fits the byte
  // that SaveToStream writes.
  name_.assign(name.substr(0, kMaxNameLength));
}

THalvexMetaObjectDefs::~THalvexMetaObjectDefs() {
  // The cast back lets delete run the definition's virtual destructor, so subclass members are
  // freed too.
  for (void* item : items_) delete static_cast<THalvexMetaObjectDef*>(item);
}

std::int32_t THalvexMetaObjectDefs::Add(std::unique_ptr<THalvexMetaObjectDef> definition) {
  // Ownership is released only after the array accepted the pointer; if Add raises while growing,
  // the unique_ptr still frees the definition.
  const std::int32_t index = items_.Add(definition.get());
  definition.release();
  return index;
}

THalvexMetaObjectDef* THalvexMetaObjectDefs::InternalAddCreated(const THalvexMetaObjectDef*) {
  // Subclasses override this to create their own definition class; both LoadFromStream and Assign
  // create every definition through it.
  RaiseHalvex(30339, THalvexMessage::MethodNotOverrided, {"InternalAddCreated", ClassName()});
}

std::int32_t THalvexMetaObjectDefs::ReadCount(platform::TStream& stream, std::int32_t nativeError,
                                              std::int64_t minimumSize) {
  const std::int32_t count = ReadInt32(stream, nativeError);
  // Refused before any definition is made for it.
  RequireAvailable(stream, count < 0 ? -1 : count * minimumSize, nativeError);
  return count;
}

void THalvexMetaObjectDefs::TLoadedNames::Add(const std::string& name) {
  // insert reports false for an upper-cased name already in the set, so duplicates are found
  // ignoring case; the message quotes the name as it was read.
  if (!upperCased_.insert(platform::AnsiUpperCase(name)).second)
    RaiseHalvex(10167, THalvexMessage::DuplicateFieldName, {name});
}

void THalvexMetaObjectDefs::LoadFromStream(platform::TStream& stream) {
  // Cleared first, so a load that raises partway leaves only definitions from this stream.
  Clear();
  // MinimumStreamSize is virtual, so each list kind gives its own per-definition lower bound for
  // the count check.
  const std::int32_t count = ReadCount(stream, 10159, MinimumStreamSize());
  TLoadedNames names;
  for (std::int32_t i = 0; i < count; ++i) {
    // Added before it is read, so a definition whose read raises is already owned and freed by the
    // list.
    THalvexMetaObjectDef* definition = InternalAddCreated(nullptr);
    definition->LoadFromStream(stream);
    names.Add(definition->Name());
  }
}

void THalvexMetaObjectDefs::SaveToStream(platform::TStream& stream) const {
  WriteInt32(stream, Count(), 10158);
  for (std::int32_t i = 0; i < Count(); ++i) Items(i)->SaveToStream(stream);
}

void THalvexMetaObjectDefs::Assign(const THalvexMetaObjectDefs& other) {
  // Without this check, Clear would empty the source before anything was copied from it.
  if (&other == this) return;
  Clear();
  for (std::int32_t i = 0; i < other.Count(); ++i) {
    const THalvexMetaObjectDef* source = other.Items(i);
    // Unnamed definitions (constraints named later by the engine) clash
    // with nothing.
    if (!source->Name().empty() && IndexOfName(source->Name()) >= 0)
      RaiseHalvex(10424, THalvexMessage::DuplicateFieldName, {source->Name()});
    // The source is passed along so that a list holding several classes can create one that
    // matches it before Assign copies into it.
    InternalAddCreated(source)->Assign(*source);
  }
}

void THalvexMetaObjectDefs::CheckIndex(std::int32_t index, std::int32_t limit, std::int32_t code) const {
  // The message shows Count(), not limit, so for Insert the reported count is one below the limit
  // that was checked.
  if (index < 0 || index >= limit) RaiseHalvex(code, THalvexMessage::InvalidItemNumber, {index, Count()});
}

void THalvexMetaObjectDefs::Delete(std::int32_t index) {
  CheckIndex(index, Count(), 10433);
  // The pointer is taken before the array entry goes and is freed after, so the array never holds
  // a freed pointer.
  auto* definition = static_cast<THalvexMetaObjectDef*>(items_.Get(index));
  items_.Delete(index);
  delete definition;
}

void THalvexMetaObjectDefs::Insert(std::int32_t index, std::unique_ptr<THalvexMetaObjectDef> definition) {
  // A limit of Count() + 1 allows index == Count(), which appends.
  CheckIndex(index, Count() + 1, 10434);
  items_.Insert(index, definition.get());
  definition.release();
}

void THalvexMetaObjectDefs::Move(std::int32_t currentIndex, std::int32_t newIndex) {
  CheckIndex(currentIndex, Count(), 10435);
  // newIndex is checked against Count(), so a move only lands on an existing position.
  CheckIndex(newIndex, Count(), 10435);
  items_.Move(currentIndex, newIndex);
}

void THalvexMetaObjectDefs::Clear() {
  // Removing from the end avoids shifting the rest, and each pointer leaves the array before it is
  // freed.
  while (items_.Count() > 0) {
    auto* definition = static_cast<THalvexMetaObjectDef*>(items_.Last());
    items_.Delete(items_.Count() - 1);
    delete definition;
  }
}

std::int32_t THalvexMetaObjectDefs::IndexOfName(std::string_view name) const {
  // Compared in place: a lookup per search or per record must not allocate.
  for (std::int32_t i = 0; i < items_.Count(); ++i)
    if (platform::AnsiSameUpperCase(static_cast<const THalvexMetaObjectDef*>(items_.Get(i))->Name(), name)) return i;
  return -1;
}

THalvexMetaObjectDef* THalvexMetaObjectDefs::FindByName(std::string_view name) const {
  const std::int32_t index = IndexOfName(name);
  return index < 0 ? nullptr : static_cast<THalvexMetaObjectDef*>(items_.Get(index));
}

std::int32_t THalvexMetaObjectDefs::IndexOfObjectID(std::int32_t id) const {
  for (std::int32_t i = 0; i < items_.Count(); ++i)
    if (static_cast<const THalvexMetaObjectDef*>(items_.Get(i))->ObjectID == id) return i;
  return -1;
}

THalvexMetaObjectDef* THalvexMetaObjectDefs::FindByObjectID(std::int32_t id) const {
  const std::int32_t index = IndexOfObjectID(id);
  return index < 0 ? nullptr : static_cast<THalvexMetaObjectDef*>(items_.Get(index));
}

}  // namespace halvex
