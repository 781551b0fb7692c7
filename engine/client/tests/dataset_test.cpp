// THalvexDataSet over a memory table: opening, navigation across the buffer
// ring, record changes with their events and outcome messages, bookmarks,
// record numbers and the native forms of field values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/tests/dataset_support.h"
#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/rtl/date_time.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using platform::EDatabaseError;
using platform::TDataSet;

// Each test gets a started engine, a freshly created Photos memory table and an unopened
// TTestDataSet over it, and the dataset is destroyed before the engine fixture tears down. Helpers
// append records titled T1..Tn with matching Number values, and they walk the records forwards or
// backwards collecting titles, so most checks compare title lists. Some tests derive their own
// dataset or cursor inline to leave the cursor out or make it fail. Others hang handlers on the
// database component's record events to journal their order or abort changes. The last group
// checks how date, time, single and wide-text values are stored natively and read back.
class DataSetTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The table uses the default slot count, and the dataset stays closed so tests can check its
    // state before Open.
    CreatePhotosTable();
    data = std::make_unique<TTestDataSet>("Photos");
  }
  void TearDown() override {
    // The dataset's destructor closes it, releasing its cursor and database hold, and this must
    // happen before EngineTest::TearDown runs.
    data.reset();
    EngineTest::TearDown();
  }

  // With count 3 this posts T1/1, T2/2 and T3/3 in that order. The dataset is left in browse state
  // on the last record posted.
  void AppendTitles(std::int32_t count) {
    for (std::int32_t i = 1; i <= count; ++i) {
      data->Append();
      data->FieldByName("Title").SetAsString("T" + std::to_string(i));
      data->FieldByName("Number").SetAsInteger(i);
      data->Post();
    }
  }
  std::vector<std::string> Forward() {
    std::vector<std::string> titles;
    // Only records the cursor shows are collected, so an active filter shortens the list.
    for (data->First(); !data->EOF_(); data->Next()) titles.push_back(data->FieldByName("Title").AsString());
    return titles;
  }
  std::vector<std::string> Backward() {
    std::vector<std::string> titles;
    for (data->Last(); !data->BOF(); data->Prior()) titles.push_back(data->FieldByName("Title").AsString());
    return titles;
  }
  static std::vector<std::string> Titles(std::vector<int> numbers) {
    std::vector<std::string> titles;
    for (int n : numbers) titles.push_back("T" + std::to_string(n));
    return titles;
  }

  std::unique_ptr<TTestDataSet> data;
};

TEST_F(DataSetTest, CreatedWithMemoryDefaults) {
  EXPECT_EQ(THalvexDataSet::CurrentVersion(), "4.20 ");
  EXPECT_EQ(data->DatabaseName(), "MEMORY");
  EXPECT_TRUE(data->InMemory());
  EXPECT_FALSE(data->Temporary());
  EXPECT_TRUE(data->SessionName().empty());
  EXPECT_EQ(data->Cursor(), nullptr);
  EXPECT_EQ(data->Database(), nullptr);
  // Before any database is held, RecordCount is 0 and events name the dataset itself as sender.
  EXPECT_EQ(data->EventSender(), data.get());
  EXPECT_EQ(data->RecordCount(), 0);
  // Temporary and InMemory pick the database name between them: Temporary gives TEMP and clears
  // InMemory, and setting InMemory again gives MEMORY back.
  data->SetTemporary(true);
  EXPECT_EQ(data->DatabaseName(), "TEMP");
  EXPECT_FALSE(data->InMemory());
  data->SetInMemory(true);
  EXPECT_EQ(data->DatabaseName(), "MEMORY");
}

TEST_F(DataSetTest, DatabaseNameDecidesInMemoryAndIsFixedWhileTheDatabaseIsHeld) {
  data->SetDatabaseName("Nowhere");
  EXPECT_FALSE(data->InMemory());
  // The name is matched without regard to case: "memory" also makes the dataset in-memory.
  data->SetDatabaseName("memory");
  EXPECT_TRUE(data->InMemory());
  data->SetDatabaseName("MEMORY");
  // The maintenance flag holds the database without opening the dataset. Setting it a second time
  // adds no hold, as DataSetCount staying 1 shows.
  data->SetDatabaseFlag(kDbUseMaintenance, true);
  ASSERT_NE(data->Database(), nullptr);
  data->SetDatabaseFlag(kDbUseMaintenance, true);  // already set: no second hold
  try {
    data->SetDatabaseName("Other");
    ADD_FAILURE() << "name changed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on an open database");
  }
  EXPECT_EQ(data->Database()->DataSetCount(), 1);
  // Clearing the only use flag drops the hold, so both Database and the flags return to empty.
  data->SetDatabaseFlag(kDbUseMaintenance, false);
  EXPECT_EQ(data->Database(), nullptr);
  EXPECT_EQ(data->DatabaseUseFlags(), 0);
}

