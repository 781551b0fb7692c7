#include "engine/expr/index_conditions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/access/cursor.h"
#include "engine/access/index.h"
#include "engine/access/variant.h"
#include "engine/expr/expression.h"
#include "engine/access/value_compare.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"

namespace halvex {

namespace {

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

// The field of the cursor a node reads, or null.
THalvexExprNodeField* CursorField(THalvexExprNode& node, THalvexCursor& cursor) {
  auto* field = dynamic_cast<THalvexExprNodeField*>(&node);
  if (!field || field->Cursor() != &cursor || field->FieldNo() < 0) return nullptr;
  return field;
}

// The non-NULL constant (or parameter) value of a node, or null.
const THalvexVariant* ConstantValue(THalvexExprNode& node) {
  auto* constant = dynamic_cast<THalvexExprNodeConst*>(&node);
  if (!constant || constant->Value.IsNull()) return nullptr;
  return &constant->Value;
}

bool IsNarrowText(std::uint8_t t) noexcept { return t == hbtFixedChar || t == hbtVarChar; }
bool IsWideText(std::uint8_t t) noexcept { return t == hbtFixedWideChar || t == hbtVarWideChar; }
// Single fields are left out: a constant beyond their range would raise
// while the key is built, where the comparison itself does not.
bool IsFloatLike(std::uint8_t t) noexcept { return t == hbtDouble || t == hbtExtended || t == hbtCurrency; }

// Whether a constant of type value may become a key of a field of type
// field: the conversion is then defined and keeps the order of values.
bool Convertible(std::uint8_t field, std::uint8_t value) noexcept {
  // An extended constant may lie beyond what a double holds.
  if (IsFloatLike(field)) return IsNumericBaseType(value) && (value != hbtExtended || field == hbtExtended);
  if (IsDateTimeBaseType(field)) return IsDateTimeBaseType(value);
  if (IsNarrowText(field)) return IsNarrowText(value);
  if (IsWideText(field)) return IsWideText(value);
  return false;
}

// The bound a wider one: what is strictly beyond the constant may equal a
// key rounded towards it.
std::uint8_t Widen(std::uint8_t type) noexcept {
  switch (type) {
    case kConditionLess: return kConditionLessOrEqual;
    case kConditionGreater: return kConditionGreaterOrEqual;
    default: return type;
  }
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
    if (THalvexExprNodeField* field = CursorField(node.Child(0), cursor_))
      if (const THalvexVariant* value = ConstantValue(node.Child(1)))
        return Bound(*field, type, *value, node.CaseInsensitive, node.Partial);
    // A prefix comparison with the field on the right cuts the constant to
    // the field's length instead: left to evaluation.
    if (THalvexExprNodeField* field = CursorField(node.Child(1), cursor_))
      if (const THalvexVariant* value = ConstantValue(node.Child(0)))
        if (!node.Partial || !IsTextBaseType(field->BaseType()))
          return Bound(*field, Mirror(type), *value, node.CaseInsensitive, false);
    return TExactness::kNone;
  }

  std::int32_t Field() const noexcept { return field_; }

 private:
  TExactness Between(THalvexExprNode& node) {
    if (node.Children.size() != 3) return TExactness::kNone;
    THalvexExprNodeField* field = CursorField(node.Child(0), cursor_);
    const THalvexVariant* lo = ConstantValue(node.Child(1));
    const THalvexVariant* hi = ConstantValue(node.Child(2));
    if (!field || !lo || !hi) return TExactness::kNone;
    // BETWEEN compares text without regard to case.
    const TExactness low = Bound(*field, kConditionGreaterOrEqual, *lo, true, false);
    const TExactness high = Bound(*field, kConditionLessOrEqual, *hi, true, false);
    // The lower bound keeps the NULLs out that the upper one lets in.
    return low == TExactness::kExact && high != TExactness::kNone ? TExactness::kExact : TExactness::kNone;
  }

