/*
 * Evaluates comparison, boolean, LIKE and ISNULL expression nodes, either as a logical value or as
 * a three-valued truth. A comparison first tries a fast integer path, taken when its left child is
 * a field that reads as an integer and its right child is an integer constant; otherwise it
 * compares the two children's values. Boolean nodes combine their children's truths under SQL NULL
 * rules, and LIKE runs through a matcher that never recurses. Prepare narrows a wide-text constant
 * that is compared with a narrow-text field. Compare caches its view of the children on its first
 * call, so the children must stay fixed after that.
 */
#include "engine/expr/expr_logic.h"

#include <algorithm>
#include <cstring>

#include "engine/access/value_compare.h"
#include "engine/access/value_convert.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/rtl/collation.h"

namespace halvex {
namespace {

// Identical characters match at once; otherwise they match only when case is ignored and the
// collation finds the two single characters equal.
bool SameChar(char a, char b, bool caseInsensitive) {
  if (a == b) return true;
  return caseInsensitive && platform::CompareAnsiText(&a, 1, &b, 1, true) == platform::kCompareEqual;
}

// The same test for 16-bit units, each unit compared on its own.
bool SameChar(char16_t a, char16_t b, bool caseInsensitive) {
  if (a == b) return true;
  return caseInsensitive && platform::CompareWideText(&a, 1, &b, 1, true) == platform::kCompareEqual;
}

// Greedy matching that goes back only to the last '%': the run that '%'
// covers can always grow instead of an earlier one, so nothing is lost, and
// no recursion can exhaust the stack.
template <typename Char>
bool LikeMatch(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool caseInsensitive) {
  const std::size_t n = text.size();
  const std::size_t m = pattern.size();
  std::size_t ti = 0;
  std::size_t pi = 0;
  // star is the pattern index of the last '%' seen (npos until one appears); mark is the text
  // index where that '%''s run currently ends. Example: text "abc", pattern "a%c": 'a' matches,
  // '%' sets star=1, mark=1, then 'c' fails against 'b', so '%' takes 'b' (ti=2) and 'c' matches,
  // ending with pi==m.
  std::size_t star = std::basic_string_view<Char>::npos;
  std::size_t mark = 0;
  while (ti < n) {
    // A '%' records its place and at first covers no text.
    if (pi < m && pattern[pi] == Char('%')) {
      star = pi++;
      mark = ti;
    } else if (pi < m && (pattern[pi] == Char('_') || SameChar(pattern[pi], text[ti], caseInsensitive))) {
      ++pi;
      ++ti;
    } else if (star != std::basic_string_view<Char>::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      // A mismatch with no earlier '%' cannot be recovered.
      return false;
    }
  }
  // A '%' is only passed over while text remains, except as the very last
  // pattern character.
  return pi == m || (pi + 1 == m && pattern[pi] == Char('%'));
}

// Views the variant's bytes in place; the view is valid only while the variant keeps its buffer.
std::string_view NarrowText(const THalvexVariant& v) {
  // Up to the terminator, never past the value's bytes (memos carry none).
  const auto* data = reinterpret_cast<const char*>(v.Data());
  return {data, static_cast<std::size_t>(NarrowTextLength(v.Data(), v.DataSize()))};
}

// The data must be aligned for char16_t; Like copies operands that are not.
std::u16string_view WideText(const THalvexVariant& v) {
  const auto* data = reinterpret_cast<const char16_t*>(v.Data());
  return {data, static_cast<std::size_t>(WideTextLength(v.Data(), v.DataSize()))};
}

}  // namespace

// Exported entry points for each character width.
bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  return LikeMatch<char>(text, pattern, caseInsensitive);
}

bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive) {
  return LikeMatch<char16_t>(text, pattern, caseInsensitive);
}

// --- comparison --------------------------------------------------------------

THalvexExprNodeComparison::THalvexExprNodeComparison(THalvexExprOp op, bool nullAware)
    : THalvexExprNode(op), NullAware(nullAware) {
  // Value starts as a logical so GetValue can store the result with SetAsLogical.
  Value.Clear(hbtLogical);
}

