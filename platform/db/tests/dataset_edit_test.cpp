// Opening, closing and changing records: the order of events, hooks and
// link notifications for each operation, the ring around inserted and
// deleted records, error events and batching of notifications.

#include <gtest/gtest.h>

#include "platform/db/database_error.h"
#include "platform/db/tests/dataset_fixture.h"

namespace platform::testing {
namespace {

using Ids = std::vector<int>;

// A ring of five records and one link over it; events, hooks and link
// notifications all go to one journal.
class Changes : public ::testing::Test {
 protected:
  // The members are built in declaration order, so `journal` exists before `people` and `link`.
  // The link has an empty tag, so its notifications go into the journal untagged, next to the
  // dataset's event names.
  Changes() : people(PeopleColumns()), link(journal, "") {
    people.SetName("People");
    source.SetDataSet(&people);
    // The link gets five buffers before it is attached, so its window holds five records, e.g. IDs
    // 1 to 5 just after filling.
    link.SetBufferCount(5);
    link.SetDataSource(&source);
  }

  // Fills, positions on `id`, then starts journaling.
  void Prepare(int records, int id) {
    FillPeople(people, records);
    // FillPeople leaves the first record active, so moving `id - 1` makes record `id` active; for
    // `id` 3 that is MoveBy(2).
    people.MoveBy(id - 1);
    // Events and hooks are attached only after filling, and the clear drops the link notes left by
    // filling, so each test's journal starts with its own operation.
    JournalEvents(people, journal);
    people.hookJournal = &journal;
    journal.clear();
  }

  // Setting fields needs the dataset in edit or insert state; otherwise it raises "Dataset not in
  // edit or insert mode".
  void SetPerson(int id, const std::string& name) {
    people.FieldByName("ID").SetAsInteger(id);
    people.FieldByName("NAME").SetAsString(name);
  }

