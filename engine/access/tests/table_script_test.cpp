// Table scripts: every kind of field line, auto-increment options, BLOB
// settings, defaults, NOT NULL and range checks, keys, index statements,
// bracketed names and the MEMORY prefix, and the data of memory tables as
// INSERT statements. Expected scripts are compared whole, CR LF and TAB
// included.

#include "engine/access/table_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/compression.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/locale.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Day number given to SetAsDate for the Born default. The People test expects it written as
// TODATE('2/2/2024 0:0:0:0', ...).
constexpr std::int32_t kDay20240202 = 693594 + 45324;

// Decimal commas everywhere, so that any number written through the locale shows.
class TableScriptTest : public TMemoryTableFixture {
 protected:
  // With a decimal comma and a dot for thousands, a number like 1234.5 written through the locale
  // would read "1.234,5". The expected scripts say "1234.5", so they check that scripts are
  // written independently of the locale. Code page 1252 is set for the single-byte 'Zo\xEB' value.
  void SetUp() override {
    platform::SetUserLocale("");
    platform::SetAnsiCodePage(1252);
    platform::TFormatSettings settings = platform::DefaultFormatSettings();
    settings.DecimalSeparator = ',';
    settings.ThousandSeparator = '.';
    platform::SetFormatSettings(settings);
  }
  // Restores the settings so that later tests in the same process do not inherit the comma
  // settings.
  void TearDown() override {
    platform::ResetFormatSettings();
    platform::SetAnsiCodePage(0);
  }
};

// As the expected scripts show, each column's second number marks DESC and the third NOCASE.
// {"Customer Name", 1, 1} is written "Customer Name DESC NOCASE". The reference is taken before
// the unique_ptr is moved, so it still names the same heap object.
THalvexIndexDef& AddIndex(THalvexIndexDefs& indexes, std::string_view name, std::vector<THalvexIndexColumn> columns,
                          bool unique = false, bool primary = false) {
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName(name);
  index->Columns = std::move(columns);
  index->Unique = unique ? 1 : 0;
  index->Primary = primary ? 1 : 0;
  THalvexIndexDef& added = *index;
  indexes.Add(std::move(index));
  return added;
}

// The field is matched without regard to case. A name that matches no field, such as "Others",
// adds nothing to the script.
void AddNotNull(THalvexConstraintDefs& constraints, std::string_view name, std::string_view field) {
  auto constraint = std::make_unique<THalvexConstraintDefNotNull>();
  constraint->SetName(name);
  constraint->Field.Name = field;
  constraints.Add(std::move(constraint));
}

// A default-constructed variant, kNoBound, leaves that side out. Limit with only a maximum is
// written "MAXVALUE -1", and C_Limit2 with neither bound writes nothing.
void AddCheck(THalvexConstraintDefs& constraints, std::string_view name, std::string_view field,
              const THalvexVariant& minimum, const THalvexVariant& maximum) {
  auto constraint = std::make_unique<THalvexConstraintDefCheck>();
  constraint->SetName(name);
  constraint->Field.Name = field;
  constraint->MinValue = minimum;
  constraint->MaxValue = maximum;
  constraints.Add(std::move(constraint));
}

// The codes map as the Orders scripts show. For match, 1 is FULL and 2 is PARTIAL. For delete, 1
// is CASCADE and 3 is SET DEFAULT. For update, 2 is SET NULL and 4 is NO ACTION. With all three at
// 0 only "REFERENCES Archive " is written, trailing space included. The type chooses the class,
// and the action-only class is left out of the script.
void AddForeignKey(THalvexConstraintDefs& constraints, std::string_view name, std::vector<std::string> columns,
                   std::string_view otherTable, std::uint8_t match, std::uint8_t onDelete, std::uint8_t onUpdate,
                   std::uint8_t type = kConstraintForeignKey) {
  std::unique_ptr<THalvexConstraintDefForeignKeyAction> key;
  if (type == kConstraintForeignKey)
    key = std::make_unique<THalvexConstraintDefForeignKey>();
  else
    key = std::make_unique<THalvexConstraintDefForeignKeyAction>();
  key->SetName(name);
  for (auto& column : columns) key->Columns.push_back({std::move(column), -1});
  key->OtherTable.Name = otherTable;
  key->MatchType = match;
  key->DeleteAction = onDelete;
  key->UpdateAction = onUpdate;
  constraints.Add(std::move(key));
}

THalvexVariant Int(std::int64_t v) {
  THalvexVariant value;
  value.SetAsInt64(v);
  return value;
}
THalvexVariant Real(double v) {
  THalvexVariant value;
  value.SetAsDouble(v);
  return value;
}
// Default-constructed variant that AddCheck treats as an absent bound.
const THalvexVariant kNoBound;

// Turns off index statements and leaves every other option at its default, which still writes the
// CREATE TABLE.
THalvexTableScriptOptions DefinitionOnly() {
  THalvexTableScriptOptions options;
  options.Indexes = false;
  return options;
}

