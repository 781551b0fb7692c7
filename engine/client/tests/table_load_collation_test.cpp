// Text indexes whose pages were ordered under one collation, loaded where
// another is in force (another machine's locale, another library version,
// another program): the load rebuilds each index out of order and says so,
// and refuses a primary or unique key that the collation makes collide.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/database_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "platform/db/field.h"
#include "platform/rtl/locale.h"
#include "tests/support/halvex_errors.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

// The root collation puts "csiga" first; the Hungarian one has "cs" as a
// letter after "c", so "cukor" and "cz" come before it.
constexpr const char* kPlain = "";
constexpr const char* kHungarian = "hu_HU";

std::string Rebuilt(const std::string& index, const std::string& table = "t") {
  return "Index '" + index + "' of table '" + table +
         "' was out of order under the current collation and has been rebuilt";
}

class TableStreamCollation : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_ = platform::UserLocale();
    StartEngine();
  }
  void TearDown() override {
    StopEngine();
    platform::SetUserLocale(locale_);
  }

  // Table t as `statements` make it under `locale`, saved, then dropped.
  static std::vector<std::uint8_t> SavedUnder(const char* locale, const std::vector<std::string>& statements) {
    platform::SetUserLocale(locale);
    for (const std::string& statement : statements) ExecSql(statement);
    std::vector<std::uint8_t> bytes = Save("t");
    ExecSql("DROP TABLE t");
    return bytes;
  }
  static std::vector<std::uint8_t> Save(const std::string& name) {
    THalvexMemoryStream stream;
    THalvexTable table;
    table.SetTableName(name);
    table.SaveToStream(stream);
    return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
  }
  // Loads bytes under `locale`; the load's notices.
  static std::vector<std::string> LoadUnder(const char* locale, const std::vector<std::uint8_t>& bytes) {
    platform::SetUserLocale(locale);
    THalvexMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.Seek(0, platform::TSeekOrigin::soBeginning);
    THalvexTable table;
    table.LoadFromStream(stream);
    return table.LoadNotices();
  }
  // The titles of t in the order of index `index`.
  static std::vector<std::string> TitlesBy(const std::string& index) {
    THalvexTable table;
    table.SetTableName("t");
    table.SetIndexName(index);
    table.Open();
    std::vector<std::string> titles;
    for (table.First(); !table.EOF_(); table.Next()) titles.push_back(table.FieldByName("Title").AsString());
    return titles;
  }

 private:
  std::string locale_;
};

struct TIndexCase {
  const char* name;
  const char* createIndex;
  const char* index;
  std::vector<std::string> rootOrder;  // the index's order under the root collation
};

void PrintTo(const TIndexCase& c, std::ostream* os) { *os << c.name; }

const TIndexCase kIndexCases[] = {
    {"Text", "CREATE INDEX ByTitle ON t (Title)", "ByTitle", {"csiga", "cukor", "cz"}},
    {"NumberThenText", "CREATE INDEX ByKind ON t (Kind, Title)", "ByKind", {"csiga", "cukor", "cz"}},
    {"CaseInsensitive", "CREATE INDEX ByTitle ON t (Title NOCASE)", "ByTitle", {"csiga", "cukor", "cz"}},
    {"Descending", "CREATE INDEX ByTitle ON t (Title DESC)", "ByTitle", {"cz", "cukor", "csiga"}},
    {"Unique", "CREATE UNIQUE INDEX ByTitle ON t (Title)", "ByTitle", {"csiga", "cukor", "cz"}},
};

class TableStreamCollationIndex : public TableStreamCollation, public ::testing::WithParamInterface<TIndexCase> {};

