// The dataset core's filters and searches over a table component: filter text
// with its options, OnFilterRecord, Refresh re-applying the filter, Locate and
// Lookup with their options, and FindFirst .. FindPrior.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/client/tests/search_support.h"
#include "platform/db/database_error.h"

namespace halvex::testing {
namespace {

using namespace platform;

// Six rows of N, Name and Grp drive tests that set filter text, filter options and OnFilterRecord
// on an open table component, then compare the numbers it shows against expected lists. The names
// differ only in case or by a suffix (Alma, alma, Almafa, ALFA), so each case and partial-match
// option changes the result, and the Grp values 0 to 2 give the event filters and two-field
// searches something to match. Searches are checked both for what they find and for where they
// leave the current record.
const std::vector<TNumberRow> kRows{{1, "Alma", 1}, {2, "alma", 2}, {3, "Almafa", 0},
                                    {4, "Béka", 1}, {5, "ALFA", 2},  {6, "Dió", 0}};

class DataSetFilter : public NumbersTableTest {
 protected:
  // Each test starts on an active, unfiltered table holding exactly these six rows.
  void SetUp() override {
    EngineTest::SetUp();
    OpenNumbers(kRows);
  }
};

TEST_F(DataSetFilter, FilterTextWithItsOptions) {
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<int> expected;
  };
  // Traced against kRows: 'alma' matches only row 2, and case-insensitively also row 1. 'Alm*' is
  // a prefix match that is case-sensitive, giving Alma and Almafa. With foNoPartialCompare the
  // asterisk no longer acts as a prefix, so nothing matches. 'al*' case-insensitive adds alma and
  // ALFA to Alma and Almafa.
  const Case cases[] = {
      {"Name = 'alma'", {}, {2}},
      {"Name = 'alma'", TFilterOptions{foCaseInsensitive}, {1, 2}},
      {"Name = 'Alm*'", {}, {1, 3}},
      {"Name = 'Alm*'", TFilterOptions{foNoPartialCompare}, {}},
      {"Name = 'al*'", TFilterOptions{foCaseInsensitive}, {1, 2, 3, 5}},
      {"N > 4", {}, {5, 6}},
      {"N > 100", {}, {}},
  };
  // The filter is already on before the loop, so every case checks that replacing the text on a
  // filtered table filters again at once.
  table->SetFilter("N > 1");
  table->SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    table->SetFilter(c.filter);
    // Every case sets its options, so an empty set clears the options of the case before it.
    table->SetFilterOptions(c.options);
    EXPECT_EQ(NumbersOf(*table), c.expected);
    // RecordCount and IsEmpty count only the records that pass the filter, not the six in the
    // table.
    EXPECT_EQ(table->RecordCount(), static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(table->IsEmpty(), c.expected.empty());
  }
  // With the last filter text still set, switching Filtered off shows all six rows again.
  table->SetFiltered(false);
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 6));
}

TEST_F(DataSetFilter, AFilterSetWhileClosedIsAppliedOnOpenAndOnRefresh) {
  table->Close();
  table->SetFilter("Grp = 1");
  table->SetFiltered(true);
  EXPECT_FALSE(table->Active());
  table->Open();
  // Grp = 1 holds for rows 1 and 4 only.
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{1, 4}));

  // A record added through another component shows after a refresh, when
  // it passes the filter.
  THalvexTable other;
  DefineNumbers(other);
  other.Open();
  AddNumbers(other, {{7, "Eper", 1}, {8, "Füge", 2}});
  // Of the two added rows only 7 has Grp 1, so row 8 stays hidden.
  table->Refresh();
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{1, 4, 7}));
}

TEST_F(DataSetFilter, OnFilterRecordSeesEachCandidateInFilterState) {
  std::vector<TDataSetState> states;
  table->SetOnFilterRecord([&](TDataSet& ds, bool& accept) {
    states.push_back(ds.State());
    accept = ds.FieldByName("N").AsInteger() % 2 == 0;
  });
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 6)) << "not filtered yet";
  table->SetFiltered(true);
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{2, 4, 6}));
  ASSERT_FALSE(states.empty());
  for (TDataSetState state : states) EXPECT_EQ(state, dsFilter);

  // Filter text and event together: both must accept.
  table->SetFilter("N > 2");
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{4, 6}));
  table->SetOnFilterRecord(nullptr);
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{3, 4, 5, 6}));
  table->SetFiltered(false);
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 6));
}