// --- definitions --------------------------------------------------------------------

TEST_F(TableScriptTest, NamesEveryFieldTypeWithItsSizeOrBlobSettings) {
  // The cursor is never opened: BuildTableScript works from the definitions alone. Because
  // InMemory is not set, no MEMORY prefix appears.
  THalvexLocalCursor cursor;
  cursor.TableName = "Everything";
  THalvexFieldDefs& f = cursor.FieldDefs;
  f.AddField("Code", hftChar, 3);
  f.AddField("Name", hftVarchar, 40);
  f.AddField("WCode", hftWideChar, 4);
  f.AddField("WName", hftWideVarchar, 30);
  f.AddField("I8", hftShortInt, 0);
  f.AddField("I16", hftSmallInt, 0);
  f.AddField("I32", hftInteger, 0);
  f.AddField("I64", hftLargeInt, 0);
  f.AddField("U8", hftByte, 0);
  f.AddField("U16", hftWord, 0);
  f.AddField("U32", hftCardinal, 0);
  f.AddField("Sgl", hftSingle, 0);
  f.AddField("Dbl", hftDouble, 0);
  f.AddField("Ext", hftExtended, 0);
  f.AddField("Flag", hftBoolean, 0);
  f.AddField("Money", hftCurrency, 0);
  f.AddField("Day", hftDate, 0);
  f.AddField("Clock", hftTime, 0);
  f.AddField("Moment", hftDateTime, 0);
  f.AddField("Stamp", hftTimeStamp, 0);
  f.AddField("Raw", hftBytes, 16);
  f.AddField("VarRaw", hftVarBytes, 200);
  f.AddField("Data", hftBlob, 0);
  // Blob fields whose settings are left alone are written with block size 102400, NONE and mode 0,
  // as Data and WNotes show.
  THalvexFieldDef* picture = f.AddField("Picture", hftGraphic, 0);
  picture->BlobBlockSize = 4096;
  picture->BlobCompressionAlgorithm = caZlib;
  picture->BlobCompressionMode = 6;
  THalvexFieldDef* notes = f.AddField("Notes", hftMemo, 0);
  notes->BlobBlockSize = 512;
  notes->BlobCompressionAlgorithm = caBzip;
  notes->BlobCompressionMode = 9;
  THalvexFieldDef* rich = f.AddField("Rich", hftFormattedMemo, 0);
  rich->BlobBlockSize = 65536;
  rich->BlobCompressionAlgorithm = caPpm;
  rich->BlobCompressionMode = 3;
  f.AddField("WNotes", hftWideMemo, 0);

  // Every line ends in CR LF and field lines start with a TAB. Each field line but the last ends
  // in a comma.
  EXPECT_EQ(BuildTableScript(cursor, DefinitionOnly()),
            "CREATE TABLE Everything (\r\n"
            "\tCode CHAR (3),\r\n"
            "\tName STRING (40),\r\n"
            "\tWCode WIDECHAR (4),\r\n"
            "\tWName WIDESTRING (30),\r\n"
            "\tI8 SIGNEDINT8,\r\n"
            "\tI16 SIGNEDINT16,\r\n"
            "\tI32 INTEGER,\r\n"
            "\tI64 SIGNEDINT64,\r\n"
            "\tU8 UNSIGNEDINT8,\r\n"
            "\tU16 UNSIGNEDINT16,\r\n"
            "\tU32 UNSIGNEDINT32,\r\n"
            "\tSgl SINGLE,\r\n"
            "\tDbl FLOAT,\r\n"
            "\tExt EXTENDED,\r\n"
            "\tFlag LOGICAL,\r\n"
            "\tMoney CURRENCY,\r\n"
            "\tDay DATE,\r\n"
            "\tClock TIME,\r\n"
            "\tMoment DATETIME,\r\n"
            "\tStamp TIMESTAMP,\r\n"
            "\tRaw BYTES (16),\r\n"
            "\tVarRaw VARBYTES (200),\r\n"
            "\tData BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
            "\tPicture GRAPHIC BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6,\r\n"
            "\tNotes MEMO BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 9,\r\n"
            "\tRich FORMATTEDMEMO BLOBBLOCKSIZE 65536 BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 3,\r\n"
            "\tWNotes WIDEMEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0\r\n"
            ");\r\n");
}

// One field's auto-increment settings and the exact field line expected for them.
struct AutoIncCase {
  std::uint8_t type;
  std::int64_t initial, increment, minimum, maximum;
  std::uint8_t cycled;
  const char* line;
};

