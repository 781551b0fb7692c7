// Filtering (OnFilterRecord, the filter state, filter text and options),
// Locate and Lookup with their options, FindFirst .. FindPrior, calculated
// and lookup fields.

#include <gtest/gtest.h>

#include "platform/db/database_error.h"
#include "platform/db/numeric_field.h"
#include "platform/db/string_field.h"
#include "platform/db/tests/dataset_fixture.h"

namespace platform::testing {
namespace {

using Ids = std::vector<int>;

// Each test gets its own People dataset of ten rows. The expectations below assume FillPeople
// gives IDs 1 to 10, NAME "n" followed by the ID, and AGE 20 plus the ID, so ID 4 has NAME "n4"
// and ID 6 has AGE 26.
class Search : public ::testing::Test {
 protected:
  Search() : people(PeopleColumns()) {
    people.SetName("People");
    FillPeople(people, 10);
  }
  // Clears the global application exception handler. A handler installed by a test captures that
  // test's locals, so it must not remain active into the next test.
  ~Search() override { SetApplicationExceptionHandler(nullptr); }

  // Reads the ID of the current record, which is how every test checks where the cursor stands.
  int Id() { return people.FieldByName("ID").AsInteger(); }

  TVectorDataSet people;
};

TEST_F(Search, OnFilterRecordHidesRecordsInFilterState) {
  std::vector<TDataSetState> states;
  // The handler records the state it runs in and accepts only even IDs. It is not called until
  // SetFiltered(true), so states stays empty through the unfiltered read below.
  people.SetOnFilterRecord([&states](TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("ID").AsInteger() % 2 == 0;
  });
  EXPECT_EQ(AllIds(people), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));  // not filtered yet
  EXPECT_TRUE(states.empty());
  people.SetFiltered(true);
  // Ten rows filter down to the five even IDs, and RecordCount counts only the rows the handler
  // accepts.
  EXPECT_EQ(AllIds(people), (Ids{2, 4, 6, 8, 10}));
  EXPECT_EQ(people.RecordCount(), 5);
  people.First();
  // MoveBy counts visible rows. From ID 2 (RecNo 1), two steps land on ID 6, which is RecNo 3.
  people.MoveBy(2);
  EXPECT_EQ(people.RecNo(), 3);
  ASSERT_FALSE(states.empty());
  // Every handler call made by AllIds, RecordCount and the moves ran in dsFilter. The dataset
  // still reports dsBrowse once they are done.
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](TDataSetState s) { return s == dsFilter; }));
  EXPECT_EQ(people.State(), dsBrowse);
  // Turning filtering off brings back all ten rows even though the handler stays installed.
  people.SetFiltered(false);
  EXPECT_EQ(people.RecordCount(), 10);
}

TEST_F(Search, AFilterHandlerThatRaisesEndsTheMoveWithItsFailure) {
  // Nothing may pass unseen: the failure reaches the caller, not a handler.
  bool reported = false;
  // This handler only notes that it was reached. The test later requires that it never was.
  SetApplicationExceptionHandler([&reported](std::exception_ptr) { reported = true; });
  // Starts true so the handler raises. Clearing it later lets the same handler show that filtering
  // still works after the failure.
  bool failing = true;
  people.SetOnFilterRecord([&failing](TDataSet& d, bool& accept) {
    // Raises on ID 3 while failing is set; otherwise IDs 1 to 3 pass. The failure may come from
    // SetFiltered or from Last, so both calls share one try block.
    if (failing && d.FieldByName("ID").AsInteger() == 3) DatabaseError("bad record");
    accept = d.FieldByName("ID").AsInteger() <= 3;
  });
  try {
    people.SetFiltered(true);
    people.Last();
    FAIL() << "the handler's failure was swallowed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "bad record");
  }
  // The exception reached the caller directly and was never routed to the application handler.
  EXPECT_FALSE(reported);
  EXPECT_EQ(people.State(), dsBrowse) << "the filter state ends with the failure";
  failing = false;
  // With failing cleared, the handler that raised before now filters normally and accepts IDs 1 to
  // 3.
  EXPECT_EQ(AllIds(people), (Ids{1, 2, 3}));
  SetApplicationExceptionHandler(nullptr);
}

