/*
 * Tests THalvexRecordComparison, which takes a record's values field by field through
 * SetFieldValue. IsDuplicate then reports whether an equal record was seen before and stores the
 * record if it is new. Feed sets every field of a row and asks IsDuplicate. HashOf uses a separate
 * comparison that only hashes, so measuring a hash never adds a record to the comparison under
 * test. The tests cover which values count as equal across types, different records sharing a
 * hash, agreement with std::set, very large records and how Create starts afresh.
 */
#include "engine/access/record_comparison.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/access/tests/variant_fixture.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using namespace halvex::testing;

using Row = std::vector<THalvexVariant>;

class RecordComparison : public ValueTest {
 protected:
  bool Feed(THalvexRecordComparison& rc, const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) rc.SetFieldValue(row[i], static_cast<std::int32_t>(i));
    return rc.IsDuplicate();
  }
  // The record hash alone, through a comparison that is never asked for duplicates.
  std::uint32_t HashOf(const Row& row) {
    // Recreated only when the field count changes; every field is set on each call, so earlier
    // values cannot leak into the hash.
    if (hasher_.FieldCount() != static_cast<std::int32_t>(row.size()))
      hasher_.Create(static_cast<std::int32_t>(row.size()), 1);
    for (std::size_t i = 0; i < row.size(); ++i) hasher_.SetFieldValue(row[i], static_cast<std::int32_t>(i));
    return hasher_.ComputeRecordHash();
  }
  THalvexRecordComparison hasher_;
};

TEST_F(RecordComparison, FieldNumberOutsideTheRecordRaises) {
  THalvexRecordComparison rc;
  rc.Create(3, 1000);
  // Valid field numbers run from 0 to FieldCount - 1: for three fields both 3 and -1 are refused,
  // and an uncreated comparison with no fields refuses 0.
  ExpectHalvexError(11661, "Invalid item number - ItemNo = 3, ItemCount = 3", [&] { rc.SetFieldValue(Int32(1), 3); });
  ExpectHalvexError(11661, "Invalid item number - ItemNo = -1, ItemCount = 3",
                    [&] { rc.SetFieldValue(Int32(1), -1); });
  THalvexRecordComparison empty;
  ExpectHalvexError(11661, "Invalid item number - ItemNo = 0, ItemCount = 0", [&] { empty.SetFieldValue(Int32(1), 0); });
}

struct DuplicateStep {
  const char* note;
  Row row;
  bool duplicate;
};

TEST_F(RecordComparison, ReportsOnlyRecordsSeenBefore) {
  // Each expected answer follows from the rows before it. Case matters and field order matters.
  // Fixed text and memo text equal plain text, and any null equals a null of another type. Logical
  // 1 and 255 are both true, -0.0 equals 0.0 and unsigned 1 equals Int32 1. Narrow and wide text
  // differ, while fixed wide text equals wide text.
  const DuplicateStep steps[] = {
      {"first record", {Int32(1), Text("a")}, false},
      {"same values", {Int32(1), Text("a")}, true},
      {"case differs", {Int32(1), Text("A")}, false},
      {"fixed text is text", {Int32(1), Text("a", hbtFixedChar)}, true},
      {"memo content is text", {Int32(1), Bytes("a", hbtTextBlob)}, true},
      {"fields swapped", {Text("a"), Int32(1)}, false},
      {"a null field", {THalvexVariant(hbtInt32), Text("a")}, false},
      {"nulls of any type are alike", {THalvexVariant(hbtVarChar), Text("a")}, true},
      {"logical true", {Typed<std::int16_t>(hbtLogical, 1), Text("a")}, false},
      {"logical 255 is true too", {Typed<std::int16_t>(hbtLogical, 255), Text("a")}, true},
      {"zero", {Double(0.0), Text("a")}, false},
      {"negative zero is zero", {Double(-0.0), Text("a")}, true},
      {"unsigned 1", {UInt32(1), Text("a")}, true},
      {"wide text", {Int32(1), Wide(u"a")}, false},
      {"fixed wide text", {Int32(1), Wide(u"a", hbtFixedWideChar)}, true},
  };
  THalvexRecordComparison rc;
  rc.Create(2, 100);
  // Only new records are stored, so the count of rows expected new must match RecordCount.
  std::int64_t distinct = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(Feed(rc, step.row), step.duplicate) << step.note;
    if (!step.duplicate) ++distinct;
  }
  EXPECT_EQ(rc.RecordCount(), distinct);
}

