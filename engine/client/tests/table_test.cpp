// The table component: opening by name (creating missing in-memory tables
// from the definitions), the maintenance operations and their frames, the
// definitions both ways, saving and loading streams and files, and the
// auto-increment values of its session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/adv_field_defs.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/session.h"
#include "engine/client/session_list.h"
#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/data_types.h"
#include "engine/storage/memory_stream.h"
#include "platform/rtl/component.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/threads.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using namespace platform;

class TableComponent : public EngineTest {
 protected:
  // A component on "MEMORY" with the album's kind of definitions.
  static void Define(THalvexTable& table, const std::string& name) {
    table.SetTableName(name);
    table.FieldDefs().Add("Title", ftString, 100);
    table.FieldDefs().Add("Text", ftMemo);
    table.FieldDefs().Add("RecID", ftAutoInc);
    table.FieldDefs().Add("Image", ftBlob);
    // ByTitle is the primary index on Title then RecID. Later tests read back its name, its field
    // list and its options.
    table.IndexDefs().Add("ByTitle", "Title,RecID", TIndexOptions{ixPrimary});
  }
  static void AddEntry(THalvexTable& table, const std::string& title, const std::string& picture) {
    table.Insert();
    table.FieldByName("Title").SetAsString(title);
    table.FieldByName("Text").SetAsString("text of " + title);
    {
      // The stream exists only inside this block, so it is destroyed before Post runs.
      auto stream = table.CreateBlobStream(table.FieldByName("Image"), bmWrite);
      stream->Write(picture.data(), static_cast<std::int64_t>(picture.size()));
    }
    table.Post();
  }
  static std::vector<std::string> Titles(THalvexTable& table) {
    std::vector<std::string> titles;
    for (table.First(); !table.EOF_(); table.Next()) titles.push_back(table.FieldByName("Title").AsString());
    return titles;
  }
  // Returns the bytes saved with the given compression algorithm and mode. The table must be
  // closed, because saving an open dataset is refused.
  static std::vector<std::uint8_t> Saved(THalvexTable& table, std::uint8_t algorithm, std::uint8_t mode) {
    TBytesStream stream;
    table.SaveToStream(stream, algorithm, mode);
    return stream.Bytes();
  }
};

TEST_F(TableComponent, AGeneratedNameIsThePrefixARandomNumberAndTheThreadId) {
  THalvexTable first;
  THalvexTable second;
  // The expected shape is "Table", then digits, then a dash and the calling thread's id. Two
  // components made one after the other get different names.
  const std::regex shape("Table[0-9]+-" + std::to_string(GetCurrentThreadId()));
  EXPECT_TRUE(std::regex_match(first.TableName(), shape)) << first.TableName();
  EXPECT_NE(first.TableName(), second.TableName());
  // These are the defaults of a fresh component.
  EXPECT_EQ(first.MemoryTableAllocBy(), 1000);
  EXPECT_FALSE(first.Exclusive());
  EXPECT_FALSE(first.StoreDefs());
}

TEST_F(TableComponent, ExistsWithAnEmptyNameIsFalseWithoutTouchingAnyDatabase) {
  THalvexTable table;
  table.SetTableName("");
  EXPECT_FALSE(table.Exists());
  // No database was looked up: the component holds none, has no use flags, and the default session
  // has no databases.
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
  EXPECT_EQ(SessionList().DefaultSession()->DatabaseCount(), 0);
}

TEST_F(TableComponent, OpeningAMissingMemoryTableCreatesItFromTheDefinitions) {
  {
    THalvexTable table;
    Define(table, "x");
    EXPECT_FALSE(table.Exists());
    // Opening a name that does not exist creates the table from FieldDefs and IndexDefs.
    table.Open();
    EXPECT_TRUE(table.Exists());
    AddEntry(table, "Tél", "\xFF\xD8\xFF picture");
    table.Close();
  }
  // The table outlives its first component: a second component with the same name finds it, with
  // its entry still in place.
  THalvexTable again;
  Define(again, "x");
  EXPECT_TRUE(again.Exists());
  again.Open();  // finds the table: the entry is still there
  EXPECT_EQ(Titles(again), std::vector<std::string>{"Tél"});
  ASSERT_EQ(again.IndexDefs().Count(), 1);
  EXPECT_EQ(again.IndexDefs()[0].Name(), "ByTitle");
  // A field list written with a comma reads back separated by semicolons.
  EXPECT_EQ(again.IndexDefs()[0].Fields(), "Title;RecID");
  EXPECT_TRUE(again.IndexDefs()[0].Options().Contains(ixPrimary));
  ASSERT_EQ(again.FieldDefs().Count(), 4);
  EXPECT_EQ(again.FieldDefs()[2].DataType(), ftAutoInc);
  EXPECT_EQ(again.FieldDefs()[0].Size(), 100);
}