TEST_P(TableStreamCollationIndex, AnIndexOutOfOrderIsRebuiltOnLoadAndSavedInTheNewOrder) {
  const TIndexCase& c = GetParam();
  const std::vector<std::uint8_t> hungarian = SavedUnder(
      kHungarian, {"CREATE TABLE t (n INTEGER, Kind INTEGER, Title VARCHAR(20))", c.createIndex,
                   "INSERT INTO t VALUES (1, 7, 'csiga')", "INSERT INTO t VALUES (2, 7, 'cukor')",
                   "INSERT INTO t VALUES (3, 7, 'cz')"});

  EXPECT_EQ(LoadUnder(kPlain, hungarian), std::vector<std::string>{Rebuilt(c.index)});
  CheckMemoryTable("t");
  EXPECT_EQ(TitlesBy(c.index), c.rootOrder);
  EXPECT_EQ(QueryRows("SELECT n FROM t WHERE Title = 'csiga'"), std::vector<std::string>{"1"});
  EXPECT_EQ(QueryRows("SELECT Title FROM t WHERE Title >= 'cz'"), std::vector<std::string>{"cz"});
  EXPECT_EQ(QueryRows("SELECT n FROM t WHERE Kind = 7 AND Title < 'cukor'"), std::vector<std::string>{"1"});

  // Saved again, the pages are in this collation's order: nothing to rebuild.
  const std::vector<std::uint8_t> plain = Save("t");
  EXPECT_EQ(LoadUnder(kPlain, plain), std::vector<std::string>{});
  CheckMemoryTable("t");
  EXPECT_EQ(TitlesBy(c.index), c.rootOrder);
}

INSTANTIATE_TEST_SUITE_P(Indexes, TableStreamCollationIndex, ::testing::ValuesIn(kIndexCases),
                         [](const ::testing::TestParamInfo<TIndexCase>& info) { return info.param.name; });

// Many records over many pages, and an index of whole numbers beside the
// text index: only the text index is rebuilt, and the tree it gets is whole.
TEST_F(TableStreamCollation, OnlyTheTextIndexesOfAManyPageTableAreRebuilt) {
  std::vector<std::string> statements{"CREATE TABLE t (n INTEGER, Kind INTEGER, Title VARCHAR(20))",
                                      "CREATE INDEX ByTitle ON t (Title)", "CREATE INDEX ByN ON t (n)"};
  for (int i = 0; i < 3000; ++i) {
    const char* stem = i % 3 == 0 ? "cs" : i % 3 == 1 ? "cu" : "cz";
    statements.push_back("INSERT INTO t VALUES (" + std::to_string(i) + ", 1, '" + stem + std::to_string(i) + "')");
  }
  const std::vector<std::uint8_t> hungarian = SavedUnder(kHungarian, statements);
  EXPECT_EQ(LoadUnder(kPlain, hungarian), std::vector<std::string>{Rebuilt("ByTitle")});
  CheckMemoryTable("t");
  const std::vector<std::string> titles = TitlesBy("ByTitle");
  ASSERT_EQ(titles.size(), 3000u);
  EXPECT_EQ(titles.front().substr(0, 2), "cs");
  EXPECT_EQ(titles.back().substr(0, 2), "cz");
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM t WHERE Title < 'cu'"), std::vector<std::string>{"1000"});
}

// Keys that differ under the writer's collation but are equal under this
// one: Hungarian "ccs" is a doubled "cs", equal to "cscs" when case is
// ignored. The load fails, naming the table, the index and both keys, and
// leaves the database as it was, including the table it would replace.
struct TCollisionCase {
  const char* name;
  bool primary;
  std::vector<std::string> rows;
};

void PrintTo(const TCollisionCase& c, std::ostream* os) { *os << c.name; }

class TableStreamCollationCollision : public TableStreamCollation,
                                      public ::testing::WithParamInterface<TCollisionCase> {};

TEST_P(TableStreamCollationCollision, KeysTheCollationMakesEqualFailTheLoadAndChangeNothing) {
  platform::SetUserLocale(kPlain);
  {
    THalvexTable table;
    table.SetTableName("t");
    table.FieldDefs().Add("n", platform::ftInteger);
    table.FieldDefs().Add("Title", platform::ftString, 20);
    table.IndexDefs().Add("Once", "Title",
                          GetParam().primary ? platform::TIndexOptions{platform::ixPrimary, platform::ixCaseInsensitive}
                                             : platform::TIndexOptions{platform::ixUnique, platform::ixCaseInsensitive});
    table.CreateTable();
  }
  for (const std::string& row : GetParam().rows) ExecSql("INSERT INTO t VALUES " + row);
  const std::vector<std::uint8_t> plain = SavedUnder(kPlain, {});
  // A table of the same name, and another table, already loaded here.
  ExecSql("CREATE TABLE t (n INTEGER)");
  ExecSql("INSERT INTO t VALUES (42)");
  ExecSql("CREATE TABLE other (n INTEGER)");

  ExpectHalvexError(30960,
                    "Cannot load table 't': the keys ('ccs') and ('cscs') of its index 'Once' are equal under the "
                    "current collation, which the index does not allow",
                    [&] { LoadUnder(kHungarian, plain); });
  EXPECT_EQ(QueryRows("SELECT n FROM t"), std::vector<std::string>{"42"});
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM other"), std::vector<std::string>{"0"});
  CheckMemoryTable("t");
  // Where the keys differ, the same bytes load.
  EXPECT_EQ(LoadUnder(kPlain, plain), std::vector<std::string>{});
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM t"), std::vector<std::string>{std::to_string(GetParam().rows.size())});
}

