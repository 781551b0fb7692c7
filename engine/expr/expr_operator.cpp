/*
 * Maps each expression operator to its display name through a table indexed by the enumeration's
 * value.
 */
#include "engine/expr/expr_operator.h"

#include <array>

namespace halvex {
namespace {

// Entries must stay in the enumeration's order, because the index is the enum value. The array has
// Count_ slots, and any slot the list does not reach holds an empty name.
constexpr std::array<std::string_view, static_cast<std::size_t>(THalvexExprOp::Count_)> kNames = {
    "",          "=",         "<>",        ">",        "<",          ">=",          "<=",       "IS NULL",
    "IS NOT NULL", "NOT",     "AND",       "OR",       "LIKE",       "NOT LIKE",    "IN",       "NOT IN",
    "BETWEEN",   "NOT BETWEEN", "EXISTS",  "NOT EXISTS", "SELECT",   "ISNULL",      "+",        "-",
    "*",         "/",         "ABS",       "SIGN",     "CEIL",       "FLOOR",       "MOD",      "POWER",
    "RAND",      "ROUND",     "TRUNC",     "~",        "&",          "|",           "^",        "<<",
    ">>",        "HEX",       "CUMSUM",    "CUMPROD",  "||",         "UPPER",       "LOWER",    "TRIM",
    "LTRIM",     "RTRIM",     "LENGTH",    "POS",      "SUBSTRING",  "NOW",         "CURRENT_DATE",
    "CURRENT_TIME", "TODATE", "TOSTRING",  "YEAR",     "QUARTER",    "MONTH",       "DAY",      "WEEKDAY",
    "DAYOFWEEK", "DAYNAME",   "MONTHNAME", "HOUR",     "MINUTE",     "SECOND",      "MSECOND",  "SUM",
    "AVG",       "MIN",       "MAX",       "COUNT",    "COUNT(*)",   "GROUP_CONCAT", "CAST",    "LASTAUTOINC",
    "TOBLOB",
};

}  // namespace

std::string_view ExprOperatorName(THalvexExprOp op) noexcept {
  // An index at or past the table size, Count_ included, gives an empty name instead of reading
  // past the array.
  const auto index = static_cast<std::size_t>(op);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

}  // namespace halvex
