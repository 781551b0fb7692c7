// Parameters: typed values and their conversions, bound flags, lookup by
// name, copying values by name, and finding parameters in SQL text.

#include "platform/db/params.h"

#include <gtest/gtest.h>

#include "platform/db/database_error.h"

namespace platform {
namespace {

// One parameter is reused; SetBound(false) before each setter checks that the setter binds it
// again. Date, date-time and time all give varDate; blob and memo give varString. After Clear the
// value is null, but the type of the last setter (memo) stays.
TEST(Params, TypedSettersSetTheTypeAndBindTheParameter) {
  TParams params;
  TParam& p = params.CreateParam(ftUnknown, "P", ptInput);
  EXPECT_FALSE(p.Bound());
  EXPECT_TRUE(p.IsNull());
  struct Case {
    std::function<void()> set;
    TFieldType type;
    TVarType varType;
  } cases[] = {{[&] { p.SetAsString("x"); }, ftString, varString},
               {[&] { p.SetAsWideString(u"x"); }, ftWideString, varOleStr},
               {[&] { p.SetAsInteger(1); }, ftInteger, varInteger},
               {[&] { p.SetAsSmallInt(1); }, ftSmallint, varSmallint},
               {[&] { p.SetAsWord(1); }, ftWord, varWord},
               {[&] { p.SetAsLargeInt(1); }, ftLargeint, varInt64},
               {[&] { p.SetAsFloat(1); }, ftFloat, varDouble},
               {[&] { p.SetAsCurrency(1); }, ftCurrency, varCurrency},
               {[&] { p.SetAsBoolean(true); }, ftBoolean, varBoolean},
               {[&] { p.SetAsDateTime(1); }, ftDateTime, varDate},
               {[&] { p.SetAsDate(1); }, ftDate, varDate},
               {[&] { p.SetAsTime(0.5); }, ftTime, varDate},
               {[&] { p.SetAsBlob("\x01"); }, ftBlob, varString},
               {[&] { p.SetAsMemo("m"); }, ftMemo, varString}};
  for (const Case& c : cases) {
    p.SetBound(false);
    c.set();
    EXPECT_EQ(p.DataType(), c.type) << FieldTypeName(c.type);
    EXPECT_EQ(p.Value().VarType(), c.varType) << FieldTypeName(c.type);
    EXPECT_TRUE(p.Bound());
  }
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftMemo);
}

// An untyped parameter takes its type from the first value (Int64 gives ftLargeint). Once typed, a
// string value keeps the type and is converted, so "7" reads back as 7.
TEST(Params, SetValueTypesAnUntypedParameter) {
  TParam p("P");
  p.SetValue(TVariant::Int64(5));
  EXPECT_EQ(p.DataType(), ftLargeint);
  p.SetValue(TVariant::String("7"));
  EXPECT_EQ(p.DataType(), ftLargeint);  // typed now: the type stays
  EXPECT_EQ(p.AsInteger(), 7);
}

// Leading and trailing spaces are ignored: " 12 " reads as 12. A float 2.5 reads as LargeInt 2 and
// as the string "2.5", and "yes" reads as true. 2 to the 40th does not fit 32 bits, so AsInteger
// throws an error naming the parameter. A cleared parameter reads as 0 and "".
TEST(Params, GettersConvertOrSayWhyNot) {
  TParam p("Amount");
  p.SetAsString(" 12 ");
  EXPECT_EQ(p.AsInteger(), 12);
  EXPECT_EQ(p.AsFloat(), 12.0);
  p.SetAsFloat(2.5);
  EXPECT_EQ(p.AsLargeInt(), 2);
  EXPECT_EQ(p.AsString(), "2.5");
  p.SetAsString("yes");
  EXPECT_TRUE(p.AsBoolean());
  p.SetAsLargeInt(1LL << 40);
  try {
    p.AsInteger();
    FAIL() << "a value past 32 bits became an Integer";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot convert the value of parameter 'Amount' to Integer");
  }
  p.SetAsString("abc");
  EXPECT_THROW(p.AsFloat(), EDatabaseError);
  EXPECT_THROW(p.AsBoolean(), EDatabaseError);
  EXPECT_THROW(p.AsDateTime(), EDatabaseError);
  p.Clear();
  EXPECT_EQ(p.AsInteger(), 0);
  EXPECT_EQ(p.AsString(), "");
}

// Name lookup ignores case ("ID" finds "Id"). A miss makes FindParam return null and ParamByName
// throw. ParamValues gives a scalar for one name and an array in name order for several.
// RemoveParam hands over ownership and detaches the parameter; removing one that is not held
// returns null.
TEST(Params, LookupByNameAndValueLists) {
  TParams params;
  params.CreateParam(ftInteger, "Id", ptInput).SetAsInteger(3);
  params.CreateParam(ftString, "Name", ptInput).SetAsString("n");
  EXPECT_EQ(params.FindParam("ID"), &params[0]);
  EXPECT_EQ(params.FindParam("x"), nullptr);
  EXPECT_EQ(&params.ParamByName("name"), &params[1]);
  EXPECT_EQ(params[0].Collection(), &params);
  try {
    params.ParamByName("x");
    FAIL() << "a missing parameter was found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'x' not found");
  }
  EXPECT_EQ(params.ParamValues("Name;Id"), TVariant::Array({TVariant::String("n"), TVariant::Integer(3)}));
  EXPECT_EQ(params.ParamValues("Id"), TVariant::Integer(3));
  std::unique_ptr<TParam> taken = params.RemoveParam(params[0]);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->Collection(), nullptr);
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(params.RemoveParam(*taken), nullptr);
}