  Journal journal;  // first: the others write to it until they are gone
  TVectorDataSet people;
  TDataSource source;
  TProbeLink link;
};

TEST_F(Changes, OpenAndCloseInOrder) {
  // The dataset is filled and closed first, so the events are attached while it is inactive and
  // Open is journaled from its first step.
  FillPeople(people, 3);
  people.Close();
  JournalEvents(people, journal);
  people.hookJournal = &journal;
  journal.clear();
  people.Open();
  EXPECT_EQ(journal,
            (Journal{"BeforeOpen", "InternalOpen", "InternalInitFieldDefs", "active on", "AfterOpen", "AfterScroll"}));
  journal.clear();
  people.Close();
  // On close the link hears "active off" after BeforeClose and before InternalClose.
  EXPECT_EQ(journal, (Journal{"BeforeClose", "active off", "InternalClose", "AfterClose"}));
  EXPECT_EQ(people.State(), dsInactive);
  EXPECT_EQ(people.FieldCount(), 0);  // default fields go with the cursor
}

TEST_F(Changes, EditAndPostInOrder) {
  Prepare(10, 3);
  people.Edit();
  // "check" is the link's CheckBrowseMode, heard before BeforeEdit; "record *" is RecordChanged
  // with no field.
  EXPECT_EQ(journal, (Journal{"check", "BeforeEdit", "InternalEdit", "editing on", "record *", "AfterEdit"}));
  EXPECT_FALSE(people.Modified());
  journal.clear();
  // A field change marks the record modified and reaches the link as RecordChanged with that
  // field's name.
  people.FieldByName("NAME").SetAsString("Anna");
  EXPECT_TRUE(people.Modified());
  EXPECT_EQ(journal, (Journal{"record NAME"}));
  journal.clear();
  people.Post();
  // The link writes its pending data ("update") before anything else in Post, including the check.
  EXPECT_EQ(journal, (Journal{"update", "check", "BeforePost", "InternalPost", "editing off", "changed", "AfterPost"}));
  // Edited in place: same ring, same row.
  EXPECT_EQ(link.WindowIds(), (Ids{1, 2, 3, 4, 5}));
  // Record 3 is the third row of a window that starts at ID 1, so its row index is 2.
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(people.FieldByName("NAME").AsString(), "Anna");
  // Refresh reads the stored records again, so the name can only survive it if Post stored it.
  people.Refresh();
  EXPECT_EQ(people.FieldByName("NAME").AsString(), "Anna");
}

TEST_F(Changes, InsertInTheMiddleOfTheRingAndPost) {
  Prepare(10, 3);
  people.Insert();
  // Unlike Edit, Insert fires scroll events around the insert and sends "changed" rather than
  // "record *".
  EXPECT_EQ(journal, (Journal{"check", "BeforeInsert", "BeforeScroll", "InternalInsert", "editing on", "OnNewRecord",
                              "changed", "AfterInsert", "AfterScroll"}));
  // The new record takes the active row and pushes the rest down; the last
  // one leaves the ring.
  EXPECT_EQ(link.WindowIds(), (Ids{1, 2, 0, 3, 4}));
  // The new record's fields start null; WindowIds reads that null ID as 0.
  EXPECT_TRUE(people.FieldByName("ID").IsNull());
  SetPerson(100, "new");
  journal.clear();
  people.Post();
  EXPECT_EQ(journal, (Journal{"update", "check", "BeforePost", "InternalPost", "editing off", "changed", "AfterPost"}));
  EXPECT_EQ(link.WindowIds(), (Ids{1, 2, 100, 3, 4}));
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 100);
  // AllIds walks from First, so the new record sits between IDs 2 and 3 in storage, not only in
  // the ring.
  EXPECT_EQ(AllIds(people), (Ids{1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Changes, CancelOfAnInsertRestoresTheRing) {
  Prepare(10, 3);
  people.Insert();
  SetPerson(100, "new");
  journal.clear();
  people.Cancel();
  // Cancelling an insert scrolls back, so scroll events wrap it; the active record is ID 3 again
  // and the stored count stays 10.
  EXPECT_EQ(journal, (Journal{"check", "BeforeCancel", "BeforeScroll", "InternalCancel", "editing off", "changed",
                              "AfterCancel", "AfterScroll"}));
  EXPECT_EQ(link.WindowIds(), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(people.StoredCount(), 10u);
}

TEST_F(Changes, CancelOfAnEditRestoresTheValues) {
  Prepare(10, 4);
  people.Edit();
  people.FieldByName("NAME").SetAsString("changed");
  // OldValue keeps the value from before the edit; FillPeople named record 4 "n4".
  EXPECT_EQ(people.FieldByName("NAME").OldValue().AsString(), "n4");
  journal.clear();
  people.Cancel();
  // Cancelling an edit does not move, so no scroll events appear here, unlike cancelling an
  // insert.
  EXPECT_EQ(journal, (Journal{"check", "BeforeCancel", "InternalCancel", "editing off", "changed", "AfterCancel"}));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), "n4");
}

TEST_F(Changes, AppendFillsTheRingFromTheEnd) {
  Prepare(10, 3);
  people.Append();
  EXPECT_EQ(journal, (Journal{"check", "BeforeInsert", "BeforeScroll", "InternalInsert", "editing on", "OnNewRecord",
                              "changed", "AfterInsert", "AfterScroll"}));
  // Append goes to the end first, so the window shows the last four records (7 to 10) followed by
  // the new one.
  EXPECT_EQ(link.WindowIds(), (Ids{7, 8, 9, 10, 0}));
  SetPerson(11, "last");
  people.Post();
  EXPECT_EQ(link.WindowIds(), (Ids{7, 8, 9, 10, 11}));
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 11);
  people.Last();
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 11);
}

TEST_F(Changes, InsertIntoAnEmptyDataSet) {
  // With no records, MoveBy(0) keeps the empty dataset as it is.
  Prepare(0, 1);
  people.Insert();
  // The record being inserted already counts, so the dataset is not empty before the post.
  EXPECT_FALSE(people.IsEmpty());
  SetPerson(7, "only");
  people.Post();
  EXPECT_EQ(AllIds(people), (Ids{7}));
  EXPECT_EQ(people.RecordCount(), 1);
}

TEST_F(Changes, EditOfAnEmptyDataSetInserts) {
  Prepare(0, 1);
  // An empty dataset has no record to edit, so Edit switches to insert state.
  people.Edit();
  EXPECT_EQ(people.State(), dsInsert);
}

struct DeleteCase {
  const char* name;
  int at;  // ID made active (1 or the last)
  int records;
  Ids ring;    // ring after the delete
  int active;  // ID then active
};

class DeleteAtTheEnds : public Changes, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteAtTheEnds, TheNeighbourTakesThePlace) {
  const DeleteCase& c = GetParam();
  Prepare(c.records, c.at);
  people.Delete();
  // Delete sends no editing notes; the link hears "changed" between InternalDelete and
  // AfterDelete.
  EXPECT_EQ(journal, (Journal{"check", "BeforeDelete", "BeforeScroll", "InternalDelete", "changed", "AfterDelete",
                              "AfterScroll"}));
  EXPECT_EQ(link.WindowIds(), c.ring);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), c.active);
  // The cast matches StoredCount's unsigned type.
  EXPECT_EQ(people.StoredCount(), static_cast<std::size_t>(c.records - 1));
}

