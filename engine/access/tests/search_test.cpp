// Restricted cursors over a memory table with three indexes: filters,
// ranges, key searches and Locate, the record list kept in step with the
// cursor's own changes, and random filters checked against a record-by-record
// evaluation of the same text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/access/record_bitmap.h"
#include "engine/access/scan_condition.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/expr/expression.h"
#include "engine/expr/index_conditions.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Each test gets its own fixture and so its own table with the three indexes from SearchIndexes();
// nothing carries over from one test to the next.
class Search : public ::testing::Test {
 protected:
  Search() : t(SearchIndexes()) {}

  // People 1..n: Number = id, Grp = id % 3, Name "n<id % 7>".
  void FillPeople(std::int32_t n) {
    // Because Number equals the id, a walk over ByNumber lists ids in ascending order. For
    // example, i = 8 gives Number 8, Grp 2 and Name "n1".
    for (std::int32_t i = 1; i <= n; ++i) t.Insert({i, "n" + std::to_string(i % 7), i, i % 3});
  }
  // The ids the cursor shows, walked forward from BOF (or backward from EOF, reversed).
  std::vector<std::int32_t> Shown(bool forward = true) {
    // The backward walk inserts each id at the front, so both directions yield the same
    // forward-ordered vector and can be compared against one expected list.
    std::vector<std::int32_t> ids;
    if (forward) {
      t.cursor.SetBOF();
      while (t.cursor.GetRecord(kNavNext) == kGetFound) ids.push_back(t.Read().id);
    } else {
      t.cursor.SetEOF();
      while (t.cursor.GetRecord(kNavPrior) == kGetFound) ids.insert(ids.begin(), t.Read().id);
    }
    return ids;
  }
  std::vector<std::uint8_t> NumberKey(std::int32_t number) {
    // The key is a zeroed buffer the size of a whole record, with only Number set through
    // SetFieldValue, in the same way a record is filled. It serves as the key for SetRange,
    // FindKey and the scratch record.
    std::vector<std::uint8_t> key(static_cast<std::size_t>(t.cursor.RecordSize), 0);
    SetFieldValue(kPersonNumber, t.cursor.FieldDefs, &number, key.data());
    return key;
  }
  THalvexRecordBitmap& List() {
    // Downcasts the cursor's record list so that tests can read its order flag, count and items
    // and run its invariant checker.
    auto* list = dynamic_cast<THalvexRecordBitmap*>(t.cursor.RecordList.get());
    EXPECT_NE(list, nullptr);
    return *list;
  }

  TIndexedTable t;
};

