// Temporary tables through the table component: a table in "TEMP" made with
// a generated name, filled by posting, indexed, navigated, searched,
// filtered, saved and loaded under a new name, and freed when its last
// cursor closes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/local_session.h"
#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/client/tests/search_support.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_page_manager.h"
#include "engine/storage/temporary_record_manager.h"
#include "engine/storage/temporary_stream.h"
#include "engine/storage/temporary_table_data.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/threads.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using namespace platform;

class TemporaryTable : public EngineTest {
 protected:
  static THalvexDatabaseData& Temp() {
    THalvexDatabaseData* temp = DatabaseList().Find(THalvexDatabaseKind::Temporary, "TEMP");
    EXPECT_NE(temp, nullptr);
    return *temp;
  }
  // A temporary table of numbers, created and open, filled with rows.
  static std::unique_ptr<THalvexTable> MakeNumbers(const std::vector<TNumberRow>& rows) {
    auto table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    DefineNumbers(*table, "AskedFor");
    table->CreateTable();
    table->Open();
    AddNumbers(*table, rows);
    return table;
  }
};

std::vector<TNumberRow> Rows(std::initializer_list<int> numbers) {
  std::vector<TNumberRow> rows;
  for (int n : numbers) rows.push_back({n, "n" + std::to_string(n), n % 3});
  return rows;
}

// The name asked for below is never used: CreateTable gives a temporary table a generated name, so
// "AskedFor" must not be found in TEMP afterwards.
TEST_F(TemporaryTable, IsMadeInTempUnderAGeneratedNameFilledNavigatedAndFreedOnClose) {
  auto table = MakeNumbers(Rows({5, 3, 9, 1, 7}));
  // A generated name is "TEMPORARY_TABLE_", a signed number, a dash and the id of the thread that
  // made the table.
  const std::regex shape("TEMPORARY_TABLE_-?[0-9]+-" + std::to_string(GetCurrentThreadId()));
  EXPECT_TRUE(std::regex_match(table->TableName(), shape)) << table->TableName();
  EXPECT_NE(Temp().FindTable(table->TableName()), nullptr);
  EXPECT_EQ(Temp().FindTable("AskedFor"), nullptr);

  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{5, 3, 9, 1, 7})) << "storage order is the order of appending";
  // Switching to the ByN index changes the navigation order; FindKey below searches on N and needs
  // this index to be current.
  table->SetIndexName("ByN");
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_TRUE(table->FindKey({TVariant::Integer(7)}));
  EXPECT_EQ(table->FieldByName("Name").AsString(), "n7");
  EXPECT_FALSE(table->FindKey({TVariant::Integer(4)}));
  EXPECT_TRUE(table->Locate("Name", TVariant::String("n9"), {}));
  EXPECT_EQ(table->FieldByName("N").AsInteger(), 9);

  // The filter works on top of the ByN order, so the rows come out sorted, and RecordCount counts
  // only the 3 of 5 rows that pass.
  table->SetFilter("N > 4");
  table->SetFiltered(true);
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(table->RecordCount(), 3);

  const std::string name = table->TableName();
  // This table has only one cursor, so closing it removes the table from TEMP.
  table->Close();
  EXPECT_EQ(Temp().FindTable(name), nullptr) << "the last cursor closing frees the table";
}

