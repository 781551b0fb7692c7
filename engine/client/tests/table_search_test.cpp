// The table component's key searches, ranges and master-detail link: the
// set-key state and its key buffers, GotoKey / GotoNearest / FindKey /
// FindNearest, ranges with open and exclusive bounds, and a detail table that
// follows its master's record.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/client/tests/search_support.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/numeric_field.h"
#include "platform/db/string_field.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using namespace platform;

// N = 1 .. 30, Name "n<N>", Grp = N mod 3, ordered by ByN.
std::vector<TNumberRow> ThirtyRows() {
  std::vector<TNumberRow> rows;
  // With N mod 3 as the group, each group holds ten rows: group 0 is 3, 6, … 30, group 1 is 1, 4,
  // … 28 and group 2 is 2, 5, … 29. The searches and the master-detail tests below rely on this
  // split.
  for (int n = 1; n <= 30; ++n) rows.push_back({n, "n" + std::to_string(n), n % 3});
  return rows;
}

// Every test here starts with the Numbers table open on the thirty rows above. The table pointer
// and N() come from the base fixture.
class TableSearch : public NumbersTableTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    OpenNumbers(ThirtyRows());
  }
};

TEST_F(TableSearch, SetKeyWritesTheKeyAndLeavesTheRecordsAlone) {
  table->First();
  table->SetKey();
  EXPECT_EQ(table->State(), dsSetKey);
  EXPECT_TRUE(table->FieldByName("N").IsNull()) << "SetKey starts from an empty key";
  // In set-key state, field writes go to the key buffer. So N() reads 17 here, although the cursor
  // still sits on record 1.
  table->FieldByName("N").SetAsInteger(17);
  EXPECT_EQ(N(), 17);
  // Only fields of the active index may take a key value. Name is not part of ByN, so the write is
  // refused with engine code 20019.
  ExpectHalvexError(20019, "Field Name is not in the current index",
                    [&] { table->FieldByName("Name").SetAsString("x"); });
  table->SetKeyExclusive(true);
  table->SetKeyFieldCount(1);
  // Post stores the key together with its exclusive flag and field count, then returns to browse
  // without moving the cursor.
  table->Post();
  EXPECT_EQ(table->State(), dsBrowse);
  EXPECT_EQ(N(), 1) << "the record shown is unchanged";

  // EditKey keeps the posted key; Cancel gives back the key as it was.
  table->EditKey();
  EXPECT_EQ(N(), 17);
  EXPECT_TRUE(table->KeyExclusive());
  EXPECT_EQ(table->KeyFieldCount(), 1);
  table->FieldByName("N").SetAsInteger(99);
  table->Cancel();
  // SetKey, unlike EditKey, starts from a cleared buffer, so N is null again.
  table->SetKey();
  EXPECT_TRUE(table->FieldByName("N").IsNull());
  table->Delete();  // in set-key state: the key edit is cancelled
  EXPECT_EQ(table->State(), dsBrowse);
  // The cleared key was dropped by Delete, so EditKey still finds the 17 that was posted earlier.
  table->EditKey();
  EXPECT_EQ(N(), 17);
  table->Cancel();

  // KeyExclusive and SetKeyFieldCount work only while a key is being edited. In browse state they
  // raise the dataset-state error.
  ExpectDatabaseError("Dataset not in edit or insert mode", [&] { table->KeyExclusive(); });
  ExpectDatabaseError("Dataset not in edit or insert mode", [&] { table->SetKeyFieldCount(2); });
  // None of the key work filtered or moved the records: all thirty still read in order.
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 30));
}

TEST_F(TableSearch, ClosingInSetKeyStateDropsTheKeys) {
  table->SetRangeStart();
  table->FieldByName("N").SetAsInteger(3);
  // Closing while a range start is being edited frees the key buffers, so no edited buffer is left
  // behind.
  table->Close();
  EXPECT_EQ(table->EditedKeyBuffer(), nullptr);
  table->Open();
  EXPECT_EQ(table->State(), dsBrowse);
  // The 3 was never posted, and the buffers are rebuilt on open, so the start key comes back
  // empty.
  table->EditRangeStart();
  EXPECT_TRUE(table->FieldByName("N").IsNull()) << "keys start empty on every open";
  table->Cancel();
}

