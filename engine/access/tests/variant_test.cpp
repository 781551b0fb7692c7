/*
 * Exercises the THalvexVariant value holder across its whole life. A value starts as a null of a
 * declared type. Its buffer can be owned, referenced, adopted or copied, and the memory manager's
 * byte count must return to its starting level. Typed setters convert into the current type, and
 * CastTo follows a table of conversions whose results are read back through the getter that fits
 * each target kind. SetDataType, date-time getters, text length and type predicates close the
 * file.
 */
#include "engine/access/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/access/tests/variant_fixture.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/stream.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using namespace halvex::testing;

using Value = ValueTest;

// A null still has a type, and reading it raises 30016. SetNull keeps the buffer for reuse, while
// Clear frees it and sets the type it is given.
TEST_F(Value, NewAndClearedValuesAreNullOfTheirType) {
  THalvexVariant v(hbtInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), hbtInt32);
  EXPECT_EQ(Raised([&] { v.CheckNotNull(); }).Message(), "Value is Null - Native error: 30016");
  EXPECT_EQ(Raised([&] { (void)v.AsInt32(); }).NativeError(), 30016);
  v.SetAsInt32(5);
  EXPECT_FALSE(v.IsNull());
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_NE(v.Data(), nullptr);  // SetNull keeps the buffer
  v.Clear(hbtDouble);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.DataType(), hbtDouble);
}

TEST_F(Value, BuffersOwnedReferencedAndCopied) {
  // The byte count is taken before the scope and checked after it, so every owned buffer must be
  // freed and no referenced bytes freed.
  const std::int64_t before = MemoryManager().AllocatedBytes();
  {
    std::int32_t outside = 77;
    THalvexVariant ref;
    // With fourth argument 0 the value points at the caller's bytes instead of copying them, so
    // later writes to outside are seen.
    ref.SetData(&outside, 4, false, 0, hbtInt32);
    EXPECT_TRUE(ref.IsReference());
    EXPECT_EQ(ref.AsInt32(), 77);
    outside = 78;
    EXPECT_EQ(ref.AsInt32(), 78);  // shares the bytes
    ref.SetSize(4);                // a referenced buffer is copied before it is resized
    EXPECT_FALSE(ref.IsReference());
    outside = 79;
    // After the copy made by SetSize, writing 79 to outside no longer reaches the value.
    EXPECT_EQ(ref.AsInt32(), 78);

    THalvexVariant copy;
    // With 1 the bytes are copied into an owned buffer, so the value is not a reference.
    copy.SetData(&outside, 4, false, 1, hbtInt32);
    EXPECT_FALSE(copy.IsReference());
    const std::uint8_t* buffer = copy.Data();
    const std::int32_t next = 80;
    copy.SetData(&next, 4, false, 1, hbtInt32);
    EXPECT_EQ(copy.Data(), buffer);  // same size and owned: reused

    THalvexVariant adopted(hbtVarChar);
    void* block = MemoryManager().GetMem(3);
    std::memcpy(block, "ab", 3);
    // SetBuffer takes over the manager-allocated block; the test never frees it, so the byte check
    // after the scope only passes if the value frees it.
    adopted.SetBuffer(block, 3);
    EXPECT_EQ(adopted.AsString(), "ab");
    char out[8] = {};
    // GetData with length 1 copies just "a"; out was zero-filled, so the result is still
    // terminated.
    EXPECT_TRUE(adopted.GetData(out, 1));
    EXPECT_STREQ(out, "a");
    // A null buffer with size 0 makes the value null, and GetData then reports failure.
    adopted.SetBuffer(nullptr, 0);
    EXPECT_TRUE(adopted.IsNull());
    EXPECT_FALSE(adopted.GetData(out));

    THalvexVariant shared;
    // Assign with 0 shares copy's buffer as a reference, and with 1 makes an owned duplicate that
    // holds the same 80.
    shared.Assign(copy, 0);
    EXPECT_TRUE(shared.IsReference());
    EXPECT_EQ(shared.Data(), copy.Data());
    THalvexVariant owned;
    owned.Assign(copy, 1);
    EXPECT_NE(owned.Data(), copy.Data());
    EXPECT_EQ(owned.AsInt32(), 80);
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);  // nothing leaked, references not freed
}