void THalvexExprNodeComparison::Prepare() {
  THalvexExprNode::Prepare();
  if (Children.size() != 2) return;
  // side 0 handles field = constant, side 1 handles constant = field; a field with a negative
  // number is left alone.
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<THalvexExprNodeField*>(Children[side].get());
    auto* constant = dynamic_cast<THalvexExprNodeConst*>(Children[1 - side].get());
    if (field == nullptr || constant == nullptr || field->FieldNo() < 0) continue;
    const std::uint8_t fieldBase = field->BaseType();
    const std::uint8_t constBase = constant->Value.DataType();
    if ((fieldBase == hbtFixedChar || fieldBase == hbtVarChar) &&
        (constBase == hbtFixedWideChar || constBase == hbtVarWideChar))
      constant->Value.CastTo(hbtVarChar);
  }
}

namespace {

template <typename T>
bool Read(const std::uint8_t* p, std::int32_t n, std::int64_t& out) noexcept {
  // memcpy reads the value whatever the alignment of the record bytes; a buffer shorter than T
  // falls back to the general path.
  if (n < static_cast<std::int32_t>(sizeof(T))) return false;
  T value;
  std::memcpy(&value, p, sizeof(T));
  out = static_cast<std::int64_t>(value);
  return true;
}

// An integer value of any width as 64 bits; false for other types (and for
// a buffer too short for its type, which the general path handles).
bool LoadInteger(const THalvexVariant& v, std::int64_t& out) noexcept {
  const std::uint8_t* p = v.Data();
  const std::int32_t n = v.DataSize();
  switch (v.DataType()) {
    case hbtInt8:
      return Read<std::int8_t>(p, n, out);
    case hbtInt16:
      return Read<std::int16_t>(p, n, out);
    case hbtInt32:
      return Read<std::int32_t>(p, n, out);
    case hbtInt64:
      return Read<std::int64_t>(p, n, out);
    case hbtUInt8:
      return Read<std::uint8_t>(p, n, out);
    case hbtUInt16:
      return Read<std::uint16_t>(p, n, out);
    // Every listed width, up to unsigned 32 bits, fits in int64 unchanged, so comparing the
    // widened values gives the true order.
    case hbtUInt32:
      return Read<std::uint32_t>(p, n, out);
    // Every other type goes to the variant's own Compare.
    default:
      return false;
  }
}

// Two integers of any width order exactly as 64-bit numbers, which spares
// the conversion to their common type.
int CompareOperands(const THalvexVariant& left, const THalvexVariant& right, bool nullAware, bool partial,
                    bool caseInsensitive) {
  std::int64_t x = 0;
  std::int64_t y = 0;
  // NULLs skip the fast path so that Compare's null rules decide. Example: int8 -1 against uint32
  // 4000000000 gives LessThan, with no common type needed.
  if (!left.IsNull() && !right.IsNull() && LoadInteger(left, x) && LoadInteger(right, y))
    return x == y ? kCompareEqualTo : (x < y ? kCompareLessThan : kCompareGreaterThan);
  return left.Compare(right, nullAware, partial, caseInsensitive);
}

}  // namespace

int THalvexExprNodeComparison::Compare() {
  // Only Children[0] as field and Children[1] as constant are cached; either pointer may be null,
  // which disables the fast path for every later call.
  if (!classified_) {
    field_ = dynamic_cast<THalvexExprNodeField*>(Children[0].get());
    constant_ = dynamic_cast<THalvexExprNodeConst*>(Children[1].get());
    classified_ = true;
  }
  std::int64_t x = 0;
  std::int64_t k = 0;
  bool isNull = false;
  if (field_ != nullptr && constant_ != nullptr && !constant_->Value.IsNull() && LoadInteger(constant_->Value, k) &&
      field_->ReadInteger(x, isNull)) {
    // A NULL field orders first when NullAware, otherwise it counts as less than the constant.
    if (isNull) return NullAware ? kCompareFirstNull : kCompareLessThan;
    return x == k ? kCompareEqualTo : (x < k ? kCompareLessThan : kCompareGreaterThan);
  }
  const THalvexVariant& left = Child(0).GetValue();
  const THalvexVariant& right = Child(1).GetValue();
  return CompareOperands(left, right, NullAware, Partial, CaseInsensitive);
}