TEST_F(TableComponent, OpeningWithoutFieldDefinitionsFailsAndCreatesNothing) {
  THalvexTable table;
  table.SetTableName("x");
  // With no field definitions, the open fails before anything is created and the database is
  // released.
  ExpectHalvexError(10025, "Error creating table - no fields were specified", [&] { table.Open(); });
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableComponent, OpeningWithoutATableNameIsRefused) {
  THalvexTable table;
  table.SetTableName("");
  ExpectDatabaseError("Missing TableName property", [&] { table.Open(); });
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
}

TEST_F(TableComponent, CreateRenameAndDeleteTable) {
  THalvexTable table;
  Define(table, "photos");
  table.IndexDefs().Clear();  // a key index would need key constraints
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  // CreateTable leaves the component closed and releases its database.
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
  table.RenameTable("pictures");
  // RenameTable updates the component's TableName as well as the table itself.
  EXPECT_EQ(table.TableName(), "pictures");
  EXPECT_TRUE(table.Exists());
  THalvexTable old;
  old.SetTableName("photos");
  EXPECT_FALSE(old.Exists());
  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
  // A second delete reports the table as not found.
  ExpectHalvexError(10027, "Table not found, table name = pictures", [&] { table.DeleteTable(); });
  EXPECT_EQ(table.DatabaseUseFlags(), 0);  // a failed operation lets the database go
}

TEST_F(TableComponent, AFailedCreateLeavesNothingForTheNextOpen) {
  THalvexTable table;
  Define(table, "photos");
  THalvexForeignKeyDef& key = table.ForeignKeyDefs().Add();
  key.Name = "ToNowhere";
  key.ReferencedTableName = "nowhere";
  key.Fields = "Title";
  // The foreign key points to a table that does not exist, so CreateTable fails and leaves no
  // table behind.
  const EHalvexException refused = Raised([&] { table.CreateTable(); });
  EXPECT_EQ(refused.NativeError(), 10154);
  EXPECT_FALSE(table.Exists());
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
  table.ForeignKeyDefs().Clear();
  table.Open();  // creates the table from the definitions alone
  AddEntry(table, "first", "");
  EXPECT_EQ(Titles(table), std::vector<std::string>{"first"});
}

TEST_F(TableComponent, ForeignKeysAreAddedToExistingTablesAndDroppedAgain) {
  THalvexTable albums;
  albums.SetTableName("albums");
  albums.FieldDefs().Add("Name", ftString, 40);
  albums.IndexDefs().Add("ByName", "Name", TIndexOptions{ixPrimary});
  // albums gets a primary index on Name and one row, "Nyár", that photos can point to.
  albums.CreateTable();
  albums.Open();
  albums.Insert();
  albums.FieldByName("Name").SetAsString("Nyár");
  albums.Post();
  albums.Close();
  THalvexTable photos;
  Define(photos, "photos");
  photos.FieldDefs().Add("Album", ftString, 40);
  photos.CreateTable();

  THalvexForeignKeyDef key;
  key.Name = "PhotoAlbum";
  key.ReferencedTableName = "albums";
  key.Fields = "Album";
  // DeleteAction is checked only to see that it reads back unchanged.
  key.DeleteAction = 1;
  THalvexTable missing;
  missing.SetTableName("nothing");
  try {
    // AddForeignKey on a table that was never created raises a plain database error.
    missing.AddForeignKey(key);
    ADD_FAILURE() << "a missing table took a key";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Table 'nothing' does not exist");
  }
  photos.AddForeignKey(key);
  photos.Open();
  photos.Insert();
  photos.FieldByName("Title").SetAsString("Balaton");
  photos.FieldByName("Album").SetAsString("Tél");
  try {
    // "Tél" is not a Name in albums, so PhotoAlbum refuses the record.
    photos.Post();
    ADD_FAILURE() << "a photo of a missing album was stored";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Constraint foreign key 'PhotoAlbum' violated in table 'photos' - Native error: 11420");
  }
  photos.FieldByName("Album").SetAsString("Nyár");
  // After changing Album to an existing name, the same record posts.
  photos.Post();
  photos.Close();
  // The key reads back with the table's definitions.
  photos.Open();
  ASSERT_EQ(photos.ForeignKeyDefs().Count(), 1);
  EXPECT_EQ(photos.ForeignKeyDefs().Items(0).ReferencedTableName, "albums");
  EXPECT_EQ(photos.ForeignKeyDefs().Items(0).DeleteAction, 1);
  photos.Close();
  // This is attempted while PhotoAlbum still refers to albums, and it is refused with its own
  // native code.
  EXPECT_EQ(Raised([&] { albums.DropConstraint("ByName"); }).NativeError(), 11483);
  photos.DropConstraint("PhotoAlbum");
  photos.Open();
  EXPECT_EQ(photos.ForeignKeyDefs().Count(), 0);
  photos.Insert();
  photos.FieldByName("Title").SetAsString("Szabad");
  photos.FieldByName("Album").SetAsString("Tél");
  // With PhotoAlbum dropped, the album that does not exist is accepted, which makes two records.
  photos.Post();
  EXPECT_EQ(photos.RecordCount(), 2);
}

