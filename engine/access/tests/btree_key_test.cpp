#include "engine/access/btree_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/tests/variant_fixture.h"
#include "engine/access/value_compare.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/table_managers.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using namespace halvex::testing;

using Bytes_ = std::vector<std::uint8_t>;

struct Col {
  const char* name;
  bool desc = false;
  bool nocase = false;
};

// Definitions cannot be copied or moved: held by pointer.
std::unique_ptr<THalvexIndexDef> MakeIndex(std::initializer_list<Col> columns) {
  auto def = std::make_unique<THalvexIndexDef>();
  for (const Col& c : columns)
    def->Columns.push_back({c.name, std::uint8_t(c.desc ? 1 : 0), std::uint8_t(c.nocase ? 1 : 0)});
  return def;
}

// The locale the catalogue uses: Hungarian collation, windows-1250.
class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUserLocale("hu_HU");
    platform::SetAnsiCodePage(1250);
    fields_.AddField("ID", hftInteger, 0);       // 4 bytes
    fields_.AddField("NAME", hftVarchar, 10);    // 11 bytes
    fields_.AddField("WNAME", hftWideVarchar, 5);  // 12 bytes
    fields_.AddField("STAMP", hftDateTime, 0);   // 8 bytes
    fields_.ComputeLayout();
  }
  void TearDown() override {
    platform::SetAnsiCodePage(0);
    platform::SetUserLocale("");
  }

  // A record with the given fields set and every other field null.
  Bytes_ Record(std::initializer_list<std::pair<const char*, THalvexVariant>> values) const {
    Bytes_ record(static_cast<std::size_t>(fields_.RecordSize()), 0);
    for (std::int32_t i = 0; i < fields_.Count(); ++i) SetFieldNull(record.data(), i, true);
    for (const auto& [name, value] : values)
      SetFieldFromValue(fields_.IndexOfName(name), fields_, value, record.data());
    return record;
  }
  Bytes_ Key(const THalvexBTreeKeyRef& key, const Bytes_& record) const {
    Bytes_ bytes(static_cast<std::size_t>(key.KeySize()), 0xCC);
    key.BuildKey(record.data(), bytes.data());
    return bytes;
  }
  // Asserts that the records are in strictly ascending key order, pair by pair both ways.
  void ExpectAscending(const THalvexBTreeKeyRef& key, const std::vector<Bytes_>& records) const {
    for (std::size_t i = 0; i < records.size(); ++i)
      for (std::size_t j = i + 1; j < records.size(); ++j) {
        const Bytes_ a = Key(key, records[i]);
        const Bytes_ b = Key(key, records[j]);
        EXPECT_EQ(key.CompareKeys(a.data(), b.data()), -1) << i << " before " << j;
        EXPECT_EQ(key.CompareKeys(b.data(), a.data()), 1) << j << " after " << i;
      }
  }

  THalvexFieldDefs fields_;
};