// Different records whose hashes are equal are not duplicates; the records
// behind one hash are all kept.
TEST_F(RecordComparison, EqualHashesOfDifferentRecordsAreNotDuplicates) {
  // Values whose stored bytes, and so their hashes, are alike.
  const std::pair<Row, Row> alike[] = {
      {{Int8(-1)}, {UInt8(255)}},
      {{Int32(5)}, {Date(5)}},
      {{Int32(5), Text("x")}, {Time(5), Text("x")}},
  };
  // Each pair hashes alike but differs by type, so both are stored under one hash, each is found
  // again, and the store holds two records.
  for (const auto& [first, second] : alike) {
    ASSERT_EQ(HashOf(first), HashOf(second));
    THalvexRecordComparison rc;
    rc.Create(static_cast<std::int32_t>(first.size()), 10);
    EXPECT_FALSE(Feed(rc, first));
    EXPECT_FALSE(Feed(rc, second));
    EXPECT_TRUE(Feed(rc, first));
    EXPECT_TRUE(Feed(rc, second));
    EXPECT_EQ(rc.RecordCount(), 2);
  }

  // Two text records of equal record hash, found by search.
  std::unordered_map<std::uint32_t, int> seen;
  auto row = [](int i) { return Row{Text("k" + std::to_string(i)), Int32(i % 3)}; };
  int a = -1, b = -1;
  // Searches up to 2,000,000 generated rows, mapping each hash to the first row that gave it,
  // until a later row repeats a hash; a and b are then two different rows that share a record
  // hash.
  for (int i = 0; i < 2000000 && a < 0; ++i) {
    const auto [it, added] = seen.emplace(HashOf(row(i)), i);
    if (!added) a = it->second, b = i;
  }
  ASSERT_GE(a, 0) << "no colliding pair found";
  THalvexRecordComparison rc;
  rc.Create(2, 10);
  EXPECT_FALSE(Feed(rc, row(a)));
  EXPECT_FALSE(Feed(rc, row(b))) << a << " and " << b;
  EXPECT_TRUE(Feed(rc, row(b)));
  EXPECT_TRUE(Feed(rc, row(a)));
  // A row not fed before is still new after a collision has been stored.
  EXPECT_FALSE(Feed(rc, row(b + 1)));
}

TEST_F(RecordComparison, AgreesWithASetOverManyRecords) {
  // A fixed seed makes a failure repeat. Keys are drawn from 200 integers, strings of length 0 to
  // 3 over three letters, and a null flag, so many rows repeat. The std::set answers which rows
  // were seen, and only the nullness of the double varies.
  std::mt19937 rng(4711);
  THalvexRecordComparison rc;
  rc.Create(3, 50000);
  std::set<std::tuple<int, std::string, bool>> reference;
  for (int i = 0; i < 50000; ++i) {
    const int n = static_cast<int>(rng() % 200) - 100;
    const std::string s(static_cast<std::size_t>(rng() % 4), static_cast<char>('a' + rng() % 3));
    const bool null = rng() % 5 == 0;
    const Row row = {Int64(n), Text(s), null ? THalvexVariant(hbtDouble) : Double(0.5)};
    const bool seen = !reference.emplace(n, s, null).second;
    ASSERT_EQ(Feed(rc, row), seen) << i;
  }
  EXPECT_EQ(rc.RecordCount(), static_cast<std::int64_t>(reference.size()));
}

TEST_F(RecordComparison, RecordsLargerThanTheStoreChunks) {
  THalvexRecordComparison rc;
  // With the second Create argument at 1, two 100,000-byte memos that differ only in their last
  // byte, mixed with a small record, are still told apart and each found again.
  rc.Create(2, 1);
  const std::string big(100000, 'q');
  std::string other = big;
  other.back() = 'r';
  EXPECT_FALSE(Feed(rc, {Int32(1), Bytes(big, hbtTextBlob)}));
  EXPECT_FALSE(Feed(rc, {Int32(1), Text("small")}));
  EXPECT_FALSE(Feed(rc, {Int32(1), Bytes(other, hbtTextBlob)}));
  EXPECT_TRUE(Feed(rc, {Int32(1), Bytes(big, hbtTextBlob)}));
  EXPECT_TRUE(Feed(rc, {Int32(1), Text("small")}));
  EXPECT_TRUE(Feed(rc, {Int32(1), Bytes(other, hbtTextBlob)}));
}

TEST_F(RecordComparison, FieldsKeepTheirValueUntilSetAndCreateStartsAfresh) {
  THalvexRecordComparison rc;
  rc.Create(2, 1);
  EXPECT_EQ(rc.FieldCount(), 2);
  // Nothing set yet: two null fields.
  EXPECT_FALSE(rc.IsDuplicate());
  EXPECT_TRUE(Feed(rc, {THalvexVariant(hbtInt32), THalvexVariant(hbtInt32)}));
  rc.SetFieldValue(Int32(1), 0);
  rc.SetFieldValue(Int32(2), 1);
  // The hash of (1, 2) is stored; setting field 1 to 3 must change the hash and gives a new
  // record.
  const std::uint32_t hash = rc.ComputeRecordHash();
  EXPECT_FALSE(rc.IsDuplicate());
  rc.SetFieldValue(Int32(3), 1);
  EXPECT_NE(rc.ComputeRecordHash(), hash);
  EXPECT_FALSE(rc.IsDuplicate());
  rc.SetFieldValue(Int32(2), 1);  // field 0 still holds 1
  EXPECT_TRUE(rc.IsDuplicate());
  // The position takes part in the record hash.
  EXPECT_NE(HashOf({Int32(1), Int32(2)}), HashOf({Int32(2), Int32(1)}));

  // Create again drops the stored records and sets the new field count, so a value seen before
  // counts as new.
  rc.Create(1, 1);
  EXPECT_EQ(rc.FieldCount(), 1);
  EXPECT_EQ(rc.RecordCount(), 0);
  EXPECT_FALSE(Feed(rc, {Int32(1)}));
  EXPECT_TRUE(Feed(rc, {Int32(1)}));
}

}  // namespace
}  // namespace halvex
