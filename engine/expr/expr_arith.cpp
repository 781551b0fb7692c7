/*
 * Evaluates the numeric nodes of an expression tree: arithmetic and math operators, CAST, and the
 * grouping aggregates. Each node writes its result into its own Value and hands it back by
 * reference, so a parent reads a child's value right after asking for it. Value's buffer is reused
 * from one record to the next. A grouping operator drives an aggregate in a fixed order:
 * ResetAggregate per group, Accumulate per row, then GetValue. As an alternative, it can call
 * LoadGroupResult with totals it gathered itself. CUMSUM and CUMPROD keep a total in running_ that
 * lasts across calls.
 */
#include "engine/expr/expr_arith.h"

#include <cstring>

#include "engine/access/value_compare.h"
#include "engine/access/value_convert.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// Only these types keep their own type as the result of CUMSUM, CUMPROD and SUM; every other
// argument type yields hftLargeInt.
bool IsFloatLikeFieldType(std::uint8_t t) noexcept {
  return t == hftSingle || t == hftDouble || t == hftExtended || t == hftCurrency;
}

// hftLargeInt is tested on its own, in addition to the integer base types FieldTypeToBaseType
// reports.
bool IsIntegerFieldType(std::uint8_t t) noexcept { return IsIntegerBaseType(FieldTypeToBaseType(t)) || t == hftLargeInt; }

// The integer a constant child holds, or fallback.
std::int64_t ConstantInteger(THalvexExprNode& node, std::int64_t fallback) {
  // Only a literal constant node yields its number. Any computed child gives the fallback, so
  // GetDataSize never has to evaluate a child to size a result.
  auto* constant = dynamic_cast<THalvexExprNodeConst*>(&node);
  if (constant == nullptr || constant->Value.IsNull() || !constant->Value.IsNumeric()) return fallback;
  return constant->Value.AsInt64();
}

// Puts source into value as base type `type`, reusing value's buffer: a
// record's result then costs no allocation once the first record has sized
// it. A NULL keeps the buffer too.
void LoadInto(THalvexVariant& value, const THalvexVariant& source, std::uint8_t type) {
  // A NULL source that already has the target type only flips the null flag. Any other NULL is
  // retyped with Clear, so the result always carries `type`.
  if (source.IsNull()) {
    if (value.DataType() == type)
      value.SetNull();
    else
      value.Clear(type);
    return;
  }
  // Same type: the bytes are copied straight into value's buffer without any conversion.
  if (source.DataType() == type) {
    value.SetData(source.Data(), source.DataSize(), false, 1, type);
    return;
  }
  // Different type: ConvertData builds the bytes in a local buffer, which value then copies.
  TValueBuffer converted;
  ConvertData(source.DataType(), source.Data(), source.DataSize(), type, converted);
  value.SetData(converted.Data(), converted.Size(), false, 1, type);
}

// Numbers are combined inside the node's value, which the caller loaded in
// their common type, so that no record reallocates it. NULL follows the
// value type: x + NULL, x * NULL and NULL * x are NULL, NULL + x is x.
void Combine(THalvexVariant& value, const THalvexVariant& right, THalvexExprOp op) {
  // The NULL rule applies only when both operands and their common type are numeric. For any other
  // mix, Add, Multiply or Divide decides what NULL does.
  const std::uint8_t common = CommonBaseType(value.DataType(), right.DataType());
  if (IsNumericBaseType(value.DataType()) && IsNumericBaseType(right.DataType()) && IsNumericBaseType(common)) {
    if (right.IsNull()) {
      value.SetNull();
      return;
    }
    // Example: NULL + 3 loads 3 in the common type. NULL * 3 and NULL / 3 leave value NULL.
    if (value.IsNull()) {
      if (op == THalvexExprOp::Plus) LoadInto(value, right, common);
      return;
    }
  }
  // Only Plus, Multiply and Divide reach this switch, so every other op divides.
  switch (op) {
    case THalvexExprOp::Plus:
      value.Add(right);
      break;
    case THalvexExprOp::Multiply:
      value.Multiply(right);
      break;
    default:
      value.Divide(right);
      break;
  }
}

