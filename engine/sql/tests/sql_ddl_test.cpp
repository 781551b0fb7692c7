// The table statements as the table component sees their results: column
// definitions, generated index names, constraints and foreign keys; the
// parsed descriptions of the statements; databases dropped by the query
// that holds them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_transaction.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/exception.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

using testing::ParseStatement;
using testing::TTestOwner;

class SqlDdl : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  static void Exec(const std::string& sql) { testing::ExecSql(sql); }

  static std::unique_ptr<THalvexTable> Open(const std::string& name) { return testing::OpenMemoryTable(name); }

  // The index whose name starts with prefix; null when none does.
  static const platform::TIndexDef* IndexStartingWith(THalvexTable& table, const std::string& prefix) {
    for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i)
      if (table.IndexDefs()[i].Name().starts_with(prefix)) return &table.IndexDefs()[i];
    return nullptr;
  }
};

// Trace of the counter: INITIALVALUE 100 with INCREMENT 5 makes the first posted id 105, so the
// first value is already the initial value plus one step. The UNIQUE column gets a generated
// unique index named from the prefix C_Unique$ and the column, plus a suffix.
TEST_F(SqlDdl, AutoIncRequiredDefaultAndUniqueColumn) {
  Exec("CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 5, INITIALVALUE 100), "
       "name VARCHAR(20) NOT NULL DEFAULT 'x' UNIQUE)");
  auto table = Open("t");
  EXPECT_TRUE(table->AdvFieldDefs().Find("name")->Required);
  EXPECT_EQ(table->AdvFieldDefs().Find("id")->DataType, 12);
  // The lookup goes by prefix because the generated name's suffix is not fixed; the size check
  // below proves a suffix was added.
  const platform::TIndexDef* unique = IndexStartingWith(*table, "C_Unique$name");
  ASSERT_NE(unique, nullptr);
  EXPECT_GT(unique->Name().size(), std::string("C_Unique$name").size()) << "the name carries a unique suffix";
  EXPECT_TRUE(unique->Options().Contains(platform::ixUnique));
  EXPECT_EQ(unique->Fields(), "name");

  // The new record takes the column default 'x' before any value is set.
  table->Append();
  EXPECT_EQ(table->FieldByName("name").AsString(), "x");
  table->Post();
  EXPECT_EQ(table->FieldByName("id").AsLargeInt(), 105);
  table->Append();
  // Clearing the field overrides the default, so NOT NULL is what refuses this post.
  table->FieldByName("name").Clear();
  EXPECT_THROW(table->Post(), platform::Exception) << "the column is required";
  // Cancel leaves the failed insert before the next Append.
  table->Cancel();
  table->Append();
  // Without Clear this record also takes 'x', which duplicates the first row under the unique
  // index.
  EXPECT_THROW(table->Post(), platform::Exception) << "the default 'x' is taken, and the column is unique";
  table->Cancel();
}

// Generated key names join C_PK and each column with $, in the written order: (a DESC, b NOCASE)
// gives C_PK$a$b with fields "a;b", descending "a" and case-insensitive "b".
TEST_F(SqlDdl, PrimaryKeyNamesAndColumnOrder) {
  Exec("CREATE TABLE t (a INTEGER, b VARCHAR(5), PRIMARY KEY (a DESC, b NOCASE))");
  Exec("CREATE TABLE u (a INTEGER, PRIMARY KEY pk1 (a))");
  Exec("CREATE TABLE v (a INTEGER PRIMARY KEY DESC, b INTEGER)");
  struct TCase {
    const char* table;
    const char* prefix;
    const char* fields;
    const char* descending;
    const char* caseInsensitive;
  };
  // Table u names its key pk1, so no flags are expected. Table v declares the key on the column
  // itself, which gives the same naming and keeps DESC.
  for (const TCase& c : {TCase{"t", "C_PK$a$b", "a;b", "a", "b"}, TCase{"u", "pk1", "a", "", ""},
                         TCase{"v", "C_PK$a", "a", "a", ""}}) {
    SCOPED_TRACE(c.table);
    auto table = Open(c.table);
    const platform::TIndexDef* primary = IndexStartingWith(*table, c.prefix);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->Options().Contains(platform::ixPrimary));
    EXPECT_EQ(primary->Fields(), std::string(c.fields)) << primary->Name();
    EXPECT_EQ(primary->DescFields(), std::string(c.descending));
    EXPECT_EQ(primary->CaseInsFields(), std::string(c.caseInsensitive));
  }
  // A prefix match would also accept pk1 with a suffix, so the exact comparison shows a given name
  // is not suffixed.
  auto u = Open("u");
  EXPECT_EQ(IndexStartingWith(*u, "pk1")->Name(), "pk1") << "a named key keeps its name as given";
}