// Deleting ID 1 of ten moves the next record into its place (window 2 to 6). Deleting ID 10 makes
// ID 9 active (window 5 to 9). With three records, two are left, so the window has two rows. The
// last lambda names each instance after its `name` field.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteAtTheEnds,
                         ::testing::Values(DeleteCase{"First", 1, 10, {2, 3, 4, 5, 6}, 2},
                                           DeleteCase{"Last", 10, 10, {5, 6, 7, 8, 9}, 9},
                                           DeleteCase{"LastOfThree", 3, 3, {1, 2}, 2}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.name; });

TEST_F(Changes, DeletingTheOnlyRecordEmptiesTheDataSet) {
  Prepare(1, 1);
  people.Delete();
  EXPECT_TRUE(people.IsEmpty());
  EXPECT_TRUE(people.BOF());
  EXPECT_TRUE(people.EOF_());
  // The link's window is empty as well.
  EXPECT_EQ(link.RecordCount(), 0);
  try {
    people.Delete();
    FAIL() << "Delete of an empty dataset returned";
  } catch (const EDatabaseError& e) {
    // The message is prefixed with the name given by SetName.
    EXPECT_EQ(e.Message(), "People: Cannot perform this operation on an empty dataset");
  }
}

TEST_F(Changes, DeleteWhileInsertingCancels) {
  Prepare(5, 2);
  people.Insert();
  // Delete during an insert cancels the insert, so no stored record goes and ID 2 is active again.
  people.Delete();
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_EQ(people.StoredCount(), 5u);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 2);
}

TEST_F(Changes, InsertRecordAndAppendRecordPostThroughAddRecord) {
  Prepare(3, 2);
  people.InsertRecord({TVariant::Integer(50), TVariant::String("inserted"), TVariant()});
  // InsertRecord stores through the InternalAddRecord hook and never calls InternalPost.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "InternalAddRecord insert"), journal.end());
  EXPECT_EQ(std::find(journal.begin(), journal.end(), "InternalPost"), journal.end());
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_TRUE(people.FieldByName("AGE").IsNull());  // an empty value skips the field
  people.AppendRecord({TVariant::Integer(60)});
  // The inserted 50 lands before the active record 2, and AppendRecord puts 60 last.
  EXPECT_EQ(AllIds(people), (Ids{1, 50, 2, 3, 60}));
}

TEST_F(Changes, AFailedAppendRecordLeavesNothingBehind) {
  Prepare(3, 2);
  // A string that cannot be an integer ID makes AppendRecord throw; no partial record stays behind
  // and the state returns to browse.
  EXPECT_THROW(people.AppendRecord({TVariant::String("not a number")}), EDatabaseError);
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_EQ(people.StoredCount(), 3u);
}

TEST_F(Changes, CheckBrowseModePostsOnlyModifiedRecords) {
  Prepare(5, 2);
  people.Edit();
  journal.clear();
  // Nothing was changed, so CheckBrowseMode cancels the edit.
  people.CheckBrowseMode();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "InternalCancel"), journal.end());
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(99);
  journal.clear();
  // This time the record is modified, so CheckBrowseMode posts it.
  people.CheckBrowseMode();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "InternalPost"), journal.end());
  EXPECT_EQ(people.FieldByName("AGE").AsInteger(), 99);
}