// Comparisons are two-valued: the result is True or False, never Null. NotEqual holds for every
// code except EqualTo, including codes for NULL operands.
THalvexTruth THalvexExprNodeComparison::EvaluateTruth() {
  bool result = false;
  switch (Operator) {
    case THalvexExprOp::IsNull:
      result = Child(0).GetValue().IsNull();
      break;
    case THalvexExprOp::IsNotNull:
      result = !Child(0).GetValue().IsNull();
      break;
    case THalvexExprOp::Equal:
    case THalvexExprOp::NotEqual:
    case THalvexExprOp::Greater:
    case THalvexExprOp::Less:
    case THalvexExprOp::GreaterEqual:
    case THalvexExprOp::LessEqual: {
      const int code = Compare();
      switch (Operator) {
        case THalvexExprOp::Equal:
          result = code == kCompareEqualTo;
          break;
        case THalvexExprOp::NotEqual:
          result = code != kCompareEqualTo;
          break;
        case THalvexExprOp::Greater:
          result = code == kCompareGreaterThan;
          break;
        case THalvexExprOp::Less:
          result = code == kCompareLessThan;
          break;
        case THalvexExprOp::GreaterEqual:
          result = code == kCompareEqualTo || code == kCompareGreaterThan;
          break;
        default:
          result = code == kCompareEqualTo || code == kCompareLessThan;
          break;
      }
      break;
    }
    default:
      // Any other operator goes to RaiseUnknownOperator with code 30117.
      RaiseUnknownOperator(30117);
  }
  return result ? THalvexTruth::True : THalvexTruth::False;
}

THalvexVariant& THalvexExprNodeComparison::GetValue() {
  const bool result = EvaluateTruth() == THalvexTruth::True;
  Value.SetAsLogical(result);
  return Value;
}

std::uint8_t THalvexExprNodeComparison::GetDataType() { return hftBoolean; }

// True only for an equality between two fields where each name resolves in exactly one binding and
// the two resolve in different ones. Example: a.id = b.id with a only on the left and b only on
// the right gives sides {1,2}, so true; with both on the left the sides are {1,1}, so false. A
// name found more than once raises 10404 for the left operand and 10405 for the right.
bool THalvexExprNodeComparison::IsJoinCondition(const THalvexRelationalOperatorBinding& left,
                                                const THalvexRelationalOperatorBinding& right) const {
  if (Operator != THalvexExprOp::Equal || Children.size() != 2) return false;
  int side[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const auto* field = dynamic_cast<const THalvexExprNodeField*>(Children[i].get());
    if (field == nullptr) return false;
    // column is only an out-argument for FindField; its value is not used.
    std::int32_t column = -1;
    const std::int32_t inLeft = left.FindField(field->TableQualifier(), field->FieldName(), column);
    const std::int32_t inRight = right.FindField(field->TableQualifier(), field->FieldName(), column);
    if (inLeft + inRight > 1) {
      const std::string shown =
          field->TableQualifier().empty() ? field->FieldName() : field->TableQualifier() + "." + field->FieldName();
      RaiseHalvex(i == 0 ? 10404 : 10405, THalvexMessage::AmbiguousFieldReference, {shown});
    }
    if (inLeft + inRight != 1) return false;
    side[i] = inLeft == 1 ? 1 : 2;
  }
  return side[0] != side[1];
}

// --- boolean -------------------------------------------------------------------

THalvexExprNodeBoolean::THalvexExprNodeBoolean(THalvexExprOp op) : THalvexExprNode(op) {
  // LIKE ignores case by default; BETWEEN always passes true for case-insensitivity itself.
  CaseInsensitive = true;
  Value.Clear(hbtLogical);
}