TEST_F(DataSetTest, OpenHoldsCursorAndDatabaseCloseReleasesThem) {
  data->Open();
  ASSERT_NE(data->Cursor(), nullptr);
  ASSERT_NE(data->Database(), nullptr);
  // While the dataset is open its use flags read 1, and the database counts one dataset.
  EXPECT_EQ(data->DatabaseUseFlags(), 1);
  EXPECT_EQ(data->Database()->DataSetCount(), 1);
  // Ten fields, one for each field CreatePhotosTable defines.
  EXPECT_EQ(data->FieldCount(), 10);
  EXPECT_EQ(data->FieldByName("Picture").DataType(), platform::ftBlob);
  EXPECT_TRUE(data->IsEmpty());
  data->Close();
  EXPECT_EQ(data->Cursor(), nullptr);
  EXPECT_EQ(data->Database(), nullptr);
  EXPECT_EQ(data->DatabaseUseFlags(), 0);
}

TEST_F(DataSetTest, ClosingTheDatabaseComponentClosesTheDataset) {
  data->Open();
  THalvexDatabase* database = data->Database();
  ASSERT_NE(database, nullptr);
  database->Close();
  EXPECT_FALSE(data->Active());
  EXPECT_EQ(data->Database(), nullptr);
  EXPECT_EQ(data->DatabaseUseFlags(), 0);
  // After the database component closes, opening again takes a new hold.
  data->Open();
  EXPECT_TRUE(data->Active());
}

TEST_F(DataSetTest, WithoutCursorOpenFailsWithTableHandleError) {
  class TNoCursor : public THalvexDataSet {
   public:
    ~TNoCursor() override {
      Destroying();
      Close();
    }
  } empty;
  // Without a CreateCursor override Open raises 20001, and the dataset holds no database
  // afterwards.
  ExpectHalvexError(20001, "Error creating table handle", [&] { empty.Open(); });
  EXPECT_FALSE(empty.Active());
  EXPECT_EQ(empty.Database(), nullptr);
}

TEST_F(DataSetTest, FailuresToCountOrNumberRecordsReachTheCaller) {
  // A cursor that fails to count or number its records once told to, as a
  // cursor does when memory or its table fails it.
  class TFailingCursor : public THalvexLocalCursor {
   public:
    bool failing = false;
    std::int64_t GetRecordCount() override {
      // Both overrides raise 30015 only while failing is set; otherwise they defer to the real
      // cursor.
      if (failing) RaiseHalvex(30015, THalvexMessage::GetMemError, {"Out of memory"});
      return THalvexLocalCursor::GetRecordCount();
    }
    std::int64_t GetRecNo() override {
      if (failing) RaiseHalvex(30015, THalvexMessage::GetMemError, {"Out of memory"});
      return THalvexLocalCursor::GetRecNo();
    }
  };
  class TFailingDataSet : public THalvexDataSet {
   public:
    ~TFailingDataSet() override {
      Destroying();
      Close();
    }
    TFailingCursor* cursor = nullptr;

   protected:
    std::unique_ptr<THalvexLocalCursor> CreateCursor() override {
      auto made = std::make_unique<TFailingCursor>();
      PrepareCursor(*made);
      made->TableName = "Photos";
      made->OpenTable();
      made->RefreshFieldDefs();
      // The dataset owns the cursor through the returned pointer; this copy only lets the test
      // switch failing on and off.
      cursor = made.get();
      return made;
    }
  } failing;
  // The records are written through the ordinary dataset and it is closed, so the failing dataset
  // opens on the same three records.
  data->Open();
  AppendTitles(3);
  data->Close();
  failing.Open();
  failing.Last();
  EXPECT_EQ(failing.RecordCount(), 3);
  EXPECT_EQ(failing.RecNo(), 3);
  failing.cursor->failing = true;
  EXPECT_EQ(Raised([&] { failing.RecordCount(); }).NativeError(), 30015);
  EXPECT_EQ(Raised([&] { failing.RecNo(); }).NativeError(), 30015);
  failing.cursor->failing = false;
  // The failed calls left the position alone: once failing is cleared the record number is still
  // 3.
  EXPECT_EQ(failing.RecNo(), 3);
}