// The type the left operand is held in before it meets the right one.
std::uint8_t OperandType(const THalvexVariant& left, const THalvexVariant& right) {
  // Two numbers are held in their common type when that type is numeric. Otherwise the left keeps
  // its own type, and the variant's operation resolves the mix.
  const std::uint8_t common = CommonBaseType(left.DataType(), right.DataType());
  const bool numbers = IsNumericBaseType(left.DataType()) && IsNumericBaseType(right.DataType());
  return numbers && IsNumericBaseType(common) ? common : left.DataType();
}

}  // namespace

// --- arithmetic -------------------------------------------------------------

THalvexVariant& THalvexExprNodeArithmetic::Running() {
  // The error codes and the arithmetic both depend on whether the node sums or multiplies.
  const bool sum = Operator == THalvexExprOp::CumSum;
  if (Children.empty())
    RaiseHalvex(sum ? 11766 : 11768, THalvexMessage::InvalidChildrenCount,
                {std::string(OperatorName()), std::int32_t{0}, std::int32_t{1}});
  const THalvexVariant& argument = Child(0).GetValue();
  if (!argument.IsNull() && !argument.IsNumeric())
    RaiseHalvex(sum ? 11765 : 11767, THalvexMessage::NotNumericArgument, {std::string(OperatorName())});
  // The first evaluation seeds the total. A non-NULL argument is copied as it is, in its own type.
  // A NULL argument seeds the identity: 0 for a sum, 1 for a product, as Int64 for an integer
  // child and Extended otherwise.
  if (!running_) {
    auto start = std::make_unique<THalvexVariant>();
    if (!argument.IsNull()) {
      start->Assign(argument);
    } else if (IsIntegerFieldType(Child(0).GetDataType())) {
      start->Clear(hbtInt64);
      start->SetAsInt64(sum ? 0 : 1);
    } else {
      start->Clear(hbtExtended);
      start->SetAsExtended(sum ? 0.0L : 1.0L);
    }
    running_ = std::move(start);
  } else if (!argument.IsNull()) {
    if (sum)
      running_->Add(argument);
    else
      running_->Multiply(argument);
  }
  return *running_;
}

THalvexVariant& THalvexExprNodeArithmetic::GetValue() {
  // Loads child 0 in its own type into Value, so each unary or binary operation below works on
  // Value in place.
  const auto first = [this]() -> THalvexVariant& {
    const THalvexVariant& v = Child(0).GetValue();
    LoadInto(Value, v, v.DataType());
    return Value;
  };
  switch (Operator) {
    case THalvexExprOp::Plus:
    case THalvexExprOp::Multiply:
    case THalvexExprOp::Divide: {
      const THalvexVariant& left = Child(0).GetValue();
      // With fewer than two children the result is the left operand, copied unchanged.
      if (Children.size() < 2) {
        LoadInto(Value, left, left.DataType());
        break;
      }
      const THalvexVariant& right = Child(1).GetValue();
      // The left operand is loaded in the type it shares with the right before the two are
      // combined. This keeps Add and its siblings from working in the left operand's narrower
      // type.
      LoadInto(Value, left, OperandType(left, right));
      Combine(Value, right, Operator);
      // Only Plus folds children past the second, so a + b + c sums all three. Multiply and Divide
      // use the first two children only.
      for (std::size_t i = 2; i < Children.size() && Operator == THalvexExprOp::Plus; ++i)
        Combine(Value, Children[i]->GetValue(), Operator);
      break;
    }
    case THalvexExprOp::Minus:
      first().Negate();
      break;
    case THalvexExprOp::Abs:
      first().Abs();
      break;
    case THalvexExprOp::Sign:
      first().Sign();
      break;
    case THalvexExprOp::Ceil:
      first().Ceil();
      break;
    case THalvexExprOp::Floor:
      first().Floor();
      break;
    case THalvexExprOp::Mod:
      first().Mod(Child(1).GetValue());
      break;
    case THalvexExprOp::Power:
      first().Power(Child(1).GetValue());
      break;
    case THalvexExprOp::Rand:
      // With no child the result is an Extended random value. With a child, the Int32 type set
      // here selects the ranged form.
      if (Children.empty()) {
        Value.Clear(hbtExtended);
        Value.Random(nullptr);
      } else {
        // Random reads its own value only to tell the two forms apart.
        Value.Clear(hbtInt32);
        Value.SetAsInt32(0);
        Value.Random(&Child(0).GetValue());
      }
      break;
    case THalvexExprOp::Round:
      // Round and Trunc take an optional second child. A null pointer tells the operation that no
      // second child was given.
      first().Round(Children.size() > 1 ? &Child(1).GetValue() : nullptr);
      break;
    case THalvexExprOp::Trunc:
      first().Trunc(Children.size() > 1 ? &Child(1).GetValue() : nullptr);
      break;
    case THalvexExprOp::BitNot:
      first().BitNot();
      break;
    case THalvexExprOp::BitAnd:
      first().BitAnd(Child(1).GetValue());
      break;
    case THalvexExprOp::BitOr:
      first().BitOr(Child(1).GetValue());
      break;
    case THalvexExprOp::BitXor:
      first().BitXor(Child(1).GetValue());
      break;
    case THalvexExprOp::Shl:
      first().ShiftLeft(Child(1).GetValue());
      break;
    case THalvexExprOp::Shr:
      first().ShiftRight(Child(1).GetValue());
      break;
    case THalvexExprOp::Hex: {
      // A missing or NULL second child means prefix kind 0.
      std::int32_t prefix = 0;
      if (Children.size() > 1) {
        const THalvexVariant& kind = Child(1).GetValue();
        if (!kind.IsNull()) prefix = kind.AsInt32();
      }
      first().ToHex(prefix);
      break;
    }
    case THalvexExprOp::CumSum:
    case THalvexExprOp::CumProd:
      // A copy of the total, so later work on Value cannot alter running_.
      Value.Assign(Running());
      break;
    default:
      RaiseUnknownOperator(30121);
  }
  return Value;
}