TEST_F(Search, TheRecordListKeepsItsOrderFlagAndRefusesWhatItCannotDo) {
  // A list built by hand, outside the cursor's own search, exercises ordering, errors and
  // navigation directly.
  THalvexRecordBitmap list(&t.Table(), t.cursor);
  list.Reset(false, 100);
  // Record ids whose page numbers ascend, appended at the end, keep the list in id order.
  for (std::int32_t id : {3, 5, 9}) list.Append(TRecordID{id, 0});
  EXPECT_TRUE(list.InIDOrder());
  // Appending an id that is already listed is refused with 11328 and leaves the list as it was.
  ExpectHalvexError(11328, "Error adding record to record map - duplicate record ID = 9 0",
                    [&] { list.Append(TRecordID{9, 0}); });
  // The false flag means the insert goes after the given id, so the list becomes 3, 4, 5, 9 and
  // still ascends.
  list.Insert(TRecordID{4, 0}, false, TRecordID{3, 0});
  EXPECT_TRUE(list.InIDOrder());
  // The list is now 3, 4, 5, 9, 1. The flag turns false and the items keep their inserted order;
  // they are not sorted.
  list.Insert(TRecordID{1, 0}, false, TRecordID{9, 0});
  EXPECT_FALSE(list.InIDOrder()) << "1 after 9 breaks the id order";
  // Inserting after an id that is not listed fails with 11332. Removing one fails with 11327.
  ExpectHalvexError(11332, "Record does not exist, ID = 7, 0",
                    [&] { list.Insert(TRecordID{8, 0}, false, TRecordID{7, 0}); });
  ExpectHalvexError(11327, "Record does not exist, ID = 7, 0", [&] { list.Remove(TRecordID{7, 0}); });
  // Positions count from 1, so with five items position 6 is out of range.
  ExpectHalvexError(11326, "Invalid item number - ItemNo = 6, ItemCount = 5", [&] { list.IDAt(6); });
  // The true flag puts id 0 at the front, giving 0, 3, 4, 5, 9, 1. That is why 0 is at position 1
  // and 1 is at position 6, while an absent id reports -1.
  list.Insert(TRecordID{0, 0}, true, TRecordID{});
  EXPECT_EQ(list.PositionOf(TRecordID{0, 0}), 1);
  EXPECT_EQ(list.PositionOf(TRecordID{1, 0}), 6);
  EXPECT_EQ(list.PositionOf(TRecordID{7, 0}), -1);
  list.Remove(TRecordID{4, 0});
  // After removing 4 the list reads 0, 3, 5, 9, 1, and position 3 holds 5.
  EXPECT_EQ(list.IDAt(3), (TRecordID{5, 0}));
  // With CollectAll set, Contains reports true for an unlisted id and appends it. The count is
  // therefore 6, and the walk from EOF below meets 12 last.
  list.CollectAll = true;
  EXPECT_TRUE(list.Contains(TRecordID{12, 0}));
  list.CollectAll = false;
  EXPECT_EQ(list.Count(), 6);
  list.CheckInvariants();
  // Navigation from BOF, from EOF and from a record.
  TRecordID id;
  t.cursor.SetBOF();
  // From BOF there is nothing before, and the next item is the first one, 0.
  EXPECT_EQ(list.Navigate(kNavPrior, id), kGetBeforeFirst);
  EXPECT_EQ(list.Navigate(kNavNext, id), kGetFound);
  EXPECT_EQ(id, (TRecordID{0, 0}));
  t.cursor.SetEOF();
  EXPECT_EQ(list.Navigate(kNavPrior, id), kGetFound);
  EXPECT_EQ(id, (TRecordID{12, 0}));
  // BOF and EOF are cleared so that Navigate starts from CurrentRecordID.
  t.cursor.BOF = t.cursor.EOF_ = false;
  t.cursor.CurrentRecordID = TRecordID{9, 0};
  // Navigate does not move the cursor, so both steps are taken from 9: next in list order is 1,
  // and prior is 5.
  EXPECT_EQ(list.Navigate(kNavNext, id), kGetFound);
  EXPECT_EQ(id, (TRecordID{1, 0}));
  EXPECT_EQ(list.Navigate(kNavPrior, id), kGetFound);
  EXPECT_EQ(id, (TRecordID{5, 0}));
  t.cursor.CurrentRecordID = TRecordID{12, 0};
  // 12 is the last item, so stepping forward from it reports after-last.
  EXPECT_EQ(list.Navigate(kNavNext, id), kGetAfterLast);
}

TEST_F(Search, AFilterNoRecordPassesShowsNothing) {
  FillPeople(20);
  // The empty name covers the case with no active index.
  for (const char* index : {"", "ByNumber", "ByGroupName"}) {
    SCOPED_TRACE(index);
    t.cursor.SetIndexName(index);
    t.cursor.SetFilter("Number > 100", 0, 1);
    EXPECT_EQ(t.cursor.GetRecordCount(), 0);
    t.cursor.SetBOF();
    EXPECT_EQ(t.cursor.GetRecord(kNavNext), kGetAfterLast);
    // GetRecNo reports -1 when the cursor shows no record.
    EXPECT_EQ(t.cursor.GetRecNo(), -1);
    t.cursor.ClearFilter();
    EXPECT_EQ(t.cursor.GetRecordCount(), 20);
  }
}

TEST_F(Search, ARangeExclusiveAtTheStartAndInclusiveAtTheEnd) {
  FillPeople(30);
  t.cursor.SetIndexName("ByNumber");
  std::vector<std::uint8_t> start = NumberKey(10), end = NumberKey(20);
  // The start is exclusive and the end inclusive, so keys 10 and 20 give 11 through 20.
  t.cursor.SetRange(start.data(), end.data(), true, false, 1, 1);
  const std::vector<std::int32_t> expected{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(Shown(), expected);
  EXPECT_EQ(Shown(false), expected);
  EXPECT_EQ(t.cursor.GetRecordCount(), 10);
  // Record numbers count inside the range.
  t.cursor.SetRecNo(3);
  // Record numbers count from 1 inside the range: 11, 12, 13, so number 3 is id 13.
  ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(t.Read().id, 13);
  EXPECT_EQ(t.cursor.GetRecNo(), 3);
  // A filter narrows the range further; cancelling the range keeps the filter.
  t.cursor.SetFilter("Grp = 0", 0, 1);
  // Within 11..20 the ids with Grp 0 are 12, 15 and 18.
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{12, 15, 18}));
  t.cursor.CancelRange();
  // With the range gone, Grp = 0 over 1..30 leaves 3, 6, …, 30, which is ten records.
  EXPECT_EQ(t.cursor.GetRecordCount(), 10);
}

