// The seed corpora of the table stream fuzz targets are streams this engine
// saved. Every committed seed must load; with HALVEX_WRITE_FUZZ_SEEDS set in
// the environment the seeds are written afresh into fuzz/corpus instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "engine/access/database_stream.h"
#include "engine/storage/tests/support/table_stream_tables.h"

namespace halvex::testing {
namespace {

// The name is both the seed's file name in the corpus and its label in failure traces; make builds
// the bytes afresh on each call.
struct TSeed {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
};

// Builds the album table in a throwaway database and saves it with the given algorithm and mode;
// the database lives only for this call, so the returned bytes are all that remains.
std::vector<std::uint8_t> AlbumSeed(std::uint8_t algorithm, std::uint8_t mode) {
  THalvexMemoryDatabaseData database("SEED");
  TTestSession session(&database);
  return SaveTable(MakeAlbumTable(database, session), algorithm, 0, mode);
}

// A table with no rows, a field default and one index, created without a session, so the stream
// carries definitions with an empty body.
std::vector<std::uint8_t> EmptyTableSeed() {
  THalvexMemoryDatabaseData database("SEED");
  THalvexLocalCursor creator;
  creator.TableName = "Empty";
  THalvexFieldDefs fields;
  fields.AddField("Name", hftVarchar, 20)->DefaultValue.SetAsString("none");
  fields.AddField("When", hftDateTime, 0);
  THalvexIndexDefs indexes;
  // InternalAddCreated hands back a base pointer that is cast to the concrete index definition
  // before it is filled.
  auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
  index->SetName("ByName");
  // The entry has the same three fields that IndexedTableSeed fills from column, descending and
  // caseInsensitive.
  index->Columns.push_back({"Name", 0, 1});
  THalvexTableData& table = *database.GetTableData(creator);
  table.CreateTable(creator, fields, THalvexConstraintDefs(), indexes);
  return SaveTable(table, 0, 0, 1);
}

// Index pages over more than one level: a root node above several leaves.
std::vector<std::uint8_t> IndexedTableSeed() {
  THalvexMemoryDatabaseData database("SEED");
  TTestSession session(&database);
  THalvexLocalCursor creator;
  creator.TableName = "Indexed";
  THalvexIndexDefs indexes;
  // Two indexes with opposite settings: ByTitle ascending and case-insensitive, ByNumber
  // descending and case-sensitive.
  for (const auto& [name, column, descending, caseInsensitive] :
       {std::tuple{"ByTitle", "Title", 0, 1}, std::tuple{"ByNumber", "Number", 1, 0}}) {
    auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
    index->SetName(name);
    index->Columns.push_back({column, static_cast<std::uint8_t>(descending), static_cast<std::uint8_t>(caseInsensitive)});
  }
  THalvexTableData& table = *database.GetTableData(creator);
  table.CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), indexes);
  {
    // The client is scoped so that it ends before the table is saved.
    TTableClient client(table, &session);
    // Because 37 and 150 share no factor, each title from 0 to 149 appears exactly once, but out
    // of order: i=1 gives "title 37", i=2 "title 74". Numbers repeat through i % 40, so ByNumber
    // holds duplicates, such as 0, 40, 80 and 120 all under 0.
    for (int i = 0; i < 150; ++i) client.Insert("title " + std::to_string(i * 37 % 150), i % 40);
  }
  return SaveTable(table, 0, 0, 1);
}

