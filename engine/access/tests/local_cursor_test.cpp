// The local cursor over memory tables: opening and creating tables, storage
// order navigation and its four results, record numbers, record changes and
// their outcome codes, BLOB streams, projection, field values, indexes by
// name and table maintenance.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// One open cursor with its own record buffer, as a dataset keeps one.
class TOpenCursor {
 public:
  // The session, table name and in-memory flag are set before opening, since the open looks the
  // table up through them. With field definitions given, a missing table is created from them. The
  // buffer is allocated only after the field definitions are refreshed, and it becomes the
  // cursor's record buffer, so every field read and write below goes through it.
  TOpenCursor(THalvexBaseSession& session, const std::string& table, const THalvexFieldDefs* fields = nullptr) {
    cursor.Session = &session;
    cursor.TableName = table;
    cursor.InMemory = true;
    cursor.OpenTable(fields);
    cursor.RefreshFieldDefs();
    buffer = cursor.AllocRecordBuffer();
    cursor.RecordBuffer = buffer;
  }
  // The table is closed while the cursor still points at the buffer, and only then is the buffer
  // freed; this object owns it.
  ~TOpenCursor() {
    cursor.CloseTable();
    cursor.FreeRecordBuffer(buffer);
  }

  // Inserts in append mode, clears the buffer, sets title and number by table field number, and
  // optionally writes the picture through a BLOB stream before the post. An empty picture writes
  // nothing to that field. A failed post stops the calling test with the cursor's error text.
  void Append(const std::string& title, std::int32_t number, const std::string& picture = {}) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(buffer, true);
    THalvexVariant value;
    value.SetAsString(title);
    cursor.SetFieldValue(nullptr, value, kTitleField, false);
    value.SetAsInt32(number);
    cursor.SetFieldValue(nullptr, value, kNumberField, false);
    if (!picture.empty()) WritePicture(picture);
    cursor.PostRecord(true);
    ASSERT_EQ(cursor.LastResult, kResultOK) << cursor.LastErrorText;
  }
  void WritePicture(const std::string& picture) {
    // Opened in write mode, so the stream's content becomes the whole picture value; the stream is
    // closed again before the record is posted.
    THalvexLocalBLOBStream* stream = cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomWrite);
    WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), *stream, 1);
    cursor.CloseBlob(kPictureField);
  }
  std::string Title() {
    THalvexVariant value;
    cursor.GetFieldValue(value, kTitleField, false);
    // A null title reads as "<null>", so a test can tell it apart from an empty string.
    return value.IsNull() ? std::string("<null>") : value.AsString();
  }
  std::string Picture() {
    THalvexVariant value;
    cursor.GetFieldValue(value, kPictureField, false);
    // A null picture gives an empty string; otherwise the variant's bytes are copied, since
    // reading a BLOB field value reads it whole.
    return value.IsNull() ? std::string() : std::string(reinterpret_cast<const char*>(value.Data()), value.DataSize());
  }
  // Any mode other than next starts from EOF, so a walk with prior lists the titles from the last
  // record back to the first.
  std::vector<std::string> Walk(std::uint8_t mode) {
    std::vector<std::string> titles;
    if (mode == kNavNext)
      cursor.SetBOF();
    else
      cursor.SetEOF();
    while (cursor.GetRecord(mode) == kGetFound) titles.push_back(Title());
    return titles;
  }

  THalvexLocalCursor cursor;
  // Owned here: allocated by the cursor in the constructor and freed in the destructor.
  std::uint8_t* buffer = nullptr;
};

// Each test starts from one in-memory table, Photos, with the album-like fields and no indexes or
// constraints; the creating cursor is never opened.
class LocalCursorTest : public TMemoryTableFixture {
 protected:
  void SetUp() override {
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Photos";
    creator.InMemory = true;
    creator.CreateTable(AlbumLikeFields(), THalvexIndexDefs(), THalvexConstraintDefs());
  }
};