TEST_F(TableSearch, ApplyRangeGivesTheCursorCopiesOfThePostedBounds) {
  table->SetIndexName("ByGroup");
  table->SetRangeStart();
  table->FieldByName("Grp").SetAsInteger(1);
  table->SetKeyExclusive(true);
  table->Post();
  table->SetRangeEnd();
  table->Post();  // posted without values: an open bound
  table->ApplyRange();
  // Both index fields are compared and a null N sorts first: every record
  // of group 1 lies after the exclusive start (1, null).
  EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 1);
  // ByGroup orders by (Grp, N), so group 1 runs 1, 4, 7, … and its first record is N 1.
  EXPECT_EQ(N(), 1);
  // The cursor keeps its own range fields. Reading them checks what ApplyRange handed over.
  THalvexLocalCursor& cursor = *table->Cursor();
  ASSERT_NE(cursor.RangeStart, nullptr);
  // The end was posted without values, so it became no bound at all and the range is open at the
  // top.
  EXPECT_EQ(cursor.RangeEnd, nullptr);
  EXPECT_TRUE(cursor.RangeStartExclusive);
  EXPECT_EQ(cursor.RangeStartFieldCount, 2) << "a key count of 0 is every field of the index";

  // Editing the range start afterwards leaves the applied bound alone.
  table->EditRangeStart();
  table->FieldByName("Grp").SetAsInteger(2);
  table->Post();
  // GetFieldValue reads from RecordBuffer. The test points that buffer at the range start for one
  // read and then restores it, so the cursor goes back to reading its record. The read must still
  // give the applied 1, not the 2 posted later.
  std::uint8_t* const saved = cursor.RecordBuffer;
  cursor.RecordBuffer = cursor.RangeStart;
  THalvexVariant grp;
  cursor.GetFieldValue(grp, 2, true);
  cursor.RecordBuffer = saved;
  EXPECT_EQ(grp.AsInt64(), 1);

  // CancelRange frees the cursor's start bound, and all thirty records return.
  table->CancelRange();
  EXPECT_EQ(cursor.RangeStart, nullptr);
  EXPECT_EQ(table->RecordCount(), 30);
}

TEST_F(TableSearch, GotoKeyAndFindKeyFindEqualKeysAndStayWhenNoneIs) {
  EXPECT_TRUE(table->FindKey({TVariant::Integer(12)}));
  EXPECT_EQ(N(), 12);
  // 31 is past the last N, so FindKey returns false. The following Next, which gives 13, shows
  // that the cursor stayed on 12.
  EXPECT_FALSE(table->FindKey({TVariant::Integer(31)}));
  EXPECT_EQ(N(), 12) << "a key that is not there leaves the position";
  table->Next();
  EXPECT_EQ(N(), 13);

  table->SetKey();
  table->FieldByName("N").SetAsInteger(25);
  table->Post();
  // GotoKey searches with the posted key buffer instead of with values passed in.
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(N(), 25);

  // A key of two index fields: the count of values given decides how many
  // are compared; a posted key with count 0 compares them all.
  table->SetIndexName("ByGroup");
  // With one value only Grp is compared. In (Grp, N) order the first record of group 2 is N 2.
  EXPECT_TRUE(table->FindKey({TVariant::Integer(2)}));
  EXPECT_EQ(N(), 2) << "first record of group 2";
  EXPECT_TRUE(table->FindKey({TVariant::Integer(1), TVariant::Integer(7)}));
  EXPECT_EQ(N(), 7);
  // 8 mod 3 is 2, so the pair (1, 8) names no record.
  EXPECT_FALSE(table->FindKey({TVariant::Integer(1), TVariant::Integer(8)}));
  table->SetKey();
  table->FieldByName("Grp").SetAsInteger(1);
  table->Post();
  EXPECT_FALSE(table->GotoKey()) << "Grp 1 with N null matches no record";
  table->EditKey();
  // A count of 1 limits the comparison to Grp, so the first record of group 1, N 1, matches.
  table->SetKeyFieldCount(1);
  table->Post();
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(N(), 1);
  // Three values for a two-field index are refused rather than cut short.
  ExpectDatabaseError("Field index out of range", [&] {
    table->FindKey({TVariant::Integer(1), TVariant::Integer(2), TVariant::Integer(3)});
  });
}

TEST_F(TableSearch, NearestIsTheFirstRecordAtOrAfterTheKey) {
  struct Case {
    const char* what;
    int key;
    bool exclusive;
    int expected;
  };
  // An exclusive 10 skips the equal key and lands on 11. A key past every record, such as 100 or
  // an exclusive 30, leaves the cursor on the last record, 30.
  const Case cases[] = {
      {"an existing key", 10, false, 10},
      {"an exclusive key", 10, true, 11},
      {"below every key", -5, false, 1},
      {"past every key", 100, false, 30},
      {"the last key, exclusive", 30, true, 30},
  };
  // The cursor starts from Last, so reaching 5 shows that FindNearest moves backward to the key as
  // well as forward.
  table->Last();
  table->FindNearest({TVariant::Integer(5)});
  EXPECT_EQ(N(), 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetKey clears the previous case's key, so each case searches with only its own value and
    // flag.
    table->SetKey();
    table->FieldByName("N").SetAsInteger(c.key);
    table->SetKeyExclusive(c.exclusive);
    table->Post();
    table->GotoNearest();
    EXPECT_EQ(N(), c.expected);
  }
}

