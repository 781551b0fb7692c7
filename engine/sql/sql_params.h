#pragma once
// THalvexSQLParam: a named value handed to SQL text as :name, and
// THalvexSQLParams, the owned list the query component fills before each
// execution.
//
// A parameter's hash is the engine's CRC-32 (engine/storage/crc32.h) of its
// name upper-cased; parameter constants in expressions carry it as their tag.
//
// Parameter stream format (little-endian, each field with its own code):
//
//   offset  width   field        write  read
//   0       4       NameLength   30511  30513   signed, >= 0
//   4       n       Name         30512  30514   single-byte characters
//   4+n     ...     Value        the value stream of THalvexVariant
//
// Not thread-safe: a list belongs to one SQL processor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"

namespace halvex {

class THalvexSQLParam : public THalvexVariant {
 public:
  THalvexSQLParam() = default;

  // Reads the name, then the value; a negative or oversized name length
  // raises "Cannot read from stream..." (30513).
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;

  const std::string& Name() const noexcept { return name_; }
  // Also recomputes NameHash.
  void SetName(std::string_view name);
  std::uint32_t NameHash() const noexcept { return nameHash_; }

 private:
  std::string name_;
  std::uint32_t nameHash_ = 0;
};

class THalvexSQLParams {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // Raises "Invalid item number - ItemNo = %d, ItemCount = %d" (30515)
  // outside 0..Count()-1.
  THalvexSQLParam& Items(std::int32_t index);
  const THalvexSQLParam& Items(std::int32_t index) const;

  // Appends an empty (unnamed, null) parameter and returns it; it lives
  // until Clear or the list's destruction.
  THalvexSQLParam& Add();
  void Clear() noexcept;

  // The first parameter whose name equals `name` ignoring case, or null.
  const THalvexSQLParam* FindParam(std::string_view name) const;
  THalvexSQLParam* FindParam(std::string_view name);
  // Index of the first parameter with that name hash, -1 if none.
  std::int32_t IndexOfHash(std::uint32_t hash) const noexcept;
  // Combines the values (type, nullness, value hash) in list order, so a
  // changed value changes it in all but rare collisions.
  std::uint32_t ValuesHash() const noexcept;

 private:
  std::vector<std::unique_ptr<THalvexSQLParam>> items_;
};

}  // namespace halvex