TEST_F(TableComponent, RequiredFieldsAndRangesBecomeConstraintsThatPostsMeet) {
  THalvexTable table;
  table.SetTableName("measures");
  for (const char* name : {"Name", "Place"}) {
    THalvexAdvFieldDef& field = table.AdvFieldDefs().Add();
    field.Name = name;
    field.DataType = hftVarchar;
    field.Size = 20;
    field.Required = true;
  }
  THalvexAdvFieldDef& size = table.AdvFieldDefs().Add();
  size.Name = "Size";
  size.DataType = hftInteger;
  // MinValue 1 becomes a check constraint named from the table and the field, as the message below
  // shows.
  size.MinValue.SetAsInt32(1);
  table.CreateTable();  // two unnamed NOT NULL constraints clash with nothing
  table.Open();
  table.Insert();
  table.FieldByName("Name").SetAsString("a");
  table.FieldByName("Place").SetAsString("here");
  table.FieldByName("Size").SetAsInteger(0);
  try {
    table.Post();
    ADD_FAILURE() << "a size below the range was stored";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Constraint '$C_Check$measures$Size' violated. Value in field 'Size' cannot be lower then '1' - Native "
              "error: 30029");
  }
  // No MaxValue was set, so only the lower bound applies and a large value passes.
  table.FieldByName("Size").SetAsInteger(1000000);
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);
  table.Close();
  // The constraints read back as the field settings they came from.
  table.Open();
  // Reopening rebuilds AdvFieldDefs from the stored constraints.
  EXPECT_TRUE(table.AdvFieldDefs().Find("Place")->Required);
  EXPECT_EQ(table.AdvFieldDefs().Find("Size")->MinValue.AsInt32(), 1);
}

TEST_F(TableComponent, MaintenanceNeedsAClosedDatasetAndANameAndAWritableDatabase) {
  THalvexTable table;
  Define(table, "photos");
  table.Open();
  // Delete and save both require a closed dataset.
  ExpectDatabaseError("Cannot perform this operation on an open dataset", [&] { table.DeleteTable(); });
  TBytesStream stream;
  ExpectDatabaseError("Cannot perform this operation on an open dataset", [&] { table.SaveToStream(stream); });
  table.Close();

  THalvexTable unnamed;
  unnamed.SetTableName("");
  ExpectDatabaseError("Missing TableName property", [&] { unnamed.DeleteTable(); });

  // The MEMORY database used for datasets is made read-only. Delete and rename then refuse, and
  // once it is released the table is still there under its name.
  THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
  database.SetReadOnly(true);
  ExpectDatabaseError("Error - database is in read only mode", [&] { table.DeleteTable(); });
  ExpectDatabaseError("Error - database is in read only mode", [&] { table.RenameTable("other"); });
  database.SetReadOnly(false);
  ReleaseDatabaseForDataset(database);
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.TableName(), "photos");
}

TEST_F(TableComponent, DeleteTableWhileAnotherDatasetHasItOpenIsRefused) {
  THalvexTable reader;
  Define(reader, "photos");
  reader.Open();
  THalvexTable deleter;
  deleter.SetTableName("photos");
  // While reader has photos open, the delete is refused and reader stays active. After reader
  // closes, the same call succeeds.
  ExpectHalvexError(20017, "Cannot delete table 'photos'. Table is open by another dataset",
                    [&] { deleter.DeleteTable(true); });
  EXPECT_TRUE(reader.Active());
  reader.Close();
  deleter.DeleteTable(true);
  EXPECT_FALSE(deleter.Exists());
}