// Each parsed option carries a Given flag beside its Value, so an unwritten option can be told
// apart from one written with a default-looking value. Unknown words such as FOO BAR are skipped,
// not refused.
TEST_F(SqlDdl, ColumnOptionsAreGivenOnlyWhenWritten) {
  TTestOwner owner;
  auto statement = ParseStatement(
      "CREATE TABLE t (a INTEGER FOO BAR, b BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM bzip "
      "BLOBCOMPRESSIONMODE 7, c INTEGER MINVALUE -5 MAXVALUE 10 NULL, d AUTOINC(WORD CYCLED MAXVALUE 9, NOMINVALUE), "
      "e VARCHAR(3) DEFAULT 'q' || 'r')",
      owner);
  auto* create = dynamic_cast<THalvexDDLCreateTable*>(statement.get());
  ASSERT_NE(create, nullptr);
  const TSQLFieldDefs& defs = create->FieldDefs();
  ASSERT_EQ(defs.Count(), 5);
  const TSQLFieldDef& a = defs.Items(0);
  EXPECT_TRUE(a.EngineType.Given);
  // Column a wrote only a type, so every other option stays not given.
  EXPECT_FALSE(a.Required.Given || a.DefaultValue.Given || a.CheckMin.Given || a.BlobBlockSize.Given);
  const TSQLFieldDef& b = defs.Items(1);
  EXPECT_EQ(b.BlobBlockSize.Value, 4096);
  // The algorithm is written as a name but stored as a numeric code.
  EXPECT_EQ(b.BlobCompressionAlgorithm.Value, 2);
  EXPECT_EQ(b.BlobCompressionMode.Value, 7);
  const TSQLFieldDef& c = defs.Items(2);
  EXPECT_EQ(c.CheckMin.Value.AsInt64(), -5);
  EXPECT_EQ(c.CheckMax.Value.AsInt64(), 10);
  // An explicit NULL counts as given, with the value false, unlike an option that was left out.
  EXPECT_TRUE(c.Required.Given);
  EXPECT_FALSE(c.Required.Value);
  const TSQLFieldDef& d = defs.Items(3);
  EXPECT_EQ(d.EngineType.Value, 18) << "AUTOINC counting in WORD width";
  EXPECT_TRUE(d.Cycled.Value);
  EXPECT_EQ(d.SequenceMax.Value, 9);
  // NOMINVALUE is given, with the value 0. INCREMENT was not written, so it stays not given.
  EXPECT_EQ(d.SequenceMin.Value, 0);
  EXPECT_TRUE(d.SequenceMin.Given);
  EXPECT_FALSE(d.Increment.Given);
  EXPECT_EQ(defs.Items(4).DefaultValue.Value.AsString(), "qr") << "the default is evaluated when parsed";
}

