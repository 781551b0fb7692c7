// The field classes: text conversions of every kind, native forms, null
// values, range and conversion errors, events, read-only and required
// fields, names, binding of persistent fields and BLOB values.

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstring>

#include "platform/db/blob_field.h"
#include "platform/db/boolean_field.h"
#include "platform/db/database_error.h"
#include "platform/db/date_time_field.h"
#include "platform/db/numeric_field.h"
#include "platform/db/string_field.h"
#include "platform/db/tests/dataset_fixture.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/format_settings.h"

namespace platform::testing {
namespace {

// One column V of the given kind, in insert state, with the documented
// C-locale format settings.
class OneField : public ::testing::Test {
 protected:
  // Every test starts from the default format settings, and the destructor restores the global
  // settings afterwards.
  OneField() { SetFormatSettings(DefaultFormatSettings()); }
  ~OneField() override { ResetFormatSettings(); }

  // Assigning a new dataset destroys the previous one. A field reference from an earlier Make must
  // not be used after the next call.
  TField& Make(TFieldType type, std::int32_t size = 0) {
    dataSet = std::make_unique<TVectorDataSet>(std::vector<TColumn>{{"V", type, size, false}});
    dataSet->SetName("Data");
    dataSet->Open();
    // Append leaves the single row in insert state, so the returned field can be written.
    dataSet->Append();
    return dataSet->FieldByName("V");
  }