TEST_F(Search, ContradictingConditionsEndTheSearchBeforeAnyRecordIsRead) {
  FillPeople(50);
  t.cursor.SetFilter("Number = 5 AND Number > 7", 0, 1);
  THalvexSearchRequest request;
  THalvexRecordBitmap list(&t.Table(), t.cursor);
  list.Reset(false, 50);
  request.List = &list;
  // Search returns false with nothing examined and nothing listed, because the two conditions on
  // Number cannot both hold.
  EXPECT_FALSE(t.Table().Search(t.cursor, request));
  EXPECT_EQ(request.Examined, 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(Search, AnIndexableFilterWalksOnlyItsRange) {
  FillPeople(500);
  struct Case {
    const char* index;
    const char* filter;
    // This is an upper bound on the records the search may examine. For example, 100..119 is 20
    // numbers, and "Number > 490" over 500 people is 491..500, which is 10.
    std::int64_t examined;  // at most
  } cases[] = {
      {"", "Number BETWEEN 100 AND 119", 20},
      {"ByNumber", "Number >= 100 AND Number <= 119", 20},
      {"ByGroupName", "119 >= Number AND Number >= 100", 20},
      {"", "ID = 250", 1},
      {"ByNumber", "Name = 'n3' AND Number > 490", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << ": " << c.filter);
    t.cursor.SetIndexName(c.index);
    t.cursor.SetFilter(c.filter, 0, 1);
    THalvexRecordBitmap list(&t.Table(), t.cursor);
    list.Reset(false, 500);
    THalvexSearchRequest request;
    request.List = &list;
    EXPECT_TRUE(t.Table().Search(t.cursor, request));
    EXPECT_LE(request.Examined, c.examined);
    // Every case uses an index, even with no active index or with the condition written backwards,
    // as in "119 >= Number".
    EXPECT_GE(request.UsedIndexID, 0);
    list.CheckInvariants();
  }
}

// A covered expression is not evaluated again on the candidates the index
// gives, so "covered" must mean exactly: an upper bound lets the NULLs of its
// field through the index, and only a lower bound or an equality on the same
// field keeps them out.
TEST_F(Search, DerivedConditionsReportCoverageOnlyWhenExact) {
  // The fields give, per filter, how many index conditions are derived, whether they fully stand
  // for the expression, and whether the expression can never hold. For example, "Number <= 20"
  // alone is not covered because NULL numbers pass the index, while adding "Number >= 0" makes the
  // last three-condition case covered.
  struct Case {
    const char* filter;
    std::size_t conditions;
    bool covered;
    bool neverTrue;
  } cases[] = {
      {"Number BETWEEN 1000 AND 2000", 2, true, false},
      {"Number >= 10 AND Number <= 20", 2, true, false},
      {"Number <= 20 AND 10 < Number", 2, true, false},
      {"Number = 5", 1, true, false},
      {"Number > 5", 1, true, false},
      {"Number <= 20", 1, false, false},
      {"Number < 20 AND ID > 3", 2, false, false},
      {"Number < 20 AND ID > 3 AND Number >= 0", 3, true, false},
      {"Number >= 1 AND Name = 'a'", 1, false, false},
      {"Number = 5000000000", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    THalvexExpression expression;
    expression.ParseFilter(&t.cursor, c.filter, true, false);
    THalvexDerivedConditions derived;
    DeriveIndexConditions(expression, t.cursor, derived);
    EXPECT_EQ(derived.Conditions.size(), c.conditions);
    EXPECT_EQ(derived.Covered, c.covered);
    EXPECT_EQ(derived.NeverTrue, c.neverTrue);
  }
  // A record with a NULL number next to an upper bound: covered or not, the
  // search must not list it.
  FillPeople(30);
  // Person 31 has a NULL number. The index lets it through under an upper bound, so listing it
  // would show that the expression was skipped.
  TPerson nothing{31, "n1", 0, 1};
  nothing.nullNumber = true;
  t.Insert(nothing);
  for (const char* filter : {"Number <= 20", "Number BETWEEN 5 AND 20", "Number < 20 AND ID > 3"}) {
    SCOPED_TRACE(filter);
    t.cursor.SetFilter(filter, 0, 1);
    const std::vector<std::int32_t> shown = Shown();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 31), 0);
  }
}

// A condition on an index the table does not have: 20058 when the search was
// given it, 20059 when the search derived it from the cursor's copy of the
// index definitions, which another cursor's change can leave behind.
TEST_F(Search, AConditionOnAnIndexTheTableLacksIsRefusedWithItsOrigin) {
  FillPeople(10);
  std::vector<std::uint8_t> key = NumberKey(5);
  THalvexScanSearchCondition given;
  given.ConditionType = kConditionEqual;
  given.Key = key.data();
  given.KeyFieldCount = 1;
  // The table has no index with id 999. A condition handed in directly fails with 20058.
  given.IndexID = 999;
  THalvexSearchRequest request;
  request.Condition = &given;
  ExpectHalvexError(20058, "Pointer is nil", [&] { t.Table().Search(t.cursor, request); });

  // This definition exists only in the cursor's copy, with object id 998. A condition derived from
  // "Number = 5" can then name it, and that fails with 20059.
  const std::int32_t at = t.cursor.IndexDefs.Add(IndexOn("Gone", {{"Number", 0, 0}}));
  t.cursor.IndexDefs.Items(at)->ObjectID = 998;
  THalvexExpression filter;
  filter.ParseFilter(&t.cursor, "Number = 5", true, false);
  THalvexSearchRequest derived;
  derived.Expression = &filter;
  ExpectHalvexError(20059, "Pointer is nil", [&] { t.Table().Search(t.cursor, derived); });
  t.cursor.IndexDefs.Delete(at);
  t.cursor.SetBOF();
  // SetBOF puts the search back at the start after the failed attempts.
  EXPECT_TRUE(t.Table().Search(t.cursor, derived)) << "the search works again without the stale definition";
}

// A search for one record goes on from the cursor's record, in the cursor's
// order and the search's direction, whichever way it gets its candidates: a
// scan, the active index, another index with no active one (storage order),
// another index measured against the active one. From BOF it finds the first.
TEST_F(Search, ASearchForOneRecordGoesOnFromTheCursorsRecord) {
  // An empty slot 0 makes recordIDs[i] the record of person i.
  std::vector<TRecordID> recordIDs(1);
  for (std::int32_t i = 1; i <= 30; ++i) recordIDs.push_back(t.Insert({i, "n" + std::to_string(i % 7), i, i % 3}));
  struct Case {
    const char* index;
    const char* expression;
  } cases[] = {
      {"", "Name = 'n3'"},                // scan in storage order
      {"ByNumber", "Name = 'n3'"},        // scan in index order
      {"ByNumber", "Number > 10"},        // the active index walked
      {"", "Number > 10"},                // ByNumber walked, storage order kept
      {"ByGroupName", "Number > 10"},     // ByNumber walked, ByGroupName's order kept
      {"ByGroupName", "Number BETWEEN 4 AND 12"},
  };
  for (const Case& c : cases) {
    const std::vector<TPerson> order = t.Walk(c.index);
    THalvexExpression expression;
    // passes[k] records whether the expression holds for the k-th record of the walk; Fill loads
    // each person for evaluation.
    expression.ParseFilter(&t.cursor, c.expression, false, false);
    std::vector<bool> passes;
    for (const TPerson& p : order) {
      t.Fill(p);
      passes.push_back(expression.IsTrue());
    }
    for (const bool forward : {true, false}) {
      // With 30 records, at runs 0, 3, …, 30. The last value, 30 == size, covers the start from
      // BOF or EOF.
      for (std::size_t at = 0; at <= order.size(); at += 3) {
        SCOPED_TRACE(::testing::Message() << "[" << c.index << "] " << c.expression << (forward ? " forward" : " backward")
                                          << " from " << (at < order.size() ? order[at].id : 0));
        // Where the nearest match lies in the walk: at == size stands for BOF
        // (forward) or EOF (backward).
        std::int32_t expected = 0;
        if (forward) {
          // Forward from a record, the search begins with the one after it. From BOF it begins
          // with the first.
          for (std::size_t i = at < order.size() ? at + 1 : 0; i < order.size() && !expected; ++i)
            if (passes[i]) expected = order[i].id;
        } else {
          // Backward, the post-decrement starts at at - 1, the record before the cursor. From EOF
          // it starts at the last record.
          for (std::size_t i = at < order.size() ? at : order.size(); i-- > 0 && !expected;)
            if (passes[i]) expected = order[i].id;
        }
        t.cursor.SetIndexName(c.index);
        if (at < order.size()) {
          t.cursor.CurrentRecordID = recordIDs[static_cast<std::size_t>(order[at].id)];
          // BOF and EOF are cleared so that the search goes on from CurrentRecordID.
          t.cursor.BOF = t.cursor.EOF_ = false;
        } else if (forward) {
          t.cursor.SetBOF();
        } else {
          t.cursor.SetEOF();
        }
        THalvexSearchRequest request;
        request.Expression = &expression;
        request.Forward = forward;
        const bool found = t.Table().Search(t.cursor, request);
        // Ids start at 1, so an expected value of 0 means no record should be found.
        ASSERT_EQ(found, expected != 0);
        if (found) {
          ASSERT_TRUE(t.GoToRecordKeepingIndex(request.Found));
          EXPECT_EQ(t.Read().id, expected);
        }
      }
    }
  }
  // Locate and FindKey look for the first match in the cursor's order
  // wherever the cursor stands, and leave it there when nothing matches.
  auto value = [](std::int32_t v) {
    std::vector<THalvexVariant> values(1);
    values[0].SetAsInt32(v);
    return values;
  };
  t.cursor.SetIndexName("ByNumber");
  t.cursor.CurrentRecordID = recordIDs[20];
  t.cursor.BOF = t.cursor.EOF_ = false;
  // The cursor stands on person 20, yet Locate returns person 1, the first with Grp 1 in ByNumber
  // order, so Locate starts from the top.
  ASSERT_TRUE(t.cursor.LocateRecord("Grp", value(1), 0));
  ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(t.Read().id, 1);
  t.cursor.CurrentRecordID = recordIDs[20];
  EXPECT_FALSE(t.cursor.LocateRecord("Grp", value(7), 0));
  // A failed Locate leaves both the record and the BOF flag untouched.
  EXPECT_EQ(t.cursor.CurrentRecordID, recordIDs[20]);
  EXPECT_FALSE(t.cursor.BOF);
  std::vector<std::uint8_t> key = NumberKey(5);
  t.cursor.KeyBuffer = key.data();
  t.cursor.KeyFieldCount = 1;
  // Greater than 5 gives Number 6, person 6, which lies before the cursor's person 20.
  ASSERT_TRUE(t.cursor.FindKey(kConditionGreater));
  EXPECT_EQ(t.cursor.CurrentRecordID, recordIDs[6]);
  // The key vector dies at the end of the test, so the cursor must not keep pointing at it.
  t.cursor.KeyBuffer = nullptr;
}

// Without an active index the best estimate is held to what a scan from the
// cursor's record would read: far into the table a narrow range no longer
// pays, and the first index condition serves.
TEST_F(Search, TheEstimateThresholdCountsFromTheCursorsRecord) {
  std::vector<TRecordID> recordIDs(1);
  for (std::int32_t i = 1; i <= 1000; ++i) recordIDs.push_back(t.Insert({i, "n" + std::to_string(i % 7), i, i % 3}));
  THalvexExpression expression;
  // Only ids 1, 4, 7 and 10 pass. From person 100 or 700 they all lie behind the cursor in storage
  // order, so only the start from BOF finds one.
  expression.ParseFilter(&t.cursor, "Grp = 1 AND Number BETWEEN 1 AND 10", false, false);
  const std::int32_t byNumber = t.Table().IndexManager()->IndexDefs().FindByName("ByNumber")->ObjectID;
  const std::int32_t byGroup = t.Table().IndexManager()->IndexDefs().FindByName("ByGroupName")->ObjectID;
  struct Case {
    std::int32_t from;  // 0: BOF
    std::int32_t index;
  } cases[] = {{0, byNumber}, {100, byNumber}, {700, byGroup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    t.cursor.SetIndexName("");
    if (c.from == 0) {
      t.cursor.SetBOF();
    } else {
      t.cursor.CurrentRecordID = recordIDs[static_cast<std::size_t>(c.from)];
      t.cursor.BOF = t.cursor.EOF_ = false;
    }
    THalvexSearchRequest request;
    request.Expression = &expression;
    // c.from < 10 is true only for the start from BOF.
    EXPECT_EQ(t.Table().Search(t.cursor, request), c.from < 10);
    EXPECT_EQ(request.UsedIndexID, c.index);
  }
}

TEST_F(Search, ARecordInsertedThroughAFilteredCursorLandsAfterTheNearestPassingRecord) {
  // Numbers are 10, 20, …, 80, and the odd ids pass: 1, 3, 5, 7 with numbers 10, 30, 50, 70.
  for (std::int32_t i = 1; i <= 8; ++i) t.Insert({i, "n", 10 * i, i % 2});
  t.cursor.SetIndexName("ByNumber");
  t.cursor.SetFilter("Grp = 1", 0, 1);
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{1, 3, 5, 7}));
  t.Insert({9, "n", 45, 1});   // between 40 (fails) and 50 (passes): after 3 (30)
  t.Insert({10, "n", 5, 1});   // before everything: at the front
  t.Insert({11, "n", 100, 1});  // after everything
  t.Insert({12, "n", 55, 0});  // does not pass
  // Three of the four inserts pass, so the list grows from 4 to 7 without being rebuilt.
  EXPECT_EQ(List().Count(), 7);
  std::vector<std::int32_t> listed;
  // Item counts from 0, unlike IDAt.
  for (std::int64_t i = 0; i < List().Count(); ++i) {
    ASSERT_TRUE(t.GoToRecordKeepingIndex(List().Item(i)));
    listed.push_back(t.Read().id);
  }
  // Person 9 (45) comes right after 3 (30), 10 (5) comes first, and 11 (100) comes last.
  EXPECT_EQ(listed, (std::vector<std::int32_t>{10, 1, 3, 9, 5, 7, 11}));
  List().CheckInvariants();
}

