/*
 * Loads, saves and copies a sequence definition's range, current value, step and cycling after the
 * common meta-object part, and draws its next value. The list creates empty definitions and fills
 * each from the stream in turn, after a count. Reads and writes take the fields in the same order.
 */
#include "engine/storage/sequence_def.h"

#include <memory>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"

namespace halvex {

void THalvexSequenceDef::Assign(const THalvexMetaObjectDef& source) {
  THalvexMetaObjectDef::Assign(source);
  // The source must be a sequence definition: the cast is not checked.
  const auto& s = static_cast<const THalvexSequenceDef&>(source);
  DataType = s.DataType;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  CurrentValue = s.CurrentValue;
  Increment = s.Increment;
  Cycled = s.Cycled;
}

void THalvexSequenceDef::LoadFromStream(platform::TStream& stream) {
  THalvexMetaObjectDef::LoadFromStream(stream);
  DataType = ReadUInt8(stream, 10212);
  MinValue = ReadInt64(stream, 10213);
  MaxValue = ReadInt64(stream, 10214);
  CurrentValue = ReadInt64(stream, 10215);
  Increment = ReadInt64(stream, 10216);
  // Any nonzero byte reads as cycled.
  Cycled = ReadUInt8(stream, 10217) != 0;
}

void THalvexSequenceDef::SaveToStream(platform::TStream& stream) const {
  THalvexMetaObjectDef::SaveToStream(stream);
  WriteUInt8(stream, DataType, 10206);
  WriteInt64(stream, MinValue, 10207);
  WriteInt64(stream, MaxValue, 10208);
  WriteInt64(stream, CurrentValue, 10209);
  WriteInt64(stream, Increment, 10210);
  WriteUInt8(stream, Cycled ? 1 : 0, 10211);
}

std::int64_t THalvexSequenceDef::GetNextValue() {
  std::int64_t next = 0;
  // The addition is checked before CurrentValue is written, so an overflow leaves it unchanged.
  if (__builtin_add_overflow(CurrentValue, Increment, &next)) throw platform::EIntOverflow("Integer overflow");
  CurrentValue = next;
  // For example, with CurrentValue 4294967295, Increment 1 and the default range, the sum
  // 4294967296 exceeds MaxValue, so a cycled sequence returns MinValue 0.
  if (CurrentValue > MaxValue) {
    if (!Cycled) RaiseHalvex(30009, THalvexMessage::SequenceOverflow, {Name()});
    CurrentValue = MinValue;
  }
  return CurrentValue;
}

// The argument is ignored: each call adds an empty definition, which the list then owns.
THalvexMetaObjectDef* THalvexSequenceDefs::InternalAddCreated(const THalvexMetaObjectDef*) {
  auto definition = std::make_unique<THalvexSequenceDef>();
  THalvexSequenceDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

void THalvexSequenceDefs::LoadFromStream(platform::TStream& stream) {
  // Loading replaces the list's contents rather than adding to them.
  Clear();
  const std::int32_t count = ReadCount(stream, 10218, MinimumStreamSize());
  TLoadedNames names;
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexMetaObjectDef* definition = InternalAddCreated(nullptr);
    definition->LoadFromStream(stream);
    names.Add(definition->Name());
  }
}

void THalvexSequenceDefs::SaveToStream(platform::TStream& stream) const {
  WriteInt32(stream, Count(), 10205);
  for (std::int32_t i = 0; i < Count(); ++i) Items(i)->SaveToStream(stream);
}

}  // namespace halvex