// With wiping on, clearing a reference must not overwrite the caller's record, so record[3] stays
// 4. Wiping is turned off again so that later tests run without it.
TEST_F(Value, WipingLeavesReferencedDataAlone) {
  SetWipeEnabled(true);
  std::uint8_t record[4] = {1, 2, 3, 4};
  {
    THalvexVariant ref;
    ref.SetData(record, 4, false, 0, hbtInt32);
    ref.Clear();
  }
  SetWipeEnabled(false);
  EXPECT_EQ(record[3], 4);
}

// A typed setter converts into the value's current type: "12" becomes INTEGER 12, and "12x" raises
// the cast error 30051. An untyped value takes the setter's type, and a BLOB-typed value is
// retyped.
TEST_F(Value, TypedSettersKeepTheValueType) {
  THalvexVariant v = Int32(1);
  v.SetAsString("12");
  EXPECT_EQ(v.DataType(), hbtInt32);
  EXPECT_EQ(v.AsInt32(), 12);
  const auto e = Raised([&] { v.SetAsString("12x"); });
  EXPECT_EQ(e.Message(), "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");

  THalvexVariant untyped;
  untyped.SetAsDouble(2.5);
  EXPECT_EQ(untyped.DataType(), hbtDouble);
  // A BLOB value takes the type it is given.
  THalvexVariant memo = Bytes("x", hbtTextBlob);
  memo.SetAsInt16(3);
  EXPECT_EQ(memo.DataType(), hbtInt16);
  // The same type overwrites its buffer in place.
  THalvexVariant same = Int64(1);
  const std::uint8_t* buffer = same.Data();
  same.SetAsInt64(-9);
  EXPECT_EQ(same.Data(), buffer);
  EXPECT_EQ(same.AsInt64(), -9);
}

// Of these inputs, only "1" and "true" in any case give true; "yes", "0", the empty string and "
// 1" with a leading space give false.
TEST_F(Value, TextToLogical) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case c : {Case{"TRUE", true}, Case{"true", true}, Case{"1", true}, Case{"True", true},
                       Case{"yes", false}, Case{"0", false}, Case{"", false}, Case{" 1", false}}) {
    THalvexVariant v(hbtLogical);
    v.SetAsString(c.text);
    EXPECT_EQ(v.AsLogical(), c.expected) << '"' << c.text << '"';
  }
}