TEST_F(LocalCursorTest, AnEmptyTableAnswersAfterLastInEveryMode) {
  TOpenCursor open(session, "Photos");
  // Current, next and prior all answer after-last when there is no record, and the record number
  // of an empty table is -1.
  for (std::uint8_t mode : {kNavCurrent, kNavNext, kNavPrior}) EXPECT_EQ(open.cursor.GetRecord(mode), kGetAfterLast);
  EXPECT_EQ(open.cursor.GetRecordCount(), 0);
  EXPECT_EQ(open.cursor.GetRecNo(), -1);
  open.cursor.SetBOF();
  open.cursor.SetRecNo(3);
  // With no record to go to, the position stays at BOF.
  EXPECT_TRUE(open.cursor.BOF) << "nothing to position on";
}

// The four results are found, not found, before-first and after-last. Walking forward ends at EOF
// and walking back ends at BOF.
TEST_F(LocalCursorTest, NavigatesInStorageOrderWithItsFourResults) {
  TOpenCursor open(session, "Photos");
  for (const char* title : {"a", "b", "c"}) open.Append(title, 1);
  EXPECT_EQ(open.Walk(kNavNext), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(open.cursor.EOF_);
  EXPECT_EQ(open.Walk(kNavPrior), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(open.cursor.BOF);

  open.cursor.SetBOF();
  // From BOF or EOF there is no current record, so current answers not found rather than reading
  // the first or last record.
  EXPECT_EQ(open.cursor.GetRecord(kNavCurrent), kGetNotFound) << "going to the first record reads nothing";
  EXPECT_EQ(open.cursor.GetRecord(kNavPrior), kGetBeforeFirst);
  open.cursor.SetEOF();
  EXPECT_EQ(open.cursor.GetRecord(kNavCurrent), kGetNotFound);
  EXPECT_EQ(open.cursor.GetRecord(kNavNext), kGetAfterLast);
}

// Record numbers count from 1 in storage order: 2 gives "b". A number past the end is clamped, so
// 99 of four records lands on "d", number 4.
TEST_F(LocalCursorTest, RecordNumbersClampToTheLastRecord) {
  TOpenCursor open(session, "Photos");
  for (const char* title : {"a", "b", "c", "d"}) open.Append(title, 1);
  open.cursor.SetRecNo(2);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(open.Title(), "b");
  EXPECT_EQ(open.cursor.GetRecNo(), 2);
  open.cursor.SetRecNo(99);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(open.Title(), "d");
  EXPECT_EQ(open.cursor.GetRecNo(), 4);
  EXPECT_EQ(open.cursor.GetRecordCount(), 4);
}

// Both cursors share one table. After the other cursor deletes "b", this cursor's current read
// finds nothing, yet next and prior from the deleted record's place still reach its neighbours "c"
// and "a".
TEST_F(LocalCursorTest, PositionsSurviveDeletesThroughAnotherCursor) {
  TOpenCursor mine(session, "Photos");
  TOpenCursor theirs(session, "Photos");
  for (const char* title : {"a", "b", "c"}) mine.Append(title, 1);
  mine.cursor.SetRecNo(2);
  ASSERT_EQ(mine.cursor.GetRecord(kNavCurrent), kGetFound);

  theirs.cursor.SetRecNo(2);
  ASSERT_EQ(theirs.cursor.GetRecord(kNavCurrent), kGetFound);
  theirs.cursor.DeleteRecord();
  ASSERT_EQ(theirs.cursor.LastResult, kResultOK);

  EXPECT_EQ(mine.cursor.GetRecord(kNavCurrent), kGetNotFound) << "the record is gone";
  ASSERT_EQ(mine.cursor.GetRecord(kNavNext), kGetFound) << "its place in storage still leads on";
  EXPECT_EQ(mine.Title(), "c");
  ASSERT_EQ(mine.cursor.GetRecord(kNavPrior), kGetFound);
  EXPECT_EQ(mine.Title(), "a");
}

TEST_F(LocalCursorTest, PostAndDeleteReportTheirOutcomes) {
  TOpenCursor open(session, "Photos");
  open.Append("first", 1);
  // After an insert the buffer holds the new record's id at the record id offset, and the byte
  // right after the id marks the record as inserted.
  EXPECT_EQ(open.buffer[open.cursor.RecordIDOffset + kRecordIDSize], kBookmarkInserted);
  EXPECT_EQ(LoadRecordID(open.buffer + open.cursor.RecordIDOffset), open.cursor.CurrentRecordID);

  // Update through the record id kept in the buffer.
  open.cursor.SetRecNo(1);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  open.cursor.EditRecord();
  EXPECT_EQ(open.cursor.LastResult, kResultOK);
  THalvexVariant title;
  title.SetAsString("renamed");
  open.cursor.SetFieldValue(nullptr, title, kTitleField, false);
  // Moving to BOF before posting shows the update finds its record by the id in the buffer, not by
  // the cursor's position.
  open.cursor.SetBOF();  // the position does not matter, the buffer's id does
  open.cursor.PostRecord(false);
  EXPECT_EQ(open.cursor.LastResult, kResultOK) << open.cursor.LastErrorText;
  EXPECT_EQ(open.Walk(kNavNext), (std::vector<std::string>{"renamed"}));

  // A record that is gone cannot be updated or deleted.
  open.cursor.SetRecNo(1);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  open.cursor.DeleteRecord();
  EXPECT_EQ(open.cursor.LastResult, kResultOK);
  // The buffer still holds the deleted record's id, so the update fails, and the error text ends
  // with nothing after the colon.
  open.cursor.PostRecord(false);
  EXPECT_EQ(open.cursor.LastResult, kResultUpdateFailed);
  EXPECT_EQ(open.cursor.LastErrorText, "Error updating record: ");
  // A second delete of the same record fails with its own code.
  open.cursor.DeleteRecord();
  EXPECT_EQ(open.cursor.LastResult, kResultDeleteFailed);
}

// The check's minimum is a two-byte BLOB value set against the integer Number field.
TEST_F(LocalCursorTest, AFailureWhileCheckingConstraintsThatIsNotARefusalPassesOn) {
  // A range check whose bound cannot be compared with the field: the check
  // fails for a reason of its own, which must not read as a refused record.
  THalvexTableData& table = *database.FindTable("Photos");
  auto check = std::make_unique<THalvexConstraintDefCheck>();
  check->SetName("IdRange");
  check->Field = {"Number", table.FieldDefs().Items(kNumberField)->ObjectID};
  const std::uint8_t bytes[2] = {1, 2};
  check->MinValue.SetData(bytes, 2, false, 1, hbtBlob);
  table.ConstraintManager()->ConstraintDefs().Add(std::move(check));
  TOpenCursor open(session, "Photos");
  open.cursor.InsertRecord(true);
  open.cursor.InitRecordBuffer(open.buffer, true);
  THalvexVariant one;
  one.SetAsInt32(1);
  open.cursor.SetFieldValue(nullptr, one, kNumberField, false);
  // The post raises an error with native code 30044 instead of reporting a violated constraint,
  // and no record is stored.
  EXPECT_EQ(Raised([&] { open.cursor.PostRecord(true); }).NativeError(), 30044);
  EXPECT_NE(open.cursor.LastResult, kResultConstraintViolated);
  EXPECT_EQ(table.GetTotalRecordCount(), 0);
}

// The cursor opened a memory table; only its temporary flag is switched on, and it is switched off
// again before the destructor closes the table.
TEST_F(LocalCursorTest, TemporaryTablesRefuseEditsAndDeletesByCode) {
  TOpenCursor open(session, "Photos");
  open.cursor.Temporary = true;
  struct Case {
    std::function<void()> operation;
    std::int32_t expected;
  };
  for (const Case& c : {Case{[&] { open.cursor.EditRecord(); }, kResultTemporaryEdit},
                        Case{[&] { open.cursor.DeleteRecord(); }, kResultTemporaryDelete},
                        Case{[&] { open.cursor.InsertRecord(false); }, kResultTemporaryInsert}}) {
    // Reset before each call, so the code checked is the one that call set.
    open.cursor.LastResult = 0;
    c.operation();
    EXPECT_EQ(open.cursor.LastResult, c.expected);
  }
  open.cursor.Temporary = false;
}

TEST_F(LocalCursorTest, BlobStreamsReadWriteAndRefuseASecondWriter) {
  TOpenCursor open(session, "Photos");
  const std::string picture(20000, 'p');
  open.Append("with picture", 1, picture);
  open.cursor.SetRecNo(1);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(open.Picture(), picture);

  // Two read streams and one read-write stream may be open on the same field at once. A write
  // stream is refused while others are open, and the open count stays at 3.
  open.cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomRead);
  open.cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomRead);
  open.cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomReadWrite);
  ExpectHalvexError(10115, "BLOB field already opened. FieldNo = 3, FieldName = Picture",
                    [&] { open.cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomWrite); });
  EXPECT_EQ(open.cursor.OpenBlobCount(), 3);
  // One close call closes every stream open on that field, taking the count from 3 to 0.
  open.cursor.CloseBlob(kPictureField);
  EXPECT_EQ(open.cursor.OpenBlobCount(), 0);
  // Field numbers run from 0 to 3. Out-of-range numbers are refused with different codes for
  // opening and for closing.
  ExpectHalvexError(10110, "Invalid field number - FieldNo = 4, FieldCount = 4",
                    [&] { open.cursor.OpenBlob(false, 4, THalvexBlobOpenMode::bomRead); });
  ExpectHalvexError(10118, "Invalid field number - FieldNo = -1, FieldCount = 4", [&] { open.cursor.CloseBlob(-1); });

  // A read-write stream appends to the stored value; posting stores it.
  open.cursor.EditRecord();
  // Seeking to the end before writing makes the stream append to the stored picture instead of
  // overwriting its start.
  THalvexLocalBLOBStream* stream = open.cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomReadWrite);
  stream->Seek(0, platform::TSeekOrigin::soEnd);
  WriteExact("tail", 4, *stream, 1);
  open.cursor.PostRecord(false);
  ASSERT_EQ(open.cursor.LastResult, kResultOK);
  EXPECT_EQ(open.cursor.OpenBlobCount(), 0) << "posting closes the writable streams";
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(open.Picture(), picture + "tail");
}