// Across these cases a MinValue of 0 is written NOMINVALUE and a MaxValue of the int64 maximum
// NOMAXVALUE, whatever the type. Any other value, such as -32768 or kMax - 1, is written out, and
// any nonzero Cycled, 1 or 255, gives CYCLED. The field line has two spaces before AUTOINC.
TEST_F(TableScriptTest, WritesTheAutoIncrementOptions) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const AutoIncCase cases[] = {
      {hftAutoInc, 0, 1, 0, kMax, 0,
       "\tN  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED)"},
      {hftAutoIncShortInt, 10, 2, 5, 100, 255,
       "\tN  AUTOINC (AUTOINCSHORTINT INITIALVALUE 10 INCREMENT 2 MINVALUE 5 MAXVALUE 100 CYCLED)"},
      {hftAutoIncSmallInt, 0, 1, -32768, 32767, 1,
       "\tN  AUTOINC (AUTOINCSMALLINT INITIALVALUE 0 INCREMENT 1 MINVALUE -32768 MAXVALUE 32767 CYCLED)"},
      {hftAutoIncInteger, 100, 5, 0, kMax, 0,
       "\tN  AUTOINC (AUTOINCINTEGER INITIALVALUE 100 INCREMENT 5 NOMINVALUE NOMAXVALUE NOCYCLED)"},
      {hftAutoIncLargeInt, -1, -1, kMin, kMax - 1, 0,
       "\tN  AUTOINC (AUTOINCLARGEINT INITIALVALUE -1 INCREMENT -1 MINVALUE -9223372036854775808 "
       "MAXVALUE 9223372036854775806 NOCYCLED)"},
      {hftAutoIncByte, 0, 1, 0, 255, 0,
       "\tN  AUTOINC (AUTOINCBYTE INITIALVALUE 0 INCREMENT 1 NOMINVALUE MAXVALUE 255 NOCYCLED)"},
      {hftAutoIncWord, 0, 1, 1, kMax, 255,
       "\tN  AUTOINC (AUTOINCWORD INITIALVALUE 0 INCREMENT 1 MINVALUE 1 NOMAXVALUE CYCLED)"},
      {hftAutoIncCardinal, 7, 3, 0, kMax, 0,
       "\tN  AUTOINC (AUTOINCCARDINAL INITIALVALUE 7 INCREMENT 3 NOMINVALUE NOMAXVALUE NOCYCLED)"},
  };
  // A fresh cursor for each case keeps fields from earlier cases out of the script.
  for (const auto& c : cases) {
    THalvexLocalCursor cursor;
    cursor.TableName = "Seq";
    THalvexFieldDef* field = cursor.FieldDefs.AddField("N", c.type, 0);
    field->InitialValue = c.initial;
    field->Increment = c.increment;
    field->MinValue = c.minimum;
    field->MaxValue = c.maximum;
    field->Cycled = c.cycled;
    EXPECT_EQ(BuildTableScript(cursor, DefinitionOnly()), std::string("CREATE TABLE Seq (\r\n") + c.line + "\r\n);\r\n");
  }
}

// Quotes in string defaults are doubled: O'Brien becomes 'O''Brien', and a default of two quotes
// becomes six between the outer ones. The Count line shows the fixed order DEFAULT, MINVALUE,
// MAXVALUE, NOT NULL, whatever order the constraints were added in.
TEST_F(TableScriptTest, WritesDefaultsNotNullAndRangeChecksOfEachField) {
  THalvexLocalCursor cursor;
  cursor.TableName = "People";
  THalvexFieldDefs& f = cursor.FieldDefs;
  f.AddField("Name", hftVarchar, 40)->DefaultValue.SetAsString("O'Brien");
  f.AddField("Quotes", hftChar, 10)->DefaultValue.SetAsString("''");
  f.AddField("Empty", hftVarchar, 5)->DefaultValue.SetAsString("");
  f.AddField("Count", hftInteger, 0)->DefaultValue.SetAsInt32(42);
  f.AddField("Ratio", hftDouble, 0)->DefaultValue.SetAsDouble(2.5);
  f.AddField("Limit", hftSmallInt, 0);
  f.AddField("Born", hftDate, 0)->DefaultValue.SetAsDate(kDay20240202);
  f.AddField("Flag", hftBoolean, 0)->DefaultValue.SetAsLogical(true);
  THalvexFieldDef* price = f.AddField("Price", hftCurrency, 0);
  price->DefaultValue = THalvexVariant(hbtCurrency);
  price->DefaultValue.SetAsCurrency(1234.5);
  THalvexFieldDef* id = f.AddField("Id", hftAutoIncInteger, 0);
  id->InitialValue = 1;
  f.AddField("Other", hftInteger, 0);

  // Only NOT NULL and range checks on existing fields reach the field lines. The unique constraint
  // on Other and the not-null on the unknown "Others" write nothing, leaving "Other INTEGER" bare.
  THalvexConstraintDefs& c = cursor.ConstraintDefs;
  AddNotNull(c, "C_NN_Name", "NAME");  // field names match without regard to case
  AddCheck(c, "C_Count", "Count", Int(1), Int(100));
  AddNotNull(c, "C_NN_Count", "count");
  AddCheck(c, "C_Ratio", "Ratio", Real(0.5), kNoBound);
  AddCheck(c, "C_Limit", "Limit", kNoBound, Int(-1));
  AddCheck(c, "C_Limit2", "Limit", kNoBound, kNoBound);
  AddNotNull(c, "C_NN_Id", "Id");
  AddNotNull(c, "C_NN_Others", "Others");
  auto unique = std::make_unique<THalvexConstraintDefUnique>();
  unique->SetName("C_Unique_Other");
  unique->Columns.push_back({"Other", -1});
  c.Add(std::move(unique));

  EXPECT_EQ(BuildTableScript(cursor, DefinitionOnly()),
            "CREATE TABLE People (\r\n"
            "\tName STRING (40) DEFAULT 'O''Brien' NOT NULL,\r\n"
            "\tQuotes CHAR (10) DEFAULT '''''',\r\n"
            "\tEmpty STRING (5) DEFAULT '',\r\n"
            "\tCount INTEGER DEFAULT 42 MINVALUE 1 MAXVALUE 100 NOT NULL,\r\n"
            "\tRatio FLOAT DEFAULT 2.5 MINVALUE 0.5,\r\n"
            "\tLimit SIGNEDINT16 MAXVALUE -1,\r\n"
            "\tBorn DATE DEFAULT TODATE('2/2/2024 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
            "\tFlag LOGICAL DEFAULT True,\r\n"
            "\tPrice CURRENCY DEFAULT 1234.5,\r\n"
            "\tId  AUTOINC (AUTOINCINTEGER INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED) NOT NULL,\r\n"
            "\tOther INTEGER\r\n"
            ");\r\n");
}

