// The SQL script a cursor writes for a table (its definition, indexes and
// records with BLOB values) run back through the SQL processor: in an empty
// database it recreates the table, whose script is then the same text and
// whose records are the same, for every kind of table the engine keeps.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/access/local_cursor.h"
#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/exception.h"
#include "platform/db/field.h"
#include "platform/rtl/date_time.h"

namespace halvex {
namespace {

using TRows = std::vector<std::vector<std::string>>;

void Exec(const std::string& sql) { testing::ExecSql(sql); }

std::unique_ptr<THalvexTable> Open(const std::string& name) { return testing::OpenMemoryTable(name); }

std::string Script(const std::string& name) {
  THalvexTableScriptOptions options;
  options.TableDefinition = true;
  options.DropTable = true;
  options.BracketNames = true;
  options.Indexes = true;
  options.DropIndexes = true;
  options.Data = true;
  options.BlobValues = true;
  return Open(name)->Cursor()->GetTableScript(options);
}

bool IsDateKind(platform::TFieldType type) {
  return type == platform::ftDate || type == platform::ftTime || type == platform::ftDateTime ||
         type == platform::ftTimeStamp;
}

// Every record in storage order, every field as its text (BLOBs as their
// bytes), NULL marked apart from an empty value.
TRows Rows(const std::string& name) {
  auto table = Open(name);
  TRows rows;
  for (table->First(); !table->EOF_(); table->Next()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (std::int32_t i = 0; i < table->FieldCount(); ++i) {
      const platform::TField& field = table->Fields()[i];
      if (field.IsNull()) {
        row.push_back("<NULL>");
      } else if (field.DataType() == platform::ftFloat) {
        // Every digit: a value that changed in its last bit shows.
        char text[40];
        std::snprintf(text, sizeof text, "~%.17g", field.AsFloat());
        row.push_back(text);
      } else if (IsDateKind(field.DataType())) {
        // The stored day count with its fraction, milliseconds included.
        char text[40];
        std::snprintf(text, sizeof text, "@%.17g", field.AsDateTime());
        row.push_back(text);
      } else if (field.DataType() == platform::ftBytes || field.DataType() == platform::ftVarBytes) {
        // Byte arrays have no text form: their stored bytes.
        std::vector<char> bytes(static_cast<std::size_t>(field.DataSize()));
        field.GetData(bytes.data());
        std::size_t from = 0;
        std::size_t count = bytes.size();
        if (field.DataType() == platform::ftVarBytes) {
          // The length, then as many bytes.
          from = 2;
          count = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8;
        }
        row.push_back("#" + std::string(bytes.data() + from, count));
      } else {
        row.push_back("=" + field.AsString());
      }
    }
  }
  return rows;
}

// One kind of table: the statements that make it (and the tables it
// needs), the rows it gets through the table component, the tables to
// script in order.
struct TTableKind {
  const char* name;
  std::vector<std::string> create;
  void (*fill)();
  std::vector<std::string> tables;
  // Checks of the recreated tables beyond script and records; may be null.
  void (*after)() = nullptr;
};

void SetOrNull(platform::TField& field, const char* value) {
  if (value == nullptr) {
    field.Clear();
  } else {
    field.SetAsString(value);
  }
}

void FillAllTypes() {
  auto table = Open("AllTypes");
  const char* values[][2] = {{"abc", "1"}, {nullptr, nullptr}, {"x'y", "-7"}};
  for (const auto& v : values) {
    table->Append();
    for (const char* text : {"c1", "c2", "c3", "c4", "l1", "l2", "l3"}) SetOrNull(table->FieldByName(text), v[0]);
    for (const char* number : {"i1", "i2", "i3", "i4", "i5", "i6", "i7", "f1", "f2", "f3", "m1"}) {
      // Unsigned columns take the number's size.
      const bool unsignedColumn = std::string(number) == "i5" || std::string(number) == "i6" ||
                                  std::string(number) == "i7";
      SetOrNull(table->FieldByName(number), v[1] == nullptr ? nullptr : (unsignedColumn ? "9" : v[1]));
    }
    if (v[0] != nullptr) {
      table->FieldByName("f2").SetAsFloat(2.5);
      table->FieldByName("b1").SetAsBoolean(true);
      table->FieldByName("l4").SetAsString(std::string("\0\xff\x10 bytes", 9));
    }
    table->Post();
  }
}

struct TDatedRow {
  std::optional<platform::TDateTime> date, time, stamp;
  const char* bytes;  // null: NULL; four bytes otherwise
  int varLength;      // -1: NULL; at most 4 (VARBYTES(6) keeps its length in its 6 bytes)
};

void SetDateOrNull(platform::TField& field, std::optional<platform::TDateTime> value) {
  if (value) {
    field.SetAsDateTime(*value);
  } else {
    field.Clear();
  }
}

// Days before 1899-12-30 count down while their time still counts up.
platform::TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  const platform::TDateTime date = platform::EncodeDate(year, month, day);
  const platform::TDateTime time = platform::EncodeTime(hour, minute, second, ms);
  return date < 0 ? date - time : date + time;
}

void FillDatesAndBytes() {
  using platform::EncodeDate;
  using platform::EncodeTime;
  const TDatedRow rows[] = {
      {EncodeDate(2024, 2, 2), EncodeTime(13, 5, 9, 7), At(2024, 2, 2, 13, 5, 9, 7), "\x01\x02" "ab", 3},
      {std::nullopt, std::nullopt, std::nullopt, nullptr, -1},
      // Before 1900, midnight, the last millisecond of a day, an empty
      // byte array and bytes that are zeros and quotes.
      {EncodeDate(1850, 3, 4), EncodeTime(0, 0, 0, 0), At(1850, 3, 4, 23, 59, 59, 999), "\0'\0\xff", 0},
      {EncodeDate(9999, 12, 31), EncodeTime(23, 59, 59, 999), At(1899, 12, 30, 0, 0, 0, 0), "\0\0\0\0", 4},
      {EncodeDate(1, 1, 1), EncodeTime(0, 0, 0, 1), At(1, 1, 1, 12, 0, 0, 0), "''''", 1},
  };
  auto table = Open("Dated");
  int id = 0;
  for (const TDatedRow& row : rows) {
    table->Append();
    table->FieldByName("id").SetAsInteger(id++);
    SetDateOrNull(table->FieldByName("d"), row.date);
    SetDateOrNull(table->FieldByName("t"), row.time);
    SetDateOrNull(table->FieldByName("dt"), row.stamp);
    SetDateOrNull(table->FieldByName("ts"), row.stamp);
    if (row.bytes == nullptr) {
      table->FieldByName("b").Clear();
    } else {
      table->FieldByName("b").SetData(row.bytes);
    }
    if (row.varLength < 0) {
      table->FieldByName("vb").Clear();
    } else {
      std::uint8_t data[2 + 6] = {static_cast<std::uint8_t>(row.varLength), 0, '\'', 0, 'q', 0xfe};
      table->FieldByName("vb").SetData(data);
    }
    table->Post();
  }
}

void FillBlobs() {
  auto table = Open("Blobs");
  const std::string picture(5000, 'p');
  for (int i = 0; i < 3; ++i) {
    table->Append();
    table->FieldByName("id").SetAsInteger(i);
    for (const char* field : {"raw", "zlib", "bzip", "ppm"}) {
      if (i == 1) continue;  // all NULL
      table->FieldByName(field).SetAsString(picture + std::to_string(i) + field);
    }
    table->Post();
  }
}

void FillIndexed() {
  auto table = Open("Indexed");
  const char* names[] = {"Álmos", "almos", "Béla", "bela", nullptr};
  int n = 0;
  for (const char* name : names) {
    table->Append();
    table->FieldByName("id").SetAsInteger(n++);
    SetOrNull(table->FieldByName("name"), name);
    table->FieldByName("grp").SetAsInteger(n % 2);
    table->Post();
  }
}

void FillKeys() {
  auto parent = Open("Parent");
  for (int id : {1, 2, 3}) {
    parent->Append();
    parent->FieldByName("id").SetAsInteger(id);
    parent->FieldByName("title").SetAsString("parent " + std::to_string(id));
    parent->Post();
  }
  auto child = Open("Child");
  for (int id : {10, 11, 12}) {
    child->Append();
    child->FieldByName("id").SetAsInteger(id);
    if (id != 12) child->FieldByName("pid").SetAsInteger(id - 9);
    child->Post();
  }
}

void FillCounters() {
  auto table = Open("Counters");
  for (const char* name : {"a", "b", "c"}) {
    table->Append();
    table->FieldByName("name").SetAsString(name);
    table->Post();
  }
  table->First();
  table->Delete();  // a gap: the next value is not the record count
}

const TTableKind kKinds[] = {
    {"AllColumnTypesAndNulls",
     {"CREATE TABLE AllTypes (c1 CHAR(3), c2 VARCHAR(10), c3 WIDECHAR(4), c4 WIDESTRING(5), i1 SHORTINT, "
      "i2 SMALLINT, i3 INTEGER, i4 LARGEINT, i5 BYTE, i6 WORD, i7 CARDINAL, f1 SINGLE, f2 DOUBLE, f3 EXTENDED, "
      "b1 BOOLEAN, m1 CURRENCY, l1 MEMO, l2 WIDEMEMO, "
      "l3 FORMATTEDMEMO, l4 BLOB, v1 INTEGER NOT NULL DEFAULT 5 MINVALUE -1 MAXVALUE 99)"},
     [] {
       FillAllTypes();
     },
     {"AllTypes"}},
    {"DatesTimesAndByteArrays",
     {"CREATE TABLE Dated (id INTEGER, d DATE, t TIME, dt DATETIME, ts TIMESTAMP, b BYTES(4), vb VARBYTES(6), "
      "PRIMARY KEY pk_dated (id))"},
     FillDatesAndBytes,
     {"Dated"}},
    {"DateTimeAndByteDefaults",
     {"CREATE TABLE Defaults (id INTEGER, d DATE DEFAULT TODATE('3/4/1850', 'M/D/YYYY'), "
      "t TIME DEFAULT TODATE('13:5:9:7', 'H24:N:S:Z'), t0 TIME DEFAULT TODATE('0:0:0:0', 'H24:N:S:Z'), "
      "dt DATETIME DEFAULT TODATE('2/2/2024 0:0:0:1', "
      "'M/D/YYYY H24:N:S:Z'), b BYTES(2) DEFAULT TOBLOB('AP8=', MIME64))"},
     [] {
       auto table = Open("Defaults");
       table->Append();
       table->FieldByName("id").SetAsInteger(1);
       table->Post();
     },
     {"Defaults"},
     [] {
       // A midnight default is midnight, not the day number read as
       // milliseconds (TODATE makes a DATE of a zero time).
       auto table = Open("Defaults");
       table->First();
       EXPECT_EQ(table->FieldByName("t0").AsDateTime(), 0.0);
       EXPECT_DOUBLE_EQ(table->FieldByName("t").AsDateTime(), platform::EncodeTime(13, 5, 9, 7));
     }},
    {"BlobsCompressedWithEachAlgorithm",
     {"CREATE TABLE Blobs (id INTEGER, raw BLOB BLOBCOMPRESSIONALGORITHM NONE, "
      "zlib BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9, "
      "bzip MEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 5, "
      "ppm GRAPHIC BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 3)"},
     FillBlobs,
     {"Blobs"}},
    {"DescendingAndCaseInsensitiveIndexes",
     {"CREATE TABLE Indexed (id INTEGER, name VARCHAR(20), grp SMALLINT, PRIMARY KEY pk_indexed (id DESC))",
      "CREATE INDEX ByName ON Indexed (name NOCASE, grp DESC)", "CREATE UNIQUE INDEX ById ON Indexed (id)"},
     FillIndexed,
     {"Indexed"}},
    {"ForeignKeysInBothTables",
     {"CREATE TABLE Parent (id INTEGER, title VARCHAR(20), PRIMARY KEY pk_parent (id))",
      "CREATE TABLE Child (id INTEGER, pid INTEGER, PRIMARY KEY pk_child (id), FOREIGN KEY fk_child (pid) "
      "REFERENCES Parent MATCH FULL ON DELETE SET NULL ON UPDATE CASCADE)"},
     FillKeys,
     {"Parent", "Child"}},
    {"FloatsThatNeedEveryDigit",
     {"CREATE TABLE Floats (id INTEGER, f SINGLE, d DOUBLE, e EXTENDED)"},
     [] {
       auto table = Open("Floats");
       const double values[] = {1.0 / 3, 0.1 + 0.2, -2.0 / 3 * 1e-30, 123456789.123456789, 1e20 / 3, 0.1};
       int id = 0;
       for (double value : values) {
         table->Append();
         table->FieldByName("id").SetAsInteger(id++);
         table->FieldByName("f").SetAsFloat(static_cast<float>(value));
         table->FieldByName("d").SetAsFloat(value);
         table->FieldByName("e").SetAsFloat(value);
         table->Post();
       }
     },
     {"Floats"}},
    {"AutoIncrementState",
     {"CREATE TABLE Counters (id AUTOINC(INTEGER, INCREMENT 5, INITIALVALUE 100, MAXVALUE 100000, CYCLED), "
      "name VARCHAR(4), PRIMARY KEY pk_counters (id))"},
     FillCounters,
     {"Counters"},
     [] {
       // The script carries the sequence's definition, not how far it got:
       // the original would draw 120 next. Each INSERT of the script drew a
       // value (105, 110) before its own value replaced it, so the next draw
       // is 115, which a stored row already holds, and the key refuses it.
       auto table = Open("Counters");
       table->Append();
       EXPECT_EQ(table->FieldByName("id").AsLargeInt(), 115);
       table->FieldByName("name").SetAsString("d");
       EXPECT_THROW(table->Post(), platform::Exception);
       table->Cancel();
     }},
};

class SqlScriptRoundTrip : public ::testing::TestWithParam<TTableKind> {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

TEST_P(SqlScriptRoundTrip, RecreatesTheSameTableAndRecords) {
  const TTableKind& kind = GetParam();
  for (const std::string& statement : kind.create) Exec(statement);
  kind.fill();
  std::vector<std::string> scripts;
  std::vector<TRows> rows;
  for (const std::string& table : kind.tables) {
    scripts.push_back(Script(table));
    rows.push_back(Rows(table));
  }
  // An empty database: every table goes, referencing ones first.
  for (auto table = kind.tables.rbegin(); table != kind.tables.rend(); ++table) Exec("DROP TABLE " + *table + " CASCADE");
  for (const std::string& script : scripts) {
    try {
      Exec(script);
    } catch (const platform::Exception& e) {
      FAIL() << e.Message() << "\n" << script;
    }
  }
  for (std::size_t i = 0; i < kind.tables.size(); ++i) {
    SCOPED_TRACE(kind.tables[i]);
    EXPECT_EQ(Script(kind.tables[i]), scripts[i]);
    EXPECT_EQ(Rows(kind.tables[i]), rows[i]);
  }
  if (kind.after != nullptr) kind.after();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SqlScriptRoundTrip, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<TTableKind>& info) { return info.param.name; });

// --- range checks ---------------------------------------------------------------------

THalvexVariant Typed(std::uint8_t type, void (*set)(THalvexVariant&)) {
  THalvexVariant value(type);
  set(value);
  value.CastTo(type);
  return value;
}

THalvexVariant Text(std::uint8_t type, const char* text) {
  THalvexVariant value;
  value.SetAsString(text);
  value.CastTo(type);
  return value;
}

THalvexVariant Whole(std::int64_t number) {
  THalvexVariant value;
  value.SetAsInt64(number);
  return value;
}

THalvexVariant Moment(std::uint8_t type, platform::TDateTime at) {
  THalvexVariant value;
  value.SetAsDateTime(at);
  value.CastTo(type);
  return value;
}

// One column type with a CHECK bound at each end, as the engine keeps the
// bounds: whole numbers as 64-bit integers, every other value in the
// column's own type; and the line the script writes for the column. Byte
// arrays and BLOBs have no order, so no bound.
struct TBoundCase {
  const char* name;
  std::uint8_t type;
  std::int32_t size;
  THalvexVariant minimum, maximum;
  const char* line;
};

void PrintTo(const TBoundCase& c, std::ostream* out) { *out << c.name; }

std::vector<TBoundCase> BoundCases() {
  using platform::EncodeDate;
  using platform::EncodeTime;
  return {
      {"Char", hftChar, 8, Text(hbtFixedChar, "a b"), Text(hbtFixedChar, "zzz"),
       "CHAR (8) MINVALUE 'a b' MAXVALUE 'zzz'"},
      {"Varchar", hftVarchar, 10, Text(hbtVarChar, "O'Brien"), Text(hbtVarChar, "zzz"),
       "STRING (10) MINVALUE 'O''Brien' MAXVALUE 'zzz'"},
      {"VarcharEmptyAndNumberLike", hftVarchar, 10, Text(hbtVarChar, ""), Text(hbtVarChar, "42"),
       "STRING (10) MINVALUE '' MAXVALUE '42'"},
      {"WideChar", hftWideChar, 4, Text(hbtFixedWideChar, "ab"), Text(hbtFixedWideChar, "y z"),
       "WIDECHAR (4) MINVALUE 'ab' MAXVALUE 'y z'"},
      {"WideVarchar", hftWideVarchar, 10, Text(hbtVarWideChar, "-1"), Text(hbtVarWideChar, "x'y"),
       "WIDESTRING (10) MINVALUE '-1' MAXVALUE 'x''y'"},
      {"ShortInt", hftShortInt, 0, Whole(-128), Whole(127), "SIGNEDINT8 MINVALUE -128 MAXVALUE 127"},
      // A bound beyond the column's range is kept as it is.
      {"SmallInt", hftSmallInt, 0, Whole(-5), Whole(100000), "SIGNEDINT16 MINVALUE -5 MAXVALUE 100000"},
      {"Integer", hftInteger, 0, Whole(-1), Whole(99), "INTEGER MINVALUE -1 MAXVALUE 99"},
      {"LargeInt", hftLargeInt, 0, Whole(std::numeric_limits<std::int64_t>::min()),
       Whole(std::numeric_limits<std::int64_t>::max()),
       "SIGNEDINT64 MINVALUE -9223372036854775808 MAXVALUE 9223372036854775807"},
      {"Byte", hftByte, 0, Whole(0), Whole(255), "UNSIGNEDINT8 MINVALUE 0 MAXVALUE 255"},
      {"Word", hftWord, 0, Whole(1), Whole(65535), "UNSIGNEDINT16 MINVALUE 1 MAXVALUE 65535"},
      {"Cardinal", hftCardinal, 0, Whole(0), Whole(4294967295), "UNSIGNEDINT32 MINVALUE 0 MAXVALUE 4294967295"},
      {"AutoInc", hftAutoIncInteger, 0, Whole(1), Whole(1000),
       " AUTOINC (AUTOINCINTEGER INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED) MINVALUE 1 MAXVALUE 1000"},
      {"Single", hftSingle, 0, Typed(hbtSingle, [](THalvexVariant& v) { v.SetAsSingle(-2.5F); }),
       Typed(hbtSingle, [](THalvexVariant& v) { v.SetAsSingle(1024.25F); }), "SINGLE MINVALUE -2.5 MAXVALUE 1024.25"},
      {"Double", hftDouble, 0, Typed(hbtDouble, [](THalvexVariant& v) { v.SetAsDouble(-0.125); }),
       Typed(hbtDouble, [](THalvexVariant& v) { v.SetAsDouble(123456.789); }),
       "FLOAT MINVALUE -0.125 MAXVALUE 123456.789"},
      // Values whose fifteen digits read back as another number.
      {"DoubleWithEveryDigit", hftDouble, 0, Typed(hbtDouble, [](THalvexVariant& v) { v.SetAsDouble(1.0 / 3); }),
       Typed(hbtDouble, [](THalvexVariant& v) { v.SetAsDouble(0.1 + 0.2); }),
       "FLOAT MINVALUE 0.33333333333333331 MAXVALUE 0.30000000000000004"},
      {"Extended", hftExtended, 0, Typed(hbtExtended, [](THalvexVariant& v) { v.SetAsExtended(-1000.5L); }),
       Typed(hbtExtended, [](THalvexVariant& v) { v.SetAsExtended(2.75L); }),
       "EXTENDED MINVALUE -1000.5 MAXVALUE 2.75"},
      {"Boolean", hftBoolean, 0, Typed(hbtLogical, [](THalvexVariant& v) { v.SetAsLogical(false); }),
       Typed(hbtLogical, [](THalvexVariant& v) { v.SetAsLogical(true); }), "LOGICAL MINVALUE False MAXVALUE True"},
      {"Currency", hftCurrency, 0, Typed(hbtCurrency, [](THalvexVariant& v) { v.SetAsCurrency(-12.5); }),
       Typed(hbtCurrency, [](THalvexVariant& v) { v.SetAsCurrency(1234.5678); }),
       "CURRENCY MINVALUE -12.5 MAXVALUE 1234.5678"},
      {"Date", hftDate, 0, Moment(hbtDate, EncodeDate(1850, 3, 4)), Moment(hbtDate, EncodeDate(2024, 2, 2)),
       "DATE MINVALUE TODATE('3/4/1850 0:0:0:0','M/D/YYYY H24:N:S:Z') "
       "MAXVALUE TODATE('2/2/2024 0:0:0:0','M/D/YYYY H24:N:S:Z')"},
      // Midnight: TODATE of a zero time is a DATE.
      {"Time", hftTime, 0, Moment(hbtTime, EncodeTime(0, 0, 0, 0)), Moment(hbtTime, EncodeTime(13, 5, 9, 7)),
       "TIME MINVALUE TODATE('12/30/1899 0:0:0:0','M/D/YYYY H24:N:S:Z') "
       "MAXVALUE TODATE('12/30/1899 13:5:9:7','M/D/YYYY H24:N:S:Z')"},
      {"DateTime", hftDateTime, 0, Moment(hbtDateTime, At(1850, 3, 4, 23, 59, 59, 999)),
       Moment(hbtDateTime, At(2024, 2, 2, 13, 5, 9, 7)),
       "DATETIME MINVALUE TODATE('3/4/1850 23:59:59:999','M/D/YYYY H24:N:S:Z') "
       "MAXVALUE TODATE('2/2/2024 13:5:9:7','M/D/YYYY H24:N:S:Z')"},
      {"TimeStamp", hftTimeStamp, 0, Moment(hbtDateTime, At(1, 1, 1, 0, 0, 0, 1)),
       Moment(hbtDateTime, At(9999, 12, 31, 23, 59, 59, 999)),
       "TIMESTAMP MINVALUE TODATE('1/1/0001 0:0:0:1','M/D/YYYY H24:N:S:Z') "
       "MAXVALUE TODATE('12/31/9999 23:59:59:999','M/D/YYYY H24:N:S:Z')"},
  };
}

const THalvexConstraintDefCheck* CheckOf(THalvexTable& table) {
  const THalvexConstraintDefs& constraints = table.Cursor()->ConstraintDefs;
  for (std::int32_t i = 0; i < constraints.Count(); ++i)
    if (constraints.Items(i)->ConstraintType() == kConstraintCheck)
      return static_cast<const THalvexConstraintDefCheck*>(constraints.Items(i));
  return nullptr;
}

void ExpectSameBound(const THalvexVariant& actual, const THalvexVariant& expected, const char* which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(actual.DataType(), expected.DataType());
  EXPECT_EQ(actual.IsNull(), expected.IsNull());
  EXPECT_EQ(actual.Compare(expected, true, false, false), 0) << actual.AsString() << " / " << expected.AsString();
}

class SqlScriptBounds : public ::testing::TestWithParam<TBoundCase> {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// A table made through the engine with both bounds on one column: its
// script recreates the same column and bounds in an empty database, and
// the recreated table's script is the same text.
TEST_P(SqlScriptBounds, RecreateTheSameColumnAndBounds) {
  const TBoundCase& c = GetParam();
  {
    THalvexTable table;
    table.SetTableName("Bounded");
    THalvexAdvFieldDef& field = table.AdvFieldDefs().Add();
    field.Name = "c";
    field.DataType = c.type;
    field.Size = c.size;
    field.MinValue = c.minimum;
    field.MaxValue = c.maximum;
    table.CreateTable();
  }
  const std::string script = Script("Bounded");
  EXPECT_NE(script.find(std::string("\t[c] ") + c.line + "\r\n"), std::string::npos) << script;
  Exec("DROP TABLE Bounded CASCADE");
  try {
    Exec(script);
  } catch (const platform::Exception& e) {
    FAIL() << e.Message() << "\n" << script;
  }
  EXPECT_EQ(Script("Bounded"), script);
  auto table = Open("Bounded");
  const THalvexFieldDef& field = *table->Cursor()->FieldDefs.Items(0);
  EXPECT_EQ(field.FieldType(), c.type);
  EXPECT_EQ(field.Size(), c.size);
  const THalvexConstraintDefCheck* check = CheckOf(*table);
  ASSERT_NE(check, nullptr) << script;
  ExpectSameBound(check->MinValue, c.minimum, "MINVALUE");
  ExpectSameBound(check->MaxValue, c.maximum, "MAXVALUE");
}

INSTANTIATE_TEST_SUITE_P(ColumnTypes, SqlScriptBounds, ::testing::ValuesIn(BoundCases()),
                         [](const ::testing::TestParamInfo<TBoundCase>& info) { return info.param.name; });

class SqlByteArrays : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// A text goes into a byte array as its characters, without the terminator
// it is stored with: '' is the empty byte array, which a script writes so.
TEST_F(SqlByteArrays, TextIsTakenWithoutItsTerminator) {
  Exec("CREATE TABLE Raw (id INTEGER, b BYTES(4), vb VARBYTES(6))");
  Exec("INSERT INTO Raw VALUES (1, 'ab', 'ab')");
  Exec("INSERT INTO Raw VALUES (2, '', '')");
  EXPECT_EQ(Rows("Raw"), (TRows{{"=1", std::string("#ab\0\0", 5), "#ab"}, {"=2", std::string("#\0\0\0\0", 5), "#"}}));
}

class SqlScriptDisagreement : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// A key or index whose name the engine generated ("C_PK$a" or "C_Unique$a"
// and a suffix "<number>-<thread id>") is written as it is, and the "-"
// reads back as a minus sign: such a script stops at its first generated
// name. The name form and the script form are both kept as they are.
TEST_F(SqlScriptDisagreement, GeneratedKeyNamesDoNotReadBack) {
  Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(5) UNIQUE)");
  const std::string script = Script("t");
  Exec("DROP TABLE t CASCADE");
  try {
    Exec(script);
    FAIL() << "the script ran back:\n" << script;
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30327) << e.Message();
  }
}

}  // namespace
}  // namespace halvex
