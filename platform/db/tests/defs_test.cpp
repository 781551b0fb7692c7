// Field and index definitions: adding, finding, naming rules, numbering,
// copying, change notices, the field class made for each type, and the
// descending and case-insensitive column rules of index options.

#include <gtest/gtest.h>

#include <typeinfo>

#include "platform/db/binary_field.h"
#include "platform/db/blob_field.h"
#include "platform/db/boolean_field.h"
#include "platform/db/database_error.h"
#include "platform/db/date_time_field.h"
#include "platform/db/field_defs.h"
#include "platform/db/index_defs.h"
#include "platform/db/numeric_field.h"
#include "platform/db/string_field.h"

namespace platform {
namespace {

TEST(FieldDefs, AddNumbersInOrderAndFindsIgnoringCase) {
  // OnChange fires twice for the two Adds and once for SetRequired, for a total of 3.
  TFieldDefs defs(nullptr);
  int changes = 0;
  defs.OnChange = [&changes](TFieldDefs&) { ++changes; };
  defs.Add("ID", ftAutoInc);
  // The last argument marks the definition required, which also puts faRequired into its
  // attributes.
  TFieldDef& name = defs.Add("Name", ftString, 40, true);
  EXPECT_EQ(defs.Count(), 2);
  // FieldNo counts from 1, while Index counts from 0.
  EXPECT_EQ(name.FieldNo(), 2);
  EXPECT_TRUE(name.Required());
  EXPECT_TRUE(name.Attributes().Contains(faRequired));
  // Find, IndexOf and FindDef all ignore case. On a miss, FindDef returns nullptr while Find
  // throws.
  EXPECT_EQ(&defs.Find("NAME"), &name);
  EXPECT_EQ(defs.IndexOf("id"), 0);
  EXPECT_EQ(defs.FindDef("other"), nullptr);
  EXPECT_EQ(name.Index(), 1);
  name.SetRequired(false);
  EXPECT_FALSE(name.Attributes().Contains(faRequired));
  EXPECT_EQ(changes, 3);
}

TEST(FieldDefs, NamesMustBeGivenAndUnique) {
  TFieldDefs defs(nullptr);
  defs.Add("ID", ftInteger);
  TFieldDef& other = defs.Add("Other", ftInteger);
  struct Case {
    // One action that must throw, and the message it must throw.
    std::function<void()> action;
    const char* message;
  } cases[] = {{[&] { defs.Add("", ftInteger); }, "Field name missing"},
               {[&] { defs.Add("id", ftInteger); }, "Duplicate field name 'id'"},
               {[&] { other.SetName("ID"); }, "Duplicate field name 'ID'"},
               {[&] { defs.Find("nope"); }, "Field 'nope' not found"},
               {[&] { defs.Items(2); }, "Definition index 2 out of range"}};
  // ADD_FAILURE records a case that did not throw and continues to the next case, instead of
  // ending the test.
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The only name clashing with "other" is the definition's own, so a change of case is accepted.
  other.SetName("other");  // its own name in another case is fine
  EXPECT_EQ(other.Name(), "other");
}

TEST(FieldDefs, AssignCopiesEveryDefinition) {
  TFieldDefs source(nullptr);
  // Add returns the new definition, so SetPrecision can be chained on it.
  source.Add("A", ftString, 5, true).SetPrecision(3);
  source.Add("B", ftFloat).SetAttributes({faReadonly, faFixed});
  TFieldDefs copy(nullptr);
  copy.Add("old", ftInteger);
  // Assign replaces the existing "old" definition, so the copy ends with 2 definitions, not 3.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0].Name(), "A");
  EXPECT_EQ(copy[0].Size(), 5);
  EXPECT_EQ(copy[0].Precision(), 3);
  EXPECT_TRUE(copy[0].Required());
  EXPECT_EQ(copy[1].Attributes(), (TFieldAttributes{faReadonly, faFixed}));
  // Copied definitions are numbered by their position in the copy.
  EXPECT_EQ(copy[1].FieldNo(), 2);
  // Deleting the first definition shifts B to index 0.
  copy.Delete(0);
  EXPECT_EQ(copy[0].Name(), "B");
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
}

// One row: the type and size given to Add, the exact class CreateField must return, and the
// expected DataSize.
struct ClassCase {
  TFieldType type;
  std::int32_t size;
  const std::type_info& fieldClass;
  std::int32_t dataSize;
};

class FieldClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(FieldClasses, EachTypeMakesItsFieldClass) {
  const ClassCase& c = GetParam();
  TFieldDefs defs(nullptr);
  TFieldDef& def = defs.Add("F", c.type, c.size, true);
  // Required and read-only carry over from the definition's attributes to the created field.
  def.SetAttributes({faRequired, faReadonly});
  std::unique_ptr<TField> field = def.CreateField();
  const TField& made = *field;
  // typeid on a reference gives the dynamic class, so a base class would not match.
  EXPECT_EQ(typeid(made), c.fieldClass) << FieldTypeName(c.type);
  EXPECT_EQ(field->DataType(), c.type);
  EXPECT_EQ(field->FieldName(), "F");
  EXPECT_EQ(field->Size(), c.size);
  EXPECT_EQ(field->DataSize(), c.dataSize);
  EXPECT_TRUE(field->Required());
  EXPECT_TRUE(field->ReadOnly());
}

// Worked sizes: a string of 20 takes 21 bytes and a fixed string of 3 takes 4. A wide string of 10
// takes 22 (two bytes per character plus two), and a fixed wide string of 2 takes 6. VarBytes of 8
// takes 10, matching the two-byte length seen in the native-form test. BLOB kinds take 0.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldClasses,
    ::testing::Values(
        ClassCase{ftString, 20, typeid(TStringField), 21}, ClassCase{ftFixedChar, 3, typeid(TStringField), 4},
        ClassCase{ftWideString, 10, typeid(TWideStringField), 22},
        ClassCase{ftFixedWideChar, 2, typeid(TWideStringField), 6}, ClassCase{ftSmallint, 0, typeid(TSmallintField), 2},
        ClassCase{ftInteger, 0, typeid(TIntegerField), 4}, ClassCase{ftWord, 0, typeid(TWordField), 2},
        ClassCase{ftAutoInc, 0, typeid(TAutoIncField), 4}, ClassCase{ftLargeint, 0, typeid(TLargeintField), 8},
        ClassCase{ftBoolean, 0, typeid(TBooleanField), 2}, ClassCase{ftFloat, 0, typeid(TFloatField), 8},
        ClassCase{ftCurrency, 0, typeid(TCurrencyField), 8}, ClassCase{ftDate, 0, typeid(TDateField), 4},
        ClassCase{ftTime, 0, typeid(TTimeField), 4}, ClassCase{ftDateTime, 0, typeid(TDateTimeField), 8},
        ClassCase{ftTimeStamp, 0, typeid(TSQLTimeStampField), 16}, ClassCase{ftBytes, 8, typeid(TBytesField), 8},
        ClassCase{ftVarBytes, 8, typeid(TVarBytesField), 10}, ClassCase{ftBlob, 0, typeid(TBlobField), 0},
        ClassCase{ftGraphic, 0, typeid(TGraphicField), 0}, ClassCase{ftMemo, 0, typeid(TMemoField), 0},
        ClassCase{ftFmtMemo, 0, typeid(TMemoField), 0}, ClassCase{ftWideMemo, 0, typeid(TWideMemoField), 0}));

// A string size of 0 or 8193 is refused, an integer must have size 0, and bytes may not have a
// negative size.
TEST(FieldClasses, UnsupportedTypesAndSizesAreRefused) {
  TFieldDefs defs(nullptr);
  struct Case {
    TFieldType type;
    std::int32_t size;
    const char* message;
  } cases[] = {{ftADT, 0, "Field 'F' is of an unsupported type"},
               {ftString, 0, "Invalid size 0 for field 'F'"},
               {ftString, 8193, "Invalid size 8193 for field 'F'"},
               {ftInteger, 4, "Invalid size 4 for field 'F'"},
               {ftBytes, -1, "Invalid size -1 for field 'F'"}};
  for (const Case& c : cases) {
    // Clearing first lets the name "F" be added again without a duplicate-name error.
    defs.Clear();
    try {
      defs.Add("F", c.type, c.size).CreateField();
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// --- Index definitions ----------------------------------------------------------

TEST(IndexDefs, ColumnsFollowTheListsOrTheOptions) {
  // Worked cases: ixDescending with an empty list makes every column descending. A non-empty list
  // names only its own columns, matched ignoring case. ',' separates names just as ';' does. A
  // case-insensitive list without B leaves A case-sensitive, and spaces around a listed name are
  // ignored.
  TIndexDefs defs(nullptr);
  struct Case {
    const char* fields;
    const char* descFields;
    const char* caseInsFields;
    TIndexOptions options;
    const char* column;
    bool descending;
    bool caseInsensitive;
  } cases[] = {
      {"A;B", "", "", {ixDescending}, "B", true, false},       // option, empty list: every column
      {"A;B", "A", "", {ixDescending}, "B", false, false},     // a list names only its columns
      {"A;B", "a", "", {}, "A", true, false},                  // names ignore case
      {"A,B", "", "", {ixCaseInsensitive}, "a", false, true},  // ',' separates as ';' does
      {"A;B", "", "B", {ixCaseInsensitive}, "A", false, false},
      {"A;B", "", " B ", {}, "B", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each definition gets a distinct name, I0 to I5, because duplicate index names are refused.
    TIndexDef& def = defs.Add("I" + std::to_string(n++), c.fields, c.options);
    def.SetDescFields(c.descFields);
    def.SetCaseInsFields(c.caseInsFields);
    EXPECT_EQ(def.IsDescending(c.column), c.descending) << def.Name();
    EXPECT_EQ(def.IsCaseInsensitive(c.column), c.caseInsensitive) << def.Name();
  }
  // The fields "A,B" of I3 split into the names A and B.
  EXPECT_EQ(defs[3].FieldNames(), (std::vector<std::string>{"A", "B"}));
}

TEST(IndexDefs, ExpressionIndexesHoldTheirExpressionInPlaceOfColumns) {
  TIndexDefs defs(nullptr);
  // An expression index has no columns, and setting its expression adds ixExpression.
  TIndexDef& def = defs.Add("ByUpper", "");
  def.SetExpression("UPPER(NAME)");
  EXPECT_TRUE(def.Options().Contains(ixExpression));
  EXPECT_EQ(def.Expression(), "UPPER(NAME)");
  EXPECT_EQ(defs.Add("Plain", "NAME").Expression(), "");
}

TEST(IndexDefs, IndexForFieldsPrefersExactColumnsAndSkipsUnusableOnes) {
  TIndexDefs defs(nullptr);
  // GetIndexForFields("NAME", false) picks Name for its exact column and skips Desc. Asking for
  // case-insensitive picks NameCI, whose first column is NAME. "Name;Age" matches NameAge ignoring
  // case, and no index starts with AGE.
  defs.Add("Desc", "NAME", {ixDescending});
  defs.Add("NameAge", "NAME;AGE", {});
  defs.Add("Name", "name", {ixUnique});
  defs.Add("NameCI", "NAME;ID", {ixCaseInsensitive});
  EXPECT_EQ(defs.GetIndexForFields("NAME", false)->Name(), "Name");
  EXPECT_EQ(defs.GetIndexForFields("NAME", true)->Name(), "NameCI");
  EXPECT_EQ(defs.GetIndexForFields("Name;Age", false)->Name(), "NameAge");
  EXPECT_EQ(defs.GetIndexForFields("AGE", false), nullptr);
  try {
    // FindIndexForFields throws where GetIndexForFields returns nullptr.
    defs.FindIndexForFields("AGE");
    FAIL() << "an index for AGE was found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'AGE'");
  }
}

TEST(IndexDefs, NamesAreCheckedAndFoundIgnoringCase) {
  TIndexDefs defs(nullptr);
  int changes = 0;
  // The count ends at 2: adding PK and SetOptions each fire once, and the refused Adds fire
  // nothing.
  defs.OnChange = [&changes](TIndexDefs&) { ++changes; };
  TIndexDef& primary = defs.Add("PK", "ID", {ixPrimary, ixUnique});
  EXPECT_EQ(&defs.Find("pk"), &primary);
  EXPECT_THROW(defs.Add("pk", "NAME"), EDatabaseError);
  EXPECT_THROW(defs.Add("", "NAME"), EDatabaseError);
  try {
    defs.Find("missing");
    FAIL() << "a missing index was found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Index 'missing' not found");
  }
  TIndexDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy[0].Options(), (TIndexOptions{ixPrimary, ixUnique}));
  EXPECT_EQ(copy[0].Fields(), "ID");
  // Changing the source after Assign leaves the copy unchanged.
  primary.SetOptions({ixNonMaintained});
  EXPECT_EQ(copy[0].Options(), (TIndexOptions{ixPrimary, ixUnique}));
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace platform