TEST_F(DataSetFilter, FindFirstToFindPriorFilterOnlyForTheirOwnMove) {
  // Grp 0 holds for rows 3 and 6 only, and Filtered stays false throughout.
  table->SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("Grp").AsInteger() == 0; });
  EXPECT_TRUE(table->FindFirst());
  EXPECT_TRUE(table->Found());
  EXPECT_EQ(N(), 3);
  EXPECT_TRUE(table->FindNext());
  EXPECT_EQ(N(), 6);
  EXPECT_FALSE(table->FindNext());
  EXPECT_FALSE(table->Found());
  EXPECT_EQ(N(), 6) << "no next match: the position stays";
  EXPECT_TRUE(table->FindPrior());
  EXPECT_EQ(N(), 3);
  EXPECT_TRUE(table->FindLast());
  EXPECT_EQ(N(), 6);
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 6)) << "the search filter is gone again";
}

// Before each case the table stands on the last row, N = 6, so a miss must leave N at 6. 'alma' is
// case-sensitive and skips row 1. 'alf' matches ALFA only as a prefix, case-insensitively.
TEST_F(DataSetFilter, LocateMovesToTheFirstMatchWithItsOptions) {
  struct Case {
    const char* what;
    std::string fields;
    TVariant values;
    TLocateOptions options;
    int expected;  // 0: not found
  };
  const Case cases[] = {
      {"exact", "Name", TVariant::String("alma"), {}, 2},
      {"case-insensitive", "Name", TVariant::String("ALMA"), TLocateOptions{loCaseInsensitive}, 1},
      {"partial", "Name", TVariant::String("Almaf"), TLocateOptions{loPartialKey}, 3},
      {"partial and case-insensitive", "Name", TVariant::String("alf"),
       TLocateOptions{loPartialKey, loCaseInsensitive}, 5},
      {"partial needs the option", "Name", TVariant::String("Almaf"), {}, 0},
      {"two fields", "Name;Grp", TVariant::Array({TVariant::String("Alma"), TVariant::Integer(1)}), {}, 1},
      {"two fields, no match", "Name;Grp", TVariant::Array({TVariant::String("Alma"), TVariant::Integer(2)}), {}, 0},
      {"a number", "N", TVariant::Integer(4), {}, 4},
  };
  int scrolls = 0;
  table->AfterScroll = [&](TDataSet&) { ++scrolls; };
  table->Last();
  table->Locate("N", TVariant::Integer(6), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table->Last();
    // The count is reset after Last, so only the Locate's own move counts: one AfterScroll on a
    // hit, none on a miss.
    scrolls = 0;
    const bool found = table->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected != 0);
    EXPECT_EQ(N(), found ? c.expected : 6) << "not found: the position stays";
    EXPECT_EQ(scrolls, found ? 1 : 0);
  }
}

TEST_F(DataSetFilter, LookupReadsTheFoundRecordAndStaysWhereItIs) {
  table->First();
  TVariant name;
  name = table->Lookup("N", TVariant::Integer(4), "Name");
  EXPECT_EQ(name.ToString(), "Béka");
  EXPECT_EQ(N(), 1) << "Lookup leaves the position";
  // With two result fields the values come back as an array in the order named. Dió gives N 6 and
  // Grp 0.
  const TVariant both = table->Lookup("Name", TVariant::String("Dió"), "N;Grp");
  ASSERT_TRUE(both.IsArray());
  ASSERT_EQ(both.AsArray().size(), 2u);
  EXPECT_EQ(both.AsArray()[0].AsInt64(), 6);
  EXPECT_EQ(both.AsArray()[1].AsInt64(), 0);
  EXPECT_TRUE(table->Lookup("N", TVariant::Integer(99), "Name").IsNull());
  // Next reaching 2 shows that the three lookups left the table on row 1.
  table->Next();
  EXPECT_EQ(N(), 2);
}

}  // namespace
}  // namespace halvex::testing