// One row of the filter-text table: the test name, the filter expression, the filter options and
// the IDs expected once Filtered is on.
struct FilterTextCase {
  const char* name;
  const char* filter;
  TFilterOptions options;
  Ids expected;
};

class FilterText : public Search, public ::testing::WithParamInterface<FilterTextCase> {};

TEST_P(FilterText, OptionsDecideCaseAndPartialCompare) {
  const FilterTextCase& c = GetParam();
  // Options and text are set while the dataset is unfiltered. They only take effect at
  // SetFiltered(true).
  people.SetFilterOptions(c.options);
  people.SetFilter(c.filter);
  EXPECT_EQ(AllIds(people), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));  // stored only until Filtered
  people.SetFiltered(true);
  EXPECT_EQ(AllIds(people), c.expected);
}

// Worked cases: "NAME=n1*" is a prefix match and keeps n1 and n10 but not n2 to n9. "N1" matches
// nothing unless foCaseInsensitive is set. With foNoPartialCompare the trailing '*' is no
// wildcard, so no name matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterText,
    ::testing::Values(FilterTextCase{"Exact", "NAME=n1", {}, {1}}, FilterTextCase{"CaseSensitive", "NAME=N1", {}, {}},
                      FilterTextCase{"CaseInsensitive", "NAME=N1", {foCaseInsensitive}, {1}},
                      FilterTextCase{"Partial", "NAME=n1*", {}, {1, 10}},
                      FilterTextCase{"PartialIgnoringCase", "NAME=N1*", {foCaseInsensitive}, {1, 10}},
                      FilterTextCase{"NoPartialCompare", "NAME=n1*", {foNoPartialCompare}, {}}),
    [](const ::testing::TestParamInfo<FilterTextCase>& info) { return info.param.name; });

// With no handler and no filter text, a filtered dataset still shows all ten rows. MoveBy(5)
// reaches ID 6. Changing the filter text then refilters and jumps to the first match, ID 1, whose
// next row is ID 10.
TEST_F(Search, ChangingTheFilterOfAFilteredDataSetGoesToTheFirstRecord) {
  people.SetFiltered(true);
  people.MoveBy(5);
  people.SetFilter("NAME=n1*");
  EXPECT_EQ(Id(), 1);
  people.Next();
  EXPECT_EQ(Id(), 10);
  // Changing the options of a filtered dataset also refilters. The '*' stops acting as a wildcard,
  // so no row remains.
  people.SetFilterOptions({foNoPartialCompare});
  EXPECT_TRUE(people.IsEmpty());
}

// One Locate case. Field names are separated by ';', and values is a single value or an array with
// one value per field.
struct LocateCase {
  const char* name;
  const char* fields;
  TVariant values;
  TLocateOptions options;
  int expected;  // 0: not found
};

class Locate : public Search, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(Locate, FindsTheFirstMatchingRecord) {
  const LocateCase& c = GetParam();
  // Starts on ID 5. A miss must leave the cursor there, and a hit on ID 1 shows that Locate
  // searches from the first row, not from the cursor.
  people.MoveBy(4);
  Journal journal;
  // The journal records scroll events. A hit logs BeforeScroll and AfterScroll, while a miss logs
  // only BeforeScroll.
  JournalEvents(people, journal);
  const bool found = people.Locate(c.fields, c.values, c.options);
  EXPECT_EQ(found, c.expected != 0);
  if (found) {
    EXPECT_EQ(Id(), c.expected);
    EXPECT_EQ(journal, (Journal{"BeforeScroll", "AfterScroll"}));
  } else {
    EXPECT_EQ(Id(), 5);  // stays
    EXPECT_EQ(journal, (Journal{"BeforeScroll"}));
  }
  // The ring is whole around the record.
  EXPECT_EQ(AllIds(people).size(), 10u);
}