// One conversion of the table: a value, the target type and the text form
// of the result (through AsString), or the code it must raise.
struct ConversionCase {
  const char* name;
  std::function<THalvexVariant()> make;
  std::uint8_t target;
  const char* expected;    // text of the converted value
  // 0 means CastTo must succeed and yield the expected text; any other value is the native error
  // it must raise, and message is compared only when it is set.
  std::int32_t errorCode;  // or the code raised
  const char* message = nullptr;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ValueTest, public ::testing::WithParamInterface<ConversionCase> {};

// On success the type must equal the target, and the value is read through a getter that fits the
// target. Date-time shows as "date,time" parts, date or time as one integer, logical as true or
// false, integers through AsInt64 and anything else as text.
TEST_P(Conversion, ToTarget) {
  const ConversionCase& c = GetParam();
  THalvexVariant v = c.make();
  if (c.errorCode != 0) {
    const auto e = Raised([&] { v.CastTo(c.target); });
    EXPECT_EQ(e.NativeError(), c.errorCode);
    if (c.message != nullptr) {
      EXPECT_EQ(e.Message(), c.message);
    }
    return;
  }
  v.CastTo(c.target);
  EXPECT_EQ(v.DataType(), c.target);
  if (c.target == hbtDateTime) {
    const auto parts = v.AsDateTimeParts();
    EXPECT_EQ(std::to_string(parts.Date) + "," + std::to_string(parts.Time), c.expected);
  } else if (IsDateTimeBaseType(c.target)) {
    EXPECT_EQ(std::to_string(c.target == hbtDate ? v.AsDate() : v.AsTime()), c.expected);
  } else if (c.target == hbtLogical) {
    EXPECT_EQ(v.AsLogical() ? "true" : "false", std::string(c.expected));
  } else if (IsIntegerBaseType(c.target)) {
    EXPECT_EQ(std::to_string(v.AsInt64()), c.expected);
  } else {
    EXPECT_EQ(v.AsString(), c.expected);
  }
}

// Integer narrowing wraps: 300 into INT8 gives 44 (300 - 256), and -1 into UINT16 gives 65535. A
// time part of -1 means date only. Floating and date sources wrap into TIME modulo 86400000 ms, so
// 86401500.4 gives 1500. Half a day is 43200000 ms. True becomes -1 in signed types and 255 in
// UINT8. Currency text rounds to four places (1.23456 gives 1.2346). A character with no narrow
// form becomes "?". Out-of-range values raise 30051, and types with no conversion raise 30052.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        // integers
        ConversionCase{"int_text", [] { return Int32(-12); }, hbtVarChar, "-12", 0},
        ConversionCase{"int_narrowed", [] { return Int32(300); }, hbtInt8, "44", 0},
        ConversionCase{"int_unsigned_narrowed", [] { return Int32(-1); }, hbtUInt16, "65535", 0},
        ConversionCase{"int_double", [] { return Int32(7); }, hbtDouble, "7", 0},
        ConversionCase{"int_date", [] { return Int32(693594); }, hbtDate, "693594", 0},
        ConversionCase{"int_datetime", [] { return Int32(693594); }, hbtDateTime, "693594,-1", 0},
        ConversionCase{"int_logical", [] { return Int32(2); }, hbtLogical, "true", 0},
        ConversionCase{"int_currency", [] { return Int16(5); }, hbtCurrency, "5", 0},
        // floating
        ConversionCase{"double_int_truncates", [] { return Double(-3.7); }, hbtInt32, "-3", 0},
        ConversionCase{"double_int_range", [] { return Double(1e10); }, hbtInt32, "", 30051,
                       "Cannot cast from 'FLOAT' to 'INTEGER' - Native error: 30051"},
        ConversionCase{"double_text", [] { return Double(2.5); }, hbtVarChar, "2.5", 0},
        ConversionCase{"single_text_short", [] { return Single(0.1f); }, hbtVarChar, "0.1", 0},
        ConversionCase{"double_date", [] { return Double(693594.9); }, hbtDate, "693594", 0},
        ConversionCase{"double_time", [] { return Double(86401500.4); }, hbtTime, "1500", 0},
        ConversionCase{"double_datetime", [] { return Double(693594.5); }, hbtDateTime, "693594,43200000", 0},
        ConversionCase{"double_single_range", [] { return Double(1e300); }, hbtSingle, "", 30051},
        ConversionCase{"extended_double", [] { return Extended(1.25L); }, hbtDouble, "1.25", 0},
        // dates and times
        ConversionCase{"date_text", [] { return Date(693594); }, hbtVarChar, "12/30/1899", 0},
        ConversionCase{"nodate_text", [] { return Date(kNoDate); }, hbtVarChar, "", 0},
        ConversionCase{"date_datetime", [] { return Date(730119); }, hbtDateTime, "730119,-1", 0},
        ConversionCase{"date_time", [] { return Date(86400005); }, hbtTime, "5", 0},
        ConversionCase{"date_int16_range", [] { return Date(730119); }, hbtInt16, "", 30051},
        ConversionCase{"date_logical", [] { return Date(1); }, hbtLogical, "", 30052,
                       "Cannot cast from 'DATE' to 'LOGICAL' - Native error: 30052"},
        ConversionCase{"time_text", [] { return Time(3723000); }, hbtVarChar, "01:02:03", 0},
        ConversionCase{"time_datetime", [] { return Time(1000); }, hbtDateTime, "-2147483648,1000", 0},
        ConversionCase{"time_date", [] { return Time(1000); }, hbtDate, "1000", 0},
        ConversionCase{"datetime_text", [] { return DateTime(730119, 45296000); }, hbtVarChar,
                       "12/31/1999 12:34:56", 0},
        ConversionCase{"dateonly_text", [] { return DateTime(730119, -1); }, hbtVarChar, "12/31/1999", 0},
        ConversionCase{"datetime_double", [] { return DateTime(730119, 43200000); }, hbtDouble, "730119.5", 0},
        ConversionCase{"dateonly_double", [] { return DateTime(730119, -1); }, hbtDouble, "730119", 0},
        ConversionCase{"datetime_date", [] { return DateTime(730119, 5); }, hbtDate, "730119", 0},
        ConversionCase{"datetime_time", [] { return DateTime(730119, 5); }, hbtTime, "5", 0},
        ConversionCase{"datetime_int", [] { return DateTime(730119, 5); }, hbtInt64, "730119", 0},
        ConversionCase{"datetime_currency", [] { return DateTime(1, 5); }, hbtCurrency, "", 30052},
        // logical
        ConversionCase{"logical_text", [] { return Logical(true); }, hbtVarChar, "True", 0},
        ConversionCase{"logical_false_text", [] { return Logical(false); }, hbtVarChar, "False", 0},
        ConversionCase{"logical_int16", [] { return Logical(true); }, hbtInt16, "-1", 0},
        ConversionCase{"logical_uint8", [] { return Logical(true); }, hbtUInt8, "255", 0},
        ConversionCase{"logical_double", [] { return Logical(true); }, hbtDouble, "-1", 0},
        ConversionCase{"logical_date", [] { return Logical(true); }, hbtDate, "", 30052},
        ConversionCase{"logical_currency", [] { return Logical(true); }, hbtCurrency, "", 30052},
        // currency
        ConversionCase{"currency_int", [] { return Currency(12.75); }, hbtInt32, "12", 0},
        ConversionCase{"currency_text", [] { return Currency(12.5); }, hbtVarChar, "12.5", 0},
        ConversionCase{"currency_logical", [] { return Currency(0.5); }, hbtLogical, "true", 0},
        ConversionCase{"currency_date", [] { return Currency(1); }, hbtDate, "", 30052,
                       "Cannot cast from 'CURRENCY' to 'DATE' - Native error: 30052"},
        // text
        ConversionCase{"text_int", [] { return Text(" 42 "); }, hbtInt16, "42", 0},
        ConversionCase{"text_int_bad", [] { return Text("4 2"); }, hbtInt32, "", 30051},
        ConversionCase{"text_int32_range", [] { return Text("3000000000"); }, hbtInt32, "", 30051},
        ConversionCase{"text_uint32", [] { return Text("4000000000"); }, hbtUInt32, "4000000000", 0},
        ConversionCase{"text_int64", [] { return Text("-9223372036854775808"); }, hbtInt64,
                       "-9223372036854775808", 0},
        ConversionCase{"text_double", [] { return Text("1.5E3"); }, hbtDouble, "1500", 0},
        ConversionCase{"text_double_bad", [] { return Text("1,5"); }, hbtDouble, "", 30051},
        ConversionCase{"text_date", [] { return Text("12/31/1999"); }, hbtDate, "730119", 0},
        ConversionCase{"text_date_bad", [] { return Text("13/31/1999"); }, hbtDate, "", 30051},
        ConversionCase{"text_empty_date", [] { return Text(""); }, hbtDate, "-2147483648", 0},
        ConversionCase{"text_time", [] { return Text("01:02:03"); }, hbtTime, "3723000", 0},
        ConversionCase{"text_datetime", [] { return Text("12/31/1999 12:00"); }, hbtDateTime, "730119,43200000", 0},
        ConversionCase{"text_currency", [] { return Text("1.23456"); }, hbtCurrency, "1.2346", 0},
        ConversionCase{"memo_text", [] { return Bytes("memo", hbtTextBlob); }, hbtVarChar, "memo", 0},
        ConversionCase{"wide_text", [] { return Wide(u"\u00e9t\u0151"); }, hbtVarChar, "\xE9t?", 0},
        ConversionCase{"text_wide_back", [] { return Text("\xE9t"); }, hbtWideTextBlob, "\xE9t", 0},
        // bytes
        ConversionCase{"bytes_int", [] { return Bytes("ab"); }, hbtInt32, "", 30052,
                       "Cannot cast from 'BYTES' to 'INTEGER' - Native error: 30052"},
        ConversionCase{"bytes_blob_text", [] { return Bytes("ab"); }, hbtBlob, "ab", 0},
        ConversionCase{"int_bytes", [] { return Int32(1); }, hbtBytes, "", 30052}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// Between text kinds CastTo only changes the type code and keeps the buffer, and a null stays null
// under its new type.
TEST_F(Value, CastToAndSetDataType) {
  THalvexVariant fixed = Text("ab", hbtFixedChar);
  const std::uint8_t* buffer = fixed.Data();
  fixed.CastTo(hbtVarChar);
  EXPECT_EQ(fixed.DataType(), hbtVarChar);
  EXPECT_EQ(fixed.Data(), buffer);  // only the type code changes

  THalvexVariant null(hbtInt32);
  null.CastTo(hbtVarChar);
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.DataType(), hbtVarChar);