TEST_F(Search, AnUpdateThatLeavesTheFilterMovesToTheFollowingRecord) {
  for (std::int32_t i = 1; i <= 5; ++i) t.Insert({i, "n", i, 1});
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last record" : "a middle record");
    t.cursor.SetFilter("Grp = 1", 0, 1);
    const std::vector<std::int32_t> before = Shown();
    t.cursor.SetBOF();
    // In the middle case the cursor ends on the second shown record; in the last case it ends on
    // the final one.
    const std::int32_t steps = last ? static_cast<std::int32_t>(before.size()) : 2;
    for (std::int32_t i = 0; i < steps; ++i) ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
    TPerson p = t.Read();
    const TRecordID id = t.cursor.CurrentRecordID;
    t.cursor.EditRecord();
    p.group = 2;
    t.Fill(p);
    // The edited record's id is stored at RecordIDOffset after Fill, so the posted buffer names
    // the record being changed.
    StoreRecordID(t.buffer.data() + t.cursor.RecordIDOffset, id);
    t.cursor.PostRecord(false);
    ASSERT_EQ(t.cursor.LastResult, kResultOK) << t.cursor.LastErrorText;
    ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
    // In the middle case, person 2 leaves the filter and the cursor moves to before[2], person 3.
    // In the last case, round one already removed person 2, so before is 1, 3, 4, 5, and leaving
    // from 5 lands on before[2], person 4, because nothing follows.
    EXPECT_EQ(t.Read().id, before[static_cast<std::size_t>(last ? steps - 2 : steps)]);
    EXPECT_EQ(t.cursor.GetRecordCount(), static_cast<std::int64_t>(before.size()) - 1);
  }
}