// Worked cases: the field name "name" matches NAME ignoring case. The partial key "n" stops at the
// first row, ID 1. "N1" with both options also hits ID 1 before ID 10. "n100" is longer than any
// name, so nothing matches. The text "9" is compared as the integer 9. A Null key finds nothing
// because every filled row has an AGE.
INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    ::testing::Values(
        LocateCase{"ExactText", "NAME", TVariant::String("n3"), {}, 3},
        LocateCase{"TextOfOtherCase", "NAME", TVariant::String("N3"), {}, 0},
        LocateCase{"TextIgnoringCase", "name", TVariant::String("N3"), {loCaseInsensitive}, 3},
        LocateCase{"PrefixNeedsPartialKey", "NAME", TVariant::String("n"), {}, 0},
        LocateCase{"Prefix", "NAME", TVariant::String("n"), {loPartialKey}, 1},
        LocateCase{"PrefixIgnoringCase", "NAME", TVariant::String("N1"), {loPartialKey, loCaseInsensitive}, 1},
        LocateCase{"LongerPrefixThanAnyValue", "NAME", TVariant::String("n100"), {loPartialKey}, 0},
        LocateCase{"Integer", "ID", TVariant::Integer(8), {}, 8},
        LocateCase{"IntegerFromText", "ID", TVariant::String("9"), {}, 9},
        LocateCase{"SeveralFields", "ID;AGE", TVariant::Array({TVariant::Integer(6), TVariant::Integer(26)}), {}, 6},
        LocateCase{
            "SeveralFieldsOneWrong", "ID;AGE", TVariant::Array({TVariant::Integer(6), TVariant::Integer(27)}), {}, 0},
        LocateCase{"NullMatchesNothingHere", "AGE", TVariant::Null(), {}, 0}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return info.param.name; });

TEST_F(Search, LocateFindsANullAndOnlyVisibleRecords) {
  // The appended row gets only an ID (11), so its AGE stays null and the Null key then finds it.
  people.Append();
  people.FieldByName("ID").SetAsInteger(11);
  people.Post();
  EXPECT_TRUE(people.Locate("AGE", TVariant::Null(), {}));
  EXPECT_EQ(Id(), 11);
  // Hides ID 4. Locate searches only visible rows, so ID 4 is missed while ID 5 is found.
  people.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() != 4; });
  people.SetFiltered(true);
  EXPECT_FALSE(people.Locate("ID", TVariant::Integer(4), {}));
  EXPECT_TRUE(people.Locate("ID", TVariant::Integer(5), {}));
}

TEST_F(Search, LocateRefusesKeysThatDoNotFit) {
  // Three refusals: text that is no integer for an integer key, a single value for two key fields,
  // and an unknown field name.
  EXPECT_THROW(people.Locate("ID", TVariant::String("many"), {}), EDatabaseError);
  EXPECT_THROW(people.Locate("ID;AGE", TVariant::Integer(1), {}), EDatabaseError);
  EXPECT_THROW(people.Locate("NOPE", TVariant::Integer(1), {}), EDatabaseError);
  try {
    people.Locate("ID;AGE", TVariant::Array({TVariant::Integer(1)}), {});
    FAIL() << "Locate with too few values returned";
  } catch (const EDatabaseError& e) {
    // The message begins with the dataset name set in the fixture and then gives both counts.
    EXPECT_EQ(e.Message(), "People: 1 key values given for 2 key fields");
  }
}

TEST_F(Search, LookupReturnsValuesWithoutMoving) {
  // Moves to ID 2. None of the Lookups below moves the cursor, including the miss, so Next still
  // goes to ID 3.
  people.MoveBy(1);
  EXPECT_EQ(people.Lookup("ID", TVariant::Integer(7), "NAME"), TVariant::String("n7"));
  // Asking for two result fields returns an array in the requested order.
  EXPECT_EQ(people.Lookup("NAME", TVariant::String("n4"), "ID;AGE"),
            TVariant::Array({TVariant::Integer(4), TVariant::Integer(24)}));
  // A miss returns Null instead of raising.
  EXPECT_TRUE(people.Lookup("ID", TVariant::Integer(70), "NAME").IsNull());
  EXPECT_EQ(Id(), 2);
  people.Next();
  EXPECT_EQ(Id(), 3);
}