TEST_F(TableComponent, SaveAndLoadThroughStreamsAndFiles) {
  THalvexTable table;
  Define(table, "photos");
  table.Open();
  // Three bytes plus 5000 'x' make the 5003-byte image checked after loading.
  AddEntry(table, "Első", std::string("\xFF\xD8\xFF", 3) + std::string(5000, 'x'));
  AddEntry(table, "Második", "");
  table.Close();
  const std::vector<std::uint8_t> plain = Saved(table, 0, 0);
  // Unknown algorithms save uncompressed.
  EXPECT_EQ(Saved(table, 7, 9), Saved(table, 0, 9));
  // Algorithm 1 at mode 9 compresses the long run of 'x', so the output is smaller than the plain
  // save.
  const std::vector<std::uint8_t> deflated = Saved(table, 1, 9);
  EXPECT_LT(deflated.size(), plain.size());

  const auto path = std::filesystem::temp_directory_path() / "halvex_table_component_test.db4";
  table.SaveToFile(path.string(), 1, 9);
  // The table is deleted, so loading must recreate it from the file alone.
  table.DeleteTable();
  THalvexTable loader;
  loader.SetTableName("anything");
  loader.LoadFromFile(path.string());
  std::filesystem::remove(path);
  // The loaded component takes the stored name "photos" in place of "anything".
  EXPECT_EQ(loader.TableName(), "photos");
  loader.Open();
  EXPECT_EQ(Titles(loader), (std::vector<std::string>{"Első", "Második"}));
  loader.First();
  EXPECT_EQ(loader.FieldByName("Image").AsString().size(), 5003u);
  loader.Close();
  // A table saved again after loading writes the same bytes.
  const std::vector<std::uint8_t> again = Saved(loader, 0, 0);
  ASSERT_EQ(again.size(), plain.size());
  // The comparison is byte by byte, so a failure reports the first offset that differs.
  for (std::size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], plain[i]) << "offset " << i;
}

TEST_F(TableComponent, SavesAndLoadsReportTheirProgressAndStopWhenAborted) {
  THalvexTable table;
  Define(table, "progress");
  table.Open();
  // 300 entries with blobs of 2000 to 2299 bytes give the save and the load enough steps to
  // report.
  for (int i = 0; i < 300; ++i) AddEntry(table, "entry " + std::to_string(i), std::string(2000 + i, 'p'));
  table.Close();
  struct Report {
    double progress;
    THalvexTableOperation operation;
  };
  std::vector<Report> reports;
  double abortAt = -1;
  // Every report is recorded. Abort is set once progress reaches abortAt, and an abortAt of -1
  // never aborts.
  table.OnProgress = [&](TComponent* sender, double progress, THalvexTableOperation operation, bool& abort) {
    EXPECT_EQ(sender, &table);
    reports.push_back({progress, operation});
    abort = abortAt >= 0 && progress >= abortAt;
  };
  // A complete run reports from 0 to 100, in strictly rising steps, all for the same operation.
  auto expectWholeRun = [&](THalvexTableOperation operation) {
    ASSERT_GE(reports.size(), 10u) << "a few hundred records report many steps";
    EXPECT_EQ(reports.front().progress, 0);
    EXPECT_EQ(reports.back().progress, 100);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].operation, operation);
      if (i > 0) {
        EXPECT_GT(reports[i].progress, reports[i - 1].progress) << "each report is a new whole percent";
      }
    }
  };
  const auto path =
      std::filesystem::temp_directory_path() / ("halvex_table_progress_" + std::to_string(::getpid()) + ".db4");
  // Both the plain save and algorithm 1 must report complete runs for the save and for the load.
  for (const std::uint8_t algorithm : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    reports.clear();
    table.SaveToFile(path.string(), algorithm, 1);
    expectWholeRun(tbopExport);
    reports.clear();
    table.LoadFromFile(path.string());
    expectWholeRun(tbopImport);
  }

  // A stopped save fails and says so; a stopped load leaves the table it
  // would replace as it was.
  abortAt = 50;
  // The save aborted at 50 percent raises native error 10460.
  EXPECT_EQ(Raised([&] { table.SaveToFile(path.string(), 1, 1); }).NativeError(), 10460);
  abortAt = -1;
  // A complete save is written again, so the aborted load below reads a full file.
  table.SaveToFile(path.string(), 1, 1);
  abortAt = 50;
  const EHalvexException stopped = Raised([&] { table.LoadFromFile(path.string()); });
  EXPECT_EQ(stopped.NativeError(), 10461);
  EXPECT_NE(std::string(stopped.what()).find("Operation aborted"), std::string::npos);
  ASSERT_TRUE(table.Exists());
  abortAt = -1;
  table.Open();
  // The aborted load left the existing table with all 300 records.
  EXPECT_EQ(table.RecordCount(), 300);
  table.Close();
  std::filesystem::remove(path);
}

