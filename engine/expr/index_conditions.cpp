#include "engine/expr/index_conditions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/access/cursor.h"
#include "engine/access/index.h"
#include "engine/access/variant.h"
#include "engine/expr/expression.h"
#include "engine/storage/field_values.h"

namespace halvex {

namespace {

bool IsIntegerType(std::uint8_t baseType) noexcept { return baseType >= 5 && baseType <= 11; }

// The range of values an integer field of baseType holds.
void IntegerLimits(std::uint8_t baseType, std::int64_t& lo, std::int64_t& hi) noexcept {
  switch (baseType) {
    case 5: lo = INT8_MIN; hi = INT8_MAX; break;
    case 6: lo = INT16_MIN; hi = INT16_MAX; break;
    case 7: lo = INT32_MIN; hi = INT32_MAX; break;
    case 9: lo = 0; hi = UINT8_MAX; break;
    case 10: lo = 0; hi = UINT16_MAX; break;
    case 11: lo = 0; hi = UINT32_MAX; break;
    default: lo = INT64_MIN; hi = INT64_MAX; break;
  }
}

// The integer field of the cursor a node reads, or null.
THalvexExprNodeField* CursorIntegerField(THalvexExprNode& node, THalvexCursor& cursor) {
  auto* field = dynamic_cast<THalvexExprNodeField*>(&node);
  if (!field || field->Cursor() != &cursor || field->FieldNo() < 0 || !IsIntegerType(field->BaseType())) return nullptr;
  return field;
}

// The integer value of a constant (or parameter) node; false otherwise.
bool IntegerConstant(THalvexExprNode& node, std::int64_t& value) {
  auto* constant = dynamic_cast<THalvexExprNodeConst*>(&node);
  if (!constant || constant->Value.IsNull() || !IsIntegerType(constant->Value.DataType())) return false;
  value = constant->Value.AsInt64();
  return true;
}

std::uint8_t Mirror(std::uint8_t type) noexcept {
  switch (type) {
    case kConditionLess: return kConditionGreater;
    case kConditionGreater: return kConditionLess;
    case kConditionLessOrEqual: return kConditionGreaterOrEqual;
    case kConditionGreaterOrEqual: return kConditionLessOrEqual;
    default: return type;
  }
}

// How exactly a conjunct became index conditions.
enum class TExactness {
  kNone,        // not, or wider than the conjunct
  kExact,       // exactly what the conjunct accepts
  kExactButNull // exactly, except that NULLs of the field pass (an upper bound)
};

class TDeriver {
 public:
  TDeriver(THalvexCursor& cursor, THalvexDerivedConditions& out) : cursor_(cursor), out_(out) {}

  // How exactly the conjunct became conditions; field_ tells its field.
  TExactness Conjunct(THalvexExprNode& node) {
    const THalvexExprOp op = node.Operator;
    std::uint8_t type = 0;
    switch (op) {
      case THalvexExprOp::Equal: type = kConditionEqual; break;
      case THalvexExprOp::Less: type = kConditionLess; break;
      case THalvexExprOp::Greater: type = kConditionGreater; break;
      case THalvexExprOp::LessEqual: type = kConditionLessOrEqual; break;
      case THalvexExprOp::GreaterEqual: type = kConditionGreaterOrEqual; break;
      case THalvexExprOp::Between: return Between(node);
      default: return TExactness::kNone;
    }
    if (node.Children.size() != 2) return TExactness::kNone;
    std::int64_t value = 0;
    THalvexExprNodeField* field = CursorIntegerField(node.Child(0), cursor_);
    if (field && IntegerConstant(node.Child(1), value)) return Bound(*field, type, value);
    field = CursorIntegerField(node.Child(1), cursor_);
    if (field && IntegerConstant(node.Child(0), value)) return Bound(*field, Mirror(type), value);
    return TExactness::kNone;
  }

  std::int32_t Field() const noexcept { return field_; }