  // One bound on the field, from a comparison that ignores case or compares
  // a prefix as told.
  TExactness Bound(THalvexExprNodeField& field, std::uint8_t type, const THalvexVariant& value, bool caseInsensitive,
                   bool partial) {
    field_ = field.FieldNo();
    if (IsIntegerBaseType(field.BaseType())) {
      if (!IsIntegerBaseType(value.DataType())) return TExactness::kNone;
      return IntegerBound(field, type, value.AsInt64());
    }
    if (!Convertible(field.BaseType(), value.DataType())) return TExactness::kNone;
    const bool text = IsTextBaseType(field.BaseType());
    bool exact = false;
    const THalvexIndexDefs& indexes = cursor_.IndexDefs;
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
      const THalvexIndexDef& index = *indexes.Items(i);
      if (index.Columns.empty()) continue;
      const THalvexIndexColumn& column = index.Columns[0];
      if (cursor_.FieldDefs.IndexOfName(column.FieldName) != field.FieldNo()) continue;
      std::uint8_t t = type;
      bool exactHere = true;
      if (text) {
        // Text orders by the collation at the index's case strength. A
        // case-blind comparison on a case-sensitive index spreads its equal
        // values over the index: nothing can be derived. The other way the
        // index's order is the coarser one, and its bounds are inclusive.
        if (caseInsensitive && !column.CaseInsensitive) continue;
        if (!caseInsensitive && column.CaseInsensitive) {
          t = Widen(t);
          exactHere = false;
        }
        // A prefix comparison: a value whose prefix reaches the constant
        // reaches it whole, nothing more is known.
        if (partial) {
          if (t == kConditionLess || t == kConditionLessOrEqual) continue;
          t = kConditionGreaterOrEqual;
          exactHere = false;
        }
      }
      THalvexDerivedCondition condition;
      condition.IndexID = index.ObjectID;
      condition.FieldCount = 1;
      condition.Key = THalvexMemoryBlock(cursor_.RecordSize, true);
      cursor_.SetFieldValue(condition.Key.Bytes(), value, field.FieldNo(), false);
      // An empty text is stored as NULL, which the comparison never meets.
      if (FieldIsNull(condition.Key.Bytes(), field.FieldNo())) continue;
      // A constant the field cannot hold as it is (rounded, cut): numbers and
      // dates round monotonically, so the bound only needs to include the
      // key; cut or padded text keeps no such order.
      const THalvexFieldDef& def = *cursor_.FieldDefs.Items(field.FieldNo());
      const bool held = CompareValues(condition.Key.Bytes() + def.MemoryOffset, def.DataSize(), value.Data(),
                                      value.DataSize(), def.BaseType(), value.DataType(), false, -1, false,
                                      false) == kCompareEqualTo;
      if (!held) {
        if (text) continue;
        t = Widen(t);
        exactHere = false;
      }
      // The index orders the other way round: so do its conditions.
      condition.Type = column.Descending ? Mirror(t) : t;
      out_.Conditions.push_back(std::move(condition));
      exact = exact || exactHere;
    }
    if (!exact) return TExactness::kNone;
    // NULL meets every upper bound in the index, whichever its direction.
    return type == kConditionLess || type == kConditionLessOrEqual ? TExactness::kExactButNull : TExactness::kExact;
  }

  // One bound on an integer field from an integer constant.
  TExactness IntegerBound(THalvexExprNodeField& field, std::uint8_t type, std::int64_t value) {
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
      if (index.Columns.empty()) continue;
      if (cursor_.FieldDefs.IndexOfName(index.Columns[0].FieldName) != field.FieldNo()) continue;
      THalvexDerivedCondition condition;
      condition.IndexID = index.ObjectID;
      condition.Type = index.Columns[0].Descending ? Mirror(type) : type;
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

std::vector<std::int32_t> ConjunctIndexIDs(THalvexExprNode& conjunct, THalvexCursor& cursor) {
  THalvexDerivedConditions out;
  TDeriver deriver(cursor, out);
  deriver.Conjunct(conjunct);
  std::vector<std::int32_t> ids;
  for (const THalvexDerivedCondition& condition : out.Conditions)
    if (std::find(ids.begin(), ids.end(), condition.IndexID) == ids.end()) ids.push_back(condition.IndexID);
  return ids;
}

}  // namespace halvex