TEST_F(DataSetTest, NavigatesBothWaysAcrossTheBufferRing) {
  data->Open();
  AppendTitles(12);
  platform::TDataSource source;
  source.SetDataSet(data.get());
  platform::TDataLink link;
  // Five buffers for twelve records: walking either way has to move past the ends of the buffer
  // ring. The dataset is reopened after the link is attached.
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  data->Close();
  data->Open();
  EXPECT_EQ(data->RecordCount(), 12);
  EXPECT_EQ(Forward(), Titles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Backward(), Titles({12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  data->First();
  // MoveBy returns how many records it moved: 7 steps from T1 land on T8, record number 8.
  EXPECT_EQ(data->MoveBy(7), 7);
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T8");
  EXPECT_EQ(data->RecNo(), 8);
  link.SetDataSource(nullptr);
}

TEST_F(DataSetTest, RecordNumbers) {
  data->Open();
  AppendTitles(5);
  data->SetRecNo(3);
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T3");
  EXPECT_EQ(data->RecNo(), 3);
  ExpectHalvexError(11622, "Invalid value = 0 for SetRecNo", [&] { data->SetRecNo(0); });
  data->Insert();
  // A record being inserted has no record number yet and reports -1.
  EXPECT_EQ(data->RecNo(), -1);
  data->Cancel();
  data->Close();
  // Once closed, the dataset reports 0 records whatever the table holds.
  EXPECT_EQ(data->RecordCount(), 0);
}

TEST_F(DataSetTest, EditPostCancelAndDelete) {
  data->Open();
  AppendTitles(3);
  data->First();
  data->Edit();
  data->FieldByName("Title").SetAsString("changed");
  // Cancel throws away the edit and shows T1 again. The edit that follows is posted.
  data->Cancel();
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T1");
  data->Edit();
  data->FieldByName("Title").SetAsString("changed");
  data->Post();
  data->Next();
  // Next moves to T2, so T2 is the record deleted. Reopening then reads changed and T3 from the
  // table.
  data->Delete();
  data->Close();
  data->Open();
  EXPECT_EQ(Forward(), (std::vector<std::string>{"changed", "T3"}));
  EXPECT_EQ(data->RecordCount(), 2);
}

TEST_F(DataSetTest, InsertDrawsAutoIncrementAtStartEvenWhenCancelled) {
  data->Open();
  data->Insert();
  // The auto-increment value is taken when Insert starts. Cancelling does not give 1 back, so the
  // next insert gets 2, and Post keeps it.
  EXPECT_EQ(data->FieldByName("ID").AsInteger(), 1);
  data->Cancel();
  data->Insert();
  EXPECT_EQ(data->FieldByName("ID").AsInteger(), 2);
  data->FieldByName("Title").SetAsString("kept");
  data->Post();
  EXPECT_EQ(data->FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(data->FieldByName("Title").AsString(), "kept");
}

TEST_F(DataSetTest, WritingOutsideEditStateIsRefused) {
  data->Open();
  AppendTitles(1);
  // After AppendTitles the dataset is back in browse state, so writing a field raises 10007.
  ExpectHalvexError(10007, "Dataset not in edit or insert mode",
                    [&] { data->FieldByName("Title").SetAsString("x"); });
}

// The dataset's Before/After events and the database's record events, in order.
TEST_F(DataSetTest, EventOrderWithDatabaseRecordEvents) {
  std::vector<std::string> journal;
  data->Open();
  THalvexDatabase& db = *data->Database();
  const auto note = [&](const std::string& what) {
    // Each handler copies its label and holds the journal by reference, so all handlers write into
    // one list.
    return [&journal, what](TDataSet&) { journal.push_back(what); };
  };
  data->BeforeInsert = note("BeforeInsert");
  data->AfterInsert = note("AfterInsert");
  data->BeforeEdit = note("BeforeEdit");
  data->AfterEdit = note("AfterEdit");
  data->BeforePost = note("BeforePost");
  data->AfterPost = note("AfterPost");
  data->BeforeDelete = note("BeforeDelete");
  data->AfterDelete = note("AfterDelete");
  const auto values = [](const THalvexArrayOfTHalvexVariant& v) {
    // Index 1 is Title, since ID is the first field of Photos. A missing or null value is written
    // as "<null>".
    return v.size() > 1 && !v[1].IsNull() ? v[1].AsString() : std::string("<null>");
  };
  db.BeforeInsertRecord = [&](platform::TComponent* sender, const std::string& table,
                              const THalvexArrayOfTHalvexVariant& fields, bool& abort) {
    // The database passes the dataset as sender, and abort always arrives false.
    EXPECT_EQ(sender, data.get());
    EXPECT_FALSE(abort);
    journal.push_back("BeforeInsertRecord " + table + " " + values(fields));
  };
  db.AfterInsertRecord = [&](platform::TComponent*, const std::string& table,
                             const THalvexArrayOfTHalvexVariant& fields) {
    journal.push_back("AfterInsertRecord " + table + " " + values(fields));
  };
  db.BeforeUpdateRecord = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant& oldValues,
                              const THalvexArrayOfTHalvexVariant& newValues, bool&) {
    journal.push_back("BeforeUpdateRecord " + values(oldValues) + " -> " + values(newValues));
  };
  db.AfterUpdateRecord = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant& oldValues,
                             const THalvexArrayOfTHalvexVariant& newValues) {
    journal.push_back("AfterUpdateRecord " + values(oldValues) + " -> " + values(newValues));
  };
  db.BeforeDeleteRecord = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant& fields,
                              bool&) { journal.push_back("BeforeDeleteRecord " + values(fields)); };
  db.AfterDeleteRecord = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant& fields) {
    journal.push_back("AfterDeleteRecord " + values(fields));
  };

  data->Append();
  data->FieldByName("Title").SetAsString("a");
  data->Post();
  data->Edit();
  data->FieldByName("Title").SetAsString("b");
  data->Post();
  data->Delete();

  // The database's record events come between BeforePost and AfterPost, or between BeforeDelete
  // and AfterDelete. Update events get the old and new Title together.
  const std::vector<std::string> expected = {
      "BeforeInsert", "AfterInsert", "BeforePost", "BeforeInsertRecord Photos a", "AfterInsertRecord Photos a",
      "AfterPost", "BeforeEdit", "AfterEdit", "BeforePost", "BeforeUpdateRecord a -> b", "AfterUpdateRecord a -> b",
      "AfterPost", "BeforeDelete", "BeforeDeleteRecord b", "AfterDeleteRecord b", "AfterDelete"};
  EXPECT_EQ(journal, expected);
  // Cleared after use.
  for (const THalvexVariant& v : data->NewValues()) EXPECT_TRUE(v.IsNull());
  for (const THalvexVariant& v : data->OldValues()) EXPECT_TRUE(v.IsNull());
}

