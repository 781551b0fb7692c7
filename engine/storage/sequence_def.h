#pragma once
// THalvexSequenceDef: a sequence of a table (auto-increment columns and
// linked sequences), and of a database's object identifiers, and
// THalvexSequenceDefs.
//
// Stream form of a sequence definition (table_stream.h), after the common
// part (meta_object_def.h):
//   width  field                                    write  read
//   1      DataType                                 10206  10212
//   8      MinValue, signed 64-bit                  10207  10213
//   8      MaxValue, signed 64-bit                  10208  10214
//   8      CurrentValue, signed 64-bit              10209  10215
//   8      Increment, signed 64-bit                 10210  10216
//   1      Cycled, 0 or 1                           10211  10217
// The list's count is written with 10205 and read with 10218.

#include <cstdint>

#include "engine/storage/data_types.h"
#include "engine/storage/meta_object_def.h"

namespace halvex {

class THalvexSequenceDef : public THalvexMetaObjectDef {
 public:
  void Assign(const THalvexMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexSequenceDef"; }

  // CurrentValue + Increment becomes CurrentValue and is returned. Above
  // MaxValue a cycled sequence restarts at MinValue; any other raises
  // "Sequence '%s' overflow" (30009) and keeps the increased value, so every
  // later draw raises too. 64-bit overflow of the addition raises the
  // platform's EIntOverflow and changes nothing.
  // REQUIRES: the caller holds the lock of the sequence's owner.
  std::int64_t GetNextValue();

  std::uint8_t DataType = hbtUInt32;  // base type of the values
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 4294967295LL;
  std::int64_t CurrentValue = 0;
  std::int64_t Increment = 1;
  bool Cycled = true;
};

class THalvexSequenceDefs : public THalvexMetaObjectDefs {
 public:
  THalvexMetaObjectDef* InternalAddCreated(const THalvexMetaObjectDef* like) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexSequenceDefs"; }
  THalvexSequenceDef* Items(std::int32_t index) const {
    return static_cast<THalvexSequenceDef*>(THalvexMetaObjectDefs::Items(index));
  }

 protected:
  // Common part, a byte, four numbers, a byte.
  std::int64_t MinimumStreamSize() const noexcept override { return 39; }
};

}  // namespace halvex