 private:
  TExactness Between(THalvexExprNode& node) {
    if (node.Children.size() != 3) return TExactness::kNone;
    THalvexExprNodeField* field = CursorIntegerField(node.Child(0), cursor_);
    std::int64_t lo = 0, hi = 0;
    if (!field || !IntegerConstant(node.Child(1), lo) || !IntegerConstant(node.Child(2), hi)) return TExactness::kNone;
    const TExactness low = Bound(*field, kConditionGreaterOrEqual, lo);
    const TExactness high = Bound(*field, kConditionLessOrEqual, hi);
    // The lower bound keeps the NULLs out that the upper one lets in.
    return low == TExactness::kExact && high != TExactness::kNone ? TExactness::kExact : TExactness::kNone;
  }

  // One bound on the field.
  TExactness Bound(THalvexExprNodeField& field, std::uint8_t type, std::int64_t value) {
    field_ = field.FieldNo();
    std::int64_t lo = 0, hi = 0;
    IntegerLimits(field.BaseType(), lo, hi);
    // A constant outside the field's values: the bound holds for every value
    // or for none; only "for none" is worth knowing.
    if (value < lo || value > hi) {
      const bool above = value > hi;
      if (type == kConditionEqual || (above && (type == kConditionGreater || type == kConditionGreaterOrEqual)) ||
          (!above && (type == kConditionLess || type == kConditionLessOrEqual)))
        out_.NeverTrue = true;
      return TExactness::kNone;
    }
    bool any = false;
    const THalvexIndexDefs& indexes = cursor_.IndexDefs;
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
      const THalvexIndexDef& index = *indexes.Items(i);
      if (index.Columns.empty() || index.Columns[0].Descending) continue;
      if (cursor_.FieldDefs.IndexOfName(index.Columns[0].FieldName) != field.FieldNo()) continue;
      THalvexDerivedCondition condition;
      condition.IndexID = index.ObjectID;
      condition.Type = type;
      condition.FieldCount = 1;
      condition.Key = THalvexMemoryBlock(cursor_.RecordSize, true);
      THalvexVariant v;
      v.SetAsInt64(value);
      cursor_.SetFieldValue(condition.Key.Bytes(), v, field.FieldNo(), false);
      out_.Conditions.push_back(std::move(condition));
      any = true;
    }
    if (!any) return TExactness::kNone;
    // NULL sorts before every value: an upper bound alone lets NULLs in.
    return type == kConditionLess || type == kConditionLessOrEqual ? TExactness::kExactButNull : TExactness::kExact;
  }

  THalvexCursor& cursor_;
  THalvexDerivedConditions& out_;
  std::int32_t field_ = -1;
};

}  // namespace

void DeriveIndexConditions(THalvexExpression& expression, THalvexCursor& cursor, THalvexDerivedConditions& out) {
  THalvexExprNode* root = expression.Root();
  if (!root) return;
  TDeriver deriver(cursor, out);
  // An upper bound is exact when another conjunct keeps its field's NULLs
  // out; a handful of conjuncts at most, so plain arrays do.
  bool covered = true;
  constexpr std::size_t kTracked = 16;
  std::int32_t exactFields[kTracked], nullFields[kTracked];
  std::size_t exactCount = 0, nullCount = 0;
  auto one = [&](THalvexExprNode& node) {
    switch (deriver.Conjunct(node)) {
      case TExactness::kNone: covered = false; break;
      case TExactness::kExact:
        if (exactCount < kTracked) exactFields[exactCount++] = deriver.Field();
        break;
      case TExactness::kExactButNull:
        if (nullCount < kTracked)
          nullFields[nullCount++] = deriver.Field();
        else
          covered = false;
        break;
    }
  };
  if (root->Operator == THalvexExprOp::And) {
    for (auto& child : root->Children) one(*child);
  } else {
    one(*root);
  }
  for (std::size_t i = 0; i < nullCount && covered; ++i)
    covered = std::find(exactFields, exactFields + exactCount, nullFields[i]) != exactFields + exactCount;
  out.Covered = covered && !out.Conditions.empty();
}

}  // namespace halvex