// Beside "cz" and "cukor" the keys are out of order under the new collation
// too: the collision is found in the rebuilt tree. Alone they are in order.
const std::vector<std::string> kMixedRows{"(1, 'cz')", "(2, 'ccs')", "(3, 'cukor')", "(4, 'cscs')"};
const TCollisionCase kCollisionCases[] = {{"Unique", false, kMixedRows},
                                          {"Primary", true, kMixedRows},
                                          {"UniqueInOrder", false, {"(2, 'ccs')", "(4, 'cscs')"}}};

INSTANTIATE_TEST_SUITE_P(Keys, TableStreamCollationCollision, ::testing::ValuesIn(kCollisionCases),
                         [](const ::testing::TestParamInfo<TCollisionCase>& info) { return info.param.name; });

// A whole database: the notices of its tables, and a collision in one table
// that leaves the database as it was, tables before it in the stream and all.
TEST_F(TableStreamCollation, ADatabaseLoadRebuildsItsTablesOrFailsAsAWhole) {
  THalvexDatabaseData& memory = *DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY");
  TTestSession session(&memory);
  auto savedDatabase = [&](const char* locale, const std::vector<std::string>& statements) {
    platform::SetUserLocale(locale);
    for (const std::string& statement : statements) ExecSql(statement);
    THalvexMemoryStream stream;
    SaveDatabase(memory, session, stream, 0, 0, 0);
    ExecSql("DROP TABLE other");
    ExecSql("DROP TABLE t");
    return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
  };
  auto loadDatabase = [](THalvexDatabaseData& database, const char* locale, const std::vector<std::uint8_t>& bytes) {
    platform::SetUserLocale(locale);
    TTestSession into(&database);
    THalvexMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.Seek(0, platform::TSeekOrigin::soBeginning);
    return LoadDatabase(database, into, stream);
  };
  const std::vector<std::uint8_t> hungarian = savedDatabase(
      kHungarian, {"CREATE TABLE other (n INTEGER)", "CREATE TABLE t (n INTEGER, Title VARCHAR(20))",
                   "CREATE INDEX ByTitle ON t (Title)", "INSERT INTO t VALUES (1, 'csiga')",
                   "INSERT INTO t VALUES (2, 'cukor')", "INSERT INTO t VALUES (3, 'cz')"});
  const std::vector<std::uint8_t> plain = savedDatabase(
      kPlain, {"CREATE TABLE other (n INTEGER)", "CREATE TABLE t (n INTEGER, Title VARCHAR(20))",
               "CREATE UNIQUE INDEX Once ON t (Title NOCASE)", "INSERT INTO t VALUES (1, 'ccs')",
               "INSERT INTO t VALUES (2, 'cscs')"});

  THalvexMemoryDatabaseData copy("COPY");
  EXPECT_EQ(loadDatabase(copy, kPlain, hungarian), std::vector<std::string>{Rebuilt("ByTitle")});
  EXPECT_EQ(copy.TableCount(), 2);
  THalvexTableData* table = copy.FindTable("t");
  ASSERT_NE(table, nullptr);
  EXPECT_NO_THROW(table->IndexManager()->CheckInvariants(nullptr));

  THalvexMemoryDatabaseData target("TARGET");
  EXPECT_EQ(Raised([&] { loadDatabase(target, kHungarian, plain); }).NativeError(), 30960);
  EXPECT_EQ(target.TableCount(), 0) << "the table before the colliding one is not kept";
}

}  // namespace
}  // namespace halvex::testing