struct AbortCase {
  const char* name;
  const char* message;
};

class DataSetAbortTest : public DataSetTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(DataSetAbortTest, AbortBlocksTheChange) {
  const std::string which = GetParam().name;
  data->Open();
  AppendTitles(1);
  THalvexDatabase& db = *data->Database();
  const auto refuse = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&, bool& abort) {
    abort = true;
  };
  db.BeforeInsertRecord = refuse;
  db.BeforeDeleteRecord = refuse;
  db.BeforeUpdateRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                             const THalvexArrayOfTHalvexVariant&, bool& abort) { abort = true; };
  try {
    if (which == "insert") {
      data->Append();
      data->FieldByName("Title").SetAsString("new");
      data->Post();
    } else if (which == "update") {
      data->Edit();
      data->FieldByName("Title").SetAsString("new");
      data->Post();
    } else {
      // Any name other than insert or update, which here means delete, deletes T1.
      data->Delete();
    }
    ADD_FAILURE() << "not blocked";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), GetParam().message);
  }
  // A blocked insert or edit can leave the dataset in that state, so it is cancelled before
  // closing.
  if (data->State() != platform::dsBrowse) data->Cancel();
  data->Close();
  data->Open();
  // Reopening reads the table again: it still holds only T1, so none of the blocked changes
  // reached it.
  EXPECT_EQ(Forward(), Titles({1}));
}