TEST_F(Changes, MovingPostsAPendingEdit) {
  Prepare(5, 2);
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(77);
  // Moving first posts the pending edit, so coming back to ID 2 with Prior finds 77.
  people.Next();
  EXPECT_EQ(people.State(), dsBrowse);
  people.Prior();
  EXPECT_EQ(people.FieldByName("AGE").AsInteger(), 77);
}

TEST_F(Changes, ClosingDiscardsAPendingEdit) {
  Prepare(5, 2);
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(77);
  journal.clear();
  people.Close();
  // The edit is dropped without InternalPost or InternalCancel; "active off" comes before "editing
  // off".
  EXPECT_EQ(journal, (Journal{"BeforeClose", "active off", "editing off", "InternalClose", "AfterClose"}));
  people.Open();
  people.Next();
  // After reopening, Next reaches ID 2, whose AGE is the original 20 + 2.
  EXPECT_EQ(people.FieldByName("AGE").AsInteger(), 22);
}

TEST_F(Changes, ReadOnlyDataSetRefusesChanges) {
  Prepare(3, 1);
  people.SetReadOnly(true);
  const std::function<void()> operations[] = {[&] { people.Edit(); }, [&] { people.Insert(); },
                                              [&] { people.Append(); }, [&] { people.Delete(); }};
  for (const auto& operation : operations) {
    try {
      operation();
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the other operations.
      ADD_FAILURE() << "a change of a read-only dataset returned";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), "People: Cannot modify a read-only dataset");
    }
  }
  // No refused operation leaves the browse state.
  EXPECT_EQ(people.State(), dsBrowse);
}

