#pragma once
// The failures by which a constraint check refuses a record: a violated
// constraint, or a definition that cannot be checked against the table. A
// cursor reports these as a refused record change; anything else raised
// while checking (memory, a failing stream, an operation not available) is
// a failure of its own and passes on as it is.

#include <algorithm>
#include <cstdint>

namespace halvex {

inline bool IsConstraintCheckFailure(std::int32_t nativeError) noexcept {
  static constexpr std::int32_t kCodes[] = {
      // resolving the definitions against the table
      11419, 30027, 30037, 30325, 30326, 30331, 30332,
      // primary key, foreign key, unique, NOT NULL and CHECK
      11420, 11421, 11422, 11423, 11424, 11425, 30024, 30026, 30028, 30029, 30030, 30036, 30319, 30320, 30329,
      30330};
  return std::find(std::begin(kCodes), std::end(kCodes), nativeError) != std::end(kCodes);
}

}  // namespace halvex