// A table with a primary key, foreign keys and two more indexes.
void DefineOrders(THalvexCursor& cursor, bool inMemory) {
  cursor.TableName = "Orders";
  cursor.InMemory = inMemory;
  cursor.FieldDefs.AddField("Id", hftInteger, 0);
  cursor.FieldDefs.AddField("Customer Name", hftVarchar, 30);
  cursor.FieldDefs.AddField("Placed", hftDateTime, 0);
  AddIndex(cursor.IndexDefs, "ByName", {{"Customer Name", 0, 1}});
  AddIndex(cursor.IndexDefs, "PK_Orders", {{"Id", 1, 0}, {"Customer Name", 1, 1}}, true, true);
  AddIndex(cursor.IndexDefs, "ByPlaced", {{"Placed", 1, 0}, {"Id", 0, 0}}, true);
  AddNotNull(cursor.ConstraintDefs, "C_NN", "Id");
  AddForeignKey(cursor.ConstraintDefs, "FK_Customer", {"Customer Name"}, "Customers", 1, 1, 2);
  AddForeignKey(cursor.ConstraintDefs, "FK_Two", {"Id", "Placed"}, "Log", 2, 3, 4);
  AddForeignKey(cursor.ConstraintDefs, "FK_Plain", {"Id"}, "Archive", 0, 0, 0);
  // The referenced side of another table's key is not this table's to write.
  AddForeignKey(cursor.ConstraintDefs, "FK_Mirror", {"Id"}, "Lines", 0, 1, 1, kConstraintForeignKeyAction);
}

struct OptionsCase {
  const char* name;
  THalvexTableScriptOptions options;
  bool inMemory;
  const char* script;
};