// Records in a temporary table can only be appended: editing or deleting one raises an error, and
// the count stays at 2.
TEST_F(TemporaryTable, RefusesEditAndDeleteButAppendsAndCountsFromOne) {
  auto table = MakeNumbers(Rows({4, 2}));
  table->First();
  ExpectDatabaseError("Cannot update record in temporary mode", [&] { table->Edit(); });
  ExpectDatabaseError("Cannot delete record in temporary mode", [&] { table->Delete(); });
  EXPECT_EQ(table->RecordCount(), 2);

  THalvexLocalCursor& cursor = *table->Cursor();
  THalvexTableData& data = *cursor.TableData();
  EXPECT_TRUE(cursor.GetRecordIDsAre48BitNumbers());
  // Record ids start at 0 while storage record numbers start at 1, so the first row has id {0,0}
  // and record number 1.
  EXPECT_EQ(cursor.CurrentRecordID, (TRecordID{0, 0})) << "the first record is id 0";
  EXPECT_EQ(data.GetStorageRecNo(cursor), 1);
  // Each pass first moves to record 2, so reaching id {0,0} shows a real move back. Numbers below
  // 1 land on the first record like 1 does: 0 and -5 both give id {0,0}.
  for (std::int64_t number : {0, 1, -5}) {
    data.SetStorageRecNo(cursor, 2);
    data.SetStorageRecNo(cursor, number);
    EXPECT_EQ(cursor.CurrentRecordID, (TRecordID{0, 0})) << number;
  }
  // Record number 2 maps to id {1,0}, one less than the number.
  data.SetStorageRecNo(cursor, 2);
  EXPECT_EQ(cursor.CurrentRecordID, (TRecordID{1, 0}));
  EXPECT_EQ(data.GetStorageRecNo(cursor), 2);
  EXPECT_EQ(data.GetTotalRecordCount(), 2);
  // Storage order is the order of appending (4, then 2), so record number 2 holds N 2, and Prior
  // from the last row reaches N 4.
  table->SetRecNo(2);
  EXPECT_EQ(table->FieldByName("N").AsInteger(), 2);
  EXPECT_EQ(table->RecNo(), 2);
  table->Last();
  table->Prior();
  EXPECT_EQ(table->FieldByName("N").AsInteger(), 4);
  // Deleting all records through the table data is not supported here and raises native error
  // 11301.
  ExpectHalvexError(11301, "Error - operation is not supported", [&] { data.DeleteAllRecords(cursor); });
}

// The generated names differ even though both tables asked for "AskedFor".
TEST_F(TemporaryTable, TwoTablesInARowGetDifferentNamesWhateverWasAskedFor) {
  auto first = MakeNumbers(Rows({1}));
  auto second = MakeNumbers(Rows({2}));
  EXPECT_NE(first->TableName(), second->TableName());
  EXPECT_TRUE(first->TableName().starts_with("TEMPORARY_TABLE_"));
  EXPECT_TRUE(second->TableName().starts_with("TEMPORARY_TABLE_"));
  EXPECT_EQ(NumbersOf(*first), std::vector<int>{1});
  EXPECT_EQ(NumbersOf(*second), std::vector<int>{2});
}

// The foreign key is refused when the table is created, with error 11426. TEMP keeps the same
// table count, so the failed creation leaves nothing behind.
TEST_F(TemporaryTable, AForeignKeyIsRefusedAndLeavesNoTableBehind) {
  const std::int32_t before = Temp().TableCount();
  THalvexTable table;
  table.SetTemporary(true);
  DefineNumbers(table, "Keyed");
  THalvexForeignKeyDef& key = table.ForeignKeyDefs().Add();
  key.Name = "ToNowhere";
  key.ReferencedTableName = "nowhere";
  key.Fields = "N";
  ExpectHalvexError(11426, "Foreign keys are not supported in temporary tables", [&] { table.CreateTable(); });
  EXPECT_EQ(Temp().TableCount(), before);
}

// The second cursor opens the table by its generated name and holds it after the first cursor
// closes; only the last close frees it.
TEST_F(TemporaryTable, ASecondCursorKeepsTheTableAliveUntilItClosesToo) {
  auto first = MakeNumbers(Rows({1, 2, 3}));
  const std::string name = first->TableName();
  THalvexTable second;
  second.SetTemporary(true);
  second.SetTableName(name);
  second.Open();
  first->Close();
  ASSERT_NE(Temp().FindTable(name), nullptr);
  EXPECT_EQ(NumbersOf(second), (std::vector<int>{1, 2, 3}));
  second.Close();
  EXPECT_EQ(Temp().FindTable(name), nullptr);
}