// Date and time bounds are dates and times (TODATE of a zero time is a
// DATE: for a TIME column, midnight).
TEST_F(SqlDdl, DateAndTimeBoundsRefuseValuesOutside) {
  // The bounds are inclusive. Each refused insert sets one column outside a bound and leaves the
  // other NULL, so only that bound can refuse it.
  Exec("CREATE TABLE days (d DATE MINVALUE TODATE('3/4/1850', 'M/D/YYYY') MAXVALUE TODATE('2/2/2024', 'M/D/YYYY'), "
       "t TIME MINVALUE TODATE('0:0:0:0', 'H24:N:S:Z') MAXVALUE TODATE('13:5:9:7', 'H24:N:S:Z'))");
  struct TCase {
    const char* values;
    int code;  // 0: accepted
  } cases[] = {
      {"TODATE('3/4/1850', 'M/D/YYYY'), TODATE('0:0:0:0', 'H24:N:S:Z')", 0},
      {"TODATE('2/2/2024', 'M/D/YYYY'), TODATE('13:5:9:7', 'H24:N:S:Z')", 0},
      {"TODATE('3/3/1850', 'M/D/YYYY'), NULL", 30029},
      {"TODATE('2/3/2024', 'M/D/YYYY'), NULL", 30030},
      {"NULL, TODATE('13:5:9:8', 'H24:N:S:Z')", 30030},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.values);
    const std::string insert = std::string("INSERT INTO days VALUES (") + c.values + ")";
    if (c.code == 0) {
      EXPECT_NO_THROW(Exec(insert));
      continue;
    }
    try {
      Exec(insert);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& e) {
      // The engine's code closes the message. The case below the minimum date expects 30029, and
      // both cases above a maximum expect 30030.
      EXPECT_TRUE(e.Message().ends_with("Native error: " + std::to_string(c.code))) << e.Message();
    }
  }
  // Only the two rows exactly on the bounds were stored.
  EXPECT_EQ(Open("days")->RecordCount(), 2);
}

// The bounds are inclusive: -5 and 10 post, and one step past either side is refused.
TEST_F(SqlDdl, CheckBoundsRefuseValuesOutside) {
  Exec("CREATE TABLE t (c INTEGER MINVALUE -5 MAXVALUE 10)");
  auto table = Open("t");
  struct TCase {
    int value;
    bool accepted;
  };
  for (const TCase& c : {TCase{-5, true}, TCase{10, true}, TCase{-6, false}, TCase{11, false}}) {
    SCOPED_TRACE(c.value);
    table->Append();
    table->FieldByName("c").SetAsInteger(c.value);
    if (c.accepted) {
      EXPECT_NO_THROW(table->Post());
    } else {
      EXPECT_THROW(table->Post(), platform::Exception);
      // A failed post leaves the record in insert state, so it must be cancelled before the next
      // Append.
      table->Cancel();
    }
  }
  EXPECT_EQ(table->RecordCount(), 2);
}

// Each case lists the expected match type and update and delete action codes. An omitted clause
// gives 0 everywhere, while an explicit NO ACTION gives 4, so the two stay distinct.
TEST_F(SqlDdl, ForeignKeyClauses) {
  struct TCase {
    const char* clauses;
    std::uint8_t match;
    std::uint8_t update;
    std::uint8_t remove;
  };
  const TCase cases[] = {
      {"", 0, 0, 0},
      {"MATCH FULL ON UPDATE CASCADE", 1, 1, 0},
      {"MATCH PARTIAL ON DELETE SET NULL ON UPDATE SET DEFAULT", 2, 3, 2},
      {"ON DELETE NO ACTION ON UPDATE NO ACTION", 0, 4, 4},
  };
  // One owner serves every parsed statement in the loop.
  TTestOwner owner;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.clauses);
    auto statement = ParseStatement(
        std::string("CREATE TABLE t (a INTEGER, b INTEGER, FOREIGN KEY fk (a, b) REFERENCES p ") + c.clauses + ")", owner);
    auto* create = dynamic_cast<THalvexDDLCreateTable*>(statement.get());
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create->ForeignKeys(), nullptr);
    const THalvexForeignKeyDef& key = create->ForeignKeys()->Items(0);
    EXPECT_EQ(key.Name, "fk");
    EXPECT_EQ(key.Fields, "a;b");
    EXPECT_EQ(key.ReferencedTableName, "p");
    EXPECT_EQ(key.MatchType, c.match);
    EXPECT_EQ(key.UpdateAction, c.update);
    EXPECT_EQ(key.DeleteAction, c.remove);
  }
}