// Bracketing wraps table and field names only. Index, constraint and referenced table names such
// as PK_Orders and Customers stay plain, and without brackets "Customer Name" is written bare,
// space and all. DROP TABLE appears only together with the definition, so with TableDefinition and
// Indexes both off the script is empty.
TEST_F(TableScriptTest, WritesKeysIndexesDropsAndNamesAsAsked) {
  const OptionsCase cases[] = {
      {"everything bracketed in memory",
       {.TableDefinition = true, .DropTable = true, .BracketNames = true, .Indexes = true, .DropIndexes = true},
       true,
       "DROP TABLE MEMORY [Orders] CASCADE;\r\n"
       "CREATE TABLE MEMORY [Orders] (\r\n"
       "\t[Id] INTEGER NOT NULL,\r\n"
       "\t[Customer Name] STRING (30),\r\n"
       "\t[Placed] DATETIME,\r\n"
       "\tPRIMARY KEY PK_Orders ([Id] DESC, [Customer Name] DESC NOCASE),\r\n"
       "\tFOREIGN KEY FK_Customer ([Customer Name]) REFERENCES Customers MATCH FULL ON DELETE CASCADE "
       "ON UPDATE SET NULL,\r\n"
       "\tFOREIGN KEY FK_Two ([Id], [Placed]) REFERENCES Log MATCH PARTIAL ON DELETE SET DEFAULT "
       "ON UPDATE NO ACTION,\r\n"
       "\tFOREIGN KEY FK_Plain ([Id]) REFERENCES Archive \r\n"
       ");\r\n"
       "DROP INDEX IF EXISTS MEMORY [Orders].ByName;\r\n"
       "CREATE INDEX ByName ON MEMORY [Orders] (\r\n"
       "\t[Customer Name] NOCASE\r\n"
       ");\r\n"
       "DROP INDEX IF EXISTS MEMORY [Orders].ByPlaced;\r\n"
       "CREATE UNIQUE INDEX ByPlaced ON MEMORY [Orders] (\r\n"
       "\t[Placed] DESC,\r\n"
       "\t[Id]\r\n"
       ");\r\n"},
      {"plain names on disk, no drops",
       {.TableDefinition = true, .DropTable = false, .BracketNames = false, .Indexes = true, .DropIndexes = false},
       false,
       "CREATE TABLE Orders (\r\n"
       "\tId INTEGER NOT NULL,\r\n"
       "\tCustomer Name STRING (30),\r\n"
       "\tPlaced DATETIME,\r\n"
       "\tPRIMARY KEY PK_Orders (Id DESC, Customer Name DESC NOCASE),\r\n"
       "\tFOREIGN KEY FK_Customer (Customer Name) REFERENCES Customers MATCH FULL ON DELETE CASCADE "
       "ON UPDATE SET NULL,\r\n"
       "\tFOREIGN KEY FK_Two (Id, Placed) REFERENCES Log MATCH PARTIAL ON DELETE SET DEFAULT "
       "ON UPDATE NO ACTION,\r\n"
       "\tFOREIGN KEY FK_Plain (Id) REFERENCES Archive \r\n"
       ");\r\n"
       "CREATE INDEX ByName ON Orders (\r\n"
       "\tCustomer Name NOCASE\r\n"
       ");\r\n"
       "CREATE UNIQUE INDEX ByPlaced ON Orders (\r\n"
       "\tPlaced DESC,\r\n"
       "\tId\r\n"
       ");\r\n"},
      {"index statements alone",
       {.TableDefinition = false, .DropTable = true, .BracketNames = false, .Indexes = true, .DropIndexes = true},
       true,
       "DROP INDEX IF EXISTS MEMORY Orders.ByName;\r\n"
       "CREATE INDEX ByName ON MEMORY Orders (\r\n"
       "\tCustomer Name NOCASE\r\n"
       ");\r\n"
       "DROP INDEX IF EXISTS MEMORY Orders.ByPlaced;\r\n"
       "CREATE UNIQUE INDEX ByPlaced ON MEMORY Orders (\r\n"
       "\tPlaced DESC,\r\n"
       "\tId\r\n"
       ");\r\n"},
      {"a drop without its definition writes nothing",
       {.TableDefinition = false, .DropTable = true, .BracketNames = true, .Indexes = false, .DropIndexes = true},
       true, ""},
  };
  // DefineOrders adds to the definitions, so each case needs its own cursor.
  for (const auto& c : cases) {
    THalvexLocalCursor cursor;
    DefineOrders(cursor, c.inMemory);
    EXPECT_EQ(BuildTableScript(cursor, c.options), c.script) << c.name;
  }
}

// One cursor creates the table and a second one opens it, so the script is written from the stored
// definition read back by RefreshFieldDefs.
TEST_F(TableScriptTest, ATableWithoutIndexesOrDataIsOneCreateStatement) {
  THalvexLocalCursor creator;
  creator.Session = &session;
  creator.TableName = "Photos";
  creator.InMemory = true;
  creator.CreateTable(AlbumLikeFields(), THalvexIndexDefs(), THalvexConstraintDefs());

  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "Photos";
  cursor.InMemory = true;
  cursor.OpenTable();
  cursor.RefreshFieldDefs();
  const std::string create =
      "CREATE TABLE MEMORY Photos (\r\n"
      "\tID  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
      "\tTitle STRING (40),\r\n"
      "\tNumber INTEGER,\r\n"
      "\tPicture BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 1\r\n"
      ");\r\n";
  // Default options write the definition with the MEMORY prefix. Asking for the drops adds only
  // DROP TABLE, because the table has no indexes.
  EXPECT_EQ(cursor.GetTableScript(THalvexTableScriptOptions()), create);
  EXPECT_EQ(cursor.GetTableScript({.TableDefinition = true, .DropTable = true, .Indexes = true, .DropIndexes = true}),
            "DROP TABLE MEMORY Photos CASCADE;\r\n" + create);
  cursor.CloseTable();
}