// NULL on either side gives Null. The operands' common base type selects wide or narrow matching;
// operands that need converting are cast into scratch_ and pattern_, which are reused on each
// call.
THalvexTruth THalvexExprNodeBoolean::Like() {
  const THalvexVariant& text = Child(0).GetValue();
  const THalvexVariant& pattern = Child(1).GetValue();
  if (text.IsNull() || pattern.IsNull()) return THalvexTruth::Null;
  const std::uint8_t common = CommonBaseType(text.DataType(), pattern.DataType());
  // Raises 30120 when the common type is not text.
  if (!IsTextBaseType(common)) RaiseHalvex(30120, THalvexMessage::NotStringArgument, {"LIKE"});
  bool matched = false;
  if (IsWideBaseType(common)) {
    const THalvexVariant* t = &text;
    const THalvexVariant* p = &pattern;
    // Text read in place from a record may sit at an odd address; a copy
    // in a block of its own is aligned for 16-bit units.
    const auto misaligned = [](const THalvexVariant& v) {
      return reinterpret_cast<std::uintptr_t>(v.Data()) % alignof(char16_t) != 0;
    };
    // Narrow text, wide text blobs and misaligned wide data are all copied into a VarWideChar
    // before the view is taken.
    if (!IsWideBaseType(text.DataType()) || text.DataType() == hbtWideTextBlob || misaligned(text)) {
      scratch_.Assign(text);
      scratch_.CastTo(hbtVarWideChar);
      t = &scratch_;
    }
    if (!IsWideBaseType(pattern.DataType()) || pattern.DataType() == hbtWideTextBlob || misaligned(pattern)) {
      pattern_.Assign(pattern);
      pattern_.CastTo(hbtVarWideChar);
      p = &pattern_;
    }
    matched = LikeMatchWide(WideText(*t), WideText(*p), CaseInsensitive);
  } else {
    const THalvexVariant* t = &text;
    const THalvexVariant* p = &pattern;
    if (!IsNarrowTextBaseType(text.DataType())) {
      scratch_.Assign(text);
      scratch_.CastTo(hbtVarChar);
      t = &scratch_;
    }
    if (!IsNarrowTextBaseType(pattern.DataType())) {
      pattern_.Assign(pattern);
      pattern_.CastTo(hbtVarChar);
      p = &pattern_;
    }
    matched = LikeMatchAnsi(NarrowText(*t), NarrowText(*p), CaseInsensitive);
  }
  // Example: NOT LIKE with a match compares true == false, so it answers False.
  return matched == (Operator == THalvexExprOp::Like) ? THalvexTruth::True : THalvexTruth::False;
}

// Three-valued evaluation; child operators that evaluate their children's truths propagate NULL as
// SQL does.
THalvexTruth THalvexExprNodeBoolean::Evaluate() {
  switch (Operator) {
    case THalvexExprOp::Not: {
      const THalvexTruth s = Child(0).EvaluateTruth();
      // NOT keeps Null and swaps True and False.
      return s == THalvexTruth::Null ? s : (s == THalvexTruth::True ? THalvexTruth::False : THalvexTruth::True);
    }
    case THalvexExprOp::And: {
      THalvexTruth result = THalvexTruth::True;
      for (auto& child : Children) {
        const THalvexTruth s = child->EvaluateTruth();
        // A False decides AND at once, even after a Null, and later children are not evaluated;
        // Null results only when no child is False.
        if (s == THalvexTruth::False) return THalvexTruth::False;
        if (s == THalvexTruth::Null) result = THalvexTruth::Null;
      }
      return result;
    }
    case THalvexExprOp::Or: {
      THalvexTruth result = THalvexTruth::False;
      for (auto& child : Children) {
        const THalvexTruth s = child->EvaluateTruth();
        // OR mirrors AND: the first True decides, and Null results only when no child is True.
        if (s == THalvexTruth::True) return THalvexTruth::True;
        if (s == THalvexTruth::Null) result = THalvexTruth::Null;
      }
      return result;
    }
    case THalvexExprOp::In:
    case THalvexExprOp::NotIn: {
      const THalvexVariant& x = Child(0).GetValue();
      // A NULL left operand gives Null. List items are compared case-sensitively, and the scan
      // stops at the first equal item.
      if (x.IsNull()) return THalvexTruth::Null;
      bool found = false;
      for (std::size_t i = 1; i < Children.size() && !found; ++i)
        found = CompareOperands(x, Children[i]->GetValue(), false, false, false) == kCompareEqualTo;
      return found == (Operator == THalvexExprOp::In) ? THalvexTruth::True : THalvexTruth::False;
    }
    case THalvexExprOp::Between:
    case THalvexExprOp::NotBetween: {
      const THalvexVariant& x = Child(0).GetValue();
      const THalvexVariant& low = Child(1).GetValue();
      const THalvexVariant& high = Child(2).GetValue();
      if (x.IsNull() || low.IsNull() || high.IsNull()) return THalvexTruth::Null;
      const int fromLow = x.Compare(low, false, false, true);
      const int toHigh = x.Compare(high, false, false, true);
      // Both ends are inclusive and compared case-insensitively. Example: 5 BETWEEN 1 AND 5 gives
      // fromLow GreaterThan and toHigh EqualTo, so inside is true.
      const bool inside = fromLow != kCompareLessThan && toHigh != kCompareGreaterThan;
      return inside == (Operator == THalvexExprOp::Between) ? THalvexTruth::True : THalvexTruth::False;
    }
    case THalvexExprOp::Like:
    case THalvexExprOp::NotLike:
      return Like();
    case THalvexExprOp::IsNull:
      return Child(0).GetValue().IsNull() ? THalvexTruth::True : THalvexTruth::False;
    case THalvexExprOp::IsNotNull:
      return Child(0).GetValue().IsNull() ? THalvexTruth::False : THalvexTruth::True;
    default:
      // Any other operator goes to RaiseUnknownOperator with code 30116.
      RaiseUnknownOperator(30116);
  }
}