// Every kind of constraint in one table that references itself, so that
// its foreign key and the key's mirror travel in the same stream.
THalvexTableData& MakeConstrainedTree(THalvexMemoryDatabaseData& database, TTestSession& session) {
  THalvexFieldDefs fields;
  fields.AddField("ID", hftInteger, 0);
  fields.AddField("Up", hftInteger, 0);
  fields.AddField("Name", hftVarchar, 20);
  fields.AddField("Size", hftInteger, 0);
  fields.ComputeLayout();
  THalvexIndexDefs indexes;
  THalvexConstraintDefs constraints;
  // PK_Tree is the primary key on ID and ByName is unique on Name; each index gets a constraint
  // that names it, so keys and their indexes are saved together.
  for (const auto& [name, column, primary] : {std::tuple{"PK_Tree", "ID", true}, std::tuple{"ByName", "Name", false}}) {
    auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
    index->SetName(name);
    index->Columns.push_back({column});
    std::unique_ptr<THalvexConstraintDefUnique> key;
    if (primary) {
      index->Primary = 1;
      // Assigning this to a unique_ptr of the unique-constraint type requires the primary
      // constraint to derive from it.
      key = std::make_unique<THalvexConstraintDefPrimary>();
    } else {
      index->Unique = 1;
      key = std::make_unique<THalvexConstraintDefUnique>();
    }
    key->SetName(name);
    key->Index = {name, -1};
    key->Columns.push_back({column, -1});
    constraints.Add(std::move(key));
  }
  auto notNull = std::make_unique<THalvexConstraintDefNotNull>();
  notNull->Field = {"Name", -1};
  constraints.Add(std::move(notNull));
  auto check = std::make_unique<THalvexConstraintDefCheck>();
  check->Field = {"Size", -1};
  check->MinValue.SetAsInt32(0);
  check->MaxValue.SetAsInt32(100);
  constraints.Add(std::move(check));
  // FK_Up points Up back at Tree itself, so the saving and the loading of the key stay within a
  // single table's stream.
  auto up = std::make_unique<THalvexConstraintDefForeignKey>();
  up->SetName("FK_Up");
  up->OtherTable = {"Tree", -1};
  up->Columns.push_back({"Up", -1});
  up->DeleteAction = 1;
  constraints.Add(std::move(up));
  THalvexLocalCursor creator;
  creator.Session = &session;
  creator.TableName = "Tree";
  creator.InMemory = true;
  creator.CreateTable(fields, indexes, constraints);
  THalvexTableData& table = *database.FindTable("Tree");
  TTableClient client(table, &session);
  // Four rows where Up = id / 2: 2 and 3 reference 1, and 4 references 2. Row 1 leaves Up unset,
  // because 1 / 2 would be 0 and no row has that id. Size runs from 10 to 40, inside the 0..100
  // check, and every name is distinct and not null.
  for (int id = 1; id <= 4; ++id) {
    client.NewRecord();
    const std::int32_t values[] = {id, id / 2, id * 10};
    SetFieldValue(0, table.FieldDefs(), &values[0], client.buffer.data());
    if (id > 1) SetFieldValue(1, table.FieldDefs(), &values[1], client.buffer.data());
    SetFieldValue(2, table.FieldDefs(), ("node " + std::to_string(id)).c_str(), client.buffer.data());
    SetFieldValue(3, table.FieldDefs(), &values[2], client.buffer.data());
    // Each row passes CheckConstraints before InsertRecord, so the saved rows satisfy every
    // constraint defined above.
    table.CheckConstraints(client.cursor, client.cursor.SessionContext(), TRecordID{}, true, client.buffer.data(),
                           nullptr);
    table.InsertRecord(client.cursor);
  }
  return table;
}

std::vector<std::uint8_t> ConstrainedTableSeed() {
  THalvexMemoryDatabaseData database("SEED");
  TTestSession session(&database);
  return SaveTable(MakeConstrainedTree(database, session), 0, 0, 1);
}

// With withTables the database gets two album tables, Album and Second; without it, none, so the
// stream describes an empty database.
std::vector<std::uint8_t> DatabaseSeed(std::uint8_t algorithm, bool withTables) {
  THalvexMemoryDatabaseData database("SEED");
  TTestSession session(&database);
  if (withTables) {
    MakeAlbumTable(database, session, "Album");
    MakeAlbumTable(database, session, "Second");
  }
  THalvexMemoryStream stream;
  SaveDatabase(database, session, stream, algorithm, 6, 0);
  return StreamBytes(stream);
}