// A temporary table with a picture column.
class TemporaryBlobs : public TemporaryTable {
 protected:
  // Builds a table with a 20-character name and a BLOB column and no index, so rows come back in
  // the order they were appended.
  void SetUp() override {
    TemporaryTable::SetUp();
    table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    table->FieldDefs().Add("Name", ftString, 20);
    table->FieldDefs().Add("Pic", ftBlob);
    table->CreateTable();
    table->Open();
  }
  void TearDown() override {
    table.reset();
    TemporaryTable::TearDown();
  }
  // Each call opens its own stream, which ends with the call. An empty value is first written as
  // one byte and then cut to size 0: the field has been written to but holds nothing.
  void WritePic(const std::string& value) {
    auto stream = table->CreateBlobStream(table->FieldByName("Pic"), bmWrite);
    stream->Write(value.data(), static_cast<std::int64_t>(value.size()));
    if (value.empty()) {
      stream->Write("x", 1);
      stream->SetSize(0);
    }
  }
  // Each entry in writes goes to the field through a separate stream, so two entries write the
  // field twice. An empty list leaves the field untouched.
  void Add(const std::string& name, const std::vector<std::string>& writes) {
    table->Append();
    table->FieldByName("Name").SetAsString(name);
    for (const std::string& value : writes) WritePic(value);
    table->Post();
  }
  // "<null>" tells a null field apart from an empty string in the compared lists.
  std::string Pic() {
    if (table->FieldByName("Pic").IsNull()) return "<null>";
    return table->FieldByName("Pic").AsString();
  }
  std::vector<std::string> Pics() {
    std::vector<std::string> pics;
    for (table->First(); !table->EOF_(); table->Next()) pics.push_back(table->FieldByName("Name").AsString() + "=" + Pic());
    return pics;
  }
  // Casts the open cursor's table data to the temporary kind. It needs the table to be open.
  THalvexTemporaryTableData& Data() { return *static_cast<THalvexTemporaryTableData*>(table->Cursor()->TableData()); }

  std::unique_ptr<THalvexTable> table;
};

// "b" is written to and cut back to nothing, and "c" is never written. Both read back as null.
TEST_F(TemporaryBlobs, ValuesAreStoredAndReadBackAndAnEmptyOneLeavesNull) {
  Add("a", {"first picture"});
  Add("b", {""});
  Add("c", {});
  Add("d", {std::string(70000, 'z')});
  EXPECT_EQ(Pics(), (std::vector<std::string>{"a=first picture", "b=<null>", "c=<null>", "d=" + std::string(70000, 'z')}));
}

// A temporary table's slot holds a position in its BLOB stream: BlobValue
// reads the value through a stream into the caller's buffer.
TEST_F(TemporaryBlobs, BlobValueReadsTheStoredFormThroughTheStream) {
  Add("a", {"first picture"});
  Add("b", {});
  Add("c", {std::string(70000, 'z')});
  std::string scratch;
  std::vector<std::string> values;
  // The same scratch buffer is reused for every row. A row without a value gives an empty string
  // rather than null.
  for (table->First(); !table->EOF_(); table->Next())
    values.emplace_back(table->BlobValue(table->FieldByName("Pic"), scratch));
  EXPECT_EQ(values, (std::vector<std::string>{"first picture", "", std::string(70000, 'z')}));
  // Zero open BLOBs afterwards shows that every stream used by BlobValue was closed again.
  EXPECT_EQ(table->Cursor()->OpenBlobCount(), 0);
}

TEST_F(TemporaryBlobs, WritingOneFieldTwiceKeepsBothStoredFormsAndPointsAtTheSecond) {
  Add("a", {"first", "second value"});
  EXPECT_EQ(Pics(), std::vector<std::string>{"a=second value"});
  THalvexTemporaryStream& stored = *Data().BlobStream();
  // Reads record id 0 raw. Field 1 is Pic, and its slot is an 8-byte position in the BLOB stream.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Data().FieldDefs().RecordSize()));
  Data().TemporaryRecordManager()->ReadRecord(0, record.data());
  std::int64_t slot = 0;
  std::memcpy(&slot, record.data() + Data().FieldDefs().Items(1)->MemoryOffset, 8);
  // A stored form starts with a 20-byte header whose bytes 12 to 19 hold the length of the stored
  // data that follows. For example, with a first stored length of 5, the second form starts at 25.
  std::uint8_t header[20];
  stored.Seek(0, TSeekOrigin::soBeginning);
  ReadExact(header, 20, stored, 1);
  std::int64_t firstStored = 0;
  std::memcpy(&firstStored, header + 12, 8);
  EXPECT_EQ(slot, 20 + firstStored) << "the slot points at the second value, behind the first";
  stored.Seek(slot, TSeekOrigin::soBeginning);
  ReadExact(header, 20, stored, 1);
  std::int64_t secondStored = 0;
  std::memcpy(&secondStored, header + 12, 8);
  // The stream ends right after the second stored form. Both writes were kept, in order, and
  // nothing else was added.
  EXPECT_EQ(stored.Size(), slot + 20 + secondStored);
}