TEST_F(Search, FindKeyFindsTheFirstRecordOfEachSearchType) {
  // Since 7 and 20 share no factor, 40 ids give each number 0..19 exactly twice. -1 and 25 lie
  // outside that span.
  for (std::int32_t i = 1; i <= 40; ++i) t.Insert({i, "n", (i * 7) % 20, 0});
  t.cursor.SetIndexName("ByNumber");
  const std::vector<TPerson> order = t.Walk("ByNumber");
  for (std::uint8_t type = kConditionEqual; type <= kConditionGreaterOrEqual; ++type)
    for (std::int32_t value : {-1, 0, 7, 13, 19, 25}) {
      SCOPED_TRACE(::testing::Message() << "type " << int{type} << " value " << value);
      std::vector<std::uint8_t> key = NumberKey(value);
      t.cursor.KeyBuffer = key.data();
      t.cursor.KeyFieldCount = 1;
      const TPerson* expected = nullptr;
      for (const TPerson& p : order) {
        // The oracle takes the first record of the ByNumber walk for which the comparison holds.
        // For example, less than 0 finds none, and greater than 19 finds none.
        const int c = p.number < value ? -1 : p.number > value ? 1 : 0;
        const bool holds = type == kConditionEqual ? c == 0 : type == kConditionLess ? c < 0
                           : type == kConditionGreater ? c > 0 : type == kConditionLessOrEqual ? c <= 0 : c >= 0;
        if (holds) {
          expected = &p;
          break;
        }
      }
      t.cursor.SetBOF();
      const bool found = t.cursor.FindKey(type);
      ASSERT_EQ(found, expected != nullptr);
      if (!found) {
        EXPECT_TRUE(t.cursor.BOF) << "a failed search leaves the position";
        continue;
      }
      ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
      EXPECT_EQ(t.Read().id, expected->id);
    }
  std::vector<std::uint8_t> key = NumberKey(7);
  t.cursor.KeyBuffer = key.data();
  // Types 0 and 6 are refused with native error 10388.
  for (std::int32_t type : {0, 6})
    EXPECT_EQ(Raised([&] { t.cursor.FindKey(type); }).NativeError(), 10388) << "type " << type;
  t.cursor.KeyBuffer = nullptr;
}