// Field names are matched without regard to case, so "TITLE" finds Title, and an empty alias keeps
// the table's name. "Count" renames Number only in the visible definitions.
TEST_F(LocalCursorTest, ProjectionRenamesOnlyTheVisibleCopies) {
  TOpenCursor open(session, "Photos");
  open.Append("title", 5);
  open.cursor.SetProjection({"Number", "TITLE"}, {"Count", ""});
  ASSERT_EQ(open.cursor.VisibleFieldDefs.Count(), 2);
  EXPECT_EQ(open.cursor.VisibleFieldDefs.Items(0)->Name(), "Count");
  EXPECT_EQ(open.cursor.VisibleFieldDefs.Items(1)->Name(), "Title");
  // Visible field 0 maps back to table field Number; the flag true in the read below uses visible
  // numbering.
  EXPECT_EQ(open.cursor.TableFieldNo(0), kNumberField);
  EXPECT_EQ(open.cursor.FieldDefs.Items(kNumberField)->Name(), "Number");
  open.cursor.SetRecNo(1);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  THalvexVariant value;
  open.cursor.GetFieldValue(value, 0, true);
  EXPECT_EQ(value.AsInt32(), 5);

  // Lists of unequal length, empty lists and an unknown name are each refused with their own code,
  // and the earlier projection stays in force.
  ExpectHalvexError(10321, "Error - different lists length. L1 = 1, L2 = 0",
                    [&] { open.cursor.SetProjection({"Title"}, {}); });
  ExpectHalvexError(10322, "No fields were specified while setting projection",
                    [&] { open.cursor.SetProjection({}, {}); });
  ExpectHalvexError(10323, "Cannot find field Nope", [&] { open.cursor.SetProjection({"Title", "Nope"}, {"", ""}); });
  EXPECT_EQ(open.cursor.VisibleFieldDefs.Count(), 2) << "a refused projection keeps the old one";
}