// AssignValues matches names ignoring case ("b" to "B") and copies value, type and bound flag. It
// leaves the unmatched A null and never adds C. Assign copies every parameter, so IsEqual holds
// until a value differs.
TEST(Params, AssignValuesCopiesByNameAndAssignCopiesAll) {
  TParams target;
  target.CreateParam(ftUnknown, "A", ptInput);
  target.CreateParam(ftUnknown, "B", ptInput);
  TParams source;
  source.CreateParam(ftUnknown, "b", ptInput).SetAsInteger(2);
  source.CreateParam(ftUnknown, "C", ptInput).SetAsInteger(3);
  target.AssignValues(source);
  EXPECT_TRUE(target[0].IsNull());
  EXPECT_EQ(target[1].AsInteger(), 2);
  EXPECT_EQ(target[1].DataType(), ftInteger);
  EXPECT_TRUE(target[1].Bound());
  EXPECT_EQ(target.Count(), 2);
  EXPECT_FALSE(target.IsEqual(source));
  TParams copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.IsEqual(source));
  copy[1].SetAsInteger(4);
  EXPECT_FALSE(copy.IsEqual(source));
}

// The case name labels the generated test; params lists the expected parameter names in order.
struct ParseCase {
  const char* name;
  const char* sql;
  const char* rewritten;
  std::vector<std::string> params;
};

class ParseSQL : public ::testing::TestWithParam<ParseCase> {};

// The second argument controls only whether parameters are created; the rewritten text must be the
// same either way.
TEST_P(ParseSQL, FindsParametersOutsideQuotes) {
  const ParseCase& c = GetParam();
  TParams params;
  EXPECT_EQ(params.ParseSQL(c.sql, true), c.rewritten);
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p->Name());
  EXPECT_EQ(names, c.params);
  // Without creating, the text is the same and no parameter appears.
  TParams none;
  EXPECT_EQ(none.ParseSQL(c.sql, false), c.rewritten);
  EXPECT_EQ(none.Count(), 0);
}

// Names after a colon become "?", and a repeated name, compared ignoring case, creates one
// parameter. Colons inside single quotes, double quotes or brackets are left alone. "::" collapses
// to one colon without a parameter. A double-quoted name may contain spaces. A colon followed by a
// space stays as it is. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSQL,
    ::testing::Values(ParseCase{"Plain",
                                "SELECT * FROM T WHERE A = :A AND B > :b2",
                                "SELECT * FROM T WHERE A = ? AND B > ?",
                                {"A", "b2"}},
                      ParseCase{"RepeatedOnce", "WHERE A = :X OR B = :x", "WHERE A = ? OR B = ?", {"X"}},
                      ParseCase{"InQuotes",
                                "WHERE A = ':no' AND B = \":no\" AND [x:y] = :yes",
                                "WHERE A = ':no' AND B = \":no\" AND [x:y] = ?",
                                {"yes"}},
                      ParseCase{"DoubleColon", "SELECT '12'::TEXT, a::b", "SELECT '12':TEXT, a:b", {}},
                      ParseCase{"QuotedName", "WHERE A = :\"my param\"", "WHERE A = ?", {"my param"}},
                      ParseCase{"LoneColon", "a : b", "a : b", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