TEST_F(Search, FindWalksTheRecordsTheFilterHandlerAccepts) {
  // The handler accepts ages divisible by 3: ages 21, 24, 27 and 30, which are IDs 1, 4, 7 and 10.
  // Filtered stays false, so only the Find methods consult the handler.
  people.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("AGE").AsInteger() % 3 == 0; });
  ASSERT_FALSE(people.Filtered());
  // One step: the Find method to call, the result it must return, and the ID the cursor must be on
  // afterwards.
  struct Step {
    const char* name;
    bool (TDataSet::*find)();
    bool found;
    int id;
  } steps[] = {{"FindFirst", &TDataSet::FindFirst, true, 1}, {"FindNext", &TDataSet::FindNext, true, 4},
               {"FindNext", &TDataSet::FindNext, true, 7},   {"FindNext", &TDataSet::FindNext, true, 10},
               {"FindNext", &TDataSet::FindNext, false, 10}, {"FindPrior", &TDataSet::FindPrior, true, 7},
               {"FindLast", &TDataSet::FindLast, true, 10},  {"FindPrior", &TDataSet::FindPrior, true, 7}};
  // Past ID 10, FindNext returns false and leaves the cursor on 10. FindPrior from there goes back
  // to 7, and FindLast returns to 10.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ((people.*step.find)(), step.found);
    // Found repeats the result of the latest Find call.
    EXPECT_EQ(people.Found(), step.found);
    EXPECT_EQ(Id(), step.id);
  }
  // Browsing is still unfiltered.
  EXPECT_EQ(people.RecordCount(), 10);
}

// --- Calculated and lookup fields --------------------------------------------

class Calculated : public ::testing::Test {
 protected:
  // Binds persistent ID, NAME and AGE fields plus a calculated TWICE field before opening. Because
  // persistent fields exist, the dataset makes no default fields.
  Calculated() : people(PeopleColumns()) {
    for (const char* name : {"ID", "NAME", "AGE"}) {
      std::unique_ptr<TField> field;
      if (std::string(name) == "NAME") {
        auto text = std::make_unique<TStringField>();
        // The size must equal the NAME column's size of 20, or Open refuses the field with a size
        // mismatch.
        text->SetSize(20);
        field = std::move(text);
      } else {
        field = std::make_unique<TIntegerField>();
      }
      field->SetFieldName(name);
      field->SetDataSet(&people);
      fields.push_back(std::move(field));
    }
    auto twice = std::make_unique<TIntegerField>();
    twice->SetFieldName("TWICE");
    // A calculated field has no stored column, so its FieldNo is -1.
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&people);
    fields.push_back(std::move(twice));
    // Counts each call, records the state and sets TWICE to twice AGE. When AGE is null it sets
    // nothing, which leaves TWICE null.
    people.OnCalcFields = [this](TDataSet& d) {
      ++calculations;
      states.push_back(d.State());
      if (!d.FieldByName("AGE").IsNull()) d.FieldByName("TWICE").SetAsInteger(d.FieldByName("AGE").AsInteger() * 2);
    };
  }

  // Declared before people, so these fields are destroyed after the dataset that uses them.
  std::vector<std::unique_ptr<TField>> fields;  // persistent: outlive the open dataset
  TVectorDataSet people;
  int calculations = 0;
  std::vector<TDataSetState> states;
};

TEST_F(Calculated, ComputedForEveryFetchedRecordInCalcState) {
  FillPeople(people, 4);
  EXPECT_FALSE(people.DefaultFields());
  EXPECT_EQ(people.FieldByName("TWICE").FieldNo(), -1);
  for (int id = 1; id <= 4; ++id) {
    // ID 1 has AGE 21, so TWICE is 42. IDs 2 to 4 give 44, 46 and 48.
    EXPECT_EQ(people.FieldByName("TWICE").AsInteger(), 2 * (20 + id));
    people.Next();
  }
  ASSERT_FALSE(states.empty());
  // Every calculation ran in dsCalcFields, whatever state the dataset was in when it fetched the
  // row.
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](TDataSetState s) { return s == dsCalcFields; }));
}

TEST_F(Calculated, EditingAFieldRecomputesUnlessAutoCalcIsOff) {
  FillPeople(people, 2);
  // Row ID 1 has AGE 21. Setting AGE to 50 recalculates at once to 100, and Cancel brings back 42.
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(50);
  EXPECT_EQ(people.FieldByName("TWICE").AsInteger(), 100);
  people.Cancel();
  EXPECT_EQ(people.FieldByName("TWICE").AsInteger(), 42);

  // With AutoCalcFields off, setting AGE leaves TWICE at 42 until Post recalculates it to 100.
  people.SetAutoCalcFields(false);
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(50);
  EXPECT_EQ(people.FieldByName("TWICE").AsInteger(), 42);
  people.Post();
  EXPECT_EQ(people.FieldByName("TWICE").AsInteger(), 100);
}