// The primary key PK goes inside CREATE TABLE and ByTitle becomes a CREATE INDEX with "DESC
// NOCASE" on Title. Setting only BracketNames shows that both the definition and the index
// statements are written by default.
TEST_F(TableScriptTest, IndexesOfAnOpenTableFollowItsDefinition) {
  THalvexIndexDefs indexes;
  AddIndex(indexes, "PK", {{"ID", 0, 0}}, true, true);
  AddIndex(indexes, "ByTitle", {{"Title", 1, 1}, {"Number", 0, 0}});
  THalvexLocalCursor creator;
  creator.Session = &session;
  creator.TableName = "Photos";
  creator.InMemory = true;
  creator.CreateTable(AlbumLikeFields(caNone), indexes, THalvexConstraintDefs());

  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "Photos";
  cursor.InMemory = true;
  cursor.OpenTable();
  cursor.RefreshFieldDefs();
  EXPECT_EQ(cursor.GetTableScript({.BracketNames = true}),
            "CREATE TABLE MEMORY [Photos] (\r\n"
            "\t[ID]  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
            "\t[Title] STRING (40),\r\n"
            "\t[Number] INTEGER,\r\n"
            "\t[Picture] BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 1,\r\n"
            "\tPRIMARY KEY PK ([ID])\r\n"
            ");\r\n"
            "CREATE INDEX ByTitle ON MEMORY [Photos] (\r\n"
            "\t[Title] DESC NOCASE,\r\n"
            "\t[Number]\r\n"
            ");\r\n");
  cursor.CloseTable();
}

// --- data -----------------------------------------------------------------------------

enum : std::int32_t {
  // Field numbers in the order ValueFieldList adds the fields. kPicture, kNotes and kWide are the
  // BLOB fields.
  kId, kTitle, kPrice, kTaken, kDay, kClock, kFlag, kAmount, kSmall, kPicture, kNotes, kWide, kCount, kCode, kWName
};

std::unique_ptr<THalvexFieldDefs> ValueFieldList() {
  auto f = std::make_unique<THalvexFieldDefs>();
  f->AddField("ID", hftAutoInc, 0);
  f->AddField("Title", hftVarchar, 30);
  f->AddField("Price", hftDouble, 0);
  f->AddField("Taken", hftDateTime, 0);
  f->AddField("Day", hftDate, 0);
  f->AddField("Clock", hftTime, 0);
  f->AddField("Flag", hftBoolean, 0);
  f->AddField("Amount", hftCurrency, 0);
  f->AddField("Small", hftSingle, 0);
  f->AddField("Picture", hftBlob, 0)->BlobCompressionAlgorithm = caZlib;
  f->AddField("Notes", hftMemo, 0);
  f->AddField("Wide", hftWideMemo, 0);
  f->AddField("Count", hftInteger, 0);
  f->AddField("Code", hftChar, 4);
  f->AddField("WName", hftWideVarchar, 10);
  f->ComputeLayout();
  return f;
}

// Creates the in-memory table "Samples" through one cursor, then opens it on a second cursor that
// keeps a record buffer allocated by the cursor itself.
class TableScriptDataTest : public TableScriptTest {
 protected:
  void SetUp() override {
    TableScriptTest::SetUp();
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Samples";
    creator.InMemory = true;
    creator.CreateTable(*ValueFieldList(), THalvexIndexDefs(), THalvexConstraintDefs());
    cursor.Session = &session;
    cursor.TableName = "Samples";
    cursor.InMemory = true;
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer = cursor.AllocRecordBuffer();
    cursor.RecordBuffer = buffer;
  }
  // The table is closed before the buffer it points at is freed, and the base TearDown then
  // restores the locale.
  void TearDown() override {
    cursor.CloseTable();
    cursor.FreeRecordBuffer(buffer);
    TableScriptTest::TearDown();
  }

  void Set(std::int32_t field, const THalvexVariant& value) { cursor.SetFieldValue(nullptr, value, field, false); }
  // The stream is opened and closed even for empty bytes. The third record's empty Picture is
  // written as NULL in the scripts.
  void SetBlob(std::int32_t field, std::string_view bytes) {
    THalvexLocalBLOBStream* stream = cursor.OpenBlob(false, field, THalvexBlobOpenMode::bomWrite);
    if (!bytes.empty()) WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
    cursor.CloseBlob(field);
  }
  template <typename Fill>
  void Append(Fill&& fill) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(buffer, true);
    fill();
    cursor.PostRecord(true);
    ASSERT_EQ(cursor.LastResult, kResultOK) << cursor.LastErrorText;
  }
  // A record of NULLs, one with a value of every kind, one with edge values.
  void AppendThreeRecords() {
    // No field is set, so every value but the ID is written as NULL.
    Append([] {});
    Append([&] {
      THalvexVariant v;
      v.SetAsString("It's \"quoted\"");
      Set(kTitle, v);
      Set(kPrice, Real(1234.5));
      v.Clear(0);
      // Written without zero padding as '2/2/2024 13:5:9:7' in the M/D/YYYY H24:N:S:Z pattern.
      v.SetAsDateTime(platform::EncodeDate(2024, 2, 2) + platform::EncodeTime(13, 5, 9, 7));
      Set(kTaken, v);
      v.Clear(0);
      v.SetAsDate(693594 + 45351);  // 2024-02-29
      Set(kDay, v);
      v.Clear(0);
      // Time values are written as a full TODATE with a date part, as the expected scripts show.
      v.SetAsTime(86399999);
      Set(kClock, v);
      v.Clear(0);
      v.SetAsLogical(true);
      Set(kFlag, v);
      Set(kAmount, Real(12.3456));
      // Written back as 0.1, not as the longer digits of the single-precision value.
      Set(kSmall, Real(0.1));
      // The bytes hold a zero, so the explicit length of 5 is needed: a plain literal would end at
      // that zero.
      SetBlob(kPicture, std::string_view("\x00\xFF" "abc", 5));
      SetBlob(kNotes, "memo, text");
      SetBlob(kWide, std::string_view("w\0i\0d\0e\0", 8));
      Set(kCount, Int(-7));
      v.Clear(0);
      v.SetAsString("ab");
      Set(kCode, v);
      v.Clear(0);
      // A single byte under code page 1252. The scripts write the same byte back inside quotes.
      v.SetAsString("Zo\xEB");
      Set(kWName, v);
    });
    Append([&] {
      THalvexVariant v;
      v.SetAsString("'");
      Set(kTitle, v);
      // Written as -1E20 in exponent form.
      Set(kPrice, Real(-1e20));
      v.Clear(0);
      v.SetAsLogical(false);
      Set(kFlag, v);
      Set(kSmall, Real(-0.001));
      SetBlob(kPicture, "");
      SetBlob(kNotes, "x");
      Set(kCount, Int(0));
    });
  }

  THalvexLocalCursor cursor;
  std::uint8_t* buffer = nullptr;
};