TEST_F(SqlDdl, ForeignKeyCreatedBySqlIsEnforcedBothWays) {
  Exec("CREATE TABLE p (id INTEGER, PRIMARY KEY pkp (id))");
  Exec("CREATE TABLE c (pid INTEGER, FOREIGN KEY fkc (pid) REFERENCES p ON DELETE CASCADE)");
  {
    auto p = Open("p");
    p->Append();
    p->FieldByName("id").SetAsInteger(1);
    p->Post();
  }
  {
    auto c = Open("c");
    EXPECT_EQ(c->ForeignKeyDefs().Count(), 1);
    c->Append();
    c->FieldByName("pid").SetAsInteger(2);
    // The key is enforced on the child's insert as well as on the parent's delete.
    EXPECT_THROW(c->Post(), platform::Exception) << "no parent 2";
    c->Cancel();
    c->Append();
    c->FieldByName("pid").SetAsInteger(1);
    c->Post();
  }
  {
    auto p = Open("p");
    // The parent holds only id 1, so this removes the one row that the child references.
    p->Delete();
  }
  EXPECT_EQ(Open("c")->RecordCount(), 0) << "the delete cascaded";
}

// MODIFY given only a new type and size keeps NOT NULL, the default and the check bound. ALTER
// COLUMN clears them only when NULL and DEFAULT NULL are written.
TEST_F(SqlDdl, ModifyChangesOnlyWhatItGives) {
  Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20) NOT NULL DEFAULT 'x' MINVALUE 1)");
  {
    auto table = Open("t");
    table->Append();
    table->FieldByName("id").SetAsInteger(7);
    table->FieldByName("name").SetAsString("seven");
    table->Post();
  }
  Exec("ALTER TABLE t MODIFY (name VARCHAR(40))");
  auto table = Open("t");
  const THalvexAdvFieldDef& name = *table->AdvFieldDefs().Find("name");
  EXPECT_EQ(name.Size, 40);
  EXPECT_TRUE(name.Required) << "NOT NULL stays";
  EXPECT_EQ(name.DefaultValue.AsString(), "x") << "the default stays";
  EXPECT_FALSE(name.MinValue.IsNull()) << "the check bound stays";
  // The stored row survives the restructure with its value.
  ASSERT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("name").AsString(), "seven");
  // The handle is closed before the second ALTER and reopened afterwards, so the field definitions
  // are read again.
  table->Close();
  Exec("ALTER TABLE t ALTER COLUMN (name VARCHAR(40) NULL DEFAULT NULL)");
  table->Open();
  EXPECT_FALSE(table->AdvFieldDefs().Find("name")->Required);
  EXPECT_TRUE(table->AdvFieldDefs().Find("name")->DefaultValue.IsNull());
}

TEST_F(SqlDdl, AddedUniqueColumnGetsItsIndex) {
  Exec("CREATE TABLE t (id INTEGER, PRIMARY KEY pk (id))");
  // The existing pk stays as the primary key; the column-level PRIMARY KEY in ADD creates no C_PK
  // index.
  Exec("ALTER TABLE t ADD (code VARCHAR(8) UNIQUE, n INTEGER PRIMARY KEY)");
  auto table = Open("t");
  const platform::TIndexDef* unique = IndexStartingWith(*table, "C_Unique$code");
  ASSERT_NE(unique, nullptr);
  EXPECT_TRUE(unique->Options().Contains(platform::ixUnique));
  EXPECT_EQ(IndexStartingWith(*table, "C_PK"), nullptr) << "a primary key inside ADD is not applied";
  EXPECT_NE(IndexStartingWith(*table, "pk"), nullptr);
}