// Values set from bytes without a stream take the stream's way into the
// table's BLOB stream: the same stored forms, byte for byte.
TEST_F(TemporaryBlobs, ValuesSetFromBytesAreStoredAsAStreamStoresThem) {
  // The same three values go through streams into this fixture's table and from bytes into other.
  // Each row's name is the value's first five characters, which is empty for the empty value.
  const std::vector<std::string> values = {"first picture", "", std::string(70000, 'z')};
  for (const std::string& value : values) Add(value.substr(0, 5), {value});
  THalvexTable other;
  other.SetTemporary(true);
  other.FieldDefs().Add("Name", ftString, 20);
  other.FieldDefs().Add("Pic", ftBlob);
  other.CreateTable();
  other.Open();
  for (const std::string& value : values) {
    other.Append();
    other.FieldByName("Name").SetAsString(value.substr(0, 5));
    other.SetBlobBytes(other.FieldByName("Pic"), value.data(), static_cast<std::int64_t>(value.size()));
    other.Post();
  }
  const auto content = [](THalvexTable& t) {
    THalvexTemporaryStream& stored = *static_cast<THalvexTemporaryTableData*>(t.Cursor()->TableData())->BlobStream();
    std::string bytes(static_cast<std::size_t>(stored.Size()), '\0');
    stored.Seek(0, TSeekOrigin::soBeginning);
    ReadExact(bytes.data(), stored.Size(), stored, 1);
    return bytes;
  };
  // More than 70000 bytes shows that the large value is in the compared stream, not just the short
  // ones.
  EXPECT_GT(content(other).size(), 70000u);
  EXPECT_TRUE(content(other) == content(*table));
  std::vector<std::string> pics;
  for (other.First(); !other.EOF_(); other.Next())
    pics.push_back(other.FieldByName("Pic").IsNull() ? "<null>" : other.FieldByName("Pic").AsString());
  EXPECT_EQ(pics, (std::vector<std::string>{"first picture", "<null>", std::string(70000, 'z')}));
}

TEST_F(TemporaryBlobs, AfterEmptyTableValuesAreAcceptedAgain) {
  Add("a", {"one"});
  Add("b", {"two"});
  // Emptying truncates the BLOB stream to 0. Refresh makes the cursor drop the rows it had before
  // Pics reads them.
  Data().EmptyTable(table->Cursor(), false);
  EXPECT_EQ(Data().BlobStream()->Size(), 0);
  table->Refresh();
  EXPECT_TRUE(Pics().empty());
  Add("c", {"three"});
  EXPECT_EQ(Pics(), std::vector<std::string>{"c=three"});
}

TEST_F(TemporaryBlobs, ARefusedEmptyTableKeepsTheValues) {
  Add("a", {"one"});
  THalvexTable other;
  other.SetTemporary(true);
  other.SetTableName(table->TableName());
  other.Open();
  // With a second cursor open, EmptyTable is refused with 10072, and the stored value must survive
  // the refusal.
  ExpectHalvexError(10072, "Cannot delete table '" + table->TableName() + "'. Table is open by another dataset",
                    [&] { Data().EmptyTable(table->Cursor(), false); });
  EXPECT_EQ(Pics(), std::vector<std::string>{"a=one"});
  other.Close();
}

