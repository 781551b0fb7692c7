/*
 * Merges index scan conditions that restrict the same index. MergeOutcome takes two condition
 * types, their key column counts and the sign of the key comparison. It decides whether the pair
 * cannot both hold, one makes the other redundant, they collapse to one equality, or both must
 * stay. Simplify checks each later condition against each earlier one, keeps the merged result in
 * the earlier slot and erases the later one, then removes exact duplicates. The array owns its
 * conditions as heap copies.
 */
#include "engine/access/scan_condition.h"

#include <algorithm>

#include "engine/access/index.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {

using O = TScanMergeOutcome;

O KeepAOrBoth(bool keepA) noexcept { return keepA ? O::KeepA : O::Both; }
O KeepBOrBoth(bool keepB) noexcept { return keepB ? O::KeepB : O::Both; }

}  // namespace

// c is the sign of A's key against B's key over the shorter column count, as Simplify passes it.
TScanMergeOutcome MergeOutcome(std::uint8_t typeA, std::int32_t countA, std::uint8_t typeB, std::int32_t countB,
                               int c) noexcept {
  // A tie counts as both shorter and longer.
  const bool aLonger = countA >= countB;
  const bool aShorter = countA <= countB;
  const bool bLonger = countB >= countA;
  const bool bShorter = countB <= countA;
  const bool sameCount = countA == countB;
  switch (typeA) {
    case kConditionEqual:
      switch (typeB) {
        case kConditionEqual:
          // Different keys cannot both be equal to the value; for the same key the one with more
          // columns is kept: key = 5 and key = (5, 3) keep (5, 3).
          return c != 0 ? O::Empty : O::KeepLonger;
        case kConditionLess:
          // An equality on fewer columns than the bound leaves room under it:
          // key = 5 and key < (5, 3) both hold for (5, 1).
          if (c == 0 && countA < countB) return O::Both;
          // key = 7 with key < 5 is empty; key = 3 with key < 5 keeps A.
          return c >= 0 ? O::Empty : O::KeepA;
        case kConditionGreater:
          if (c == 0 && countA < countB) return O::Both;
          return c <= 0 ? O::Empty : O::KeepA;
        case kConditionLessOrEqual:
          // For equal keys, A is kept when it has at least as many columns; otherwise both stay.
          if (c > 0) return O::Empty;
          return KeepAOrBoth(c < 0 || aLonger);
        case kConditionGreaterOrEqual:
          if (c < 0) return O::Empty;
          return KeepAOrBoth(c > 0 || aLonger);
      }
      break;
    case kConditionLess:
      switch (typeB) {
        case kConditionEqual:
          if (c == 0 && countB < countA) return O::Both;
          return c <= 0 ? O::Empty : O::KeepB;
        case kConditionLess:
          // The lower bound wins. At equal keys the shorter one is kept: key < 5 excludes every
          // (5, x), which key < (5, 3) does not.
          return c < 0 ? O::KeepA : c > 0 ? O::KeepB : O::KeepShorter;
        case kConditionGreater:
          // An upper bound at or below the lower bound leaves nothing; otherwise the two form a
          // range and both stay.
          return c <= 0 ? O::Empty : O::Both;
        case kConditionLessOrEqual:
          // At equal keys the strict bound is tighter, so A is kept.
          return c <= 0 ? O::KeepA : O::KeepB;
        case kConditionGreaterOrEqual:
          // key < 5 with key >= 5 is empty, and stays empty when A is shorter, since A then
          // excludes every (5, x).
          return c < 0 || (c == 0 && aShorter) ? O::Empty : O::Both;
      }
      break;
    case kConditionGreater:
      switch (typeB) {
        case kConditionEqual:
          if (c == 0 && countB < countA) return O::Both;
          return c >= 0 ? O::Empty : O::KeepB;
        case kConditionLess:
          return c >= 0 ? O::Empty : O::Both;
        case kConditionGreater:
          return c > 0 ? O::KeepA : c < 0 ? O::KeepB : O::KeepShorter;
        case kConditionLessOrEqual:
          return c > 0 || (c == 0 && aShorter) ? O::Empty : O::Both;
        case kConditionGreaterOrEqual:
          return c >= 0 ? O::KeepA : O::KeepB;
      }
      break;
    case kConditionLessOrEqual:
      switch (typeB) {
        case kConditionEqual:
          if (c < 0) return O::Empty;
          return KeepBOrBoth(c > 0 || bLonger);
        case kConditionLess:
          return c < 0 ? O::KeepA : c > 0 ? O::KeepB : O::Both;
        case kConditionGreater:
          return c < 0 || (c == 0 && bShorter) ? O::Empty : O::Both;
        case kConditionLessOrEqual:
          // At equal keys the longer bound is tighter: <= (5, 3) is kept over <= 5.
          return c < 0 ? O::KeepA : c > 0 ? O::KeepB : O::KeepLonger;
        case kConditionGreaterOrEqual:
          if (c < 0) return O::Empty;
          // key <= 5 with key >= 5 on the same column count leaves only key = 5.
          return c == 0 && sameCount ? O::OneEquality : O::Both;
      }
      break;
    case kConditionGreaterOrEqual:
      switch (typeB) {
        case kConditionEqual:
          if (c > 0) return O::Empty;
          return KeepBOrBoth(c < 0 || bLonger);
        case kConditionLess:
          return c > 0 || (c == 0 && bShorter) ? O::Empty : O::Both;
        case kConditionGreater:
          return c <= 0 ? O::KeepB : O::KeepA;
        case kConditionLessOrEqual:
          if (c > 0) return O::Empty;
          return c == 0 && sameCount ? O::OneEquality : O::Both;
        case kConditionGreaterOrEqual:
          return c > 0 ? O::KeepA : c < 0 ? O::KeepB : O::KeepLonger;
      }
      break;
  }
  // Any type not listed keeps both conditions.
  return O::Both;
}