TEST_F(KeyTest, LayoutMatchesHandBuiltBytes) {
  THalvexBTreeKeyRef key;
  key.Build(&fields_, *MakeIndex({{"ID", true}, {"name", false, true}, {"WNAME"}, {"STAMP"}}));
  ASSERT_EQ(key.ColumnCount(), 4);
  EXPECT_EQ(key.KeySize(), 5 + 12 + 13 + 9);
  EXPECT_EQ(key.LeafValueSize(), 6);
  EXPECT_EQ(key.CompareColumnCount(), 4);
  struct Expected {
    std::int32_t keyOffset, fieldNo, size;
    std::uint8_t type;
    bool desc, nocase;
  };
  const Expected expected[] = {{0, 0, 5, hbtInt32, true, false},
                               {5, 1, 12, hbtVarChar, false, true},
                               {17, 2, 13, hbtVarWideChar, false, false},
                               {30, 3, 9, hbtDateTime, false, false}};
  for (std::int32_t i = 0; i < 4; ++i) {
    const THalvexKeyColumn& c = key.Column(i);
    const Expected& e = expected[i];
    EXPECT_EQ(c.KeyOffset, e.keyOffset) << i;
    EXPECT_EQ(c.FieldNo, e.fieldNo) << i;
    EXPECT_EQ(c.RecordOffset, fields_.Items(e.fieldNo)->MemoryOffset) << i;
    EXPECT_EQ(c.Size, e.size) << i;
    EXPECT_EQ(c.DataType, e.type) << i;
    EXPECT_EQ(c.Descending, e.desc) << i;
    EXPECT_EQ(c.CaseInsensitive, e.nocase) << i;
  }

  // WNAME null: its flag is 1 and its data bytes are zero whatever the
  // buffer held before.
  THalvexVariant stamp(hbtDateTime);
  stamp.SetAsDateTimeParts({730119, 5});
  const Bytes_ record = Record({{"ID", Int32(0x01020304)}, {"NAME", Text("Ab")}, {"STAMP", stamp}});
  const Bytes_ expectedKey = {
      0, 0x04, 0x03, 0x02, 0x01,                      // ID
      0, 'A', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0,         // NAME: text, terminator, rest of the field
      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // WNAME null
      0, 0x07, 0x24, 0x0B, 0x00, 0x05, 0, 0, 0,       // STAMP: 730119 = 0x000B2407, then 5
  };
  EXPECT_EQ(Key(key, record), expectedKey);

  // Wide text keeps its UTF-16 bytes and terminator.
  const Bytes_ wide = Key(key, Record({{"WNAME", Wide(u"\u0151z")}}));
  const Bytes_ wideColumn(wide.begin() + 17, wide.begin() + 30);
  EXPECT_EQ(wideColumn, (Bytes_{0, 0x51, 0x01, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(KeyTest, BuildingTheDescriptionReportsMissingPieces) {
  THalvexBTreeKeyRef key;
  key.Build(&fields_, *MakeIndex({{"NAME"}}));
  ExpectHalvexError(20043, "Cannot find index field 'NOPE'",
                    [&] { key.Build(&fields_, *MakeIndex({{"ID"}, {"NOPE"}})); });
  ExpectHalvexError(20045, "Pointer is nil",
                    [&] { key.Build(static_cast<const THalvexFieldDefs*>(nullptr), *MakeIndex({{"ID"}})); });
  ExpectHalvexError(20044, "Pointer is nil",
                    [&] { key.Build(static_cast<const THalvexBaseFieldManager*>(nullptr), *MakeIndex({{"ID"}})); });
  // A failed build keeps the description it had.
  EXPECT_EQ(key.ColumnCount(), 1);
  EXPECT_EQ(key.KeySize(), 12);
  EXPECT_EQ(key.Column(0).FieldNo, 1);

  // A key larger than one block of engine memory can hold cannot be described.
  THalvexFieldDefs huge;
  huge.AddField("T", hftVarchar, 1500000000);
  huge.ComputeLayout();
  ExpectHalvexError(30015, "GetMem error: Out of memory", [&] { key.Build(&huge, *MakeIndex({{"T"}, {"T"}})); });
  EXPECT_EQ(key.KeySize(), 12);

  // Through a table's field manager.
  THalvexBaseFieldManager manager(nullptr);
  manager.FieldDefs().AddField("X", hftSmallInt, 0);
  manager.FieldDefs().ComputeLayout();
  key.Build(&manager, *MakeIndex({{"x"}}));
  EXPECT_EQ(key.KeySize(), 3);
  EXPECT_EQ(key.Column(0).DataType, hbtInt16);
}

struct OrderCase {
  const char* name;
  Col column;
  std::vector<std::pair<const char*, THalvexVariant>> ascending;  // one field per record; null variant: null
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class KeyOrder : public KeyTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(KeyOrder, RecordsSortAsListed) {
  const OrderCase& c = GetParam();
  THalvexBTreeKeyRef key;
  key.Build(&fields_, *MakeIndex({c.column}));
  std::vector<Bytes_> records;
  for (const auto& [field, value] : c.ascending) records.push_back(Record({{field, value}}));
  ExpectAscending(key, records);
}

THalvexVariant Null(std::uint8_t type) { return THalvexVariant(type); }

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOrder,
    ::testing::Values(
        // Case-sensitive: the locale puts lower case before upper case of one letter.
        OrderCase{"text_case_sensitive", {"NAME"},
                  {{"NAME", Null(hbtVarChar)}, {"NAME", Text("a")}, {"NAME", Text("A")}, {"NAME", Text("B")},
                   {"NAME", Text("c")}}},
        OrderCase{"text_nocase", {"NAME", false, true}, {{"NAME", Text("a")}, {"NAME", Text("B")}, {"NAME", Text("c")}}},
        OrderCase{"text_desc_nulls_last", {"NAME", true},
                  {{"NAME", Text("c")}, {"NAME", Text("B")}, {"NAME", Text("a")}, {"NAME", Null(hbtVarChar)}}},
        // Hungarian: "cs" is a letter after "c"; accents beside their base
        // letters; a hyphen orders like a character.
        OrderCase{"hungarian_alphabet", {"NAME"},
                  {{"NAME", Text("a-b")}, {"NAME", Text("ab")}, {"NAME", Text("cukor")}, {"NAME", Text("csiga")},
                   {"NAME", Text("\xF6t")}, {"NAME", Text("\xF5z")}, {"NAME", Text("zab")}}},
        OrderCase{"wide_text_nocase", {"WNAME", false, true},
                  {{"WNAME", Null(hbtVarWideChar)}, {"WNAME", Wide(u"a")}, {"WNAME", Wide(u"B")}, {"WNAME", Wide(u"c")}}},
        OrderCase{"integer_nulls_first", {"ID"},
                  {{"ID", Null(hbtInt32)}, {"ID", Int32(std::numeric_limits<std::int32_t>::min())}, {"ID", Int32(-3)},
                   {"ID", Int32(2)}, {"ID", Int32(5)}}},
        OrderCase{"integer_desc_nulls_last", {"ID", true},
                  {{"ID", Int32(5)}, {"ID", Int32(2)}, {"ID", Int32(-3)}, {"ID", Null(hbtInt32)}}},
        OrderCase{"date_time_date_then_time", {"STAMP"},
                  {{"STAMP", DateTime(730118, 86399999)}, {"STAMP", DateTime(730119, -1)},
                   {"STAMP", DateTime(730119, 0)}, {"STAMP", DateTime(730120, 0)}}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(KeyTest, NocaseColumnsHoldCaseVariantsEqual) {
  THalvexBTreeKeyRef nocase;
  nocase.Build(&fields_, *MakeIndex({{"NAME", false, true}, {"WNAME", true, true}}));
  const Bytes_ a = Key(nocase, Record({{"NAME", Text("\xC1rv\xEDzt\xFBr\xF5")}, {"WNAME", Wide(u"Tük")}}));
  const Bytes_ b = Key(nocase, Record({{"NAME", Text("\xE1RV\xCDZT\xDBR\xD5")}, {"WNAME", Wide(u"tÜK")}}));
  EXPECT_EQ(nocase.CompareKeys(a.data(), b.data()), 0);
  // Accents still count.
  const Bytes_ c = Key(nocase, Record({{"NAME", Text("arv\xEDzt\xFBr\xF5")}, {"WNAME", Wide(u"Tük")}}));
  EXPECT_NE(nocase.CompareKeys(a.data(), c.data()), 0);
  // Two nulls are equal, also in a DESC column.
  const Bytes_ n1 = Key(nocase, Record({}));
  const Bytes_ n2 = Key(nocase, Record({}));
  EXPECT_EQ(nocase.CompareKeys(n1.data(), n2.data()), 0);
}

TEST_F(KeyTest, MixedColumnsOrderByTheFirstThatDiffers) {
  THalvexBTreeKeyRef key;
  key.Build(&fields_, *MakeIndex({{"NAME", false, true}, {"ID", true}}));
  ExpectAscending(key, {Record({{"ID", Int32(7)}}),
                        Record({{"NAME", Text("A")}, {"ID", Int32(2)}}),
                        Record({{"NAME", Text("a")}, {"ID", Int32(1)}}),
                        Record({{"NAME", Text("a")}}),
                        Record({{"NAME", Text("B")}, {"ID", Int32(3)}}),
                        Record({{"NAME", Text("b")}, {"ID", Int32(1)}})});
}

TEST_F(KeyTest, LeadingColumnsOnly) {
  THalvexBTreeKeyRef key;
  key.Build(&fields_, *MakeIndex({{"NAME", false, true}, {"ID"}, {"STAMP"}}));
  const Bytes_ ra = Record({{"NAME", Text("a")}, {"ID", Int32(1)}, {"STAMP", DateTime(1, 1)}});
  const Bytes_ rb = Record({{"NAME", Text("A")}, {"ID", Int32(1)}, {"STAMP", DateTime(1, 2)}});
  const Bytes_ rc = Record({{"NAME", Text("A")}, {"ID", Int32(2)}});
  const Bytes_ a = Key(key, ra), b = Key(key, rb), c = Key(key, rc);
  EXPECT_EQ(key.CompareKeys(a.data(), b.data()), -1);
  {
    THalvexKeyColumnsScope two(key, 2);
    EXPECT_EQ(key.CompareColumnCount(), 2);
    EXPECT_EQ(key.CompareKeys(a.data(), b.data()), 0);
    EXPECT_EQ(key.CompareKeys(a.data(), c.data()), -1);
    {
      THalvexKeyColumnsScope one(key, 1);
      EXPECT_EQ(key.CompareKeys(a.data(), c.data()), 0);
    }
    EXPECT_EQ(key.CompareColumnCount(), 2);
  }
  EXPECT_EQ(key.CompareColumnCount(), 3);
  EXPECT_EQ(key.CompareKeys(a.data(), b.data()), -1);

  // The scope restores the count also when a comparison raises inside it.
  EXPECT_THROW(
      {
        THalvexKeyColumnsScope one(key, 1);
        throw EHalvexException(1, "inside");
      },
      EHalvexException);
  EXPECT_EQ(key.CompareColumnCount(), 3);

  // Counts outside the columns are brought inside them.
  key.SetCompareColumnCount(9);
  EXPECT_EQ(key.CompareColumnCount(), 3);
  key.SetCompareColumnCount(-1);
  EXPECT_EQ(key.CompareColumnCount(), 0);
  EXPECT_EQ(key.CompareKeys(a.data(), c.data()), 0);
  key.SetCompareColumnCount(3);

  // Record keys over the first n columns, in owned or given buffers.
  EXPECT_EQ(key.CompareRecordKeys(ra.data(), rb.data(), 2), 0);
  EXPECT_EQ(key.CompareRecordKeys(ra.data(), rb.data(), 3), -1);
  EXPECT_EQ(key.CompareRecordKeys(rc.data(), ra.data(), 3), 1);
  Bytes_ ka(static_cast<std::size_t>(key.KeySize())), kb(static_cast<std::size_t>(key.KeySize()));
  EXPECT_EQ(key.CompareRecordKeys(rb.data(), ra.data(), 3, ka.data(), kb.data()), 1);
  EXPECT_EQ(ka, b);
  EXPECT_EQ(kb, a);
}

// Every base type in a one-column key: the key order agrees with CompareValues
// over the same stored bytes, and has the expected sign.
struct TypeCase {
  const char* name;
  std::uint8_t fieldType;
  std::int32_t size;
  Bytes_ a;
  Bytes_ b;
  int expected;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
Bytes_ Raw(T value) {
  Bytes_ bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}
Bytes_ Pair(std::int32_t date, std::int32_t time) {
  Bytes_ bytes = Raw(date);
  const Bytes_ t = Raw(time);
  bytes.insert(bytes.end(), t.begin(), t.end());
  return bytes;
}
Bytes_ Ext(long double x) {
  Bytes_ bytes(10);
  StoreExtended(x, bytes.data());
  return bytes;
}
Bytes_ Str(std::string_view s, std::size_t size) {
  Bytes_ bytes(size + 1, 0);
  std::memcpy(bytes.data(), s.data(), s.size());
  return bytes;
}
Bytes_ WStr(std::u16string_view s, std::size_t size) {
  Bytes_ bytes((size + 1) * 2, 0);
  std::memcpy(bytes.data(), s.data(), s.size() * 2);
  return bytes;
}

class KeyTypes : public KeyTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(KeyTypes, OneColumnKeysOrderAsTheirValues) {
  const TypeCase& c = GetParam();
  THalvexFieldDefs defs;
  defs.AddField("PAD", hftShortInt, 0);  // puts F at an odd record offset
  defs.AddField("F", c.fieldType, c.size);
  defs.ComputeLayout();
  THalvexBTreeKeyRef key;
  key.Build(&defs, *MakeIndex({{"F"}}));
  ASSERT_EQ(key.KeySize(), defs.Items(1)->DataSize() + 1);
  ASSERT_EQ(c.a.size(), static_cast<std::size_t>(defs.Items(1)->DataSize()));
  Bytes_ ra(static_cast<std::size_t>(defs.RecordSize()), 0), rb = ra;
  std::memcpy(ra.data() + defs.Items(1)->MemoryOffset, c.a.data(), c.a.size());
  std::memcpy(rb.data() + defs.Items(1)->MemoryOffset, c.b.data(), c.b.size());
  Bytes_ ka(static_cast<std::size_t>(key.KeySize())), kb = ka;
  key.BuildKey(ra.data(), ka.data());
  key.BuildKey(rb.data(), kb.data());
  const std::uint8_t type = defs.Items(1)->BaseType();
  const auto size = static_cast<std::int32_t>(c.a.size());
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()), c.expected);
  EXPECT_EQ(key.CompareKeys(kb.data(), ka.data()), -c.expected);
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()),
            ReduceCompareCode(CompareValues(c.a.data(), size, c.b.data(), size, type, type, false, -1, false, false)));
  // DESC reverses.
  THalvexBTreeKeyRef desc;
  desc.Build(&defs, *MakeIndex({{"F", true}}));
  EXPECT_EQ(desc.CompareKeys(ka.data(), kb.data()), -c.expected);
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Types, KeyTypes,
    ::testing::Values(
        TypeCase{"fixed_char", hftChar, 3, Str("ab", 3), Str("abc", 3), -1},
        TypeCase{"fixed_char_full_width", hftChar, 3, Str("abd", 3), Str("abc", 3), 1},
        TypeCase{"fixed_wide", hftWideChar, 3, WStr(u"\u0151", 3), WStr(u"o", 3), 1},
        TypeCase{"long_wide_text_at_odd_offset", hftWideVarchar, 300,
                 WStr(std::u16string(299, u'x') + u"a", 300), WStr(std::u16string(299, u'x') + u"b", 300), -1},
        TypeCase{"int8_signed", hftShortInt, 0, Raw<std::int8_t>(-1), Raw<std::int8_t>(1), -1},
        TypeCase{"int16_signed", hftSmallInt, 0, Raw<std::int16_t>(-300), Raw<std::int16_t>(200), -1},
        TypeCase{"int32_equal", hftInteger, 0, Raw<std::int32_t>(70000), Raw<std::int32_t>(70000), 0},
        TypeCase{"int64_high_halves_signed", hftLargeInt, 0, Raw<std::int64_t>(-1), Raw<std::int64_t>(1LL << 40), -1},
        TypeCase{"int64_low_halves_unsigned", hftLargeInt, 0, Raw<std::int64_t>(0x80000000LL), Raw<std::int64_t>(1), 1},
        TypeCase{"uint8_unsigned", hftByte, 0, Raw<std::uint8_t>(255), Raw<std::uint8_t>(1), 1},
        TypeCase{"uint16_unsigned", hftWord, 0, Raw<std::uint16_t>(65535), Raw<std::uint16_t>(1), 1},
        TypeCase{"uint32_unsigned", hftCardinal, 0, Raw<std::uint32_t>(0x80000000u), Raw<std::uint32_t>(1), 1},
        TypeCase{"autoinc_as_int32", hftAutoInc, 0, Raw<std::int32_t>(-2), Raw<std::int32_t>(1), -1},
        TypeCase{"single", hftSingle, 0, Raw<float>(-0.5f), Raw<float>(0.25f), -1},
        TypeCase{"single_negative_zero_equal", hftSingle, 0, Raw<float>(-0.0f), Raw<float>(0.0f), 0},
        TypeCase{"double", hftDouble, 0, Raw<double>(2.5), Raw<double>(2.25), 1},
        TypeCase{"double_nan_equal", hftDouble, 0, Raw<double>(kNaN), Raw<double>(1.0), 0},
        TypeCase{"extended", hftExtended, 0, Ext(-1.5L), Ext(1e300L), -1},
        TypeCase{"currency_as_double", hftCurrency, 0, Raw<double>(10.01), Raw<double>(10.1), -1},
        TypeCase{"date_signed", hftDate, 0, Raw<std::int32_t>(std::numeric_limits<std::int32_t>::min()),
                 Raw<std::int32_t>(693594), -1},
        TypeCase{"time", hftTime, 0, Raw<std::int32_t>(86399999), Raw<std::int32_t>(0), 1},
        TypeCase{"date_time_time_part", hftDateTime, 0, Pair(730119, 5), Pair(730119, -1), 1},
        TypeCase{"timestamp_date_part_first", hftTimeStamp, 0, Pair(730118, 86399999), Pair(730119, 0), -1},
        TypeCase{"logical_1_and_255_equal", hftBoolean, 0, Raw<std::int16_t>(1), Raw<std::int16_t>(255), 0},
        TypeCase{"logical_false_first", hftBoolean, 0, Raw<std::int16_t>(0), Raw<std::int16_t>(-1), -1}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(KeyTest, ColumnsWithoutAnOrderRaiseWhenCompared) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {hftBlob, "BLOB"}, {hftGraphic, "BLOB"}, {hftBytes, "BYTES"}, {hftVarBytes, "VARBYTES"}};
  for (const auto& [fieldType, typeName] : cases) {
    THalvexFieldDefs defs;
    defs.AddField("F", fieldType, 4);
    defs.ComputeLayout();
    THalvexBTreeKeyRef key;
    key.Build(&defs, *MakeIndex({{"F"}}));
    Bytes_ record(static_cast<std::size_t>(defs.RecordSize()), 0);
    Bytes_ ka(static_cast<std::size_t>(key.KeySize())), kb = ka;
    key.BuildKey(record.data(), ka.data());
    key.BuildKey(record.data(), kb.data());
    ExpectHalvexError(30047, std::string("Unknown DataType: '") + typeName + "'",
                      [&] { key.CompareKeys(ka.data(), kb.data()); });
    // A null on either side decides before the value is looked at.
    SetFieldNull(record.data(), 0, true);
    key.BuildKey(record.data(), kb.data());
    EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()), 1) << typeName;
  }
}

TEST_F(KeyTest, KeyWithoutColumnsComparesEqual) {
  THalvexBTreeKeyRef key;
  key.Build(&fields_, THalvexIndexDef());
  EXPECT_EQ(key.KeySize(), 0);
  EXPECT_EQ(key.ColumnCount(), 0);
  const Bytes_ record = Record({});
  EXPECT_EQ(key.CompareRecordKeys(record.data(), record.data(), 1), 0);
}

// Keys led by a 32- or 64-bit whole number compare that column without the
// per-type dispatch: against a model over random values (extremes, equal
// values and nulls frequent), ascending and DESC, with the following column
// deciding ties only when it is compared.
TEST_F(KeyTest, WholeNumberLeadColumnsOrderAsAModel) {
  THalvexFieldDefs defs;
  defs.AddField("PAD", hftShortInt, 0);  // the lead at an odd record offset
  defs.AddField("I32", hftInteger, 0);
  defs.AddField("I64", hftLargeInt, 0);
  defs.AddField("D", hftDate, 0);
  defs.AddField("T", hftTime, 0);
  defs.AddField("SECOND", hftInteger, 0);
  defs.ComputeLayout();
  struct Lead {
    const char* field;
    bool wide;
  };
  const Lead leads[] = {{"I32", false}, {"I64", true}, {"D", false}, {"T", false}};
  std::mt19937 random(20261214);
  auto pick = [&](bool wide) -> std::optional<std::int64_t> {
    switch (random() % 6) {
      case 0:
        return std::nullopt;
      case 1:
        return wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
      case 2:
        return wide ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max();
      case 3:
        return static_cast<std::int64_t>(random() % 3) - 1;
      default:
        return wide ? static_cast<std::int64_t>((std::uint64_t{random()} << 32) | random())
                    : static_cast<std::int32_t>(random());
    }
  };
  // Nulls first, then by value.
  auto order = [](const std::optional<std::int64_t>& x, const std::optional<std::int64_t>& y) {
    if (!x || !y) return !x && !y ? 0 : !x ? -1 : 1;
    return *x < *y ? -1 : *y < *x ? 1 : 0;
  };
  auto record = [&](const char* field, const std::optional<std::int64_t>& lead, std::int32_t second) {
    Bytes_ bytes(static_cast<std::size_t>(defs.RecordSize()), 0);
    for (std::int32_t i = 0; i < defs.Count(); ++i) SetFieldNull(bytes.data(), i, true);
    const std::int32_t fieldNo = defs.IndexOfName(field);
    if (lead) {
      SetFieldNull(bytes.data(), fieldNo, false);
      const THalvexFieldDef& def = *defs.Items(fieldNo);
      if (def.DataSize() == 8) {
        const std::int64_t v = *lead;
        std::memcpy(bytes.data() + def.MemoryOffset, &v, sizeof v);
      } else {
        const auto v = static_cast<std::int32_t>(*lead);
        std::memcpy(bytes.data() + def.MemoryOffset, &v, sizeof v);
      }
    }
    SetFieldFromValue(defs.IndexOfName("SECOND"), defs, Int32(second), bytes.data());
    return bytes;
  };
  for (const Lead& lead : leads)
    for (bool desc : {false, true}) {
      THalvexBTreeKeyRef key;
      key.Build(&defs, *MakeIndex({{lead.field, desc}, {"SECOND"}}));
      for (int n = 0; n < 2000; ++n) {
        const std::optional<std::int64_t> x = pick(lead.wide), y = pick(lead.wide);
        const auto sx = static_cast<std::int32_t>(random() % 3), sy = static_cast<std::int32_t>(random() % 3);
        const Bytes_ ka = Key(key, record(lead.field, x, sx));
        const Bytes_ kb = Key(key, record(lead.field, y, sy));
        const int first = desc ? -order(x, y) : order(x, y);
        const int both = first != 0 ? first : (sx < sy ? -1 : sy < sx ? 1 : 0);
        SCOPED_TRACE(std::string(lead.field) + (desc ? " desc" : ""));
        ASSERT_EQ(key.CompareKeys(ka.data(), kb.data(), 1), first) << n;
        ASSERT_EQ(key.CompareKeys(ka.data(), kb.data()), both) << n;
        ASSERT_EQ(key.CompareKeys(ka.data(), kb.data(), 0), 0) << n;
        THalvexKeyColumnsScope one(key, 1);
        ASSERT_EQ(key.CompareKeys(ka.data(), kb.data()), first) << n;
      }
    }
}

}  // namespace
}  // namespace halvex