  THalvexVariant bad = Text("nope");
  // Unlike CastTo, SetDataType does not raise on text that cannot convert; the value becomes a
  // null of the new type, while text that does convert keeps its value.
  bad.SetDataType(hbtInt32);
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.DataType(), hbtInt32);
  THalvexVariant good = Text("5");
  good.SetDataType(hbtInt32);
  EXPECT_EQ(good.AsInt32(), 5);
}

TEST_F(Value, TypedGettersConvert) {
  EXPECT_EQ(Int32(12).AsString(), "12");
  EXPECT_EQ(Text("7").AsInt64(), 7);
  // BLOB text is read in full by size, so the embedded zero is kept and the length is 5.
  EXPECT_EQ(Bytes(std::string_view("abc\0d", 5), hbtTextBlob).AsString().size(), 5u);  // BLOB text in full
  EXPECT_EQ(Wide(u"xy").AsWideString(), u"xy");
  EXPECT_EQ(Text("xy").AsWideString(), u"xy");
  // Day numbers are offset by 693594 from OLE dates, so 693595 is 1.0 and 21600000 ms is 0.25 of a
  // day. A no-date date has no OLE date and raises 30051.
  EXPECT_DOUBLE_EQ(Date(693594 + 1).AsDateTimeDate(), 1.0);
  EXPECT_DOUBLE_EQ(Time(21600000).AsDateTimeTime(), 0.25);
  EXPECT_DOUBLE_EQ(DateTime(693596, 21600000).AsDateTime(), 2.25);
  EXPECT_EQ(Raised([] { (void)Date(kNoDate).AsDateTimeDate(); }).NativeError(), 30051);
  // A time alone is that time on day 0 (the TIME a TODATE makes goes into a
  // TIME field so); a no-date date still has no date-time.
  EXPECT_DOUBLE_EQ(Time(21600000).AsDateTime(), 0.25);
  // With no date part, only the 1 ms time counts, giving 1 / 86400000 of a day.
  EXPECT_DOUBLE_EQ(DateTime(kNoDate, 1).AsDateTime(), 1.0 / 86400000);
  EXPECT_EQ(Raised([] { (void)Date(kNoDate).AsDateTime(); }).NativeError(), 30051);
  THalvexVariant dt(hbtDateTime);
  dt.SetAsDateTime(platform::EncodeDate(2026, 12, 11) + platform::EncodeTime(13, 5, 0, 0));
  // The time part is (13 × 3600 + 5 × 60) × 1000 = 47100000 ms.
  EXPECT_EQ(dt.AsDateTimeParts().Time, 47100000);
  EXPECT_EQ(dt.AsDate(), 739961);
  THalvexVariant date(hbtDate);
  // Only the whole day of 1.75 is kept, which is 693594 + 1 = 693595.
  date.SetAsDateTimeDate(1.75);
  EXPECT_EQ(date.AsDate(), 693595);
}