INSTANTIATE_TEST_SUITE_P(Events, DataSetAbortTest,
                         ::testing::Values(AbortCase{"insert", "Insert record is blocked by database event"},
                                           AbortCase{"update", "Update record is blocked by database event"},
                                           AbortCase{"delete", "Delete record is blocked by database event"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataSetTest, TemporaryCursorRefusesEditAndDeleteWithMessages) {
  data->Open();
  AppendTitles(1);
  data->Close();
  // The flag is read when the next cursor is made, so it is set before the dataset is reopened.
  data->temporaryCursor = true;
  data->Open();
  try {
    data->Edit();
    ADD_FAILURE() << "edit allowed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot update record in temporary mode");
  }
  // The refused Edit leaves the dataset in browse state, and the refused Delete leaves the one
  // record in place.
  EXPECT_EQ(data->State(), platform::dsBrowse);
  try {
    data->Delete();
    ADD_FAILURE() << "delete allowed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot delete record in temporary mode");
  }
  EXPECT_EQ(data->RecordCount(), 1);
}

TEST_F(DataSetTest, Bookmarks) {
  data->Open();
  AppendTitles(6);
  data->SetRecNo(2);
  const platform::TBookmark second = data->GetBookmark();
  // Bookmarks on this table are 7 bytes long.
  EXPECT_EQ(second.size(), 7u);
  data->SetRecNo(5);
  const platform::TBookmark fifth = data->GetBookmark();
  EXPECT_TRUE(data->BookmarkValid(second));
  EXPECT_FALSE(data->BookmarkValid(platform::TBookmark{}));
  EXPECT_EQ(data->CompareBookmarks(second, fifth), -1);
  EXPECT_EQ(data->CompareBookmarks(fifth, second), 1);
  EXPECT_EQ(data->CompareBookmarks(fifth, fifth), 0);
  // An empty bookmark sorts after any valid one, and two empty bookmarks are equal.
  EXPECT_EQ(data->CompareBookmarks(fifth, {}), -1);
  EXPECT_EQ(data->CompareBookmarks({}, fifth), 1);
  EXPECT_EQ(data->CompareBookmarks({}, {}), 0);
  data->GotoBookmark(second);
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T2");
  EXPECT_EQ(data->RecNo(), 2);
}

TEST_F(DataSetTest, AFilterSetOnAnInactiveDatasetAppliesWhenItOpens) {
  data->Open();
  AppendTitles(4);
  data->Close();
  data->SetFilter("Number > 1");
  data->SetFiltered(true);
  EXPECT_EQ(data->Filter(), "Number > 1");
  data->Open();
  // The filter set while closed is applied on Open: Number > 1 keeps T2 to T4, and RecordCount
  // counts only those.
  EXPECT_EQ(Forward(), Titles({2, 3, 4}));
  EXPECT_EQ(data->RecordCount(), 3);
}

TEST_F(DataSetTest, OnFilterRecordDecidesWhichRecordsTheCursorShows) {
  data->Open();
  AppendTitles(6);
  data->SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("Number").AsInteger() % 2 == 0; });
  // The event reaches the cursor only while Filtered is true, and it is taken away again when the
  // filter is switched off.
  EXPECT_FALSE(data->Cursor()->OnFilterRecord);
  data->SetFiltered(true);
  EXPECT_TRUE(static_cast<bool>(data->Cursor()->OnFilterRecord));
  EXPECT_EQ(Forward(), Titles({2, 4, 6}));
  data->SetFiltered(false);
  EXPECT_FALSE(data->Cursor()->OnFilterRecord);
  EXPECT_EQ(Forward(), Titles({1, 2, 3, 4, 5, 6}));
}

TEST_F(DataSetTest, LocateFindsTheRecordThroughTheCursor) {
  data->Open();
  AppendTitles(3);
  EXPECT_TRUE(data->Locate("Title", platform::TVariant::String("T2"), platform::TLocateOptions{}));
  EXPECT_EQ(data->FieldByName("Number").AsInteger(), 2);
  // A miss leaves the dataset on the record the last hit found, Number 2.
  EXPECT_FALSE(data->Locate("Title", platform::TVariant::String("T9"), platform::TLocateOptions{}));
  EXPECT_EQ(data->FieldByName("Number").AsInteger(), 2);
}