TEST_F(LocalCursorTest, FieldValuesAreCheckedAndBlobsAreReadWhole) {
  TOpenCursor open(session, "Photos");
  open.Append("t", 1, "bytes");
  open.cursor.SetRecNo(1);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  THalvexVariant value;
  // Out-of-range numbers give different codes for table numbering (false) and visible numbering
  // (true), for reads and for writes alike.
  ExpectHalvexError(10317, "Invalid field number - FieldNo = 4, FieldCount = 4",
                    [&] { open.cursor.GetFieldValue(value, 4, false); });
  ExpectHalvexError(10737, "Invalid field number - FieldNo = 9, FieldCount = 4",
                    [&] { open.cursor.GetFieldValue(value, 9, true); });
  ExpectHalvexError(10318, "Invalid field number - FieldNo = 4, FieldCount = 4",
                    [&] { open.cursor.SetFieldValue(nullptr, value, 4, false); });
  ExpectHalvexError(10738, "Invalid field number - FieldNo = -1, FieldCount = 4",
                    [&] { open.cursor.SetFieldValue(nullptr, value, -1, true); });
  value.SetAsString("x");
  // BLOB fields cannot be set through this method in either numbering; they go through a stream.
  ExpectHalvexError(11589, "Setting blob field value is not allowed in this method, FieldNo = 3, TableName = Photos",
                    [&] { open.cursor.SetFieldValue(nullptr, value, kPictureField, false); });
  ExpectHalvexError(11591, "Setting blob field value is not allowed in this method, FieldNo = 3, TableName = Photos",
                    [&] { open.cursor.SetFieldValue(nullptr, value, kPictureField, true); });
  EXPECT_EQ(open.Picture(), "bytes");
  // Reading the picture as a field value opens a read stream and closes it again.
  EXPECT_EQ(open.cursor.OpenBlobCount(), 0) << "the read stream is closed again";
  // A default-constructed variant is null, so setting it makes the title null.
  THalvexVariant null;
  open.cursor.SetFieldValue(nullptr, null, kTitleField, false);
  EXPECT_EQ(open.Title(), "<null>");
}