// TextLength counts characters for text kinds, so four wide characters give 4, and it counts BLOB
// text by its full size including an embedded zero. It returns -1 for non-text values and for null
// text.
TEST_F(Value, TextLength) {
  EXPECT_EQ(Text("abc").TextLength(), 3);
  EXPECT_EQ(Wide(u"abcd", hbtFixedWideChar).TextLength(), 4);
  EXPECT_EQ(Bytes(std::string_view("ab\0c", 4), hbtTextBlob).TextLength(), 4);
  EXPECT_EQ(Int32(5).TextLength(), -1);
  EXPECT_EQ(THalvexVariant(hbtVarChar).TextLength(), -1);
}

// Currency is numeric but not integer. A wide TEXT BLOB counts as both text and wide text, while a
// plain BLOB is a BLOB but not text.
TEST_F(Value, TypeTests) {
  EXPECT_TRUE(Currency(1).IsNumeric());
  EXPECT_FALSE(Currency(1).IsInteger());
  EXPECT_TRUE(UInt8(1).IsInteger());
  EXPECT_TRUE(Bytes("x", hbtWideTextBlob).IsText());
  EXPECT_TRUE(Bytes("x", hbtWideTextBlob).IsWideText());
  EXPECT_TRUE(Bytes("x", hbtBlob).IsBlob());
  EXPECT_FALSE(Bytes("x", hbtBlob).IsText());
  EXPECT_TRUE(Time(1).IsDateOrTime());
}

}  // namespace
}  // namespace halvex