TEST_F(TableComponent, LoadingReplacesTheTableOfTheStoredNameAndRenamesTheComponent) {
  THalvexTable a;
  Define(a, "a");
  a.Open();
  AddEntry(a, "from the stream", "");
  a.Close();
  TBytesStream stream;
  a.SaveToStream(stream);
  // The saved table is deleted and a new "a" is opened, holding two other rows.
  a.DeleteTable();
  a.Open();  // a different table "a" now
  AddEntry(a, "old one", "");
  AddEntry(a, "old two", "");
  a.Close();

  THalvexTable b;
  b.SetTableName("b");
  // The stream is rewound, because the save left its position at the end.
  stream.Seek(0, TSeekOrigin::soBeginning);
  // Loading replaces the current "a" with the stream's contents and renames component b to "a".
  b.LoadFromStream(stream);
  EXPECT_EQ(b.TableName(), "a");
  b.Open();
  EXPECT_EQ(Titles(b), std::vector<std::string>{"from the stream"});
  b.Close();
  THalvexTable noB;
  noB.SetTableName("b");
  // No table "b" was ever created.
  EXPECT_FALSE(noB.Exists());
}

TEST_F(TableComponent, LoadingAStreamOfAnotherKindFailsAndLeavesNoTable) {
  THalvexTable table;
  table.SetTableName("keep");
  // A hundred identical bytes that are not a saved table.
  TBytesStream garbage(std::vector<std::uint8_t>(100, 0x41));
  const EHalvexException error = Raised([&] { table.LoadFromStream(garbage); });
  EXPECT_NE(error.NativeError(), 0);
  // The load fails without renaming the component or holding a database.
  EXPECT_EQ(table.TableName(), "keep");
  EXPECT_EQ(table.DatabaseUseFlags(), 0);
}

TEST_F(TableComponent, LoadingWhileTheStoredTableIsOpenElsewhereIsRefused) {
  THalvexTable table;
  Define(table, "a");
  table.Open();
  AddEntry(table, "kept", "");
  table.Close();
  const std::vector<std::uint8_t> saved = Saved(table, 0, 0);
  // The table is reopened, so "a" is open while the loader tries to replace it.
  table.Open();
  THalvexTable loader;
  TBytesStream stream(saved);
  ExpectHalvexError(20017, "Cannot delete table 'a'. Table is open by another dataset",
                    [&] { loader.LoadFromStream(stream); });
  // The refused load left the open table's row in place.
  EXPECT_EQ(Titles(table), std::vector<std::string>{"kept"});
}

// The expected Descending and CaseInsensitive flags of the engine's columns, one entry per index
// column.
struct TIndexCase {
  const char* name;
  const char* fields;
  const char* descending;
  const char* caseInsensitive;
  TIndexOptions options;
  std::vector<std::uint8_t> expectDescending;
  std::vector<std::uint8_t> expectCaseInsensitive;
};

TEST_F(TableComponent, IndexDefinitionsBecomeEngineColumnsByTheListsAndOptions) {
  // "someDesc" lists "text" in lower case and still marks Text, so the list is matched without
  // case. "someCase" has no options, and its lists alone mark Title. "allDesc" uses a comma.
  const TIndexCase cases[] = {
      {"plain", "Title;Text", "", "", {}, {0, 0}, {0, 0}},
      {"allDesc", "Title,Text", "", "", {ixDescending}, {1, 1}, {0, 0}},
      {"someDesc", "Title;Text", "text", "", {ixDescending}, {0, 1}, {0, 0}},
      {"allCase", "Title;Text", "", "", {ixCaseInsensitive}, {0, 0}, {1, 1}},
      {"someCase", "Title;Text", "Title", "Title", {}, {1, 0}, {1, 0}},
  };
  for (const TIndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    THalvexTable table;
    Define(table, std::string("t_") + c.name);
    table.IndexDefs().Clear();
    TIndexDef& def = table.IndexDefs().Add(c.name, c.fields, c.options);
    def.SetDescFields(c.descending);
    def.SetCaseInsFields(c.caseInsensitive);
    table.Open();
    // These are the engine's index definitions, read from the open cursor rather than from the
    // component.
    const THalvexIndexDefs& engine = table.Cursor()->IndexDefs;
    ASSERT_EQ(engine.Count(), 1);
    ASSERT_EQ(engine.Items(0)->Columns.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(engine.Items(0)->Columns[i].Descending, c.expectDescending[i]) << i;
      EXPECT_EQ(engine.Items(0)->Columns[i].CaseInsensitive, c.expectCaseInsensitive[i]) << i;
    }
    // Read back: the lists name the columns, the options themselves are not set.
    const TIndexDef& back = table.IndexDefs()[0];
    EXPECT_FALSE(back.Options().Contains(ixDescending));
    EXPECT_EQ(back.Fields(), "Title;Text");
    // DescFields reads back empty only when no column is descending.
    EXPECT_EQ(back.DescFields().empty(), (c.expectDescending == std::vector<std::uint8_t>{0, 0}));
  }
}