// ID 1 followed by eight NULLs, the first nine values of the all-NULL record. Each test appends
// the rest.
constexpr const char* kNullRecordValues =
    "\t1,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n";

// With BLOB values the INSERT has no column list and carries all 15 values: the nine shared ones
// plus six NULLs for record 1. BLOB values are written as TOBLOB ('...',MIME64).
TEST_F(TableScriptDataTest, WritesEveryRecordWithItsBlobValues) {
  AppendThreeRecords();
  EXPECT_EQ(cursor.GetTableScript({.TableDefinition = false, .Indexes = false, .Data = true, .BlobValues = true}),
            std::string("INSERT INTO MEMORY Samples VALUES (\r\n") + kNullRecordValues +
                "\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL\r\n"
                ");\r\n"
                "INSERT INTO MEMORY Samples VALUES (\r\n"
                "\t2,\r\n"
                "\t'It''s \"quoted\"',\r\n"
                "\t1234.5,\r\n"
                "\tTODATE('2/2/2024 13:5:9:7','M/D/YYYY H24:N:S:Z'),\r\n"
                "\tTODATE('2/29/2024 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
                "\tTODATE('12/30/1899 23:59:59:999','M/D/YYYY H24:N:S:Z'),\r\n"
                "\tTrue,\r\n"
                "\t12.3456,\r\n"
                "\t0.1,\r\n"
                "\tTOBLOB ('AP9hYmM=',MIME64),\r\n"
                "\tTOBLOB ('bWVtbywgdGV4dA==',MIME64),\r\n"
                "\tTOBLOB ('dwBpAGQAZQA=',MIME64),\r\n"
                "\t-7,\r\n"
                "\t'ab',\r\n"
                "\t'Zo\xEB'\r\n"
                ");\r\n"
                "INSERT INTO MEMORY Samples VALUES (\r\n"
                "\t3,\r\n"
                "\t'''',\r\n"
                "\t-1E20,\r\n"
                "\tNULL,\r\n"
                "\tNULL,\r\n"
                "\tNULL,\r\n"
                "\tFalse,\r\n"
                "\tNULL,\r\n"
                "\t-0.001,\r\n"
                "\tNULL,\r\n"
                "\tTOBLOB ('eA==',MIME64),\r\n"
                "\tNULL,\r\n"
                "\t0,\r\n"
                "\tNULL,\r\n"
                "\tNULL\r\n"
                ");\r\n");
}

// Without BLOB values the column list names the 12 non-BLOB fields and the BLOB values are
// dropped: nine shared values plus three NULLs.
TEST_F(TableScriptDataTest, LeavesBlobFieldsOutAndNamesTheRestWithoutBlobValues) {
  AppendThreeRecords();
  const std::string script =
      cursor.GetTableScript({.TableDefinition = false, .BracketNames = true, .Indexes = false, .Data = true});
  const std::string head =
      "INSERT INTO MEMORY [Samples] ([ID], [Title], [Price], [Taken], [Day], [Clock], [Flag], [Amount], [Small], "
      "[Count], [Code], [WName]) VALUES (\r\n";
  EXPECT_EQ(script, head + kNullRecordValues + "\tNULL,\r\n\tNULL,\r\n\tNULL\r\n);\r\n" + head +
                        "\t2,\r\n\t'It''s \"quoted\"',\r\n\t1234.5,\r\n"
                        "\tTODATE('2/2/2024 13:5:9:7','M/D/YYYY H24:N:S:Z'),\r\n"
                        "\tTODATE('2/29/2024 0:0:0:0','M/D/YYYY H24:N:S:Z'),\r\n"
                        "\tTODATE('12/30/1899 23:59:59:999','M/D/YYYY H24:N:S:Z'),\r\n"
                        "\tTrue,\r\n\t12.3456,\r\n\t0.1,\r\n\t-7,\r\n\t'ab',\r\n\t'Zo\xEB'\r\n);\r\n" +
                        head +
                        "\t3,\r\n\t'''',\r\n\t-1E20,\r\n\tNULL,\r\n\tNULL,\r\n\tNULL,\r\n\tFalse,\r\n\tNULL,\r\n"
                        "\t-0.001,\r\n\t0,\r\n\tNULL,\r\n\tNULL\r\n);\r\n");
}