TEST_F(Changes, OperationsThatNeedEditingOrAnOpenDataSetSaySo) {
  Prepare(3, 1);
  struct Case {
    std::function<void()> operation;
    const char* message;
  } cases[] = {
      {[&] { people.Post(); }, "People: Dataset not in edit or insert mode"},
      {[&] { people.FieldByName("AGE").SetAsInteger(1); }, "People: Dataset not in edit or insert mode"},
      {[&] { people.ClearFields(); }, "People: Dataset not in edit or insert mode"},
      {[&] {
         // This case closes the dataset, so it must stay last; the cases before it need the
         // dataset open.
         people.Close();
         people.Next();
       },
       "People: Cannot perform this operation on a closed dataset"},
  };
  for (const Case& c : cases) {
    try {
      c.operation();
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(Changes, RequiredFieldsMustHaveAValue) {
  // The fourth value marks ID as required.
  TVectorDataSet strict({{"ID", ftInteger, 0, true}, {"NAME", ftString, 10, false}});
  strict.Open();
  strict.Insert();
  strict.FieldByName("NAME").SetAsString("x");
  try {
    strict.Post();
    FAIL() << "Post without the required ID returned";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'ID' must have a value");
  }
  // A refused post keeps the insert open, so the missing value can be set and the post tried
  // again.
  EXPECT_EQ(strict.State(), dsInsert);
  strict.FieldByName("ID").SetAsInteger(1);
  strict.Post();
  EXPECT_EQ(strict.StoredCount(), 1u);
}

struct ErrorActionCase {
  const char* name;
  TDataAction action;
  // `failures` is how many times FailHook refuses the hook, and `expectedCalls` is how many times
  // the hook runs in all.
  int failures;       // times the hook refuses
  int expectedCalls;  // times the hook runs
  enum { Passes, Fails, Aborts } outcome;
};

class ErrorEvents : public Changes, public ::testing::WithParamInterface<ErrorActionCase> {};

TEST_P(ErrorEvents, TheActionDecidesForPostEditAndDelete) {
  const ErrorActionCase& c = GetParam();
  struct Operation {
    const char* hook;
    TDataSetErrorEvent TDataSet::*event;
    std::function<void(TVectorDataSet&)> run;
    TDataSetState failedState;
  } operations[] = {
      {"InternalPost", &TDataSet::OnPostError,
       [](TVectorDataSet& d) {
         d.Edit();
         d.FieldByName("AGE").SetAsInteger(1);
         d.Post();
       },
       dsEdit},
      {"InternalEdit", &TDataSet::OnEditError, [](TVectorDataSet& d) { d.Edit(); }, dsBrowse},
      {"InternalDelete", &TDataSet::OnDeleteError, [](TVectorDataSet& d) { d.Delete(); }, dsBrowse},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.hook);
    Journal hooks;
    // Each operation gets a fresh three-record dataset, so a failed state from one cannot affect
    // the next.
    TVectorDataSet dataSet(PeopleColumns());
    FillPeople(dataSet, 3);
    dataSet.hookJournal = &hooks;
    int heard = 0;
    dataSet.*op.event = [&](TDataSet& sender, Exception& error, TDataAction& action) {
      EXPECT_EQ(&sender, &dataSet);
      EXPECT_EQ(error.Message(), std::string(op.hook) + " refused");
      ++heard;
      // Whatever action the case chooses decides what the dataset does after the refusal.
      action = c.action;
    };
    // From here the named hook fails `c.failures` times, and each failure raises "<hook> refused".
    dataSet.FailHook(op.hook, c.failures);
    switch (c.outcome) {
      case ErrorActionCase::Passes:
        op.run(dataSet);
        // A successful Edit leaves edit state; a successful Post or Delete ends in browse.
        EXPECT_EQ(dataSet.State(), op.hook == std::string("InternalEdit") ? dsEdit : dsBrowse);
        break;
      case ErrorActionCase::Fails:
        EXPECT_THROW(op.run(dataSet), EDatabaseError);
        EXPECT_EQ(dataSet.State(), op.failedState);
        break;
      case ErrorActionCase::Aborts:
        EXPECT_THROW(op.run(dataSet), EAbort);
        EXPECT_EQ(dataSet.State(), op.failedState);
        break;
    }
    // Retry: the hook refuses twice, the handler runs twice, and the third run works, so heard is
    // min(2, 3) = 2 and the hook runs 3 times. Fail and Abort stop after one refusal, so both
    // counts are 1.
    EXPECT_EQ(heard, std::min(c.failures, c.expectedCalls));
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), op.hook), c.expectedCalls);
    // A failed Post leaves dsEdit; Cancel ends that state before the dataset goes out of scope.
    dataSet.Cancel();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorEvents,
                         ::testing::Values(ErrorActionCase{"RetryUntilItWorks", daRetry, 2, 3, ErrorActionCase::Passes},
                                           ErrorActionCase{"Fail", daFail, 1, 1, ErrorActionCase::Fails},
                                           ErrorActionCase{"Abort", daAbort, 1, 1, ErrorActionCase::Aborts}),
                         [](const ::testing::TestParamInfo<ErrorActionCase>& info) { return info.param.name; });

TEST_F(Changes, DisableControlsBatchesNotificationsIntoOne) {
  Prepare(10, 1);
  int changes = 0;
  source.OnDataChange = [&changes](TDataSource&, TField*) { ++changes; };
  people.DisableControls();
  // The calls nest, so one EnableControls below is not enough.
  people.DisableControls();
  // Moving 7 from ID 1 makes ID 8 active.
  people.MoveBy(7);
  people.Edit();
  people.FieldByName("AGE").SetAsInteger(5);
  people.Post();
  people.EnableControls();
  EXPECT_TRUE(people.ControlsDisabled());
  // Only the dataset's own events while disabled; no link heard anything.
  const auto isLinkNote = [](const std::string& e) {
    for (const char* note : {"check", "update", "changed", "layout", "record", "editing", "scrolled", "active"})
      if (e.starts_with(note)) return true;
    return false;
  };
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(), isLinkNote), 0);
  EXPECT_EQ(changes, 0);
  journal.clear();
  // The second call matches the nesting, and all that was held back arrives as a single "changed".
  people.EnableControls();
  EXPECT_EQ(journal, (Journal{"changed"}));
  EXPECT_EQ(changes, 1);
  // The window caught up with the moves it did not hear.
  EXPECT_EQ(link.WindowIds(), (Ids{4, 5, 6, 7, 8}));
  // ID 8 is the last row of the window 4 to 8, so its row index is 4.
  EXPECT_EQ(link.ActiveRecord(), 4);
}