// Declares each operator's result type without evaluating any child, except that some cases ask
// child 0 for its type.
std::uint8_t THalvexExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case THalvexExprOp::Mod:
      return hftLargeInt;
    case THalvexExprOp::Hex:
      return hftChar;
    case THalvexExprOp::Round:
    case THalvexExprOp::Trunc:
      // With a digits argument the result is Extended; without one it is a whole number in
      // hftLargeInt.
      return Children.size() > 1 ? hftExtended : hftLargeInt;
    case THalvexExprOp::Rand:
      return Children.empty() ? hftExtended : hftInteger;
    case THalvexExprOp::Ceil:
    case THalvexExprOp::Floor:
      return hftInteger;
    case THalvexExprOp::Power:
      return IsIntegerFieldType(Child(0).GetDataType()) ? hftLargeInt : hftExtended;
    case THalvexExprOp::CumSum:
    case THalvexExprOp::CumProd: {
      // A childless CUMSUM or CUMPROD still reports hftLargeInt here; the missing child is only
      // reported when the node is evaluated.
      if (Children.empty()) return hftLargeInt;
      const std::uint8_t t = Child(0).GetDataType();
      return IsFloatLikeFieldType(t) ? t : std::uint8_t{hftLargeInt};
    }
    default:
      return THalvexExprNode::GetDataType();
  }
}

std::int32_t THalvexExprNodeArithmetic::GetDataSize() {
  // Only HEX computes its own width; every other operator takes the base class's size.
  if (Operator != THalvexExprOp::Hex || Children.empty()) return THalvexExprNode::GetDataSize();
  const std::uint8_t base = FieldTypeToBaseType(Child(0).GetDataType());
  std::int32_t size = 0;
  if (IsTextBaseType(base)) {
    const std::int32_t argument = Child(0).GetDataSize();
    // Text takes two digits per character plus two, so 10 characters give 22. An unknown or
    // non-positive size gives 1024.
    size = argument <= 0 ? 1024 : argument * 2 + 2;
  } else if (base == hbtInt8 || base == hbtUInt8) {
    size = 3;
  } else if (base == hbtInt16 || base == hbtUInt16) {
    size = 5;
  } else if (base == hbtInt32 || base == hbtUInt32 || base == hbtSingle) {
    size = 9;
  } else if (base == hbtInt64 || base == hbtDouble) {
    size = 17;
  }
  if (Children.size() > 1) {
    // The prefix kind is read only from a constant second child. Kind 1 or 2 adds that many
    // characters, so an Int32 with kind 2 needs 11.
    const std::int64_t kind = ConstantInteger(Child(1), 0);
    if (kind == 1 || kind == 2) size += static_cast<std::int32_t>(kind);
  }
  return size;
}