TEST_F(Search, AContinuedScanGoesOnPastTheKeyOfTheScratchRecord) {
  FillPeople(30);
  t.cursor.SetIndexName("ByNumber");
  std::vector<std::uint8_t> scratch = NumberKey(17);
  t.cursor.ScratchBuffer = scratch.data();
  // With one scan condition and no expression, the search is measured against the scratch record's
  // Number of 17.
  t.cursor.ScanConditionCount = 1;
  t.cursor.BOF = t.cursor.EOF_ = false;
  for (const bool forward : {true, false}) {
    THalvexSearchRequest request;
    request.Forward = forward;
    ASSERT_TRUE(t.Table().Search(t.cursor, request));
    ASSERT_TRUE(t.GoToRecordKeepingIndex(request.Found));
    // The search continues past the key 17 itself: person 18 forward, person 16 backward.
    EXPECT_EQ(t.Read().id, forward ? 18 : 16);
  }
  // At BOF there is nothing to continue from.
  t.cursor.SetBOF();
  THalvexSearchRequest request;
  ASSERT_TRUE(t.Table().Search(t.cursor, request));
  ASSERT_TRUE(t.GoToRecordKeepingIndex(request.Found));
  EXPECT_EQ(t.Read().id, 1);
  t.cursor.ScanConditionCount = 0;
  t.cursor.ScratchBuffer = nullptr;
}