TEST_F(DataSetTest, InsertRecordFromValuesGoesThroughAddRecord) {
  std::vector<std::string> journal;
  data->Open();
  data->Database()->AfterInsertRecord = [&](platform::TComponent*, const std::string& table,
                                            const THalvexArrayOfTHalvexVariant& fields) {
    journal.push_back(table + " " + fields[1].AsString() + " " + fields[2].AsString());
  };
  // Values go in field order: null for the auto-increment ID, then Title and Number. The dataset
  // ends on the new record.
  data->InsertRecord({platform::TVariant(), platform::TVariant::String("from values"), platform::TVariant::Integer(7)});
  EXPECT_EQ(journal, (std::vector<std::string>{"Photos from values 7"}));
  EXPECT_EQ(data->FieldByName("Title").AsString(), "from values");
  EXPECT_EQ(data->RecordCount(), 1);
}

TEST_F(DataSetTest, RefreshShowsRecordsAddedThroughAnotherCursor) {
  data->Open();
  AppendTitles(2);
  TTestDataSet other("Photos");
  other.Open();
  other.Append();
  other.FieldByName("Title").SetAsString("T3");
  other.Post();
  // The other dataset posted T3 through its own cursor, and Refresh makes it visible here.
  data->Refresh();
  EXPECT_EQ(Forward(), Titles({1, 2, 3}));
}

TEST_F(DataSetTest, FindFirstFiltersForItsDurationThroughTheCursor) {
  data->Open();
  AppendTitles(3);
  data->SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("Number").AsInteger() >= 2; });
  EXPECT_TRUE(data->FindFirst());
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T2");
  // The temporary filter is gone again.
  EXPECT_FALSE(data->Filtered());
  EXPECT_FALSE(data->Cursor()->OnFilterRecord);
  EXPECT_EQ(Forward(), Titles({1, 2, 3}));
}

TEST_F(DataSetTest, BulkUpdateAndDeleteOfAllRecords) {
  data->Open();
  AppendTitles(4);
  THalvexVariant same;
  same.SetAsString("same");
  // Title is set to "same" on all four records, one value per field named.
  data->UpdateAllRecords({"Title"}, {same});
  EXPECT_EQ(Forward(), (std::vector<std::string>{"same", "same", "same", "same"}));
  data->DeleteAllRecords();
  EXPECT_EQ(data->RecordCount(), 0);
  EXPECT_TRUE(data->IsEmpty());
  data->Close();
  // On a closed dataset both bulk operations raise the same message with different codes.
  ExpectHalvexError(11304, "Dataset is not opened", [&] { data->DeleteAllRecords(); });
  ExpectHalvexError(11463, "Dataset is not opened", [&] { data->UpdateAllRecords({"Title"}, {same}); });
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesChanges) {
  data->Open();
  AppendTitles(1);
  data->Close();
  // ReadOnly is set while closed and takes effect on the next Open.
  data->SetReadOnly(true);
  data->Open();
  EXPECT_FALSE(data->CanModify());
  ExpectHalvexError(11305, "Dataset is in read only mode", [&] { data->DeleteAllRecords(); });
  EXPECT_THROW(data->Edit(), platform::EDatabaseError);
  EXPECT_EQ(data->RecordCount(), 1);
}

TEST_F(DataSetTest, ProjectionReopensOnTheSameCursor) {
  data->Open();
  AppendTitles(3);
  THalvexLocalCursor* cursor = data->Cursor();
  // The empty display name keeps Number as it is, while Title is shown as Caption. The dataset
  // reopens on the same cursor.
  data->SetProjection({"Number", "Title"}, {"", "Caption"});
  ASSERT_TRUE(data->Active());
  EXPECT_EQ(data->Cursor(), cursor);
  EXPECT_EQ(data->GetFieldNames(), (std::vector<std::string>{"Number", "Caption"}));
  data->Last();
  EXPECT_EQ(data->FieldByName("Caption").AsString(), "T3");
  EXPECT_EQ(data->FieldByName("Number").AsInteger(), 3);
  data->Edit();
  // Writing through the renamed field changes the stored Title.
  data->FieldByName("Caption").SetAsString("renamed");
  data->Post();
  EXPECT_EQ(data->FieldByName("Caption").AsString(), "renamed");
  data->SetProjection({"Number", "Caption"}, {"", ""});  // the names shown: nothing to do
  EXPECT_EQ(data->FieldCount(), 2);
  data->Close();
  EXPECT_EQ(data->Cursor(), nullptr);
  EXPECT_EQ(data->Database(), nullptr);
}

// --- Native forms --------------------------------------------------------------------