// Saving a table whose records reach into the record file and whose index
// pages reach into the page stream, and loading it back under a new name.
TEST_F(TemporaryTable, SaveAndLoadBringBackRecordsBeyondMemoryUnderANewName) {
  // These limits on available bytes and pages are small enough that the records spill into the
  // record file and the index pages into the page stream. The three asserts below check that
  // before anything is saved.
  TTemporaryLimitsOverride limits(10 * 64 * 7, 1);
  std::vector<TNumberRow> rows;
  // 37 and 600 share no factor, so N runs through every number from 0 to 599 once, in a shuffled
  // order (i 1 gives 37).
  for (int i = 0; i < 600; ++i) rows.push_back({(i * 37) % 600, "n" + std::to_string(i), i % 3});
  auto filled = MakeNumbers(rows);
  auto& data = *static_cast<THalvexTemporaryTableData*>(filled->Cursor()->TableData());
  ASSERT_TRUE(data.TemporaryRecordManager()->HasRecordFile());
  ASSERT_LT(data.TemporaryRecordManager()->MemoryRecordLimit(), 20);
  ASSERT_TRUE(data.TemporaryPageManager()->HasPageStream());
  const std::string name = filled->TableName();
  // The keeper holds the table in TEMP while filled closes, so the save below works on a closed
  // table that still exists. The table only goes once keeper closes.
  THalvexTable keeper;
  keeper.SetTemporary(true);
  keeper.SetTableName(name);
  keeper.Open();
  filled->Close();
  TBytesStream saved;
  filled->SaveToStream(saved);
  keeper.Close();
  ASSERT_EQ(Temp().FindTable(name), nullptr);

  THalvexTable loaded;
  loaded.SetTemporary(true);
  saved.SetPosition(0);
  loaded.LoadFromStream(saved);
  // Loading makes a new table under a fresh generated name and does not reuse the saved one.
  EXPECT_NE(loaded.TableName(), name);
  EXPECT_TRUE(loaded.TableName().starts_with("TEMPORARY_TABLE_"));
  loaded.Open();
  std::vector<int> expected;
  for (const TNumberRow& row : rows) expected.push_back(row.n);
  EXPECT_EQ(NumbersOf(loaded), expected);
  loaded.SetIndexName("ByN");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NumbersOf(loaded), expected);
  EXPECT_TRUE(loaded.FindKey({TVariant::Integer(599)}));
  // N 599 is row i 227, since 37 × 227 = 8399 = 13 × 600 + 599, and its Grp is 227 % 3 = 2. The
  // expression also gives 2: 599 × 13 = 7787, 7787 % 600 = 587, and 587 % 3 = 2.
  EXPECT_EQ(loaded.FieldByName("Grp").AsInteger(), 599 * 13 % 600 % 3);
  loaded.Close();
}

TEST_F(TemporaryTable, AFailedLoadLeavesNoTableAndALoadedOneCanBeDeleted) {
  auto filled = MakeNumbers(Rows({3, 1, 2}));
  THalvexTable keeper;
  keeper.SetTemporary(true);
  keeper.SetTableName(filled->TableName());
  keeper.Open();
  filled->Close();
  TBytesStream saved;
  filled->SaveToStream(saved);
  keeper.Close();
  const std::int32_t before = Temp().TableCount();

  // Drops the last 5 bytes of a good save, so the load fails partway, after its table has been
  // made.
  std::vector<std::uint8_t> cut = saved.Bytes();
  cut.resize(cut.size() - 5);
  TBytesStream shortStream(cut);
  THalvexTable broken;
  broken.SetTemporary(true);
  EXPECT_EQ(Raised([&] { broken.LoadFromStream(shortStream); }).NativeError(), 11195) << "BlobStreamSize cut short";
  EXPECT_EQ(Temp().TableCount(), before) << "the table made for the load goes again";

  THalvexTable loaded;
  loaded.SetTemporary(true);
  saved.SetPosition(0);
  // The uncut save loads into one new table, and DeleteTable removes it from TEMP again.
  loaded.LoadFromStream(saved);
  EXPECT_EQ(Temp().TableCount(), before + 1);
  loaded.DeleteTable();
  EXPECT_EQ(Temp().TableCount(), before);
}