void THalvexScanSearchConditionArray::Add(const THalvexScanSearchCondition& condition) {
  // A condition must carry an expression or an index.
  if (!condition.Expression && condition.IndexID < 0)
    RaiseHalvex(10388, THalvexMessage::InvalidScanCondition, {condition.IndexID, Count()});
  items_.push_back(std::make_unique<THalvexScanSearchCondition>(condition));
}

void THalvexScanSearchConditionArray::AddExpression(THalvexExpression* expression) {
  THalvexScanSearchCondition condition;
  condition.Expression = expression;
  Add(condition);
}

void THalvexScanSearchConditionArray::Delete(std::int32_t i) {
  if (i < 0 || i >= Count()) RaiseHalvex(10413, THalvexMessage::InvalidItemNumber, {i, Count()});
  if (!items_[static_cast<std::size_t>(i)]) RaiseHalvex(10414, THalvexMessage::NilPointer);
  items_.erase(items_.begin() + i);
}

// Returns false as soon as one pair cannot both hold; merges made before that remain in the array.
bool THalvexScanSearchConditionArray::Simplify(const TKeyCompare& compare) {
  for (std::int32_t b = 0; b < Count(); ++b) {
    THalvexScanSearchCondition& B = Item(b);
    if (!B.IsIndexCondition()) continue;
    bool dropB = false;
    // B is compared only with earlier conditions, and the scan stops at the first merge.
    for (std::int32_t a = 0; a < b && !dropB; ++a) {
      THalvexScanSearchCondition& A = Item(a);
      if (!A.IsIndexCondition() || A.IndexID != B.IndexID) continue;
      if (!A.Key || !B.Key) continue;
      // Keys are compared over the shorter column count: with A on 1 column and B on 2, only the
      // first column is compared.
      const std::int32_t columns = std::min(A.KeyFieldCount, B.KeyFieldCount);
      const int c = compare(A, B, columns);
      const int sign = c < 0 ? -1 : c > 0 ? 1 : 0;
      // The merged condition always lives in A, so B's slot can be erased.
      auto takeB = [&] {
        A.ConditionType = B.ConditionType;
        A.Key = B.Key;
        A.KeyFieldCount = B.KeyFieldCount;
      };
      switch (MergeOutcome(A.ConditionType, A.KeyFieldCount, B.ConditionType, B.KeyFieldCount, sign)) {
        case O::Empty:
          return false;
        case O::KeepA:
          dropB = true;
          break;
        case O::KeepB:
          takeB();
          dropB = true;
          break;
        case O::KeepShorter:
          // A is kept unless B is the shorter one.
          if (B.KeyFieldCount < A.KeyFieldCount) takeB();
          dropB = true;
          break;
        case O::KeepLonger:
          if (B.KeyFieldCount > A.KeyFieldCount) takeB();
          dropB = true;
          break;
        case O::OneEquality:
          if (B.KeyFieldCount > A.KeyFieldCount) takeB();
          // A becomes an equality on the longer of the two keys.
          A.ConditionType = kConditionEqual;
          dropB = true;
          break;
        case O::Both:
          break;
      }
    }
    if (dropB) {
      items_.erase(items_.begin() + b);
      // Steps back so the condition that moved into slot b is visited.
      --b;
    }
  }
  // Duplicates: same index, type, column count and key.
  for (std::int32_t b = 0; b < Count(); ++b) {
    const THalvexScanSearchCondition& B = Item(b);
    if (!B.IsIndexCondition() || !B.Key) continue;
    for (std::int32_t a = 0; a < b; ++a) {
      const THalvexScanSearchCondition& A = Item(a);
      if (A.IsIndexCondition() && A.Key && A.IndexID == B.IndexID && A.ConditionType == B.ConditionType &&
          A.KeyFieldCount == B.KeyFieldCount && compare(A, B, A.KeyFieldCount) == 0) {
        // Removes exact repeats that the first pass kept as Both.
        items_.erase(items_.begin() + b);
        --b;
        break;
      }
    }
  }
  // True when no contradiction was found.
  return true;
}

}  // namespace halvex