TEST_F(LocalCursorTest, OpeningAMissingTableCreatesItOnlyFromDefinitions) {
  {
    // Opening with field definitions creates the missing table with those four fields; the block
    // closes the cursor again.
    TOpenCursor created(session, "Fresh", &AlbumLikeFields());
    EXPECT_TRUE(database.TableExists("Fresh"));
    EXPECT_EQ(created.cursor.FieldDefs.Count(), 4);
  }
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "Nowhere";
  cursor.InMemory = true;
  // Without definitions the open fails with 10154 and does not leave an empty table behind.
  ExpectHalvexError(10154, "Table not found, table name = Nowhere", [&] { cursor.OpenTable(); });
  EXPECT_FALSE(database.TableExists("Nowhere")) << "no empty table is left behind";
}

// In design mode, opening with different field definitions rebuilds the table only while it has no
// records: the empty table takes the single field, while a table holding a record keeps its four
// fields.
TEST_F(LocalCursorTest, DesignModeRebuildsADifferentTableOnlyWhileItIsEmpty) {
  THalvexFieldDefs other;
  other.AddField("Name", hftVarchar, 20);
  other.ComputeLayout();
  for (bool withRecord : {false, true}) {
    SCOPED_TRACE(withRecord);
    if (withRecord) {
      TOpenCursor open(session, "Photos");
      open.Append("keep me", 1);
    }
    THalvexLocalCursor cursor;
    cursor.Session = &session;
    cursor.TableName = "Photos";
    cursor.InMemory = true;
    cursor.DesignMode = true;
    cursor.OpenTable(&other);
    cursor.RefreshFieldDefs();
    EXPECT_EQ(cursor.FieldDefs.Count(), withRecord ? 4 : 1);
    cursor.CloseTable();
    // The first round replaced Photos with the one-field table, so the fixture's table is created
    // again before the round that appends a record.
    if (!withRecord) SetUp();  // back to the album-like table for the second round
  }
}

