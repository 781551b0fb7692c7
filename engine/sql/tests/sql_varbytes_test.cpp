// A VARBYTES(n) column keeps a 2-byte length and then at most n - 2 bytes in
// its n record bytes. Every road a value takes into it (SQL INSERT and
// UPDATE, the table component's field, the cursor's value write) stores a
// value that fits whole and refuses a longer one: nothing is cut, and no
// length is kept that claims bytes the record never got.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "platform/db/binary_field.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExecSql;

constexpr const char* kRefused = "Error getting field data - FieldNo = 1, MemoryOffset = 5, MemoryDataSize = 6";

std::string Letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i);
  return s;
}

std::string Mime64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 |
                            (i + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 2]) : 0);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

platform::TBinaryField& Vb(THalvexTable& table) {
  return static_cast<platform::TBinaryField&>(table.FieldByName("vb"));
}

// The value of row 1 as the table component reads it, or nullopt for NULL
// or no row.
std::optional<std::string> StoredValue() {
  auto table = testing::OpenMemoryTable("V");
  table->First();
  if (table->EOF_()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (!Vb(*table).GetBytes(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

enum class Road { SqlInsertText, SqlInsertBlob, SqlUpdateBlob, FieldBytes, FieldVariant };

void Write(Road road, const std::string& value) {
  switch (road) {
    case Road::SqlInsertText:
      ExecSql("INSERT INTO V VALUES (1, '" + value + "')");
      return;
    case Road::SqlInsertBlob:
      ExecSql("INSERT INTO V VALUES (1, TOBLOB('" + Mime64(value) + "', MIME64))");
      return;
    case Road::SqlUpdateBlob:
      ExecSql("INSERT INTO V VALUES (1, NULL)");
      ExecSql("UPDATE V SET vb = TOBLOB('" + Mime64(value) + "', MIME64) WHERE id = 1");
      return;
    case Road::FieldBytes:
    case Road::FieldVariant: {
      auto table = testing::OpenMemoryTable("V");
      table->Append();
      table->FieldByName("id").SetAsInteger(1);
      const std::vector<std::uint8_t> bytes(value.begin(), value.end());
      if (road == Road::FieldBytes)
        Vb(*table).SetBytes(bytes);
      else
        Vb(*table).SetAsVariant(platform::TVariant::ByteArray(bytes));
      table->Post();
      return;
    }
  }
}

struct TRoadCase {
  const char* name;
  Road road;
  int length;
  bool stored;  // else refused with 10732 and no row holds a cut value
};

const TRoadCase kRoadCases[] = {
    {"SqlTextOfThree", Road::SqlInsertText, 3, true},
    {"SqlTextOfFour", Road::SqlInsertText, 4, true},
    {"SqlTextOfFive", Road::SqlInsertText, 5, false},
    {"SqlTextOfSix", Road::SqlInsertText, 6, false},
    {"SqlTextOfEight", Road::SqlInsertText, 8, false},
    {"SqlBlobOfFour", Road::SqlInsertBlob, 4, true},
    {"SqlBlobOfFive", Road::SqlInsertBlob, 5, false},
    {"SqlBlobOfSix", Road::SqlInsertBlob, 6, false},
    {"SqlUpdateOfFour", Road::SqlUpdateBlob, 4, true},
    {"SqlUpdateOfFive", Road::SqlUpdateBlob, 5, false},
    {"SqlUpdateOfSix", Road::SqlUpdateBlob, 6, false},
    {"FieldBytesOfNone", Road::FieldBytes, 0, true},
    {"FieldBytesOfFour", Road::FieldBytes, 4, true},
    {"FieldBytesOfFive", Road::FieldBytes, 5, false},
    {"FieldBytesOfSix", Road::FieldBytes, 6, false},
    {"FieldVariantOfFour", Road::FieldVariant, 4, true},
    {"FieldVariantOfSix", Road::FieldVariant, 6, false},
    {"FieldVariantOfNine", Road::FieldVariant, 9, false},
};

class VarBytesRoads : public ::testing::TestWithParam<TRoadCase> {
 protected:
  void SetUp() override {
    StartEngine();
    ExecSql("CREATE TABLE V (id INTEGER, vb VARBYTES(6))");
  }
  void TearDown() override { StopEngine(); }
};

TEST_P(VarBytesRoads, FitsWholeOrIsRefused) {
  const TRoadCase& c = GetParam();
  const std::string value = Letters(c.length);
  if (c.stored) {
    Write(c.road, value);
    EXPECT_EQ(StoredValue(), value);
    return;
  }
  testing::ExpectHalvexError(10732, kRefused, [&] { Write(c.road, value); });
  // An UPDATE leaves the row it could not change as it was (NULL); the
  // other roads add no row.
  EXPECT_EQ(StoredValue(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, VarBytesRoads, ::testing::ValuesIn(kRoadCases),
                         [](const ::testing::TestParamInfo<TRoadCase>& info) { return info.param.name; });

// The cursor's value write into a caller's record buffer: a variable-bytes
// value comes in its stored form (length word first), bytes as bare bytes.
struct TCursorCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> slot;  // the six stored bytes; empty: refused
};

const TCursorCase kCursorCases[] = {
    {"StoredFormOfFour", hbtVarBytes, {4, 0, 'a', 'b', 'c', 'd'}, {4, 0, 'a', 'b', 'c', 'd'}},
    {"StoredFormOfTwoWithSlack", hbtVarBytes, {2, 0, 'a', 'b', 'x', 'y', 'z', 'w'}, {2, 0, 'a', 'b', 0, 0}},
    {"StoredFormClaimingFive", hbtVarBytes, {5, 0, 'a', 'b', 'c', 'd', 'e'}, {}},
    {"StoredFormClaimingMoreThanItHas", hbtVarBytes, {3, 0, 'a'}, {}},
    {"BareBytesOfThree", hbtBytes, {'a', 'b', 'c'}, {3, 0, 'a', 'b', 'c', 0}},
    {"BareBytesOfFive", hbtBytes, {'a', 'b', 'c', 'd', 'e'}, {}},
};

class VarBytesCursor : public ::testing::TestWithParam<TCursorCase> {
 protected:
  void SetUp() override {
    StartEngine();
    ExecSql("CREATE TABLE V (id INTEGER, vb VARBYTES(6))");
  }
  void TearDown() override { StopEngine(); }
};

TEST_P(VarBytesCursor, StoresTheLengthWithTheBytesOrRefuses) {
  const TCursorCase& c = GetParam();
  auto table = testing::OpenMemoryTable("V");
  THalvexLocalCursor& cursor = *table->Cursor();
  const THalvexFieldDef& field = *cursor.FieldDefs.Items(1);
  ASSERT_EQ(field.DataSize(), 6);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.FieldDefs.RecordSize()), 0xEE);
  SetFieldNull(record.data(), 1, true);
  THalvexVariant value;
  value.SetData(c.data.data(), static_cast<std::int32_t>(c.data.size()), true, 1, c.type);
  if (c.slot.empty()) {
    const std::vector<std::uint8_t> before = record;
    testing::ExpectHalvexError(10732, kRefused, [&] { cursor.SetFieldValue(record.data(), value, 1, false); });
    EXPECT_EQ(record, before);
    return;
  }
  cursor.SetFieldValue(record.data(), value, 1, false);
  EXPECT_FALSE(FieldIsNull(record.data(), 1));
  const auto* slot = record.data() + field.MemoryOffset;
  EXPECT_EQ(std::vector<std::uint8_t>(slot, slot + 6), c.slot);
}

INSTANTIATE_TEST_SUITE_P(Cases, VarBytesCursor, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<TCursorCase>& info) { return info.param.name; });

class VarBytesRead : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// The field's buffer is two bytes longer than the engine's slot: those two
// are zeros, not whatever the buffer held, and a damaged length word (as
// records written before values were refused may hold) gives only the
// bytes the slot has.
TEST_F(VarBytesRead, FieldSeesOnlyWhatTheSlotHolds) {
  ExecSql("CREATE TABLE V (id INTEGER, vb VARBYTES(6))");
  ExecSql("INSERT INTO V VALUES (1, 'ab')");
  auto table = testing::OpenMemoryTable("V");
  table->First();
  platform::TField& vb = table->FieldByName("vb");
  ASSERT_EQ(vb.DataSize(), 8);
  std::vector<std::uint8_t> raw(8, 0xEE);
  ASSERT_TRUE(vb.GetData(raw.data()));
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{2, 0, 'a', 'b', 0, 0, 0, 0}));

  table->Edit();
  std::uint8_t* slot = table->Cursor()->RecordBuffer + table->Cursor()->FieldDefs.Items(1)->MemoryOffset;
  const std::uint8_t damaged[6] = {6, 0, 'w', 'x', 'y', 'z'};
  std::copy(std::begin(damaged), std::end(damaged), slot);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(Vb(*table).GetBytes(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "wxyz");
  table->Cancel();
}

}  // namespace
}  // namespace halvex