// BLOBCOMPRESSIONMODE 7 parses in an earlier test, while 256 raises a range error rather than a
// SQL error.
TEST_F(SqlDdl, BlobCompressionModeOutOfRangeIsARangeError) {
  try {
    Exec("CREATE TABLE t (b BLOB BLOBCOMPRESSIONMODE 256)");
    FAIL() << "no error";
  } catch (const platform::ERangeError& e) {
    EXPECT_EQ(e.Message(), "Range check error");
  }
}

TEST_F(SqlDdl, StatementDescriptions) {
  TTestOwner owner;
  auto drop = ParseStatement("DROP TABLE MEMORY t CASCADE", owner);
  ASSERT_NE(dynamic_cast<THalvexDDLDropTable*>(drop.get()), nullptr);
  EXPECT_TRUE(static_cast<THalvexDDLDropTable&>(*drop).Cascade());
  // NOCASE is followed by the stray word junk, which is skipped. A PASSWORD inside the column list
  // is read as the index password, not as a third column.
  auto index = ParseStatement("CREATE UNIQUE INDEX IF NOT EXISTS i ON MEMORY t (a DESC, b NOCASE junk, PASSWORD 'pw')", owner);
  auto& create = dynamic_cast<THalvexDDLCreateIndex&>(*index);
  EXPECT_TRUE(create.Unique());
  EXPECT_TRUE(create.IfNotExists());
  EXPECT_TRUE(create.InMemory());
  EXPECT_EQ(create.Password(), "pw");
  ASSERT_EQ(create.Fields().size(), 2u);
  EXPECT_TRUE(create.Fields()[0].Descending);
  EXPECT_TRUE(create.Fields()[1].CaseInsensitive);
  auto commit = ParseStatement("COMMIT NOFLUSH", owner);
  EXPECT_FALSE(dynamic_cast<THalvexCommit&>(*commit).Flush());
  // The unknown word FOO is skipped, and a MAXSESSIONSCOUNT that is not a number reads as 0.
  auto database = ParseStatement("CREATE DATABASE FILE 'x.db' PAGESIZE 4096 FOO MAXSESSIONSCOUNT many", owner);
  auto& management = dynamic_cast<THalvexDatabaseManagement&>(*database);
  EXPECT_FALSE(management.DatabaseInMemory());
  EXPECT_EQ(management.FileName(), "x.db");
  EXPECT_EQ(management.PageSize(), 4096);
  EXPECT_EQ(management.MaxSessionsCount(), 0) << "text that is no number";
  // UNIQUE_NOT_A_KEYWORD is taken as a column name, so the list has two columns.
  auto add = ParseStatement("ALTER TABLE t ADD COLUMN (c INTEGER, UNIQUE_NOT_A_KEYWORD INTEGER UNIQUE)", owner);
  auto& alter = dynamic_cast<THalvexDDLAlterTable&>(*add);
  EXPECT_EQ(alter.Action(), aaAddColumns);
  EXPECT_EQ(alter.FieldDefs().Count(), 2);
  auto dropColumns = ParseStatement("ALTER TABLE t DROP (c, d)", owner);
  EXPECT_EQ(dynamic_cast<THalvexDDLAlterTable&>(*dropColumns).DroppedFields(), (std::vector<std::string>{"c", "d"}));
}

// The query's own database component is the one being dropped, so the statement runs through a
// component that names the dropped database.
TEST_F(SqlDdl, DropDatabaseThroughTheQueryThatHoldsIt) {
  Exec("CREATE DATABASE other");
  Exec("CREATE TABLE other.t (a INTEGER)");
  THalvexQuery query;
  query.SetDatabaseName("other");
  // While it runs its statements the query holds the database component.
  query.SetSQL("DROP DATABASE other");
  query.ExecSQL();
  EXPECT_EQ(query.Database()->DatabaseName(), "other");
  EXPECT_TRUE(query.Database()->DropMode()) << "the query's component stays in drop mode";
  // The name is free again, and the new database has no table t.
  Exec("CREATE DATABASE other");
  Exec("CREATE TABLE other.t (a INTEGER)");
  Exec("DROP DATABASE other");
}

}  // namespace
}  // namespace halvex