// The maintenance cursor is never opened; each operation looks the table up by name, and each
// reports a missing table with its own code.
TEST_F(LocalCursorTest, MaintenanceFindsTablesByNameAndReportsMissingOnes) {
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = "Missing";
  ExpectHalvexError(10027, "Table not found, table name = Missing", [&] { cursor.DeleteTable(false); });
  ExpectHalvexError(10073, "Table not found, table name = Missing", [&] { cursor.EmptyTable(); });
  ExpectHalvexError(10151, "Table not found, table name = Missing", [&] { cursor.RenameTable("X"); });
  ExpectHalvexError(11166, "Table not found, table name = Missing", [&] { cursor.RenameField("A", "B"); });

  cursor.TableName = "Photos";
  {
    TOpenCursor open(session, "Photos");
    open.Append("a", 1, "pic");
  }
  // A field rename and a table rename on a table holding a record; the cursor's table name follows
  // the rename.
  cursor.RenameField("Number", "Amount");
  cursor.RenameTable("Pictures");
  EXPECT_EQ(cursor.TableName, "Pictures");
  EXPECT_TRUE(database.TableExists("Pictures"));
  {
    TOpenCursor open(session, "Pictures");
    EXPECT_EQ(open.cursor.FieldDefs.Items(kNumberField)->Name(), "Amount");
    EXPECT_EQ(open.cursor.GetRecordCount(), 1);
  }
  // Emptying removes the records but keeps the table, so it still opens with a count of zero.
  cursor.EmptyTable();
  {
    TOpenCursor open(session, "Pictures");
    EXPECT_EQ(open.cursor.GetRecordCount(), 0);
  }
  cursor.DeleteTable(false);
  EXPECT_FALSE(database.TableExists("Pictures"));

  // Outside in-memory databases maintenance is refused inside a transaction.
  THalvexLocalCursor disk;
  // This cursor is not marked in-memory, and with the session inside a transaction, delete and
  // rename are refused with their own codes.
  disk.Session = &session;
  disk.TableName = "OnDisk";
  session.inTransaction = true;
  ExpectHalvexError(10838, "Cannot perform this operation inside a transaction", [&] { disk.DeleteTable(false); });
  ExpectHalvexError(10839, "Cannot perform this operation inside a transaction", [&] { disk.RenameTable("X"); });
  session.inTransaction = false;
}

// Creating a table under a name already in use by an in-memory table replaces it: no records
// remain and the database still holds one table.
TEST_F(LocalCursorTest, CreateTableReplacesAnExistingInMemoryTable) {
  {
    TOpenCursor open(session, "Photos");
    open.Append("old", 1);
  }
  THalvexLocalCursor creator;
  creator.Session = &session;
  creator.TableName = "Photos";
  creator.InMemory = true;
  creator.CreateTable(AlbumLikeFields(), THalvexIndexDefs(), THalvexConstraintDefs());
  TOpenCursor open(session, "Photos");
  EXPECT_EQ(open.cursor.GetRecordCount(), 0);
  EXPECT_EQ(database.TableCount(), 1);
}

TEST_F(LocalCursorTest, RepairIsImmediateForInMemoryTablesAndNeedsExclusiveAccessOtherwise) {
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "Photos";
  cursor.InMemory = true;
  std::string messages;
  // An in-memory table is repaired at once, with no messages.
  EXPECT_TRUE(cursor.RepairTable(messages, nullptr));
  EXPECT_TRUE(messages.empty());
  cursor.InMemory = false;
  // Outside memory, repair requires exclusive mode. With it set, the table cannot be opened as a
  // disk table, so repair reports false and the cursor is left closed.
  ExpectHalvexError(11165, "Error - table 'Photos' is not opened in exclusive mode",
                    [&] { cursor.RepairTable(messages, nullptr); });
  cursor.Exclusive = true;
  EXPECT_FALSE(cursor.RepairTable(messages, nullptr)) << "a table that cannot be opened is not repaired";
  EXPECT_FALSE(cursor.IsOpen);
}

// Attaching opens the cursor on the given table object and takes its field definitions, but the
// table's cursor count stays 0. Destroying the cursor leaves the table registered in the database.
TEST_F(LocalCursorTest, AttachingToAGivenTableLeavesItsRegistrationAlone) {
  THalvexTableData& table = *database.FindTable("Photos");
  {
    THalvexLocalCursor builder;
    builder.Session = &session;
    builder.AttachToTableData(table);
    EXPECT_TRUE(builder.IsOpen);
    EXPECT_TRUE(builder.AttachedToForeignData());
    EXPECT_EQ(builder.FieldDefs.Count(), 4);
    EXPECT_EQ(table.CursorCount(), 0);
    EXPECT_EQ(builder.GetRecord(kNavNext), kGetAfterLast);
  }
  EXPECT_TRUE(database.TableExists("Photos"));
}