// Sorting by building an index on a filled table, also when the records and
// the index pages spill out of memory.
TEST_F(TemporaryTable, AnIndexBuiltOnAFilledTableSortsItsRecords) {
  for (const bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilling" : "in memory");
    // When spilling, the byte and page limits are small. Otherwise 0 means the machine's memory
    // and -1 a computed page limit.
    TTemporaryLimitsOverride limits(spill ? 10 * 64 * 50 : 0, spill ? 2 : -1);
    auto table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    table->FieldDefs().Add("N", ftInteger);
    table->FieldDefs().Add("Name", ftString, 20);
    table->CreateTable();
    table->Open();
    std::vector<int> numbers;
    for (int i = 0; i < 3000; ++i) {
      // 3001 is prime and 7919 is not a multiple of it, so the 3000 values are distinct and the
      // sorted order below is unambiguous.
      const int n = (i * 7919) % 3001;
      numbers.push_back(n);
      table->Append();
      table->FieldByName("N").SetAsInteger(n);
      table->FieldByName("Name").SetAsString("v" + std::to_string(n));
      table->Post();
    }
    // The index is built after all rows are in, so the build itself must sort the existing
    // records, including those in the record file when spilling.
    table->AddIndex("ByN", "N", {});
    auto& data = *static_cast<THalvexTemporaryTableData*>(table->Cursor()->TableData());
    EXPECT_EQ(data.TemporaryPageManager()->HasPageStream(), spill);
    EXPECT_EQ(data.TemporaryRecordManager()->HasRecordFile(), spill);
    data.TemporaryPageManager()->CheckInvariants();
    data.IndexManager()->CheckInvariants(table->Cursor()->SessionContext());
    table->SetIndexName("ByN");
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> seen;
    for (table->First(); !table->EOF_(); table->Next()) seen.push_back(table->FieldByName("N").AsInteger());
    EXPECT_EQ(seen, numbers);
    table->Last();
    EXPECT_EQ(table->FieldByName("N").AsInteger(), numbers.back());
    // numbers[1500] is the middle value after sorting, found by key and checked against its Name.
    EXPECT_TRUE(table->FindKey({TVariant::Integer(numbers[1500])}));
    EXPECT_EQ(table->FieldByName("Name").AsString(), "v" + std::to_string(numbers[1500]));
  }
}

// A table without BLOB fields has no BLOB stream. Opening a BLOB for writing meets none and raises
// 10140.
TEST_F(TemporaryTable, BlobOperationsOnATableWithoutBlobFieldsMeetNoStream) {
  auto table = MakeNumbers(Rows({1}));
  THalvexLocalCursor& cursor = *table->Cursor();
  ExpectHalvexError(10140, "Nil pointer occured",
                    [&] { cursor.TableData()->OpenBlob(cursor, THalvexBlobOpenMode::bomWrite, false, 0); });
}

// A cursor made for a temporary result may own its session: closing it lets
// the temporary table go and then frees the session; a cursor that does not
// own its session, or works on no temporary table, leaves the session alone.
TEST_F(TemporaryTable, ACursorOwningItsSessionFreesItWhenItLetsItsTemporaryTableGo) {
  // freed says whether closing the cursor should free the session. That happens only when the
  // cursor owns its session and works on a temporary table.
  struct Case {
    const char* name;
    bool owns, temporary;
    bool freed;
  } cases[] = {
      {"owning, temporary", true, true, true},
      {"not owning", false, true, false},
      {"owning, not temporary", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_unique<THalvexLocalSession>();
    // The temporary case uses the TEMP database. The other case uses an in-memory database, where
    // the cursor has no temporary table to let go.
    session->DatabaseName = c.temporary ? "TEMP" : "MEMORY";
    session->DatabaseFileName = session->DatabaseName;
    session->Temporary = c.temporary;
    session->InMemory = !c.temporary;
    session->SetConnected(true);
    THalvexFieldDefs fields;
    fields.AddField("N", hftInteger, 0);
    THalvexLocalCursor cursor;
    cursor.Session = session.get();
    cursor.Temporary = c.temporary;
    cursor.InMemory = !c.temporary;
    cursor.TableName = "Result";
    cursor.OwnsSession = c.owns;
    cursor.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
    cursor.OpenTable();
    const std::string name = cursor.TableName;
    THalvexBaseSession* const held = session.get();
    // The cursor will free this session, so the unique_ptr gives it up to avoid freeing it a
    // second time.
    if (c.freed) session.release();  // the cursor owns it now
    cursor.CloseTable();
    // A cursor that frees its session also clears its pointer to it. Otherwise the pointer still
    // names the session it was given.
    EXPECT_EQ(cursor.Session, c.freed ? nullptr : held);
    if (c.temporary) {
      EXPECT_EQ(Temp().FindTable(name), nullptr);
    }
    // Sessions the cursor left alone are disconnected here, before the unique_ptr frees them at
    // the end of the pass.
    if (!c.freed) session->SetConnected(false);
  }
}

}  // namespace
}  // namespace halvex::testing