// The list is built once, on the first call; no seed's bytes are made until WriteSeeds or a test
// asks for them.
const std::vector<TSeed>& TableSeeds() {
  static const std::vector<TSeed> seeds = {
      {"album_raw", [] { return AlbumSeed(0, 1); }},
      {"album_zlib", [] { return AlbumSeed(1, 9); }},
      {"album_bzip", [] { return AlbumSeed(2, 1); }},
      {"album_ppm", [] { return AlbumSeed(3, 1); }},
      {"every_kind", [] { return EveryKindStream(EveryFieldKind(), EveryKindHeader::Plain).bytes; }},
      {"empty_table", EmptyTableSeed},
      {"indexed", IndexedTableSeed},
      {"constraints", ConstrainedTableSeed},
  };
  return seeds;
}

const std::vector<TSeed>& DatabaseSeeds() {
  static const std::vector<TSeed> seeds = {
      {"two_tables_raw", [] { return DatabaseSeed(0, true); }},
      {"two_tables_zlib", [] { return DatabaseSeed(1, true); }},
      {"no_tables", [] { return DatabaseSeed(0, false); }},
  };
  return seeds;
}

// The path lies in the source tree, so writing seeds replaces the committed corpus files.
std::string SeedPath(const char* corpus, const char* name) {
  return std::string(HALVEX_SOURCE_DIR) + "/fuzz/corpus/" + corpus + "/" + name;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or unreadable gives an empty vector rather than an error, which is why
  // the tests first check the size.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the seeds when asked to; true when it did.
bool WriteSeeds(const char* corpus, const std::vector<TSeed>& seeds) {
  // Any value of the variable counts, an empty one included; only its absence keeps the load
  // checks.
  if (std::getenv("HALVEX_WRITE_FUZZ_SEEDS") == nullptr) return false;
  for (const TSeed& seed : seeds) {
    const std::vector<std::uint8_t> bytes = seed.make();
    std::ofstream out(SeedPath(corpus, seed.name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The check also fails when the corpus directory does not exist, since opening the file then
    // fails.
    EXPECT_TRUE(out.good()) << seed.name;
  }
  return true;
}

TEST(FuzzSeeds, TableStreamSeedsLoad) {
  // A writing run returns here and loads nothing, so it checks only that every file was written.
  if (WriteSeeds("table_stream", TableSeeds())) return;
  for (const TSeed& seed : TableSeeds()) {
    SCOPED_TRACE(seed.name);
    const std::vector<std::uint8_t> bytes = ReadFile(SeedPath("table_stream", seed.name));
    ASSERT_FALSE(bytes.empty());
    THalvexMemoryDatabaseData database("LOAD");
    TTestSession session(&database);
    EXPECT_NO_THROW(LoadThroughCursor(database, session, bytes));
  }
}

TEST(FuzzSeeds, DatabaseStreamSeedsLoad) {
  if (WriteSeeds("database_stream", DatabaseSeeds())) return;
  for (const TSeed& seed : DatabaseSeeds()) {
    SCOPED_TRACE(seed.name);
    const std::vector<std::uint8_t> bytes = ReadFile(SeedPath("database_stream", seed.name));
    // The first four bytes are read as a little-endian table count, so fewer bytes cannot be
    // compared; the two_tables seeds expect 2 and no_tables expects 0.
    ASSERT_GE(bytes.size(), 4u);
    THalvexMemoryDatabaseData database("LOAD");
    TTestSession session(&database);
    THalvexMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    EXPECT_NO_THROW(LoadDatabase(database, session, stream));
    EXPECT_EQ(database.TableCount(), static_cast<std::int32_t>(ReadLe(bytes, 0, 4)));
  }
}

}  // namespace
}  // namespace halvex::testing
