/*
 * Tests how two scan conditions on an index merge, and how
 * THalvexScanSearchConditionArray::Simplify applies that merge. MergeOutcome takes the two
 * condition types, their key column counts and the comparison of their keys. It answers whether no
 * key can match, which condition to keep, a single equality, or both. One test checks every table
 * cell for one-column keys, and another checks each outcome by brute force over a 4×4 key domain.
 * The fixture builds one-byte keys and prints the simplified list.
 */
#include "engine/access/scan_condition.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/index.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using O = TScanMergeOutcome;
constexpr std::uint8_t EQ = kConditionEqual, LT = kConditionLess, GT = kConditionGreater,
                       LE = kConditionLessOrEqual, GE = kConditionGreaterOrEqual;

// Turns outcomes into words so a failing comparison shows names; "?" covers a value outside the
// enum.
const char* Name(O o) {
  switch (o) {
    case O::Empty: return "empty";
    case O::KeepA: return "A";
    case O::KeepB: return "B";
    case O::KeepShorter: return "shorter";
    case O::KeepLonger: return "longer";
    case O::OneEquality: return "equality";
    case O::Both: return "both";
  }
  return "?";
}

// Every cell of the merge table with equal column counts: the outcome for
// c < 0, c = 0 and c > 0.
TEST(ScanConditionMerge, EveryCellWithEqualColumnCounts) {
  struct Row {
    std::uint8_t a, b;
    O less, equal, greater;
  };
  // Columns: A's type, B's type, then the outcome when A's key is below, equal to or above B's.
  // Example: A "< 5" and B "> 3" (A's key greater) both stay; A "< 3" and B "> 5" (A's key less)
  // leave no key, so Empty.
  const Row rows[] = {
      {EQ, EQ, O::Empty, O::KeepLonger, O::Empty},
      {EQ, LT, O::KeepA, O::Empty, O::Empty},
      {EQ, GT, O::Empty, O::Empty, O::KeepA},
      {EQ, LE, O::KeepA, O::KeepA, O::Empty},
      {EQ, GE, O::Empty, O::KeepA, O::KeepA},
      {LT, EQ, O::Empty, O::Empty, O::KeepB},
      {LT, LT, O::KeepA, O::KeepShorter, O::KeepB},
      {LT, GT, O::Empty, O::Empty, O::Both},
      {LT, LE, O::KeepA, O::KeepA, O::KeepB},
      {LT, GE, O::Empty, O::Empty, O::Both},
      {GT, EQ, O::KeepB, O::Empty, O::Empty},
      {GT, LT, O::Both, O::Empty, O::Empty},
      {GT, GT, O::KeepB, O::KeepShorter, O::KeepA},
      {GT, LE, O::Both, O::Empty, O::Empty},
      {GT, GE, O::KeepB, O::KeepA, O::KeepA},
      {LE, EQ, O::Empty, O::KeepB, O::KeepB},
      {LE, LT, O::KeepA, O::Both, O::KeepB},
      {LE, GT, O::Empty, O::Empty, O::Both},
      {LE, LE, O::KeepA, O::KeepLonger, O::KeepB},
      {LE, GE, O::Empty, O::OneEquality, O::Both},
      {GE, EQ, O::KeepB, O::KeepB, O::Empty},
      {GE, LT, O::Both, O::Empty, O::Empty},
      {GE, GT, O::KeepB, O::KeepB, O::KeepA},
      {GE, LE, O::Both, O::OneEquality, O::Empty},
      {GE, GE, O::KeepB, O::KeepLonger, O::KeepA},
  };
  ASSERT_EQ(std::size(rows), 25u);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "A " << int{r.a} << " B " << int{r.b});
    // Both conditions have one column, so the last argument alone chooses the cell.
    EXPECT_STREQ(Name(MergeOutcome(r.a, 1, r.b, 1, -1)), Name(r.less));
    EXPECT_STREQ(Name(MergeOutcome(r.a, 1, r.b, 1, 0)), Name(r.equal));
    EXPECT_STREQ(Name(MergeOutcome(r.a, 1, r.b, 1, 1)), Name(r.greater));
  }
}

// Two-column keys over a small domain: a condition is the set of keys it
// accepts. Whatever the merge answers must accept exactly the keys both
// conditions accept, for every pair of types, keys and column counts.
struct TKey {
  int x, y;
};
struct TCond {
  std::uint8_t type;
  TKey key;
  int count;
};

// Only the first `columns` columns count: (1,0) and (1,2) compare equal over one column but (1,0)
// is less over two.
int CompareKeys(TKey a, TKey b, int columns) {
  if (a.x != b.x) return a.x < b.x ? -1 : 1;
  if (columns < 2 || a.y == b.y) return 0;
  return a.y < b.y ? -1 : 1;
}

// Each condition compares against its own column count, so a one-column condition ignores y.
bool Accepts(const TCond& c, TKey k) {
  const int r = CompareKeys(k, c.key, c.count);
  switch (c.type) {
    case EQ: return r == 0;
    case LT: return r < 0;
    case GT: return r > 0;
    case LE: return r <= 0;
    case GE: return r >= 0;
  }
  return false;
}