TEST_F(Changes, EnableControlsReportsAStateChangeMadeMeanwhile) {
  Prepare(3, 1);
  people.DisableControls();
  people.Edit();
  people.EnableControls();
  // While disabled, no check is sent; the editing change and one "changed" come only when controls
  // are enabled.
  EXPECT_EQ(journal, (Journal{"BeforeEdit", "InternalEdit", "AfterEdit", "editing on", "changed"}));
  people.Cancel();
  journal.clear();
  people.DisableControls();
  people.Close();
  people.EnableControls();
  // Closed: the state change, but no data change.
  EXPECT_EQ(journal, (Journal{"BeforeClose", "InternalClose", "AfterClose", "active off"}));
}

TEST_F(Changes, OnNewRecordSetsValuesWithoutMarkingTheRecordModified) {
  Prepare(2, 1);
  people.OnNewRecord = [](TDataSet& d) { d.FieldByName("AGE").SetAsInteger(18); };
  people.Append();
  EXPECT_EQ(people.FieldByName("AGE").AsInteger(), 18);
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels and only the two
  // records stay.
  EXPECT_FALSE(people.Modified());
  people.CheckBrowseMode();  // nothing typed: cancelled
  EXPECT_EQ(people.StoredCount(), 2u);
}

TEST_F(Changes, AFailingOnNewRecordLeavesBrowseState) {
  Prepare(3, 2);
  people.OnNewRecord = [](TDataSet&) { DatabaseError("no new records today"); };
  // The throwing OnNewRecord undoes the insert: browse state, ID 2 active, and a window of the
  // three stored records.
  EXPECT_THROW(people.Insert(), EDatabaseError);
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(link.WindowIds(), (Ids{1, 2, 3}));
}

TEST_F(Changes, ActiveSetWhileLoadingOpensWhenLoaded) {
  people.BeginLoading();
  // SetActive is held back while loading and takes effect at EndLoading.
  people.SetActive(true);
  EXPECT_FALSE(people.Active());
  people.EndLoading();
  EXPECT_TRUE(people.Active());
}

TEST_F(Changes, BlockReadMovesWithoutTellingControls) {
  Prepare(10, 1);
  people.SetBlockReadSize(4);
  EXPECT_EQ(people.State(), dsBlockRead);
  EXPECT_EQ(source.State(), dsBrowse);  // the source never saw the block state
  journal.clear();
  int sum = 0;
  while (!people.EOF_()) {
    sum += people.FieldByName("ID").AsInteger();
    people.Next();
  }
  // The walk covers IDs 1 to 10 once each: 1 + 2 + ... + 10 = 55.
  EXPECT_EQ(sum, 55);
  // Only the dataset's own scroll events; the link heard nothing.
  EXPECT_FALSE(journal.empty());
  EXPECT_TRUE(std::all_of(journal.begin(), journal.end(),
                          [](const std::string& e) { return e == "BeforeScroll" || e == "AfterScroll"; }));
  // Leaving block read tells the link once. The walk ended on the last record, so the window is 6
  // to 10.
  people.SetBlockReadSize(0);
  EXPECT_EQ(people.State(), dsBrowse);
  EXPECT_EQ(journal.back(), "changed");
  EXPECT_EQ(link.WindowIds(), (Ids{6, 7, 8, 9, 10}));
}

TEST_F(Changes, RefreshReadsTheRecordsAgain) {
  Prepare(3, 2);
  journal.clear();
  people.Refresh();
  // The link's check comes after BeforeRefresh, and refresh keeps ID 2 active.
  EXPECT_EQ(journal, (Journal{"BeforeRefresh", "check", "InternalRefresh", "changed", "AfterRefresh"}));
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 2);
}

}  // namespace
}  // namespace platform::testing