THalvexVariant& THalvexExprNodeBoolean::GetValue() {
  // Resets Value when it holds another type, so a Null truth becomes a NULL logical value.
  if (Value.DataType() != hbtLogical) Value.Clear(hbtLogical);
  const THalvexTruth state = Evaluate();
  if (state == THalvexTruth::Null)
    Value.SetNull();
  else
    Value.SetAsLogical(state == THalvexTruth::True);
  return Value;
}

std::uint8_t THalvexExprNodeBoolean::GetDataType() { return hftBoolean; }

// --- ISNULL ----------------------------------------------------------------------

THalvexVariant& THalvexExprNodeIsNullFunction::GetValue() {
  // One argument tests for NULL and answers a logical value. Two arguments answer the first when
  // it is not NULL, otherwise the second cast to the first's base type.
  if (Children.empty()) RaiseHalvex(11606, THalvexMessage::FunctionArgumentExpected, {"ISNULL"});
  if (Children.size() == 1) {
    const bool isNull = Child(0).GetValue().IsNull();
    if (Value.DataType() != hbtLogical) Value.Clear(hbtLogical);
    Value.SetAsLogical(isNull);
    return Value;
  }
  // The children's field types are fetched on the first two-argument call only; a zero type means
  // not yet fetched.
  if (firstType_ == 0) {
    firstType_ = Child(0).GetDataType();
    secondType_ = Child(1).GetDataType();
  }
  const THalvexVariant& first = Child(0).GetValue();
  if (!first.IsNull()) {
    Value.Assign(first);
    return Value;
  }
  // Types are compatible when they are equal or when neither is a blob. Example: an integer with a
  // string is allowed, but a blob with a string raises 11600.
  const bool compatible =
      firstType_ == secondType_ || (!IsBlobFieldType(firstType_) && !IsBlobFieldType(secondType_));
  if (!compatible)
    RaiseHalvex(11600, THalvexMessage::FunctionTypesMismatch,
                {"ISNULL", static_cast<std::int32_t>(firstType_), static_cast<std::int32_t>(secondType_)});
  Value.Assign(Child(1).GetValue());
  Value.CastTo(FieldTypeToBaseType(firstType_));
  return Value;
}

std::uint8_t THalvexExprNodeIsNullFunction::GetDataType() {
  // A one-argument ISNULL is a boolean test; the two-argument form takes its type from the base
  // node.
  if (Children.size() == 1) return hftBoolean;
  return THalvexExprNode::GetDataType();
}

std::int32_t THalvexExprNodeIsNullFunction::GetDataSize() {
  // Zero for the one-argument form; otherwise the larger child size, so either answer fits.
  if (Children.size() < 2) return 0;
  return std::max(Child(0).GetDataSize(), Child(1).GetDataSize());
}

}  // namespace halvex