TEST_F(LocalCursorTest, IndexesAreFoundByNameAndByColumns) {
  THalvexIndexDefs indexes;
  // The index definition is created inside the list, named, and given one column on Title before
  // the table is created with it.
  auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
  index->SetName("ByTitle");
  index->Columns.push_back({"Title", 0, 1});
  THalvexLocalCursor creator;
  creator.Session = &session;
  creator.TableName = "Indexed";
  creator.InMemory = true;
  creator.CreateTable(AlbumLikeFields(), indexes, THalvexConstraintDefs());
  TOpenCursor open(session, "Indexed");
  // Loads the table's index definitions into the cursor, which the index lookups below read.
  open.cursor.GetIndexDefs();
  // Index names match without regard to case; an empty name selects storage order, shown by the
  // index id -1.
  open.cursor.SetIndexName("bytitle");
  EXPECT_EQ(open.cursor.IndexID, open.cursor.IndexDefs.Items(0)->ObjectID);
  open.cursor.SetIndexName("");
  EXPECT_EQ(open.cursor.IndexID, -1);
  // Column names also match without regard to case, and no index over the given columns gives an
  // empty name.
  EXPECT_EQ(open.cursor.FindIndexByFields({"TITLE"}, {""}, {""}), "ByTitle");
  EXPECT_EQ(open.cursor.FindIndexByFields({"Number"}, {""}, {""}), "");
  // A duplicate name differing only in case is refused, as is deleting an unknown index.
  ExpectHalvexError(20022, "Cannot create index 'BYTITLE'. Index already exists", [&] {
    THalvexIndexDef same;
    same.SetName("BYTITLE");
    open.cursor.AddIndex(same);
  });
  ExpectHalvexError(20021, "Cannot delete index 'Nope'. Index not found", [&] { open.cursor.DeleteIndex("Nope"); });
  open.cursor.DeleteIndex("ByTitle");
  EXPECT_EQ(open.cursor.IndexDefs.Count(), 0);
}

TEST_F(LocalCursorTest, SavingNeedsASessionAndItsDatabase) {
  THalvexMemoryStream stream;
  THalvexLocalCursor cursor;
  cursor.TableName = "Photos";
  // Saving needs a session, then a database found through that session's name, file name and
  // flags, then the table, each failing with its own code.
  ExpectHalvexError(11762, "Nil pointer occured", [&] { cursor.SaveTableToStream(stream, 1, 9, 0, false, false); });
  // This session is not tied to the fixture's database, so the lookup lists its fields in the
  // error.
  TTestSession detached;
  detached.DatabaseName = "MEMORY";
  detached.DatabaseFileName = "MEMORY";
  detached.InMemory = true;
  cursor.Session = &detached;
  ExpectHalvexError(11761,
                    "DatabaseData not found. DatabaseName = MEMORY, DatabaseFileName = MEMORY, "
                    "DatabaseFileNameUnicode = , InMemory = True, Temporary = False",
                    [&] { cursor.SaveTableToStream(stream, 1, 9, 0, false, false); });
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = "Missing";
  ExpectHalvexError(10154, "Table not found, table name = Missing", [&] { cursor.SaveTableToStream(stream, 1, 9, 0, false, false); });
}

TEST_F(LocalCursorTest, SavedPositionsAndUnsupportedOperations) {
  TOpenCursor open(session, "Photos");
  for (const char* title : {"a", "b"}) open.Append(title, 1);
  open.cursor.SetRecNo(2);
  // The saved position is a separate buffer. Restoring it after moving to BOF returns to record 2,
  // and freeing it sets the caller's pointer to null.
  std::uint8_t* saved = open.cursor.SavePosition();
  open.cursor.SetBOF();
  open.cursor.RestorePosition(saved);
  open.cursor.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  ASSERT_EQ(open.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(open.Title(), "b");
  ExpectHalvexError(11394, "Error - operation is not supported", [&] { open.cursor.UnsupportedOperationA(1, 2); });
  ExpectHalvexError(11393, "Error - operation is not supported", [&] { open.cursor.UnsupportedOperationB(1, 2); });
  // Record ids of this table are reported as 32-bit numbers, not 48-bit ones.
  EXPECT_TRUE(open.cursor.GetRecordIDsAre32BitNumbers());
  EXPECT_FALSE(open.cursor.GetRecordIDsAre48BitNumbers());
}

}  // namespace
}  // namespace halvex::testing