TEST_F(Calculated, ACalculatedFieldIsNullUntilSet) {
  FillPeople(people, 1);
  people.Append();
  // A new row has a null AGE, so the handler leaves TWICE null. A calculated field cannot be
  // modified from outside the calculation.
  EXPECT_TRUE(people.FieldByName("TWICE").IsNull());
  EXPECT_FALSE(people.FieldByName("TWICE").CanModify());
}

TEST(LookupField, ShowsTheValueOfTheLookupDataSet) {
  TVectorDataSet cities({{"CODE", ftInteger, 0, false}, {"CITY", ftString, 20, false}});
  cities.Open();
  cities.AppendRecord({TVariant::Integer(1), TVariant::String("Pecs")});
  cities.AppendRecord({TVariant::Integer(2), TVariant::String("Gyor")});

  std::vector<std::unique_ptr<TField>> fields;
  TVectorDataSet people({{"ID", ftInteger, 0, false}, {"CODE", ftInteger, 0, false}});
  for (const char* name : {"ID", "CODE"}) {
    fields.push_back(std::make_unique<TIntegerField>());
    fields.back()->SetFieldName(name);
    fields.back()->SetDataSet(&people);
  }
  auto city = std::make_unique<TStringField>();
  city->SetFieldName("CITYNAME");
  city->SetFieldKind(fkLookup);
  // CITYNAME takes people's CODE, finds the cities row with the same CODE and shows its CITY.
  city->SetLookupDataSet(&cities);
  city->SetKeyFields("CODE");
  city->SetLookupKeyFields("CODE");
  city->SetLookupResultField("CITY");
  city->SetDataSet(&people);
  fields.push_back(std::move(city));

  people.Open();
  people.AppendRecord({TVariant::Integer(10), TVariant::Integer(2)});
  people.AppendRecord({TVariant::Integer(11), TVariant::Integer(1)});
  // Code 9 has no city, so this row's CITYNAME is null.
  people.AppendRecord({TVariant::Integer(12), TVariant::Integer(9)});
  people.First();
  EXPECT_EQ(people.FieldByName("CITYNAME").AsString(), "Gyor");
  people.Next();
  EXPECT_EQ(people.FieldByName("CITYNAME").AsString(), "Pecs");
  people.Next();
  EXPECT_TRUE(people.FieldByName("CITYNAME").IsNull());
  // Changing the key field looks again.
  people.Edit();
  // Changing the key in edit state looks up the city again at once, without a Post.
  people.FieldByName("CODE").SetAsInteger(1);
  EXPECT_EQ(people.FieldByName("CITYNAME").AsString(), "Pecs");
  people.Cancel();
  people.Close();
}

TEST(LookupField, IncompleteInformationIsRefusedOnOpen) {
  TVectorDataSet people({{"ID", ftInteger, 0, false}});
  TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(&people);
  TStringField broken;
  broken.SetFieldName("BROKEN");
  broken.SetFieldKind(fkLookup);
  // BROKEN is a lookup field with no lookup dataset, keys or result field, so Open refuses it and
  // the dataset stays inactive.
  broken.SetDataSet(&people);
  try {
    people.Open();
    FAIL() << "Open with an incomplete lookup field returned";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Lookup information for field 'BROKEN' is incomplete");
  }
  EXPECT_FALSE(people.Active());
}

TEST(LookupField, TheLinkDropsWhenTheLookupDataSetIsDestroyed) {
  // Declared outside the inner scope. When cities is destroyed, the field's link is cleared to
  // nullptr instead of being left pointing at a destroyed dataset.
  TStringField city;
  {
    TVectorDataSet cities({{"CODE", ftInteger, 0, false}});
    city.SetLookupDataSet(&cities);
    EXPECT_EQ(city.LookupDataSet(), &cities);
  }
  EXPECT_EQ(city.LookupDataSet(), nullptr);
}

}  // namespace
}  // namespace platform::testing
