#pragma once
// THalvexAdvFieldDefs: the field definitions of a table component that say
// what the platform's field definitions cannot (engine type, defaults,
// bounds, auto-increment parameters, BLOB compression), and
// THalvexForeignKeyDefs, the foreign keys a created table takes part in.
// Both are plain value lists: assigning copies every item.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// A field definition with what platform ones cannot carry: defaults, bounds, autoincrement, BLOB compression.
struct THalvexAdvFieldDef {
  std::string Name;
  std::uint8_t DataType = 0;
  bool Required = false;
  std::int32_t Size = 0;
  THalvexVariant DefaultValue;
  // Either set: a CHECK constraint on the field with both bounds.
  THalvexVariant MinValue;
  THalvexVariant MaxValue;
  std::int64_t AutoincIncrement = 1;
  std::int64_t AutoincInitialValue = 0;
  std::int64_t AutoincMinValue = 0;
  std::int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  std::uint8_t BlobCompressionAlgorithm = 0;  // 0 none, 1 ZLIB, 2 BZIP, 3 PPM
  std::uint8_t BlobCompressionMode = 0;
  std::int32_t BlobBlockSize = 102400;
};

// The advanced field definitions of a table component.
class THalvexAdvFieldDefs {
 public:
  THalvexAdvFieldDefs() = default;
  THalvexAdvFieldDefs(const THalvexAdvFieldDefs& other) { Assign(other); }
  THalvexAdvFieldDefs& operator=(const THalvexAdvFieldDefs& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count().
  THalvexAdvFieldDef& Items(std::int32_t index) const { return *items_[static_cast<std::size_t>(index)]; }
  // A new definition with the defaults, appended.
  THalvexAdvFieldDef& Add();
  // Case-insensitive; null when absent.
  THalvexAdvFieldDef* Find(std::string_view name) const;
  // "Field '%s' not found" (30349) when absent.
  void Delete(std::string_view name);
  void Clear() noexcept { items_.clear(); }
  void Assign(const THalvexAdvFieldDefs& other);

 private:
  // Items keep their address while others are added (callers hold references).
  std::vector<std::unique_ptr<THalvexAdvFieldDef>> items_;
};

// A foreign key of a table component: its columns, the referenced table and its actions.
struct THalvexForeignKeyDef {
  std::string Name;
  std::string ReferencedTableName;
  // The referencing columns, separated by "," or ";".
  std::string Fields;
  // Passed unchanged to the engine's foreign-key constraint and back.
  std::uint8_t MatchType = 0;
  std::uint8_t DeleteAction = 4;
  std::uint8_t UpdateAction = 4;
};

// The foreign-key definitions of a table component.
class THalvexForeignKeyDefs {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  THalvexForeignKeyDef& Items(std::int32_t index) { return items_[static_cast<std::size_t>(index)]; }
  const THalvexForeignKeyDef& Items(std::int32_t index) const { return items_[static_cast<std::size_t>(index)]; }
  THalvexForeignKeyDef& Add() { return items_.emplace_back(); }
  void Clear() noexcept { items_.clear(); }
  void Assign(const THalvexForeignKeyDefs& other) { items_ = other.items_; }

 private:
  std::vector<THalvexForeignKeyDef> items_;
};

}  // namespace halvex
