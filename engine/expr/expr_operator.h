#pragma once
// The operators an expression node carries, and the names messages and tree
// descriptions give them. Names are fixed: they appear in error texts.

#include <cstdint>
#include <string_view>

namespace halvex {

enum class THalvexExprOp : std::uint8_t {
  None,  // constants and field references
  // comparisons
  Equal,
  NotEqual,
  Greater,
  Less,
  GreaterEqual,
  LessEqual,
  IsNull,
  IsNotNull,
  // connectives and predicates
  Not,
  And,
  Or,
  Like,
  NotLike,
  In,
  NotIn,
  Between,
  NotBetween,
  Exists,
  NotExists,
  SubQuery,
  IsNullFunction,
  // arithmetic
  Plus,
  Minus,  // negation, one child
  Multiply,
  Divide,
  Abs,
  Sign,
  Ceil,
  Floor,
  Mod,
  Power,
  Rand,
  Round,
  Trunc,
  BitNot,
  BitAnd,
  BitOr,
  BitXor,
  Shl,
  Shr,
  Hex,
  CumSum,
  CumProd,
  // strings
  Concat,
  Upper,
  Lower,
  Trim,
  LTrim,
  RTrim,
  Length,
  Pos,
  Substring,
  // dates
  Now,
  CurrentDate,
  CurrentTime,
  ToDate,
  ToString,
  Year,
  Quarter,
  Month,
  Day,
  WeekDay,
  DayOfWeek,
  DayName,
  MonthName,
  Hour,
  Minute,
  Second,
  MSecond,
  // aggregates
  Sum,
  Avg,
  Min,
  Max,
  Count,
  CountAll,
  GroupConcat,
  // others
  Cast,
  LastAutoInc,
  ToBlob,
  Count_  // keep last
};

// The display name of an operator ("=", "NOT LIKE", "ABS", "COUNT(*)", ...).
std::string_view ExprOperatorName(THalvexExprOp op) noexcept;

}  // namespace halvex
