/*
 * Checks how two values are ordered by Compare, ReduceCompareCode and CompareValues, and also
 * checks hashing and mapping to and from platform variants. Most ordering rules sit in one
 * parameterized table: each row builds two fresh values and states the raw outcome code that
 * Compare must return. The table runs with a fixed en_US locale so that text order does not depend
 * on the machine. The separate tests cover folding nulls, length-limited comparison, the two
 * comparison errors, reduced codes, and comparison of raw buffers that have no terminator.
 */
#include "engine/access/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/access/tests/variant_fixture.h"
#include "platform/rtl/variant.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using namespace halvex::testing;

// One row of the comparison table; the operands are built by factories, so each test instance gets
// its own values and nothing is shared between rows.
struct CompareCase {
  const char* name;
  std::function<THalvexVariant()> a;
  std::function<THalvexVariant()> b;
  // Going by the rows, 0 is equal, 1 is first lower, 2 is first higher, 3 is first null, 4 is
  // second null and 5 is both null.
  int expected;  // raw outcome code
  // When true, the row compares without case; accents still count, so é against E gives 2.
  bool caseInsensitive = false;
};

// A wide text BLOB: its content without a terminator.
THalvexVariant WideBlob(std::u16string_view s) {
  // The UTF-16 units are reinterpreted as raw bytes, two per unit, so u"ab" becomes a 4-byte BLOB
  // with no terminating zero; the wide-memo rows rely on this to show that comparison stops at the
  // data size.
  return Bytes(std::string_view(reinterpret_cast<const char*>(s.data()), s.size() * 2), hbtWideTextBlob);
}

// Lets gtest print only the row name on failure, not the std::function members.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class Compare : public ValueTest, public ::testing::WithParamInterface<CompareCase> {
 protected:
  // The locale is set after the base setup so that text ordering in every row uses en_US rules.
  void SetUp() override {
    ValueTest::SetUp();
    platform::SetUserLocale("en_US");
  }
  // The locale is reset before the base teardown, which is the reverse of the setup order.
  void TearDown() override {
    platform::SetUserLocale("");
    ValueTest::TearDown();
  }
};

// Raw codes are on and there is no length limit, so null outcomes stay distinct (3, 4, 5) instead
// of folding into 0, 1 or 2.
TEST_P(Compare, OutcomeCode) {
  const CompareCase& c = GetParam();
  const THalvexVariant a = c.a();
  const THalvexVariant b = c.b();
  EXPECT_EQ(a.Compare(b, true, false, c.caseInsensitive), c.expected);
}