TEST_F(TableComponent, BadIndexDefinitionsAreRefusedWithTheirCodes) {
  struct {
    const char* fields;
    std::int32_t code;
    const char* text;
  } cases[] = {
      {"", 20049, "Cannot find index field ''"},
      {"Title;Nowhere", 20050, "Cannot find index field 'Nowhere'"},
  };
  for (const auto& c : cases) {
    THalvexTable table;
    Define(table, "bad");
    table.IndexDefs().Clear();
    table.IndexDefs().Add("Broken", "Title");
    // SetFields replaces the field list given to Add with a broken one.
    table.IndexDefs()[0].SetFields(c.fields);
    ExpectHalvexError(c.code, c.text, [&] { table.Open(); });
    // A refused index leaves no table behind.
    EXPECT_FALSE(table.Exists());
  }
}

TEST_F(TableComponent, AdvancedDefinitionsCarryEngineSettingsIntoTheTableAndBack) {
  THalvexTable table;
  table.SetTableName("adv");
  THalvexAdvFieldDef& id = table.AdvFieldDefs().Add();
  id.Name = "ID";
  id.DataType = hftAutoInc;
  id.AutoincIncrement = 5;
  id.AutoincInitialValue = 100;
  // An increment of 5 from a start of 100 makes the first value drawn 105, as checked at the
  // insert below.
  id.AutoincCycled = true;
  THalvexAdvFieldDef& picture = table.AdvFieldDefs().Add();
  picture.Name = "Picture";
  picture.DataType = hftBlob;
  picture.BlobCompressionAlgorithm = 1;
  picture.BlobCompressionMode = 6;
  picture.BlobBlockSize = 4096;
  THalvexAdvFieldDef& odd = table.AdvFieldDefs().Add();
  odd.Name = "Odd";
  odd.DataType = hftBlob;
  odd.BlobCompressionAlgorithm = 9;  // unknown: stored as none
  THalvexAdvFieldDef& title = table.AdvFieldDefs().Add();
  title.Name = "Title";
  title.DataType = hftVarchar;
  title.Size = 30;
  title.DefaultValue.SetAsString("untitled");
  table.CreateTable();
  // The field definitions follow the advanced ones.
  ASSERT_EQ(table.FieldDefs().Count(), 4);
  EXPECT_EQ(table.FieldDefs()[3].Size(), 30);

  THalvexTable reader;
  reader.SetTableName("adv");
  reader.Open();
  const THalvexAdvFieldDefs& back = reader.AdvFieldDefs();
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back.Items(0).AutoincIncrement, 5);
  EXPECT_EQ(back.Items(0).AutoincInitialValue, 100);
  EXPECT_TRUE(back.Items(0).AutoincCycled);
  EXPECT_EQ(back.Items(1).BlobCompressionAlgorithm, 1);
  EXPECT_EQ(back.Items(1).BlobCompressionMode, 6);
  EXPECT_EQ(back.Items(1).BlobBlockSize, 4096);
  // The unknown algorithm 9 reads back as 0.
  EXPECT_EQ(back.Items(2).BlobCompressionAlgorithm, 0);
  EXPECT_EQ(back.Items(3).DefaultValue.AsString(), "untitled");
  // Insert fills in the default title and draws the first auto-increment value, and Cancel
  // discards the record.
  reader.Insert();
  EXPECT_EQ(reader.FieldByName("Title").AsString(), "untitled");
  EXPECT_EQ(reader.FieldByName("ID").AsLargeInt(), 105);
  reader.Cancel();
}

TEST_F(TableComponent, AForeignKeyWithoutColumnsIsRefusedBeforeAnythingIsCreated) {
  THalvexTable table;
  Define(table, "child");
  table.IndexDefs().Clear();
  THalvexForeignKeyDef& key = table.ForeignKeyDefs().Add();
  key.Name = "ToParent";
  key.ReferencedTableName = "parent";
  // Without Fields the key is refused before any table is created.
  ExpectHalvexError(11418,
                    "Error - no columns specified in foreign key definition, key name = ToParent, reference table "
                    "name = parent",
                    [&] { table.CreateTable(); });
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableComponent, LastAutoIncIsTheValueThisSessionDrew) {
  THalvexTable table;
  Define(table, "photos");
  table.Open();
  // Until a value is drawn, the session holds no last value for the sequence, whose name is built
  // from the table and the field.
  ExpectHalvexError(30012,
                    "No SequenceLastValue in session for sequence '$S_Autoinc$photos$RecID'. Call GetNextVal first",
                    [&] { table.GetLastAutoInc("RecID"); });
  AddEntry(table, "one", "");
  AddEntry(table, "two", "");
  // The two inserts drew 1 and 2.
  EXPECT_EQ(table.GetLastAutoInc("RecID"), 2);
  // Fields can also be given by number, and RecID is number 2.
  EXPECT_EQ(table.GetLastAutoInc(2), 2);
  ExpectHalvexError(30335, "Field #9 not found", [&] { table.GetLastAutoInc(9); });
  // Setting the last value to 40 makes the next insert draw 41.
  table.SetLastAutoInc(2, 40);
  AddEntry(table, "three", "");
  EXPECT_EQ(table.GetLastAutoInc("RecID"), 41);
}

