#pragma once
// THalvexSelectListItem, one select-list entry or field reference, and
// THalvexFields, a list of field references (GROUP BY, join fields,
// CORRESPONDING BY, field lists of statements).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression.h"

namespace halvex {

struct THalvexSelectListItem {
  std::string TableName;          // qualifier of a plain column, else empty
  bool AllFieldsOfTable = false;  // t.*
  std::string FieldName;          // plain column name; "*" for t.*
  bool IsExpression = false;      // not a plain column
  std::unique_ptr<THalvexExpression> Expression;  // only when IsExpression
  std::string Alias;              // after AS, or empty
};

struct THalvexFields {
  std::vector<THalvexSelectListItem> Items;
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(Items.size()); }
};

}  // namespace halvex