TEST_F(TableSearch, RangesRestrictTheRecordsToTheirBounds) {
  struct Case {
    const char* what;
    std::function<void(THalvexTable&)> set;
    std::vector<int> expected;
  };
  // Writes one bound of the range: N takes the value, and the exclusive flag applies to this bound
  // only.
  const auto bound = [](THalvexTable& t, bool start, int n, bool exclusive) {
    if (start)
      t.SetRangeStart();
    else
      t.SetRangeEnd();
    t.FieldByName("N").SetAsInteger(n);
    t.SetKeyExclusive(exclusive);
    t.Post();
  };
  const Case cases[] = {
      {"start 10 exclusive, end 20 inclusive",
       [&](THalvexTable& t) {
         bound(t, true, 10, true);
         bound(t, false, 20, false);
         t.ApplyRange();
       },
       Sequence(11, 20)},
      {"start 10 inclusive, end 20 exclusive",
       [&](THalvexTable& t) {
         bound(t, true, 10, false);
         bound(t, false, 20, true);
         t.ApplyRange();
       },
       Sequence(10, 19)},
      {"a start only",
       [&](THalvexTable& t) {
         bound(t, true, 25, false);
         // The end is posted without a value, which leaves the upper side open, so the range runs
         // from 25 to 30.
         t.SetRangeEnd();
         t.Post();
         t.ApplyRange();
       },
       Sequence(25, 30)},
      {"an end only",
       [&](THalvexTable& t) {
         // The start is posted empty, so everything from the first record up to the inclusive 3 is
         // in range.
         t.SetRangeStart();
         t.Post();
         bound(t, false, 3, false);
         t.ApplyRange();
       },
       Sequence(1, 3)},
      {"SetRange with values", [](THalvexTable& t) { t.SetRange({TVariant::Integer(5)}, {TVariant::Integer(7)}); },
       Sequence(5, 7)},
      {"bounds that cross", [](THalvexTable& t) { t.SetRange({TVariant::Integer(21)}, {TVariant::Integer(20)}); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*table);
    EXPECT_EQ(NumbersOf(*table), c.expected);
    EXPECT_EQ(table->RecordCount(), static_cast<std::int32_t>(c.expected.size()));
    // The range is cancelled after each case, so the next case starts again from all thirty
    // records.
    table->CancelRange();
    EXPECT_EQ(NumbersOf(*table), Sequence(1, 30));
  }
}

TEST_F(TableSearch, AnAppliedRangeChangesOnlyWhenAppliedAgain) {
  table->SetRange({TVariant::Integer(5)}, {TVariant::Integer(9)});
  EXPECT_EQ(N(), 5) << "applying goes to the first record";
  table->Next();
  table->Next();
  table->ApplyRange();  // the same keys: nothing happens
  EXPECT_EQ(N(), 7);

  // EditRangeEnd starts from the posted end of 9 and changes it to 6. The applied range stays 5..9
  // until ApplyRange runs again.
  table->EditRangeEnd();
  table->FieldByName("N").SetAsInteger(6);
  table->Post();
  EXPECT_EQ(NumbersOf(*table), Sequence(5, 9)) << "an edited key is not yet the range";
  table->ApplyRange();
  EXPECT_EQ(NumbersOf(*table), Sequence(5, 6));

  // Another index: the range of the old one goes.
  table->SetIndexName("ByGroup");
  EXPECT_EQ(table->RecordCount(), 30);
  // Switching back to ByN does not bring the dropped range back.
  table->SetIndexName("ByN");
  EXPECT_EQ(NumbersOf(*table), Sequence(1, 30));
}

// Groups G = 0, 1, 2 as the master of Numbers by Grp.
class MasterDetail : public TableSearch {
 protected:
  // The detail table is closed so that each test can choose its index and master fields before
  // opening it. The master Groups table is filled with G 0, 1 and 2.
  void SetUp() override {
    TableSearch::SetUp();
    table->Close();
    master = std::make_unique<THalvexTable>();
    master->SetTableName("Groups");
    master->FieldDefs().Add("G", ftInteger);
    master->FieldDefs().Add("Title", ftString, 20);
    master->Open();
    for (int g = 0; g < 3; ++g) {
      master->Append();
      master->FieldByName("G").SetAsInteger(g);
      master->FieldByName("Title").SetAsString("group " + std::to_string(g));
      master->Post();
    }
    source = std::make_unique<TDataSource>();
    source->SetDataSet(master.get());
    table->SetMasterSource(source.get());
  }
  // The link is undone in reverse order: the detail is closed and unhooked before the source and
  // the master are destroyed.
  void TearDown() override {
    table->Close();
    table->SetMasterSource(nullptr);
    source.reset();
    master.reset();
    TableSearch::TearDown();
  }
  // Repeats the N mod 3 grouping of ThirtyRows, in ascending N.
  static std::vector<int> Group(int g) {
    std::vector<int> numbers;
    for (int n = 1; n <= 30; ++n)
      if (n % 3 == g) numbers.push_back(n);
    return numbers;
  }

  std::unique_ptr<THalvexTable> master;
  std::unique_ptr<TDataSource> source;
};

TEST_F(MasterDetail, TheDetailShowsTheRowsOfTheMasterRecord) {
  table->SetIndexName("ByGroup");
  // The master field G is matched against the leading field of ByGroup, Grp.
  table->SetMasterFields("G");
  // The master sits on G 0 before the detail opens, so the detail starts out filtered to group 0.
  master->First();
  table->Open();
  EXPECT_EQ(NumbersOf(*table), Group(0));
  for (int g = 1; g < 3; ++g) {
    master->Next();
    EXPECT_EQ(table->FieldByName("Grp").AsInteger(), g) << "moving the master moves the detail";
    EXPECT_EQ(NumbersOf(*table), Group(g));
  }
  master->First();
  EXPECT_EQ(table->RecordCount(), 10);

  // A new detail record takes its master's key.
  table->Append();
  // N 100 would fall in group 1 by N mod 3, but Grp is copied from the master's current G, which
  // is 0.
  EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 0);
  table->FieldByName("N").SetAsInteger(100);
  table->Post();
  table->Refresh();
  // Group 0's ten rows plus the new record give 11.
  EXPECT_EQ(table->RecordCount(), 11);

  // Without its master the detail shows every record.
  master->Close();
  // All thirty rows plus the record appended above give 31.
  EXPECT_EQ(table->RecordCount(), 31);
}