// --- CAST ---------------------------------------------------------------------

THalvexVariant& THalvexExprNodeCast::GetValue() {
  // The child's value is copied first so that CastTo changes only this node's Value.
  Value.Assign(Child(0).GetValue());
  Value.CastTo(FieldTypeToBaseType(TargetType));
  return Value;
}

// --- aggregates ----------------------------------------------------------------

namespace {

// The scratch table's field takes the argument's size; a text argument
// whose size is unknown gets the width the data-size rule gives such a
// child, since a text field needs a positive size.
std::int32_t ScratchFieldSize(std::uint8_t type, std::int32_t size) {
  if (IsStringFieldType(type) && size <= 0) return 1024;
  return size;
}

}  // namespace

THalvexExprNodeAggregated::THalvexExprNodeAggregated(THalvexExprOp op) : THalvexExprNode(op) {
  CaseInsensitive = true;
}

THalvexExprNodeAggregated::~THalvexExprNodeAggregated() = default;

// Value keeps its type but loses its content. AVG's sum returns to a NULL double and the count to
// 0.
void THalvexExprNodeAggregated::ResetAggregate() {
  Value.Clear(Value.DataType());
  accumulator_.Clear(hbtDouble);
  count_ = 0;
  if (Operator != THalvexExprOp::CountAll && Children.empty())
    RaiseHalvex(11338, THalvexMessage::NoChildrenInNode);
  const bool concat = Operator == THalvexExprOp::GroupConcat;
  // The separator is resolved only while it is still empty, so the second child is evaluated at
  // most once per node. A NULL or empty separator stays empty, however, and is evaluated again on
  // every reset.
  if (concat && SeparatorIsEmpty()) {
    separatorAnsi_.Clear(hbtVarChar);
    separatorAnsi_.SetAsString(",");
    separatorWide_.Clear(hbtVarWideChar);
    separatorWide_.SetAsWideString(u",");
    if (Children.size() > 1) {
      const THalvexVariant& separator = Child(1).GetValue();
      // A NULL separator joins the values with nothing between them.
      separatorAnsi_.SetAsString(separator.IsNull() ? std::string() : separator.AsString());
      separatorWide_.SetAsWideString(separator.IsNull() ? std::u16string() : separator.AsWideString());
    }
  }
  if (Distinct || concat) {
    // The previous group's table is freed before the new one is built, so the two never exist at
    // the same time.
    table_.reset();
    THalvexExprNode& argument = Child(0);
    const std::uint8_t type = argument.GetDataType();
    table_ = std::make_unique<THalvexAggregateScratch>(type, ScratchFieldSize(type, argument.GetDataSize()), Descending);
  }
}

namespace {

// A 64-bit integer sum plus any whole number. A total past the 64-bit range
// raises the platform's overflow error: a wrapped total would be a plainly
// wrong answer. False for any other pair, which Add then takes.
bool AddToInt64Sum(THalvexVariant& sum, const THalvexVariant& value) {
  // This path is taken only when sum is an 8-byte Int64 with data and value is a whole number with
  // data. In every other case the function returns false and the caller falls back to Add.
  if (sum.DataType() != hbtInt64 || sum.DataSize() != 8 || sum.Data() == nullptr || value.Data() == nullptr) return false;
  if (!IsIntegerBaseType(value.DataType())) return false;
  const std::int64_t y = value.AsInt64();
  std::int64_t x;
  std::memcpy(&x, sum.Data(), sizeof x);
  std::int64_t total;
  // Example: INT64_MAX + 1 throws instead of storing INT64_MIN.
  if (__builtin_add_overflow(x, y, &total)) throw platform::EIntOverflow("Integer overflow");
  sum.SetData(&total, sizeof total, true, 1, hbtInt64);
  return true;
}

}  // namespace

