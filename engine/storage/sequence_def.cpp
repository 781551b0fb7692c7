#include "engine/storage/sequence_def.h"

#include <memory>

#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"

namespace halvex {

void THalvexSequenceDef::Assign(const THalvexMetaObjectDef& source) {
  THalvexMetaObjectDef::Assign(source);
  const auto& s = static_cast<const THalvexSequenceDef&>(source);
  DataType = s.DataType;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  CurrentValue = s.CurrentValue;
  Increment = s.Increment;
  Cycled = s.Cycled;
}

std::int64_t THalvexSequenceDef::GetNextValue() {
  std::int64_t next = 0;
  if (__builtin_add_overflow(CurrentValue, Increment, &next)) throw platform::EIntOverflow("Integer overflow");
  CurrentValue = next;
  if (CurrentValue > MaxValue) {
    if (!Cycled) RaiseHalvex(30009, THalvexMessage::SequenceOverflow, {Name()});
    CurrentValue = MinValue;
  }
  return CurrentValue;
}

THalvexMetaObjectDef* THalvexSequenceDefs::InternalAddCreated(const THalvexMetaObjectDef*) {
  auto definition = std::make_unique<THalvexSequenceDef>();
  THalvexSequenceDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

}  // namespace halvex