TEST_F(MasterDetail, MasterFieldsThatDoNotFitTheIndexAreRefused) {
  struct Case {
    const char* what;
    std::string index;
    std::string masterFields;
  };
  const Case cases[] = {
      {"no active index", "", "G"},
      {"more master fields than index fields", "ByN", "G;Title"},
  };
  master->First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table->SetIndexName(c.index);
    table->SetMasterFields(c.masterFields);
    // The open fails on the link check and leaves the table closed.
    ExpectDatabaseError("Field index out of range", [&] { table->Open(); });
    EXPECT_FALSE(table->Active());
    // Opened first, the table refuses when the link is made.
    table->SetMasterFields("");
    table->Open();
    ExpectDatabaseError("Field index out of range", [&] { table->SetMasterFields(c.masterFields); });
    table->Close();
    table->SetMasterFields("");
  }
  // A name that is not a field of the master is refused with a field-not-found error.
  ExpectDatabaseError("Field 'Missing' not found", [&] { table->SetMasterFields("Missing"); });
  table->SetMasterFields("");

  TDataSource own;
  own.SetDataSet(table.get());
  // A source over the table itself would make the table its own master. After the refusal the
  // earlier source is still in place.
  ExpectDatabaseError("Circular datalinks are not allowed", [&] { table->SetMasterSource(&own); });
  EXPECT_EQ(table->MasterSource(), source.get());
}

TEST_F(MasterDetail, AnIndexFieldWithoutAFieldObjectIsReported) {
  // Persistent fields without Grp: the first column of ByGroup has no field.
  TIntegerField n;
  n.SetFieldName("N");
  n.SetDataSet(table.get());
  TStringField name;
  name.SetFieldName("Name");
  name.SetSize(20);
  name.SetDataSet(table.get());
  table->SetIndexName("ByGroup");
  table->SetMasterFields("G");
  master->First();
  ExpectDatabaseError("Cannot access index field 'Grp'", [&] { table->Open(); });
  EXPECT_FALSE(table->Active());
  table->SetMasterFields("");
  // The fields live on the stack, so they are detached before they go out of scope.
  n.SetDataSet(nullptr);
  name.SetDataSet(nullptr);
}

}  // namespace
}  // namespace halvex::testing