// Nulls are settled before type checks: both_null mixes INTEGER and VARCHAR and still gives 5, and
// second_null gives 4 against a BLOB that would otherwise raise. int_with_text compares as text,
// so "10" is below "9". NaN counts as equal. Logical values 1 and 255 are both true and compare
// equal, with false first. Date against time compares as date-time, while date against date-time
// compares only dates. Int8 against UInt8 widens to Int16, so -1 is below 255. The row name
// becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Rules, Compare,
    ::testing::Values(
        CompareCase{"both_null", [] { return THalvexVariant(hbtInt32); }, [] { return THalvexVariant(hbtVarChar); }, 5},
        CompareCase{"first_null", [] { return THalvexVariant(hbtInt32); }, [] { return Int32(1); }, 3},
        CompareCase{"second_null", [] { return Int32(1); }, [] { return THalvexVariant(hbtBlob); }, 4},
        CompareCase{"int8_signed", [] { return Int8(-1); }, [] { return Int8(1); }, 1},
        CompareCase{"uint8_unsigned", [] { return UInt8(255); }, [] { return UInt8(1); }, 2},
        CompareCase{"int64_high_halves_signed", [] { return Int64(-1); }, [] { return Int64(1LL << 40); }, 1},
        CompareCase{"uint32_unsigned", [] { return UInt32(0x80000000u); }, [] { return UInt32(1); }, 2},
        CompareCase{"int_with_double", [] { return Int32(2); }, [] { return Double(2.5); }, 1},
        CompareCase{"currency_with_single", [] { return Currency(1.5); }, [] { return Single(1.5f); }, 0},
        CompareCase{"nan_is_equal", [] { return Double(std::nan("")); }, [] { return Double(1); }, 0},
        CompareCase{"int_with_text_compares_text", [] { return Int32(10); }, [] { return Text("9"); }, 1},
        CompareCase{"date_with_time_as_datetime", [] { return Date(730119); }, [] { return Time(1000); }, 2},
        CompareCase{"date_with_datetime_as_date", [] { return Date(730119); },
                    [] { return DateTime(730119, 5000); }, 0},
        CompareCase{"datetime_time_part", [] { return DateTime(730119, 5); }, [] { return DateTime(730119, 6); }, 1},
        CompareCase{"logical_1_and_255", [] { return Typed<std::int16_t>(hbtLogical, 1); },
                    [] { return Typed<std::int16_t>(hbtLogical, 255); }, 0},
        CompareCase{"logical_false_first", [] { return Logical(false); }, [] { return Logical(true); }, 1},
        CompareCase{"memo_with_text", [] { return Bytes("abc", hbtTextBlob); }, [] { return Text("abd"); }, 1},
        CompareCase{"memo_content_bounded", [] { return Bytes("ab", hbtTextBlob); }, [] { return Text("ab"); }, 0},
        CompareCase{"wide_with_narrow", [] { return Wide(u"b"); }, [] { return Text("a"); }, 2},
        CompareCase{"case_insensitive", [] { return Text("ABC"); }, [] { return Text("abc"); }, 0, true},
        CompareCase{"case_sensitive", [] { return Text("abc"); }, [] { return Text("ABC"); }, 1},
        // a, B, c keep that order with and without case.
        CompareCase{"a_before_B", [] { return Text("a"); }, [] { return Text("B"); }, 1},
        CompareCase{"B_before_c", [] { return Text("B"); }, [] { return Text("c"); }, 1},
        CompareCase{"a_before_B_without_case", [] { return Text("a"); }, [] { return Text("B"); }, 1, true},
        CompareCase{"accents_kept_without_case", [] { return Text("\xE9"); }, [] { return Text("E"); }, 2, true},
        // One row per type kind not covered above.
        CompareCase{"fixed_char", [] { return Text("b", hbtFixedChar); }, [] { return Text("a", hbtFixedChar); }, 2},
        CompareCase{"fixed_wide", [] { return Wide(u"a", hbtFixedWideChar); },
                    [] { return Wide(u"b", hbtFixedWideChar); }, 1},
        CompareCase{"wide_nocase", [] { return Wide(u"\u00C9t"); }, [] { return Wide(u"\u00E9T"); }, 0, true},
        CompareCase{"memos", [] { return Bytes("ab", hbtTextBlob); }, [] { return Bytes("b", hbtTextBlob); }, 1},
        CompareCase{"wide_memos", [] { return WideBlob(u"b"); }, [] { return WideBlob(u"ab"); }, 2},
        CompareCase{"wide_memo_with_wide_text", [] { return WideBlob(u"ab"); }, [] { return Wide(u"ab"); }, 0},
        CompareCase{"int16", [] { return Int16(-300); }, [] { return Int16(200); }, 1},
        CompareCase{"int32", [] { return Int32(70000); }, [] { return Int32(70000); }, 0},
        CompareCase{"uint16", [] { return UInt16(65535); }, [] { return UInt16(1); }, 2},
        CompareCase{"int8_with_uint8_as_int16", [] { return Int8(-1); }, [] { return UInt8(255); }, 1},
        CompareCase{"single", [] { return Single(0.25f); }, [] { return Single(-0.5f); }, 2},
        CompareCase{"extended", [] { return Extended(1.5L); }, [] { return Extended(1.25L); }, 2},
        CompareCase{"date", [] { return Date(693594); }, [] { return Date(693595); }, 1},
        CompareCase{"time", [] { return Time(5); }, [] { return Time(5); }, 0},
        CompareCase{"datetime_with_date_as_date", [] { return DateTime(730119, 5000); }, [] { return Date(730119); }, 0},
        CompareCase{"time_with_datetime_as_time", [] { return Time(100); }, [] { return DateTime(1, 200); }, 1},
        CompareCase{"currency", [] { return Currency(10.01); }, [] { return Currency(10.1); }, 1},
        CompareCase{"logical_with_int_as_int", [] { return Logical(true); }, [] { return Int32(-1); }, 0},
        CompareCase{"int_with_currency", [] { return Int32(3); }, [] { return Currency(2.5); }, 2}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// With raw codes off, a null folds into the ordinary codes: it counts as lower than any value (1),
// a value is higher than it (2), and two nulls are equal (0).
TEST_F(ValueTest, CompareWithoutRawCodesFoldsNulls) {
  const THalvexVariant null(hbtInt32);
  const THalvexVariant one = Int32(1);
  EXPECT_EQ(null.Compare(one, false, false, false), 1);
  EXPECT_EQ(one.Compare(null, false, false, false), 2);
  EXPECT_EQ(null.Compare(null, false, false, false), 0);
}

// The third argument limits the comparison to the other operand's length: "abcdef" against "abc"
// compares only 3 characters and gives 0, while a full comparison finds the longer text higher and
// gives 2.
TEST_F(ValueTest, LengthLimitedCompareUsesTheOtherLength) {
  const THalvexVariant longer = Text("abcdef");
  const THalvexVariant prefix = Text("abc");
  EXPECT_EQ(longer.Compare(prefix, true, true, false), 0);
  EXPECT_EQ(longer.Compare(prefix, true, false, false), 2);
}

// Two kinds of failure are checked. 30044 is raised when two types cannot meet, such as BLOB with
// INTEGER or TEXT BLOB with INTEGER. 30047 is raised when both sides share a type that has no
// ordering, such as BLOB, VARBYTES or the default Bytes type.
TEST_F(ValueTest, IncompatibleAndUnorderedTypesRaise) {
  const auto blob = Bytes("x", hbtBlob);
  EXPECT_EQ(Raised([&] { blob.Compare(Int32(1), true, false, false); }).Message(),
            "Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER' - Native error: 30044");
  EXPECT_EQ(Raised([&] { blob.Compare(Bytes("y", hbtBlob), true, false, false); }).Message(),
            "Unknown DataType: 'BLOB' - Native error: 30047");
  EXPECT_EQ(Raised([&] { Bytes("a").Compare(Bytes("b"), true, false, false); }).NativeError(), 30047);
  EXPECT_EQ(Raised([&] { Bytes("a", hbtVarBytes).Compare(Bytes("a", hbtVarBytes), true, false, false); }).Message(),
            "Unknown DataType: 'VARBYTES' - Native error: 30047");
  EXPECT_EQ(Raised([&] { Text("a").Compare(blob, true, false, false); }).Message(),
            "Cannot compare Incompatible DataTypes: 'STRING' and 'BLOB' - Native error: 30044");
  EXPECT_EQ(Raised([&] { Bytes("m", hbtTextBlob).Compare(Int32(1), true, false, false); }).NativeError(), 30044);
  // Date against logical has no common type, so it raises the incompatibility error and no
  // conversion is attempted.
  EXPECT_EQ(Raised([&] { Date(1).Compare(Logical(true), true, false, false); }).NativeError(), 30044);
  // Text that does not convert to the common type fails as a conversion.
  EXPECT_EQ(Raised([&] { Date(1).Compare(Text("x"), true, false, false); }).Message(),
            "Cannot cast from 'STRING' to 'DATE' - Native error: 30051");
}

// Reduced codes are -1, 0 or 1. First-null counts as less and second-null as greater, so nulls
// sort before every value, and both-null counts as equal.
TEST_F(ValueTest, ReducedCodesPutNullsFirst) {
  EXPECT_EQ(ReduceCompareCode(kCompareLessThan), -1);
  EXPECT_EQ(ReduceCompareCode(kCompareFirstNull), -1);
  EXPECT_EQ(ReduceCompareCode(kCompareGreaterThan), 1);
  EXPECT_EQ(ReduceCompareCode(kCompareSecondNull), 1);
  EXPECT_EQ(ReduceCompareCode(kCompareEqualTo), 0);
  EXPECT_EQ(ReduceCompareCode(kCompareBothNull), 0);
}

// CompareValues works on raw buffers with explicit byte sizes, so the end of text is set by the
// size and not only by a terminator.
TEST_F(ValueTest, CompareValuesReadsOnlyWithinSizes) {
  // Text without a terminator at the end of its buffer stops at the size.
  const char a[3] = {'a', 'b', 'c'};
  const char b[4] = {'a', 'b', 'c', 0};
  // Three bytes with no zero compare equal to the same three bytes followed by a zero, which shows
  // the read stops at size 3 and the trailing zero in b does not change the result.
  EXPECT_EQ(CompareValues(a, 3, b, 4, hbtVarChar, hbtVarChar, false, -1, false, false), kCompareEqualTo);
  // Wide text at an odd address.
  alignas(2) unsigned char raw[8] = {0, 'x', 0, 'y', 0, 0, 0, 0};
  const char16_t y[3] = {u'x', u'y', 0};
  // raw+1 is an odd address, so the wide characters there are misaligned; the call must still read
  // them, and the result must equal y, which is x, y and a terminator.
  EXPECT_EQ(CompareValues(raw + 1, 6, y, 6, hbtVarWideChar, hbtVarWideChar, false, -1, false, false),
            kCompareEqualTo);
}

// Values that Compare treats as equal must hash alike: fixed and variable text with the same
// characters, logical 1 and -1 (both true), 0.0 and -0.0, and nulls of different types. The two
// inequality checks only hold for these inputs.
TEST_F(ValueTest, HashAgreesWithEquality) {
  EXPECT_EQ(Text("abc", hbtFixedChar).Hash(), Text("abc").Hash());
  EXPECT_EQ(Typed<std::int16_t>(hbtLogical, 1).Hash(), Typed<std::int16_t>(hbtLogical, -1).Hash());
  EXPECT_EQ(Double(0.0).Hash(), Double(-0.0).Hash());
  EXPECT_EQ(THalvexVariant(hbtInt32).Hash(), THalvexVariant(hbtVarChar).Hash());
  EXPECT_NE(Int32(1).Hash(), Int32(2).Hash());
  EXPECT_NE(Text("abc").Hash(), Text("abd").Hash());
}

// Each platform variant kind maps to one base type and text form, and ToOleVariant must return an
// equal variant. For example, OLE date 36525.5 becomes a DATETIME and prints with 12:00:00,
// because the .5 fraction is half a day.
TEST_F(ValueTest, PlatformVariantsMapToBaseTypes) {
  using platform::TVariant;
  struct Case {
    TVariant variant;
    std::uint8_t type;
    const char* text;
  };
  const Case cases[] = {
      {TVariant::Smallint(-3), hbtInt16, "-3"},     {TVariant::Integer(7), hbtInt32, "7"},
      {TVariant::ShortInt(-8), hbtInt8, "-8"},      {TVariant::Byte(200), hbtUInt8, "200"},
      {TVariant::Word(60000), hbtUInt16, "60000"},  {TVariant::LongWord(4000000000u), hbtUInt32, "4000000000"},
      {TVariant::Int64(-5), hbtInt64, "-5"},        {TVariant::Single(1.5f), hbtSingle, "1.5"},
      {TVariant::Double(2.25), hbtDouble, "2.25"},  {TVariant::Currency(3.5), hbtCurrency, "3.5"},
      {TVariant::Date(36525.5), hbtDateTime, "12/31/1999 12:00:00"},
      {TVariant::Boolean(true), hbtLogical, "True"}, {TVariant::String("s"), hbtVarChar, "s"},
      {TVariant::OleStr(u"w"), hbtVarWideChar, "w"},
  };
  for (const auto& c : cases) {
    // The value starts as a null INTEGER, so each row also checks that FromOleVariant replaces the
    // type and does not convert into it.
    THalvexVariant v(hbtInt32);
    v.FromOleVariant(c.variant);
    EXPECT_EQ(v.DataType(), c.type) << c.text;
    EXPECT_EQ(v.AsString(), c.text);
    // And back again to the same variant.
    const TVariant back = v.ToOleVariant();
    EXPECT_EQ(back, c.variant) << c.text;
  }
  THalvexVariant bytes;
  // A byte array becomes BYTES with size 3 and converts back to the same array.
  bytes.FromOleVariant(TVariant::ByteArray({1, 2, 3}));
  EXPECT_EQ(bytes.DataType(), hbtBytes);
  EXPECT_EQ(bytes.DataSize(), 3);
  EXPECT_EQ(bytes.ToOleVariant(), TVariant::ByteArray({1, 2, 3}));

  THalvexVariant null = Int32(1);
  // A Null variant makes the value null but keeps its declared INTEGER type, and converts back as
  // varNull. An empty variant also gives null, while a default-constructed value converts to
  // varEmpty.
  null.FromOleVariant(TVariant::Null());
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.DataType(), hbtInt32);
  EXPECT_EQ(null.ToOleVariant().VarType(), platform::varNull);
  null.FromOleVariant(TVariant());
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(THalvexVariant().ToOleVariant().VarType(), platform::varEmpty);

  // These mappings are one-way. EXTENDED becomes Double. Day 693595 is OLE date 1.0, so 693594 is
  // OLE day zero. 21600000 ms is a quarter of 86400000 ms, which gives 0.25. BLOB and TEXT BLOB
  // both become strings.
  EXPECT_EQ(Extended(1.5L).ToOleVariant(), TVariant::Double(1.5));
  EXPECT_EQ(Date(693595).ToOleVariant(), TVariant::Date(1.0));
  EXPECT_EQ(Time(21600000).ToOleVariant(), TVariant::Date(0.25));
  EXPECT_EQ(Bytes("b", hbtBlob).ToOleVariant(), TVariant::String("b"));
  EXPECT_EQ(Bytes("m", hbtTextBlob).ToOleVariant(), TVariant::String("m"));

  THalvexVariant v;
  // A UInt64 variant has no base type, so it raises 30113 and names the variant type number.
  EXPECT_EQ(Raised([&] { v.FromOleVariant(TVariant::UInt64(1)); }).Message(),
            "Unsupported Variant Type 21 - Native error: 30113");
  THalvexVariant odd;
  const std::uint8_t byte = 1;
  // SetData is given a type code with no name here, so ToOleVariant cannot map it and raises 30114
  // with "Unknown".
  odd.SetData(&byte, 1, true, 1, 30);
  EXPECT_EQ(Raised([&] { odd.ToOleVariant(); }).Message(), "Unsupported Variant Type Unknown - Native error: 30114");
}

}  // namespace
}  // namespace halvex