TEST_F(TableComponent, StoreDefsFollowsChangesByTheUserOnly) {
  {
    THalvexTable table;
    Define(table, "photos");
    // Adding definitions through the component counts as a change by the user.
    EXPECT_TRUE(table.StoreDefs());
    table.Open();
  }
  THalvexTable reader;
  reader.SetTableName("photos");
  reader.Open();  // reading the definitions back is no change by the user
  EXPECT_EQ(reader.FieldDefs().Count(), 4);
  EXPECT_FALSE(reader.StoreDefs());
}

TEST_F(TableComponent, IndexNameAndFieldNamesShareOneValue) {
  THalvexTable table;
  // Index name and field names share one stored value, so setting either one clears the other.
  table.SetIndexName("ByTitle");
  EXPECT_EQ(table.IndexName(), "ByTitle");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("Title;RecID");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "Title;RecID");
}

TEST_F(TableComponent, TheActiveIndexOrdersTheRecordsAndNumbersThem) {
  THalvexTable table;
  table.SetTableName("ordered");
  table.FieldDefs().Add("Title", ftString, 40);
  table.FieldDefs().Add("N", ftInteger);
  table.IndexDefs().Add("ByTitle", "Title", TIndexOptions{ixCaseInsensitive});
  table.IndexDefs().Add("ByN", "N", TIndexOptions{ixDescending});
  table.SetIndexFieldNames("N");  // stored before opening: resolved when the table opens
  table.Open();
  // The titles mix upper-case, lower-case and accented first letters, and they are inserted out of
  // both title and N order.
  const std::vector<std::pair<std::string, int>> rows{{"cékla", 2}, {"Alma", 5}, {"béka", 1}, {"Dió", 4}};
  for (const auto& [title, n] : rows) {
    table.Insert();
    table.FieldByName("Title").SetAsString(title);
    table.FieldByName("N").SetAsInteger(n);
    table.Post();
  }
  const auto numbers = [&] {
    std::vector<int> values;
    for (table.First(); !table.EOF_(); table.Next()) values.push_back(table.FieldByName("N").AsInteger());
    return values;
  };
  // A field list names the index over exactly those columns, whatever its direction.
  EXPECT_EQ(numbers(), (std::vector<int>{5, 4, 2, 1}));

  table.SetIndexName("ByTitle");
  // ByTitle ignores case, so "Alma", "béka", "cékla" and "Dió" sort as a, b, c, d.
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"Alma", "béka", "cékla", "Dió"}));
  table.Last();
  // RecNo counts positions in the active index, so the last record is 4 and record 2 is "béka".
  EXPECT_EQ(table.RecNo(), 4);
  table.SetRecNo(2);
  EXPECT_EQ(table.FieldByName("Title").AsString(), "béka");

  table.SetIndexName("");  // storage order
  // Storage order is insertion order.
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"cékla", "Alma", "béka", "Dió"}));

  // An unknown index changes nothing.
  table.SetIndexName("ByN");
  // An unknown index name is refused and leaves ByN active with its order.
  ExpectHalvexError(10325, "Cannot find index Missing", [&] { table.SetIndexName("Missing"); });
  EXPECT_EQ(table.IndexName(), "ByN");
  EXPECT_EQ(numbers(), (std::vector<int>{5, 4, 2, 1}));
  // No index covers "Title;N", so the field list is refused and ByN stays active.
  EXPECT_THROW(table.SetIndexFieldNames("Title;N"), EDatabaseError);
  EXPECT_EQ(table.IndexName(), "ByN");
}