void THalvexExprNodeAggregated::Accumulate(std::int32_t rowCount) {
  // COUNT(*) only counts: it needs no child and reads no value.
  if (Operator == THalvexExprOp::CountAll) {
    count_ += rowCount;
    return;
  }
  if (Children.empty()) RaiseHalvex(11338, THalvexMessage::NoChildrenInNode);
  scratch_.Assign(Child(0).GetValue());
  // A NULL argument is given the child's declared base type, so a MIN or MAX group that starts
  // with NULL rows still holds a value of the argument's type.
  if (scratch_.IsNull()) scratch_.Clear(FieldTypeToBaseType(Child(0).GetDataType()));
  const bool concat = Operator == THalvexExprOp::GroupConcat;
  // A missing table means ResetAggregate has not run for this node.
  if ((Distinct || concat) && table_ == nullptr) RaiseHalvex(11339, THalvexMessage::NilPointer);
  // NULLs never enter the DISTINCT table. A repeated value returns before any operator sees it, so
  // COUNT(DISTINCT x) counts a value once however many rows it stands for.
  if (Distinct && !scratch_.IsNull()) {
    if (table_->Contains(scratch_)) return;
    table_->Insert(scratch_);
  }
  switch (Operator) {
    case THalvexExprOp::Sum:
      if (!scratch_.IsNull() && !scratch_.IsNumeric())
        RaiseHalvex(30132, THalvexMessage::NotNumericArgument, {"SUM"});
      // Seeds the sum on the first row, cast to the declared result type. A first row that is NULL
      // starts the sum at 0, while a group with no rows keeps the NULL left by ResetAggregate.
      if (Value.IsNull()) {
        const std::uint8_t resultBase = FieldTypeToBaseType(GetDataType());
        if (scratch_.IsNull()) {
          Value.Clear(resultBase);
          if (resultBase == hbtInt64)
            Value.SetAsInt64(0);
          else
            Value.SetAsExtended(0.0L);
        } else {
          Value.Assign(scratch_);
          Value.CastTo(resultBase);
        }
      } else if (!scratch_.IsNull() && !AddToInt64Sum(Value, scratch_)) {
        Value.Add(scratch_);
      }
      break;
    case THalvexExprOp::Avg:
      if (!scratch_.IsNull() && !scratch_.IsNumeric())
        RaiseHalvex(30133, THalvexMessage::NotNumericArgument, {"AVG"});
      if (!scratch_.IsNull()) {
        // Only non-NULL rows are added or counted. Example: 2, NULL, 4 gives 6 / 2 = 3.
        if (accumulator_.IsNull()) {
          accumulator_.Assign(scratch_);
          accumulator_.CastTo(hbtDouble);
        } else {
          accumulator_.Add(scratch_);
        }
        count_ += rowCount;
      }
      break;
    case THalvexExprOp::Min:
    case THalvexExprOp::Max:
      // While Value is NULL any row replaces it, so leading NULLs give way to the first value.
      // After that, NULL rows are skipped.
      if (Value.IsNull()) {
        Value.Assign(scratch_);
      } else if (!scratch_.IsNull()) {
        // A row replaces Value only when it compares strictly below it (MIN) or strictly above it
        // (MAX); equal values keep the earlier one.
        const int code = scratch_.Compare(Value, false, false, true);
        if (code == (Operator == THalvexExprOp::Min ? kCompareLessThan : kCompareGreaterThan)) Value.Assign(scratch_);
      }
      break;
    case THalvexExprOp::Count:
      if (!scratch_.IsNull()) count_ += rowCount;
      break;
    case THalvexExprOp::GroupConcat:
      if (scratch_.IsNull()) break;
      // DISTINCT values were already inserted by the check above. Only non-DISTINCT GROUP_CONCAT
      // inserts here, so no value goes in twice.
      if (!Distinct) table_->Insert(scratch_);
      // The whole text is rebuilt from the table on each row, so Value is current after every
      // Accumulate.
      RebuildConcatenation();
      break;
    default:
      RaiseUnknownOperator(30134);
  }
}