struct DateCase {
  // Born uses only the date parts, At only the time parts, and Stamp both.
  const char* field;
  int year, month, day, hour, minute, second, msec;
};

class DataSetDateTest : public DataSetTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DataSetDateTest, RoundTripThroughTheRecord) {
  const DateCase& c = GetParam();
  const std::string field = c.field;
  platform::TDateTime value = 0;
  if (field != "At") value += platform::EncodeDate(c.year, c.month, c.day);
  // At gets no date part and Born no time part, so each value holds only what its field stores.
  if (field != "Born") value += platform::EncodeTime(c.hour, c.minute, c.second, c.msec);
  data->Open();
  data->Append();
  data->FieldByName(field).SetAsDateTime(value);
  data->Post();
  // Closing and reopening makes the value come back from the stored record, not from the edit
  // buffer.
  data->Close();
  data->Open();
  EXPECT_NEAR(data->FieldByName(field).AsDateTime(), value, 1e-9);
  // The native forms: day number from 0001-01-01, milliseconds.
  if (field == "Born") {
    std::int32_t native = 0;
    ASSERT_TRUE(data->FieldByName(field).GetData(&native));
    EXPECT_EQ(native, static_cast<std::int32_t>(std::floor(value)) + platform::kDateDelta);
  } else if (field == "At") {
    std::int32_t native = 0;
    ASSERT_TRUE(data->FieldByName(field).GetData(&native));
    // At is stored as milliseconds since midnight: 13:45:07.250 gives ((13*60+45)*60+7)*1000+250 =
    // 49507250.
    EXPECT_EQ(native, ((c.hour * 60 + c.minute) * 60 + c.second) * 1000 + c.msec);
  } else {
    double native = 0;
    ASSERT_TRUE(data->FieldByName(field).GetData(&native));
    const platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value);
    // Stamp is stored as a double count of milliseconds, day times kMSecsPerDay plus time of day;
    // 0.5 allows for rounding.
    EXPECT_NEAR(native, static_cast<double>(stamp.Date) * platform::kMSecsPerDay + stamp.Time, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, DataSetDateTest,
                         ::testing::Values(DateCase{"Born", 2026, 12, 12, 0, 0, 0, 0},
                                           DateCase{"Born", 1899, 12, 30, 0, 0, 0, 0},
                                           DateCase{"Born", 1, 1, 1, 0, 0, 0, 0},
                                           DateCase{"At", 0, 0, 0, 13, 45, 7, 250},
                                           DateCase{"At", 0, 0, 0, 23, 59, 59, 999},
                                           DateCase{"Stamp", 2004, 2, 29, 6, 30, 0, 500},
                                           DateCase{"Stamp", 1850, 7, 1, 12, 0, 0, 0}));

// The Single nearest to the shortest decimal text of the double.
TEST_F(DataSetTest, SingleIsStoredThroughItsDecimalText) {
  struct Case {
    double value;
    const char* text;
  };
  // 16777217 is 2^24 + 1 and has no exact single-precision form, so it reads back as the nearest
  // float, 16777216.
  const Case cases[] = {{0.1, "0.1"}, {123456.789, "123456.789"}, {-2.5e-7, "-2.5e-07"}, {16777217.0, "16777217"}};
  data->Open();
  for (const Case& c : cases) {
    data->Append();
    data->FieldByName("Weight").SetAsFloat(c.value);
    data->Post();
    EXPECT_EQ(data->FieldByName("Weight").AsFloat(), static_cast<double>(std::strtof(c.text, nullptr))) << c.text;
  }
}

TEST_F(DataSetTest, WideTextRoundTrip) {
  data->Open();
  data->Append();
  // Nine characters with accented letters, within the ten the Wide field allows. Reopening makes
  // them come back from the stored record.
  data->FieldByName("Wide").SetAsWideString(u"Árvíztűrő");
  data->Post();
  data->Close();
  data->Open();
  EXPECT_EQ(data->FieldByName("Wide").AsWideString(), u"Árvíztűrő");
}

TEST_F(DataSetTest, FetchRightAfterPostCopiesThePostedBuffer) {
  data->Open();
  AppendTitles(2);
  // Right after Post the fields show the record just posted, the last appended.
  EXPECT_EQ(data->FieldByName("Title").AsString(), "T2");
  EXPECT_EQ(data->FieldByName("Number").AsInteger(), 2);
}

}  // namespace
}  // namespace halvex::testing