TEST_F(Search, LocateFindsTheFirstMatchInTheCurrentOrder) {
  FillPeople(60);
  struct Case {
    const char* index;
    const char* fields;
    std::vector<THalvexVariant> values;
    std::int32_t options;
  };
  auto Int = [](std::int32_t v) {
    THalvexVariant x;
    x.SetAsInt32(v);
    return x;
  };
  auto Text = [](const char* v) {
    THalvexVariant x;
    x.SetAsString(v);
    return x;
  };
  const Case cases[] = {
      {"", "Number", {Int(33)}, 0},
      {"ByNumber", "Number", {Int(33)}, 0},
      {"ByGroupName", "Number", {Int(33)}, 0},
      {"ByGroupName", "Grp;Name", {Int(2), Text("n3")}, 0},
      {"ByNumber", "Name", {Text("N5")}, 2},
      {"", "Number", {Int(99)}, 0},
      {"ByGroupName", "Grp", {Int(1)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << ": " << c.fields);
    const std::vector<TPerson> order = t.Walk(c.index);
    // The oracle: the same condition evaluated on each record in order.
    THalvexExpression oracle;
    // Bit 1 and bit 2 of the options feed the oracle's two flags, just as the same options go to
    // LocateRecord.
    oracle.BuildLocateCondition(&t.cursor, c.fields, c.values, (c.options & 1) != 0, (c.options & 2) != 0);
    std::int32_t expected = -1;
    for (const TPerson& p : order) {
      t.Fill(p);
      if (oracle.IsTrue()) {
        expected = p.id;
        break;
      }
    }
    t.cursor.SetIndexName(c.index);
    t.cursor.SetBOF();
    const bool found = t.cursor.LocateRecord(c.fields, c.values, c.options);
    // A Number of 99 exceeds the 60 people, so that case expects no match.
    ASSERT_EQ(found, expected >= 0);
    if (found) {
      EXPECT_EQ(t.Read().id, expected);
    }
  }
}

TEST_F(Search, TheRecordCallbackAndTheExternalFilterRestrictToo) {
  FillPeople(30);
  t.cursor.OnFilterRecord = [&](const std::uint8_t* record) {
    std::int32_t id = 0;
    GetFieldValue(kPersonID, t.cursor.FieldDefs, &id, record);
    return id % 5 == 0;
  };
  // The list is rebuilt so the newly set callback takes effect.
  t.cursor.ResetRecordList();
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{5, 10, 15, 20, 25, 30}));
  THalvexExpression external;
  external.ParseFilter(&t.cursor, "Number > 12", true, false);
  t.cursor.SetExternalFilter(&external);
  // The external filter is combined with the callback: multiples of 5 above 12.
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{15, 20, 25, 30}));
  t.cursor.SetExternalFilter(nullptr);
  t.cursor.OnFilterRecord = nullptr;
  t.cursor.ResetRecordList();
  // With both removed and the list rebuilt, all 30 records show again.
  EXPECT_EQ(t.cursor.GetRecordCount(), 30);
}

TEST_F(Search, BulkChangesOfAFilteredCursorReachOnlyWhatItShows) {
  FillPeople(12);
  t.cursor.SetFilter("Grp = 1", 0, 1);
  THalvexVariant v;
  v.SetAsInt32(99);
  t.cursor.UpdateAllRecords({"Number"}, {v});
  t.cursor.ClearFilter();
  std::int32_t changed = 0;
  for (const TPerson& p : t.Walk("")) {
    EXPECT_EQ(p.number == 99, p.group == 1) << p.id;
    changed += p.number == 99;
  }
  // Grp 1 among 1..12 is ids 1, 4, 7 and 10.
  EXPECT_EQ(changed, 4);
  t.cursor.SetFilter("Grp = 2", 0, 1);
  t.cursor.DeleteAllRecords();
  t.cursor.ClearFilter();
  // Grp 2 (ids 2, 5, 8, 11) is deleted, leaving 8 records.
  EXPECT_EQ(t.cursor.GetRecordCount(), 8);
  for (const TPerson& p : t.Walk("")) EXPECT_NE(p.group, 2) << p.id;
}