void THalvexExprNodeAggregated::LoadGroupResult(std::int32_t count, const void* data, std::int32_t size,
                                                std::uint8_t baseType) {
  count_ = count;
  // The AVG accumulator is emptied, so an AVG loaded this way reads NULL.
  accumulator_.Clear(hbtDouble);
  if (data == nullptr)
    Value.Clear(baseType);
  else
    Value.SetData(data, size, false, 1, baseType);
}

bool THalvexExprNodeAggregated::SeparatorIsEmpty() const {
  // Empty means both forms are NULL or have no characters.
  return (separatorAnsi_.IsNull() || separatorAnsi_.AsString().empty()) &&
         (separatorWide_.IsNull() || separatorWide_.AsWideString().empty());
}

void THalvexExprNodeAggregated::RebuildConcatenation() {
  const std::uint8_t resultBase = FieldTypeToBaseType(GetDataType());
  // Whether the text is wide or narrow is fixed by the declared result type, not by each row's
  // value.
  const bool wide = IsWideBaseType(resultBase);
  text_.clear();
  wideText_.clear();
  bool first = true;
  table_->Rewind();
  while (table_->Next(row_)) {
    if (wide) {
      // The separator goes before every value except the first, so a, b and c give "a,b,c".
      if (!first && !separatorWide_.IsNull()) wideText_ += separatorWide_.AsWideString();
      wideText_ += row_.AsWideString();
    } else {
      if (!first && !separatorAnsi_.IsNull()) text_ += separatorAnsi_.AsString();
      text_ += row_.AsString();
    }
    first = false;
  }
  Value.Clear(resultBase);
  if (wide)
    Value.SetAsWideString(wideText_);
  else
    Value.SetAsString(text_);
}

THalvexVariant& THalvexExprNodeAggregated::GetValue() {
  switch (Operator) {
    case THalvexExprOp::Avg:
      // No non-NULL rows yields a NULL double. Otherwise the double sum is divided by the count as
      // an Int32.
      if (accumulator_.IsNull() || count_ == 0) {
        Value.Clear(hbtDouble);
      } else {
        Value.Assign(accumulator_);
        divisor_.Clear(hbtInt32);
        divisor_.SetAsInt32(count_);
        Value.Divide(divisor_);
      }
      break;
    case THalvexExprOp::Count:
    case THalvexExprOp::CountAll:
      // Value is retyped only when needed, so its buffer survives across groups.
      if (Value.DataType() != hbtInt32) Value.Clear(hbtInt32);
      Value.SetAsInt32(count_);
      break;
    default:
      break;
  }
  return Value;
}

// COUNT, COUNT(*) and AVG have fixed types. Every other aggregate takes its type from child 0 and
// raises 30283 when there is none.
std::uint8_t THalvexExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case THalvexExprOp::Count:
    case THalvexExprOp::CountAll:
      return hftInteger;
    case THalvexExprOp::Avg:
      return hftDouble;
    default:
      break;
  }
  if (Children.empty()) RaiseHalvex(30283, THalvexMessage::CannotDetermineExpressionType);
  const std::uint8_t argument = Child(0).GetDataType();
  switch (Operator) {
    case THalvexExprOp::Sum:
      // SUM keeps a float-like argument type; any other argument sums as hftLargeInt, which
      // Accumulate's seeding uses as its result base.
      return IsFloatLikeFieldType(argument) ? argument : std::uint8_t{hftLargeInt};
    case THalvexExprOp::GroupConcat:
      // A text argument keeps its text type; anything else is joined as wide text.
      return IsStringFieldType(argument) ? argument : std::uint8_t{hftWideChar};
    default:
      return argument;
  }
}

std::int32_t THalvexExprNodeAggregated::GetDataSize() {
  // GROUP_CONCAT reports a fixed width of 1024, whatever its argument.
  if (Operator == THalvexExprOp::GroupConcat) return 1024;
  return THalvexExprNode::GetDataSize();
}

}  // namespace halvex