  std::unique_ptr<TVectorDataSet> dataSet;
};

// One row: the text written with SetAsString, the text AsString must then return, and the variant
// type of the value.
struct TextCase {
  const char* name;
  TFieldType type;
  std::int32_t size;
  const char* text;
  std::string shown;
  TVarType varType;
};

class TextRoundTrip : public OneField, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRoundTrip, TextGoesInAndComesBackInTheFieldsForm) {
  const TextCase& c = GetParam();
  TField& field = Make(c.type, c.size);
  field.SetAsString(c.text);
  EXPECT_FALSE(field.IsNull());
  EXPECT_EQ(field.AsString(), c.shown);
  EXPECT_EQ(field.AsVariant().VarType(), c.varType);
  // The value survives the post and a fresh read.
  dataSet->Post();
  dataSet->First();
  EXPECT_EQ(dataSet->FieldByName("V").AsString(), c.shown);
  dataSet->Edit();
  // Clear in edit state makes the field null, and its variant null too.
  dataSet->FieldByName("V").Clear();
  EXPECT_TRUE(dataSet->FieldByName("V").IsNull());
  EXPECT_TRUE(dataSet->FieldByName("V").AsVariant().IsNull());
}

// Worked cases: a string of size 5 cuts "hello world" to "hello", and a fixed char pads "ab" with
// spaces to 5. Integers ignore surrounding spaces. Bytes of 4 pad "ab" with zero bytes, while
// VarBytes of 4 cuts to "abcd". Booleans accept a letter or a prefix.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TextRoundTrip,
    ::testing::Values(TextCase{"String", ftString, 5, "hello world", "hello", varString},
                      TextCase{"FixedChar", ftFixedChar, 5, "ab", "ab   ", varString},
                      TextCase{"WideString", ftWideString, 5, "abc", "abc", varOleStr},
                      TextCase{"Smallint", ftSmallint, 0, "-12", "-12", varSmallint},
                      TextCase{"Integer", ftInteger, 0, " 42 ", "42", varInteger},
                      TextCase{"Word", ftWord, 0, "65535", "65535", varWord},
                      TextCase{"AutoInc", ftAutoInc, 0, "7", "7", varInteger},
                      TextCase{"Largeint", ftLargeint, 0, "1099511627776", "1099511627776", varInt64},
                      TextCase{"BooleanLetter", ftBoolean, 0, "Y", "True", varBoolean},
                      TextCase{"BooleanPrefix", ftBoolean, 0, "fa", "False", varBoolean},
                      TextCase{"Float", ftFloat, 0, "1.5", "1.5", varDouble},
                      TextCase{"Currency", ftCurrency, 0, "2.25", "2.25", varCurrency},
                      TextCase{"Date", ftDate, 0, "02/29/2024", "02/29/2024", varDate},
                      TextCase{"Time", ftTime, 0, "13:45:10", "13:45:10", varDate},
                      TextCase{"DateTime", ftDateTime, 0, "02/29/2024 13:45:10", "02/29/2024 13:45:10", varDate},
                      TextCase{"TimeStamp", ftTimeStamp, 0, "02/29/2024 13:45:10", "02/29/2024 13:45:10", varDate},
                      TextCase{"Bytes", ftBytes, 4, "ab", std::string("ab\0\0", 4), varByteArray},
                      TextCase{"VarBytes", ftVarBytes, 4, "abcdef", "abcd", varByteArray},
                      TextCase{"Blob", ftBlob, 0, "\x01\x02", "\x01\x02", varByteArray},
                      TextCase{"Graphic", ftGraphic, 0, "GIF89a", "GIF89a", varByteArray},
                      TextCase{"Memo", ftMemo, 0, "a long text", "a long text", varString},
                      TextCase{"FmtMemo", ftFmtMemo, 0, "{\\rtf}", "{\\rtf}", varString},
                      TextCase{"WideMemo", ftWideMemo, 0, "wide text", "wide text", varOleStr}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// One refused write: the field type, the action that must throw, and the full message.
struct ErrorCase {
  const char* name;
  TFieldType type;
  std::function<void(TField&)> action;
  const char* message;
};

class ValueErrors : public OneField, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ValueErrors, SayWhatWasWrongAndLeaveTheValue) {
  const ErrorCase& c = GetParam();
  // Strings get size 10 and other types size 0. The new row's field starts null.
  TField& field = Make(c.type, c.type == ftString ? 10 : 0);
  try {
    c.action(field);
    FAIL() << "no error, expected " << c.message;
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  // A refused write leaves the field null, so nothing was partly stored.
  EXPECT_TRUE(field.IsNull());
}

// Worked cases: 40000 is outside the Smallint range and 2^40 = 1099511627776 outside the Integer
// range. "9223372036854775808" is one past the largest 64-bit integer. "1,5" fails because the
// decimal separator is '.'. Month 31 makes "31/31/2024" invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueErrors,
    ::testing::Values(
        ErrorCase{"IntegerText", ftInteger, [](TField& f) { f.SetAsString("abc"); },
                  "Data: 'abc' is not a valid integer value for field 'V'"},
        ErrorCase{"SmallintRange", ftSmallint, [](TField& f) { f.SetAsInteger(40000); },
                  "Data: 40000 is not a valid value for field 'V'. The allowed range is -32768 to 32767"},
        ErrorCase{"WordRange", ftWord, [](TField& f) { f.SetAsString("-1"); },
                  "Data: -1 is not a valid value for field 'V'. The allowed range is 0 to 65535"},
        ErrorCase{"IntegerRange", ftInteger, [](TField& f) { f.SetAsLargeInt(1LL << 40); },
                  "Data: 1099511627776 is not a valid value for field 'V'. The allowed range is -2147483648 to "
                  "2147483647"},
        ErrorCase{"LargeintText", ftLargeint, [](TField& f) { f.SetAsString("9223372036854775808"); },
                  "Data: '9223372036854775808' is not a valid integer value for field 'V'"},
        ErrorCase{"FloatText", ftFloat, [](TField& f) { f.SetAsString("1,5"); },
                  "Data: '1,5' is not a valid floating point value for field 'V'"},
        ErrorCase{"BooleanText", ftBoolean, [](TField& f) { f.SetAsString("maybe"); },
                  "Data: 'maybe' is not a valid boolean value for field 'V'"},
        ErrorCase{"DateText", ftDate, [](TField& f) { f.SetAsString("31/31/2024"); },
                  "Data: '31/31/2024' is not a valid date and time for field 'V'"},
        ErrorCase{"BooleanAsInteger", ftBoolean, [](TField& f) { f.SetAsInteger(1); },
                  "Data: Cannot access field 'V' as type Integer"},
        ErrorCase{"DateAsBoolean", ftDate, [](TField& f) { f.SetAsBoolean(true); },
                  "Data: Cannot access field 'V' as type Boolean"},
        ErrorCase{"IntegerFromBytes", ftInteger, [](TField& f) { f.SetAsVariant(TVariant::ByteArray({1})); },
                  "Data: Cannot access field 'V' as type Bytes"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(OneField, NativeFormsAreTheDocumentedOnes) {
  const TDateTime date = EncodeDate(2024, 2, 29);
  const TDateTime time = EncodeTime(13, 45, 10, 500);
  // The stored date is kDateDelta plus the whole-day part of the date value.
  const std::int32_t day = kDateDelta + static_cast<std::int32_t>(date);
  // 13:45:10.500 gives (825 * 60 + 10) * 1000 + 500 = 49510500 milliseconds since midnight.
  const std::int32_t msecs = ((13 * 60 + 45) * 60 + 10) * 1000 + 500;
  {
    TField& field = Make(ftBoolean);
    field.SetAsBoolean(true);
    std::int16_t raw = 0;
    ASSERT_TRUE(field.GetData(&raw));
    // true is stored as -1 in a 16-bit integer.
    EXPECT_EQ(raw, -1);
  }
  {
    TField& field = Make(ftDate);
    field.SetAsDateTime(date + time);  // the time of day is dropped
    std::int32_t raw = 0;
    ASSERT_TRUE(field.GetData(&raw));
    // A date field stores only the day count and drops the time.
    EXPECT_EQ(raw, day);
    EXPECT_EQ(field.AsDateTime(), date);
  }
  {
    TField& field = Make(ftTime);
    field.SetAsDateTime(time);
    std::int32_t raw = 0;
    ASSERT_TRUE(field.GetData(&raw));
    EXPECT_EQ(raw, msecs);
  }
  {
    TField& field = Make(ftDateTime);
    field.SetAsDateTime(date + time);
    double raw = 0;
    ASSERT_TRUE(field.GetData(&raw));
    // A date-time is stored as a double count of milliseconds: the day count times kMSecsPerDay,
    // plus 49510500.
    EXPECT_EQ(raw, static_cast<double>(day) * kMSecsPerDay + msecs);
    EXPECT_NEAR(field.AsDateTime(), date + time, 1e-9);
  }
  {
    TField& field = Make(ftWideString, 4);
    field.SetAsWideString(u"\u0151r");
    // Filling with 1 makes the zero terminator written by GetData visible as the third unit.
    char16_t raw[5] = {1, 1, 1, 1, 1};
    ASSERT_TRUE(field.GetData(raw));
    EXPECT_EQ(std::u16string(raw, 3), std::u16string(u"\u0151r\0", 3));
  }
  {
    TField& field = Make(ftVarBytes, 4);
    field.SetAsVariant(TVariant::ByteArray({7, 8}));
    std::uint8_t raw[6] = {};
    ASSERT_TRUE(field.GetData(raw));
    std::uint16_t length;
    // The first two bytes hold the length (2), followed by the bytes 7 and 8. memcpy reads the
    // length without assuming alignment.
    std::memcpy(&length, raw, 2);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(raw[2], 7);
    EXPECT_EQ(raw[3], 8);
  }
  {
    TField& field = Make(ftTimeStamp);
    field.SetAsDateTime(date + time);
    const TSQLTimeStamp stamp = dynamic_cast<TSQLTimeStampField&>(field).AsSQLTimeStamp();
    // The 500 milliseconds stay in the timestamp as their own component.
    EXPECT_EQ(stamp, (TSQLTimeStamp{2024, 2, 29, 13, 45, 10, 500}));
  }
}

TEST_F(OneField, NumbersConvertBetweenKinds) {
  TField& integer = Make(ftInteger);
  // Halves go to the even neighbour.
  for (const auto& [value, expected] : std::vector<std::pair<double, int>>{{2.5, 2}, {3.5, 4}, {-2.5, -2}, {1.4, 1}}) {
    integer.SetAsFloat(value);
    EXPECT_EQ(integer.AsInteger(), expected) << value;
  }
  integer.SetAsVariant(TVariant::Double(9.0));
  EXPECT_EQ(integer.AsLargeInt(), 9);
  EXPECT_EQ(integer.AsFloat(), 9.0);

  TField& text = Make(ftString, 20);
  // A string field keeps numbers as text and converts them back when read as a number.
  text.SetAsInteger(-17);
  EXPECT_EQ(text.AsInteger(), -17);
  text.SetAsFloat(0.25);
  EXPECT_EQ(text.AsString(), "0.25");
  EXPECT_EQ(text.AsFloat(), 0.25);
  text.SetAsBoolean(true);
  EXPECT_TRUE(text.AsBoolean());
  text.SetAsString("soon");
  try {
    // The text is only checked when it is read as a date, so storing "soon" succeeded.
    text.AsDateTime();
    FAIL() << "text that is no date gave a date";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Data: 'soon' is not a valid date and time for field 'V'");
  }

  TField& number = Make(ftFloat);
  // "2.5E3" is read with its exponent as 2500 and kept as a Double.
  number.SetAsString("2.5E3");
  EXPECT_EQ(number.AsInteger(), 2500);
  EXPECT_EQ(number.AsVariant(), TVariant::Double(2500));
}

TEST_F(OneField, RangesOfNumberFields) {
  // dynamic_cast to a reference throws instead of returning null if the field has another class.
  auto& integer = dynamic_cast<TIntegerField&>(Make(ftInteger));
  integer.SetMinValue(1);
  integer.SetMaxValue(10);
  // The bounds are inclusive, so 10 is accepted.
  integer.SetAsInteger(10);
  try {
    integer.SetAsInteger(11);
    FAIL() << "a value past MaxValue was stored";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Data: 11 is not a valid value for field 'V'. The allowed range is 1 to 10");
  }
  // The refused 11 leaves the previous 10 in place.
  EXPECT_EQ(integer.AsInteger(), 10);

  auto& number = dynamic_cast<TFloatField&>(Make(ftFloat));
  number.SetMinValue(-1);
  number.SetMaxValue(1);
  EXPECT_THROW(number.SetAsFloat(1.5), EDatabaseError);
  number.SetAsFloat(-0.5);
  EXPECT_EQ(number.AsFloat(), -0.5);
}

TEST_F(OneField, CurrencyShowsTheFormatSettings) {
  TFormatSettings settings = DefaultFormatSettings();
  settings.CurrencyString = "Ft";
  settings.DecimalSeparator = ',';
  struct Case {
    std::uint8_t format;
    double value;
    const char* display;
  } cases[] = {{0, 1234.5, "Ft1234,50"}, {1, 1234.5, "1234,50Ft"}, {3, -2, "-2,00 Ft"}, {2, 0.004, "Ft 0,00"}};
  TField& money = Make(ftCurrency);
  for (const Case& c : cases) {
    settings.CurrencyFormat = c.format;
    // The field reads the global settings, so the changed local copy is installed again on each
    // pass.
    SetFormatSettings(settings);
    money.SetAsCurrency(c.value);
    EXPECT_EQ(money.DisplayText(), c.display);
  }
  // Text keeps the full 0.004 with the ',' separator, while the display was rounded.
  EXPECT_EQ(money.Text(), "0,004");
}

TEST_F(OneField, BooleanDisplayValues) {
  auto& flag = dynamic_cast<TBooleanField&>(Make(ftBoolean));
  // Sets the text for true and for false, separated by ';'. "nem" matches ignoring case, "I"
  // matches as a prefix, and empty text makes the field null.
  flag.SetDisplayValues("Igen;Nem");
  flag.SetAsString("nem");
  EXPECT_FALSE(flag.AsBoolean());
  EXPECT_EQ(flag.AsString(), "Nem");
  flag.SetAsString("I");
  EXPECT_TRUE(flag.AsBoolean());
  EXPECT_EQ(flag.DisplayText(), "Igen");
  flag.SetAsString("");
  EXPECT_TRUE(flag.IsNull());
}

TEST_F(OneField, DateTimeDisplayFormat) {
  auto& stamp = dynamic_cast<TDateTimeField&>(Make(ftDateTime));
  stamp.SetAsDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0));
  // DisplayFormat shapes only DisplayText. Text keeps the default month/day/year form with
  // seconds.
  stamp.SetDisplayFormat("yyyy-mm-dd hh:nn");
  EXPECT_EQ(stamp.DisplayText(), "2024-03-05 07:08");
  EXPECT_EQ(stamp.Text(), "03/05/2024 07:08:09");
}

TEST_F(OneField, WideTextKeepsCharactersTheCodePageLacks) {
  TField& wide = Make(ftWideString, 10);
  const std::u16string text = u"\u03a9\u0151";
  // Wide text is stored as UTF-16 and comes back unchanged, both as text and as an OleStr variant.
  wide.SetAsWideString(text);
  EXPECT_EQ(wide.AsWideString(), text);
  EXPECT_EQ(wide.AsVariant(), TVariant::OleStr(text));
}

TEST_F(OneField, ValidateSeesTheNewValueAndCanRefuseIt) {
  TField& field = Make(ftInteger);
  field.SetAsInteger(1);
  Journal journal;
  // OnValidate sees the new value before it is kept, and OnChange runs after. Raising on -5 keeps
  // 5 and skips OnChange. Clear validates and changes with empty text.
  field.OnValidate = [&journal](TField& f) {
    journal.push_back("validate " + f.AsString());
    if (f.AsInteger() < 0) DatabaseError("negative");
  };
  field.OnChange = [&journal](TField& f) { journal.push_back("change " + f.AsString()); };
  field.SetAsInteger(5);
  EXPECT_THROW(field.SetAsInteger(-5), EDatabaseError);
  EXPECT_EQ(field.AsInteger(), 5);
  field.Clear();
  EXPECT_EQ(journal, (Journal{"validate 5", "change 5", "validate -5", "validate ", "change "}));
}

TEST_F(OneField, OnGetTextAndOnSetTextReplaceTheConversion) {
  TField& field = Make(ftInteger);
  // OnGetText replaces the conversion to text, and its flag is true for DisplayText. OnSetText
  // receives "70" and stores 7.
  field.OnGetText = [](TField& f, std::string& text, bool display) {
    text = (display ? "#" : "") + std::to_string(f.AsInteger() * 10);
  };
  field.OnSetText = [](TField& f, const std::string& text) { f.SetAsInteger(std::stoi(text) / 10); };
  field.SetText("70");
  EXPECT_EQ(field.AsInteger(), 7);
  EXPECT_EQ(field.Text(), "70");
  EXPECT_EQ(field.DisplayText(), "#70");
}

TEST_F(OneField, ReadOnlyFieldsRefuseWritesInEditStates) {
  TField& field = Make(ftInteger);
  // Read-only is refused even in insert state, where writes are otherwise allowed.
  field.SetReadOnly(true);
  try {
    field.SetAsInteger(1);
    FAIL() << "a read-only field was written";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Data: Field 'V' cannot be modified");
  }
  EXPECT_FALSE(field.CanModify());
}

TEST_F(OneField, BlobValuesGoThroughStreams) {
  auto& blob = dynamic_cast<TBlobField&>(Make(ftBlob));
  int changes = 0;
  blob.OnChange = [&changes](TField&) { ++changes; };
  TBytesStream in(std::vector<std::uint8_t>{1, 2, 3, 4});
  // Loading four bytes fires OnChange once and marks the field modified.
  blob.LoadFromStream(in);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(blob.Modified());
  EXPECT_EQ(blob.BlobSize(), 4);
  // A BLOB with data shows "(BLOB)", and a null one shows "(Blob)". Memo fields follow the same
  // pattern.
  EXPECT_EQ(blob.DisplayText(), "(BLOB)");
  dataSet->Post();
  TBytesStream out;
  blob.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Writing needs edit or insert state.
  EXPECT_THROW(blob.SetAsString("x"), EDatabaseError);
  dataSet->Edit();
  blob.SetAsString("");
  EXPECT_TRUE(blob.IsNull());
  EXPECT_EQ(blob.DisplayText(), "(Blob)");
  // Cancel discards the emptied value and brings back the four posted bytes.
  dataSet->Cancel();
  EXPECT_EQ(blob.AsBytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(OneField, MemoDisplayAndWideMemoText) {
  TField& memo = Make(ftMemo);
  EXPECT_EQ(memo.DisplayText(), "(Memo)");
  memo.SetAsString("note");
  EXPECT_EQ(memo.DisplayText(), "(MEMO)");
  EXPECT_EQ(memo.Text(), "note");
  TField& wide = Make(ftWideMemo);
  wide.SetAsWideString(u"\u0151");
  EXPECT_EQ(wide.AsWideString(), u"\u0151");
  // One UTF-16 character takes 2 bytes.
  EXPECT_EQ(dynamic_cast<TBlobField&>(wide).BlobSize(), 2);
}

TEST_F(OneField, OldAndNewValuesDuringAnEdit) {
  TField& field = Make(ftInteger);
  field.SetAsInteger(3);
  dataSet->Post();
  dataSet->Edit();
  field.SetAsInteger(4);
  // OldValue is the posted 3, and NewValue the pending 4.
  EXPECT_EQ(field.OldValue(), TVariant::Integer(3));
  EXPECT_EQ(field.NewValue(), TVariant::Integer(4));
  EXPECT_EQ(dataSet->State(), dsEdit);
}

// --- Names, lists and binding ------------------------------------------------

TEST(FieldNames, LookupIgnoresCaseAlsoForAccentedNames) {
  // Name matching ignoring case is tested under ANSI code page 1250. The test expects the escaped
  // spelling to find the first column. The code page is set back to 0 at the end.
  SetAnsiCodePage(1250);
  TVectorDataSet data({{"\xC1rv\xEDz", ftInteger, 0, false}, {"Name", ftString, 5, false}});
  data.SetName("Data");
  data.Open();
  EXPECT_EQ(data.FindField("\xE1RV\xCDZ"), &data.Fields()[0]);
  EXPECT_EQ(data.FindField("NAME"), &data.Fields()[1]);
  // Matching is whole-name only, so a prefix finds nothing.
  EXPECT_EQ(data.FindField("Nam"), nullptr);
  try {
    data.FieldByName("missing");
    FAIL() << "an unknown field was found";
  } catch (const EDatabaseError& e) {
    // FieldByName throws where FindField returns nullptr, and prefixes the dataset name.
    EXPECT_EQ(e.Message(), "Data: Field 'missing' not found");
  }
  data.Close();
  SetAnsiCodePage(0);
}

TEST(FieldNames, DisplayNameIsTheLabelOrTheName) {
  TIntegerField field;
  field.SetFieldName("AGE");
  EXPECT_EQ(field.DisplayName(), "AGE");
  field.SetDisplayLabel("Age in years");
  EXPECT_EQ(field.DisplayName(), "Age in years");
  // An integer field shows a width of 10 until a width is set.
  EXPECT_EQ(field.DisplayWidth(), 10);
  field.SetDisplayWidth(3);
  EXPECT_EQ(field.DisplayWidth(), 3);
  try {
    field.AsString();
    FAIL() << "a field without dataset gave a value";
  } catch (const EDatabaseError& e) {
    // The message uses DisplayName, so it shows the label instead of AGE.
    EXPECT_EQ(e.Message(), "Field 'Age in years' has no dataset");
  }
}

TEST(FieldList, OrderNumbersAndFieldValues) {
  TVectorDataSet data(PeopleColumns());
  FillPeople(data, 2);
  EXPECT_EQ(data.GetFieldNames(), (std::vector<std::string>{"ID", "NAME", "AGE"}));
  // FieldByNumber uses the 1-based column number: AGE is column 3.
  EXPECT_EQ(data.Fields().FieldByNumber(3), &data.FieldByName("AGE"));
  // SetIndex changes only the order in the field list.
  data.FieldByName("AGE").SetIndex(0);
  EXPECT_EQ(data.GetFieldNames(), (std::vector<std::string>{"AGE", "ID", "NAME"}));
  EXPECT_EQ(data.FieldByName("AGE").Index(), 0);
  // The names are split at ';', matched ignoring case with spaces trimmed, and returned in the
  // requested order.
  EXPECT_EQ(data.FieldValues("name; id"), TVariant::Array({TVariant::String("n1"), TVariant::Integer(1)}));
  // With three fields, index 3 is out of range.
  EXPECT_THROW(data.Fields()[3], EDatabaseError);
}

struct BindCase {
  const char* name;
  std::function<std::unique_ptr<TField>()> make;
  const char* message;
};

class Binding : public ::testing::TestWithParam<BindCase> {};

TEST_P(Binding, PersistentFieldsMustMatchTheirDefinitions) {
  const BindCase& c = GetParam();
  TVectorDataSet data(PeopleColumns());
  data.SetName("Data");
  std::unique_ptr<TField> field = c.make();
  field->SetDataSet(&data);
  // A mismatched persistent field stops Open and leaves the dataset closed. Detaching it lets Open
  // make default fields.
  try {
    data.Open();
    FAIL() << "opened with a mismatched field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  EXPECT_FALSE(data.Active());
  field->SetDataSet(nullptr);
  data.Open();  // default fields now
  EXPECT_TRUE(data.DefaultFields());
}

// Cases: ID is an Integer column bound to a string field. NAME is a column of size 20 bound to a
// field of size 10. NOPE names no column.
INSTANTIATE_TEST_SUITE_P(
    Cases, Binding,
    ::testing::Values(BindCase{"Type",
                               [] {
                                 auto f = std::make_unique<TStringField>();
                                 f->SetFieldName("ID");
                                 return f;
                               },
                               "Data: Type mismatch for field 'ID', expecting: String actual: Integer"},
                      BindCase{"Size",
                               [] {
                                 auto f = std::make_unique<TStringField>();
                                 f->SetFieldName("NAME");
                                 f->SetSize(10);
                                 return std::unique_ptr<TField>(std::move(f));
                               },
                               "Data: Size mismatch for field 'NAME', expecting: 10 actual: 20"},
                      BindCase{"Missing",
                               [] {
                                 auto f = std::make_unique<TIntegerField>();
                                 f->SetFieldName("NOPE");
                                 return f;
                               },
                               "Data: Field 'NOPE' not found"}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return info.param.name; });

TEST(Binding, PersistentFieldsAreKeptAcrossOpensAndJoinOnlyClosedDataSets) {
  TVectorDataSet data(PeopleColumns());
  data.SetName("Data");
  TIntegerField age;
  age.SetFieldName("AGE");
  age.SetDataSet(&data);
  FillPeople(data, 1);
  // Only the persistent field is in the list. Its FieldNo is its column's position, 3.
  EXPECT_EQ(data.FieldCount(), 1);
  EXPECT_EQ(age.FieldNo(), 3);
  // AppendRecord fills the fields in their order: the only one took the
  // first value.
  EXPECT_EQ(age.AsInteger(), 1);
  TIntegerField late;
  late.SetFieldName("ID");
  // A field cannot join a dataset that is open.
  EXPECT_THROW(late.SetDataSet(&data), EDatabaseError);
  data.Close();
  // Close resets FieldNo to 0 but keeps the field in the list.
  EXPECT_EQ(age.FieldNo(), 0);
  EXPECT_EQ(data.FieldCount(), 1);
  TIntegerField twin;
  twin.SetFieldName("age");
  try {
    twin.SetDataSet(&data);
    FAIL() << "a second field named AGE joined";
  } catch (const EDatabaseError& e) {
    // "age" clashes with AGE ignoring case, even on a closed dataset.
    EXPECT_EQ(e.Message(), "Data: Duplicate field name 'age'");
  }
}

TEST(Binding, FieldsOwnedByAComponentBesideTheirDataSet) {
  TComponent form;
  // The dataset and the field are both owned by form, not by each other.
  auto& data = CreateComponent<TVectorDataSet>(form, PeopleColumns());
  auto& name = CreateComponent<TStringField>(form);
  name.SetFieldName("NAME");
  name.SetSize(20);
  name.SetDataSet(&data);
  FillPeople(data, 2);
  EXPECT_EQ(data.FieldCount(), 1);
  EXPECT_EQ(name.AsString(), "1");  // the first value of AppendRecord
  // A field freed from under an open dataset closes it.
  std::unique_ptr<TComponent> taken = form.RemoveComponent(name);
  taken.reset();
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.FieldCount(), 0);
}

TEST(Binding, DefinitionsOfAClosedDataSetAreReadThroughTheCursor) {
  Journal hooks;
  TVectorDataSet data(PeopleColumns());
  // The journal records the internal hooks the dataset calls. Update reads the definitions through
  // the cursor and closes it again, leaving the dataset inactive.
  data.hookJournal = &hooks;
  data.FieldDefs().Update();
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.FieldDefs().Count(), 3);
  EXPECT_EQ(data.FieldDefs()[1].Name(), "NAME");
  EXPECT_EQ(data.FieldDefs()[1].Size(), 20);
  EXPECT_TRUE(data.FieldDefs().Updated());
  EXPECT_EQ(hooks, (Journal{"InternalInitFieldDefs", "InternalClose"}));
}

TEST(Binding, ADataSetThatGoesFirstReleasesItsPersistentFields) {
  // Declared before the dataset, so the field outlives it. The dataset's destruction detaches the
  // field, and reading it then throws.
  TIntegerField age;
  age.SetFieldName("AGE");
  {
    TVectorDataSet data(PeopleColumns());
    age.SetDataSet(&data);
    FillPeople(data, 1);
  }
  EXPECT_EQ(age.DataSet(), nullptr);
  EXPECT_THROW(age.AsInteger(), EDatabaseError);
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

// Native date values come from files: the extremes of their stored forms
// convert without overflow, and a stored date-time no millisecond count can
// hold is refused as a damaged value.
TEST_F(OneField, ExtremeStoredDatesConvertOrAreRefusedAsDamaged) {
  TField& date = Make(ftDate);
  const std::int32_t lowest = INT32_MIN;
  TDateTime converted = 0;
  // The lowest stored day count converts to a date far below zero without overflowing.
  dataSet->DataConvert(date, &lowest, &converted, false);
  EXPECT_LT(converted, -2.0e9);

  TField& stamp = Make(ftDateTime);
  // NaN, 1e300 and -1e19 are all beyond any 64-bit millisecond count, so each conversion throws.
  for (double stored : {std::nan(""), 1.0e300, -1.0e19}) {
    SCOPED_TRACE(stored);
    EXPECT_THROW(dataSet->DataConvert(stamp, &stored, &converted, false), EDatabaseError);
  }
}

}  // namespace
}  // namespace platform::testing