// The empty table gives the definition alone with no INSERT. After one record, the INSERT carries
// a column list because BLOB values are off.
TEST_F(TableScriptDataTest, FollowsTheDefinitionWithTheDataOfAnEmptyOrFilledTable) {
  THalvexTableScriptOptions options{.DropTable = true, .Data = true};
  const std::string definition =
      "DROP TABLE MEMORY Samples CASCADE;\r\n"
      "CREATE TABLE MEMORY Samples (\r\n"
      "\tID  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
      "\tTitle STRING (30),\r\n"
      "\tPrice FLOAT,\r\n"
      "\tTaken DATETIME,\r\n"
      "\tDay DATE,\r\n"
      "\tClock TIME,\r\n"
      "\tFlag LOGICAL,\r\n"
      "\tAmount CURRENCY,\r\n"
      "\tSmall SINGLE,\r\n"
      "\tPicture BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 0,\r\n"
      "\tNotes MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
      "\tWide WIDEMEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
      "\tCount INTEGER,\r\n"
      "\tCode CHAR (4),\r\n"
      "\tWName WIDESTRING (10)\r\n"
      ");\r\n";
  EXPECT_EQ(cursor.GetTableScript(options), definition);

  Append([&] { Set(kCount, Int(5)); });
  EXPECT_EQ(cursor.GetTableScript(options),
            definition +
                "INSERT INTO MEMORY Samples (ID, Title, Price, Taken, Day, Clock, Flag, Amount, Small, Count, Code, "
                "WName) VALUES (\r\n" +
                kNullRecordValues + "\t5,\r\n\tNULL,\r\n\tNULL\r\n);\r\n");
}

// The cursor stands on the second record with a Notes stream open, to check that writing the
// script restores the buffer, the position and the flags.
TEST_F(TableScriptDataTest, PutsBackThePositionBufferAndClosesStreams) {
  AppendThreeRecords();
  cursor.SetBOF();
  ASSERT_EQ(cursor.GetRecord(kNavNext), kGetFound);
  ASSERT_EQ(cursor.GetRecord(kNavNext), kGetFound);
  const TRecordID current = cursor.CurrentRecordID;
  const std::vector<std::uint8_t> before(buffer, buffer + cursor.RecordSize);
  cursor.OpenBlob(false, kNotes, THalvexBlobOpenMode::bomRead);
  ASSERT_EQ(cursor.OpenBlobCount(), 1);

  // Without BLOB values nothing reads the BLOB fields, so only closing all streams ends this one.
  const std::string script = cursor.GetTableScript({.TableDefinition = false, .Data = true});
  // Each INSERT here is one head line, 12 value lines and a closing line, 14 lines in all, so
  // three records give 42 line feeds.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 3 * 14);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  EXPECT_EQ(cursor.RecordBuffer, buffer);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + cursor.RecordSize), before);
  EXPECT_FALSE(cursor.BOF);
  EXPECT_FALSE(cursor.EOF_);
  EXPECT_EQ(cursor.CurrentRecordID, current);
  // The record after the second is the third one, whose auto-increment ID is 3.
  ASSERT_EQ(cursor.GetRecord(kNavNext), kGetFound) << "the walk goes on from the second record";
  THalvexVariant id;
  cursor.GetFieldValue(id, kId, false);
  EXPECT_EQ(id.AsInt32(), 3);
}

// FieldNo 9 in the expected message is kPicture, the first BLOB field, which lies past the two
// projected fields. Reading it fails partway through the script.
TEST_F(TableScriptDataTest, PutsBackThePositionWhenAValueCannotBeRead) {
  AppendThreeRecords();
  // A projection that hides the BLOBs leaves their values out of reach.
  cursor.SetProjection({"ID", "Title"}, {"", ""});
  cursor.SetEOF();
  ExpectHalvexError(10737, "Invalid field number - FieldNo = 9, FieldCount = 2", [&] {
    cursor.GetTableScript({.TableDefinition = false, .Data = true, .BlobValues = true});
  });
  // Even after the error the buffer pointer, the EOF position and the closed streams are as they
  // were before the call.
  EXPECT_EQ(cursor.RecordBuffer, buffer);
  EXPECT_FALSE(cursor.BOF);
  EXPECT_TRUE(cursor.EOF_);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

}  // namespace
}  // namespace halvex::testing