TEST_F(TableComponent, IndexesAreAddedAndDeletedOpenOrClosed) {
  THalvexTable table;
  table.SetTableName("later");
  table.FieldDefs().Add("Title", ftString, 40);
  table.FieldDefs().Add("N", ftInteger);
  table.Open();
  for (const auto& [title, n] : std::vector<std::pair<std::string, int>>{{"cékla", 2}, {"Alma", 5}, {"béka", 1}}) {
    table.Insert();
    table.FieldByName("Title").SetAsString(title);
    table.FieldByName("N").SetAsInteger(n);
    table.Post();
  }
  // Open: the index is built over the records there are.
  table.AddIndex("ByTitle", "Title", {}, "", "Title");
  table.SetIndexName("ByTitle");
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"Alma", "béka", "cékla"}));
  table.Close();

  // Closed: the table is opened exclusively for the change, and left as it was.
  table.AddIndex("ByN", "N", TIndexOptions{ixDescending});
  EXPECT_FALSE(table.Exclusive());
  EXPECT_FALSE(table.Active());
  table.SetIndexName("ByN");
  table.Open();
  std::vector<int> numbers;
  for (table.First(); !table.EOF_(); table.Next()) numbers.push_back(table.FieldByName("N").AsInteger());
  EXPECT_EQ(numbers, (std::vector<int>{5, 2, 1}));
  // Update rereads the stored index definitions into IndexDefs.
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  // The descending option reads back as a DescFields list of "N".
  EXPECT_EQ(table.IndexDefs()[1].DescFields(), "N");

  struct Case {
    const char* what;
    std::int32_t code;
    std::function<void()> change;
  };
  const Case refused[] = {
      {"empty name", 20046, [&] { table.AddIndex("", "N"); }},
      {"no fields", 20047, [&] { table.AddIndex("Empty", ""); }},
      {"unknown field", 20050, [&] { table.AddIndex("ByX", "X"); }},
      {"name taken", 20022, [&] { table.AddIndex("byn", "Title"); }},
      {"missing index", 20021, [&] { table.DeleteIndex("Missing"); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raised(c.change).NativeError(), c.code);
  }
  // None of the refused changes added an index.
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), 2);

  // Deleting the active index returns the table to storage order.
  table.DeleteIndex("ByN");
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"cékla", "Alma", "béka"}));
  table.Close();
  // An index can also be deleted while the table is closed.
  table.DeleteIndex("ByTitle");
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), 0);
}

TEST_F(TableComponent, AnIndexNamedBeforeOpeningOrdersTheRecords) {
  THalvexTable table;
  Define(table, "photos");
  table.Open();
  for (const char* title : {"pear", "apple", "fig"}) AddEntry(table, title, "x");
  table.Close();
  // The index named while the table is closed takes effect on the next Open.
  table.SetIndexName("ByTitle");
  table.Open();
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"apple", "fig", "pear"}));
  table.Close();
  table.SetIndexName("");
  table.Open();
  EXPECT_EQ(Titles(table), (std::vector<std::string>{"pear", "apple", "fig"})) << "storage order";
}

TEST_F(TableComponent, ClosedTableDefinitionsAreReadThroughAShortLivedCursor) {
  {
    THalvexTable table;
    Define(table, "photos");
    table.Open();
  }
  THalvexTable reader;
  reader.SetTableName("photos");
  // Update on a closed component reads the definitions without leaving it open or holding a
  // database.
  reader.IndexDefs().Update();
  EXPECT_FALSE(reader.Active());
  EXPECT_EQ(reader.DatabaseUseFlags(), 0);
  ASSERT_EQ(reader.IndexDefs().Count(), 1);
  EXPECT_EQ(reader.IndexDefs()[0].Name(), "ByTitle");
  EXPECT_EQ(reader.FieldDefs().Count(), 4);
}

TEST(AdvFieldDefs, FindDeleteAndAssign) {
  THalvexAdvFieldDefs defs;
  defs.Add().Name = "Title";
  THalvexAdvFieldDef& picture = defs.Add();
  picture.Name = "Picture";
  picture.MinValue.SetAsInt32(3);
  // Find matches names without regard to case and returns nullptr for a name that is not there.
  EXPECT_EQ(defs.Find("picture"), &picture);
  EXPECT_EQ(defs.Find("nothing"), nullptr);
  THalvexAdvFieldDefs copy(defs);
  picture.MinValue.SetAsInt32(4);
  EXPECT_EQ(copy.Find("PICTURE")->MinValue.AsInt32(), 3);  // a deep copy
  // Delete raises an error for a name that is not there, instead of doing nothing.
  ExpectHalvexError(30349, "Field 'nothing' not found", [&] { defs.Delete("nothing"); });
  // Delete matches the name without regard to case, so "TITLE" removes "Title".
  defs.Delete("TITLE");
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs.Items(0).Name, "Picture");
}

}  // namespace
}  // namespace halvex::testing