TEST(ScanConditionMerge, EveryOutcomeAcceptsExactlyWhatBothConditionsAccept) {
  std::vector<TKey> domain;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) domain.push_back({x, y});
  std::vector<TCond> conditions;
  // Every type with one or two columns and keys 1 or 2 in each column; y is fixed at 0 for one
  // column. That gives 8 conditions per type, 40 in all and 1600 pairs. Keys inside 0..3 leave
  // keys on both sides of every bound.
  for (std::uint8_t type = EQ; type <= GE; ++type)
    for (int count = 1; count <= 2; ++count)
      for (int x = 1; x < 3; ++x)
        for (int y = 1; y < 3; ++y) conditions.push_back({type, {x, count == 1 ? 0 : y}, count});
  int checked = 0;
  for (const TCond& a : conditions)
    for (const TCond& b : conditions) {
      // Keys are compared over the shorter column count, which is what MergeOutcome receives.
      const int c = CompareKeys(a.key, b.key, std::min(a.count, b.count));
      const O outcome = MergeOutcome(a.type, a.count, b.type, b.count, c);
      std::vector<TCond> kept;
      // Rebuilds the surviving conditions: ties in column count go to A for KeepShorter and
      // KeepLonger, and OneEquality becomes an equality on the longer condition's key and count.
      switch (outcome) {
        case O::Empty: break;
        case O::KeepA: kept = {a}; break;
        case O::KeepB: kept = {b}; break;
        case O::KeepShorter: kept = {b.count < a.count ? b : a}; break;
        case O::KeepLonger: kept = {b.count > a.count ? b : a}; break;
        case O::OneEquality: kept = {TCond{EQ, b.count > a.count ? b.key : a.key, std::max(a.count, b.count)}}; break;
        case O::Both: kept = {a, b}; break;
      }
      for (TKey k : domain) {
        const bool both = Accepts(a, k) && Accepts(b, k);
        // Empty accepts nothing; otherwise a key passes only if every kept condition accepts it.
        bool merged = outcome != O::Empty;
        for (const TCond& m : kept) merged = merged && Accepts(m, k);
        ASSERT_EQ(merged, both) << "A type " << int{a.type} << " (" << a.key.x << "," << a.key.y << ")/" << a.count
                                << "  B type " << int{b.type} << " (" << b.key.x << "," << b.key.y << ")/" << b.count
                                << "  outcome " << Name(outcome) << "  key (" << k.x << "," << k.y << ")";
      }
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

// The array over integer keys of one column on index 0 (and one on index 1).
class ScanConditionArray : public ::testing::Test {
 protected:
  // Each key lives in a heap byte owned by keys_, so the pointer stays valid while the list holds
  // the condition; key values must fit one byte.
  THalvexScanSearchCondition Cond(std::uint8_t type, int key, std::int32_t index = 0) {
    keys_.push_back(std::make_unique<std::uint8_t>(static_cast<std::uint8_t>(key)));
    THalvexScanSearchCondition c;
    c.ConditionType = type;
    c.Key = keys_.back().get();
    c.KeyFieldCount = 1;
    c.IndexID = index;
    return c;
  }
  // Compares the one-byte keys by subtraction; the column count argument is not needed for
  // one-column keys.
  static int Compare(const THalvexScanSearchCondition& a, const THalvexScanSearchCondition& b, std::int32_t) {
    return int{*a.Key} - int{*b.Key};
  }
  // Prints non-index conditions as "expr" and the others as index, type number and key, in list
  // order.
  std::string Describe() const {
    std::string s;
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      const auto& c = list.Item(i);
      if (!s.empty()) s += " ";
      if (!c.IsIndexCondition()) {
        s += "expr";
        continue;
      }
      s += std::to_string(c.IndexID) + ":" + "?=<><=>="[0] + std::to_string(c.ConditionType) + "/" +
           std::to_string(*c.Key);
    }
    return s;
  }
  std::vector<std::unique_ptr<std::uint8_t>> keys_;
  THalvexScanSearchConditionArray list;
};

// A key equal to 5 cannot also be above 7, so Simplify reports that the search can end.
TEST_F(ScanConditionArray, EqualityAndAGreaterBoundBeyondItEndTheSearch) {
  list.Add(Cond(EQ, 5));
  list.Add(Cond(GT, 7));
  EXPECT_FALSE(list.Simplify(Compare));
}

TEST_F(ScanConditionArray, TwoGreaterBoundsKeepTheTighterOne) {
  list.Add(Cond(GT, 3));
  list.Add(Cond(GT, 5));
  ASSERT_TRUE(list.Simplify(Compare));
  EXPECT_EQ(Describe(), "0:?3/5");
}

// The expression stays as it is. On index 0, "≥ 3" and "≤ 3" fold into one equality on 3. On index
// 1, the repeated "> 9" collapses to one and "< 12" stays beside it.
TEST_F(ScanConditionArray, BoundsOfOtherIndexesAndExpressionsStay) {
  list.AddExpression(reinterpret_cast<THalvexExpression*>(&list));
  list.Add(Cond(GE, 3));
  list.Add(Cond(LE, 3));
  list.Add(Cond(GT, 9, 1));
  list.Add(Cond(GT, 9, 1));
  list.Add(Cond(LT, 12, 1));
  ASSERT_TRUE(list.Simplify(Compare));
  EXPECT_EQ(Describe(), "expr 0:?1/3 1:?3/9 1:?2/12");
}

// Add refuses a default condition, whose index and key count are not set, and Delete refuses
// position 0 in an empty list; after one Add, Delete(0) empties it.
TEST_F(ScanConditionArray, RefusesEmptyConditionsAndBadPositions) {
  testing::ExpectHalvexError(10388, "Invalid scan condition - indexID = -1, count = 0",
                             [&] { list.Add(THalvexScanSearchCondition{}); });
  testing::ExpectHalvexError(10413, "Invalid item number - ItemNo = 0, ItemCount = 0", [&] { list.Delete(0); });
  list.Add(Cond(EQ, 1));
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace halvex