// Random filters from a small grammar, through the search and through a
// plain walk that evaluates the text record by record: the same records in
// the same order.
std::string Atom(std::mt19937& rng) {
  // The random generator is shared with the caller, so the seed fixes every atom drawn.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  const std::string op = ops[pick(6)];
  switch (pick(6)) {
    // Values -5..54 reach below and above the stored numbers 0..49, so comparisons can also match
    // none or all.
    case 0: return "Number " + op + " " + std::to_string(pick(60) - 5);
    case 1: return "ID " + op + " " + std::to_string(pick(220));
    case 2: return "Grp " + op + " " + std::to_string(pick(5));
    case 3: {
      const int a = pick(60);
      // The upper end can fall up to 3 below the lower end, giving an empty BETWEEN.
      return "Number BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + pick(20) - 3);
    }
    // The literal stands on the left, so the operator has to be read mirrored.
    case 4: return std::to_string(pick(200)) + " " + op + " ID";
    default: return "Name = 'n" + std::to_string(pick(9)) + "'";
  }
}

std::string RandomFilter(std::mt19937& rng) {
  // The five shapes are: one atom, two or three joined by AND, an OR of two, and a negated atom
  // ANDed with another.
  switch (rng() % 5) {
    case 0: return Atom(rng);
    case 1: return Atom(rng) + " AND " + Atom(rng);
    case 2: return Atom(rng) + " AND " + Atom(rng) + " AND " + Atom(rng);
    case 3: return Atom(rng) + " OR " + Atom(rng);
    default: return "NOT (" + Atom(rng) + ") AND " + Atom(rng);
  }
}

TEST_F(Search, RandomFiltersAgreeWithEvaluationRecordByRecord) {
  std::mt19937 rng(20261213);
  for (std::int32_t i = 1; i <= 200; ++i) {
    // Ids are drawn at random from 0..219, so some repeat and others are missing. About one person
    // in ten has a NULL number.
    TPerson p{static_cast<std::int32_t>(rng() % 220), "n" + std::to_string(rng() % 9),
              static_cast<std::int32_t>(rng() % 50), static_cast<std::int32_t>(rng() % 5)};
    p.nullNumber = rng() % 10 == 0;
    t.Insert(p);
  }
  const char* indexes[] = {"", "ByID", "ByNumber", "ByGroupName"};
  for (int round = 0; round < 300; ++round) {
    const std::string filter = RandomFilter(rng);
    const char* index = indexes[rng() % 4];
    SCOPED_TRACE(::testing::Message() << "round " << round << " [" << index << "] " << filter);
    // The previous round's filter and range are removed first, so that Walk sees every record.
    t.cursor.ClearFilter();
    t.cursor.CancelRange();
    const std::vector<TPerson> order = t.Walk(index);
    THalvexExpression oracle;
    oracle.ParseFilter(&t.cursor, filter, true, false);
    // Half the rounds over ByNumber also restrict by a range, open at either
    // end or not; NULL numbers order before every number.
    const bool ranged = std::string(index) == "ByNumber" && rng() % 2 == 0;
    const bool hasStart = ranged && rng() % 4 != 0, hasEnd = ranged && rng() % 4 != 0;
    const std::int32_t lo = static_cast<std::int32_t>(rng() % 50), hi = lo + static_cast<std::int32_t>(rng() % 30);
    const bool startExclusive = rng() % 2 == 0, endExclusive = rng() % 2 == 0;
    auto inRange = [&](const TPerson& p) {
      // NULLs order before every number, so any start bound drops them, while an end bound alone
      // keeps them. For example, an exclusive start with lo = 10 drops number 10 as well.
      if (hasStart && (p.nullNumber || (startExclusive ? p.number <= lo : p.number < lo))) return false;
      if (hasEnd && !p.nullNumber && (endExclusive ? p.number >= hi : p.number > hi)) return false;
      return true;
    };
    std::vector<std::int32_t> expected;
    for (const TPerson& p : order) {
      t.Fill(p);
      if (inRange(p) && oracle.IsTrue()) expected.push_back(p.id);
    }
    SCOPED_TRACE(::testing::Message() << "range " << (hasStart ? (startExclusive ? "(" : "[") : "-") << lo << ".."
                                      << hi << (hasEnd ? (endExclusive ? ")" : "]") : "-"));
    t.cursor.SetIndexName(index);
    // Both keys are built in every round. An open end is passed as nullptr.
    std::vector<std::uint8_t> startKey = NumberKey(lo), endKey = NumberKey(hi);
    if (ranged)
      t.cursor.SetRange(hasStart ? startKey.data() : nullptr, hasEnd ? endKey.data() : nullptr, startExclusive,
                        endExclusive, 1, 1);
    t.cursor.SetFilter(filter, 0, 1);
    ASSERT_EQ(Shown(), expected);
    EXPECT_EQ(t.cursor.GetRecordCount(), static_cast<std::int64_t>(expected.size()));
    List().CheckInvariants();
    // The range is cancelled here so the next round starts without it.
    t.cursor.CancelRange();
  }
}

}  // namespace
}  // namespace halvex::testing
