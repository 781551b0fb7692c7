// SQL queries end to end: a prepared point lookup run with new parameter
// values, grouping, a join on an indexed key, ordering by text without an
// index and DISTINCT, each on a 1 000 000-row table, against SQLite running
// the same SQL on the same rows.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/client/query.h"
#include "engine/storage/data_types.h"
#include "platform/db/field.h"

namespace halvex::bench {
namespace {

// Row count of SqlBig; the join and the text ordering each expect exactly this many rows back.
constexpr std::int64_t kRows = 1000000;
// SqlBig's k is i % kSmallRows, so each of these 10 000 keys appears 100 times in SqlBig and
// matches exactly one SqlSmall row.
constexpr std::int64_t kSmallRows = 10000;
constexpr int kLookups = 100000;

// Field numbers follow the order of the AddField calls below; WriteFieldData addresses fields by
// these positions.
enum : std::int32_t { kId = 0, kA, kB, kK, kS };

std::string TextOf(std::int64_t i) {
  // Text whose order has nothing to do with the row order.
  std::uint64_t x = static_cast<std::uint64_t>(i) * 2654435761u % 1000003u;
  return "w" + std::to_string(x);
}

// Both sides' tables, filled once for the run.
struct TOurTables {
  std::unique_ptr<TScratchTable> big;
  std::unique_ptr<TScratchTable> small;
};

// Filled on the first call to OurTables and emptied by ReleaseSqlTables.
TOurTables tables;

TOurTables& OurTables() {
  // Only big is tested; big and small are filled together, so a set big stands for both.
  if (tables.big) return tables;
  THalvexFieldDefs fields;
  fields.AddField("id", hftInteger, 0);
  fields.AddField("a", hftInteger, 0);
  fields.AddField("b", hftInteger, 0);
  fields.AddField("k", hftInteger, 0);
  fields.AddField("s", hftVarchar, 16);
  fields.ComputeLayout();
  THalvexIndexDefs indexes;
  auto byId = std::make_unique<THalvexIndexDef>();
  byId->SetName("ById");
  byId->Columns.push_back({"id", 0, 0});
  indexes.Add(std::move(byId));
  tables.big = std::make_unique<TScratchTable>("SqlBig", fields, indexes);
  {
    // The cursor is scoped so that it closes once the fill ends, before the second table is made.
    TOpenCursor open(tables.big->Name());
    THalvexLocalCursor& cursor = open.cursor;
    for (std::int64_t i = 0; i < kRows; ++i) {
      const std::int32_t id = static_cast<std::int32_t>(i);
      const std::int32_t a = static_cast<std::int32_t>(i % 1000);
      const std::int32_t b = static_cast<std::int32_t>(i % 97);
      const std::int32_t k = static_cast<std::int32_t>(i % kSmallRows);
      const std::string s = TextOf(i);
      cursor.InsertRecord(true);
      cursor.InitRecordBuffer(open.buffer, true);
      cursor.WriteFieldData(kId, &id);
      cursor.WriteFieldData(kA, &a);
      cursor.WriteFieldData(kB, &b);
      cursor.WriteFieldData(kK, &k);
      cursor.WriteFieldData(kS, s.c_str());
      cursor.PostRecord(true);
      if (cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + cursor.LastErrorText);
    }
  }
  THalvexFieldDefs smallFields;
  smallFields.AddField("k", hftInteger, 0);
  smallFields.AddField("v", hftInteger, 0);
  smallFields.ComputeLayout();
  THalvexIndexDefs smallIndexes;
  auto byK = std::make_unique<THalvexIndexDef>();
  byK->SetName("ByK");
  byK->Columns.push_back({"k", 0, 0});
  smallIndexes.Add(std::move(byK));
  tables.small = std::make_unique<TScratchTable>("SqlSmall", smallFields, smallIndexes);
  {
    TOpenCursor open(tables.small->Name());
    for (std::int32_t k = 0; k < kSmallRows; ++k) {
      // v = 3k lets a joined row's v be checked against its k.
      const std::int32_t v = k * 3;
      open.cursor.InsertRecord(true);
      open.cursor.InitRecordBuffer(open.buffer, true);
      open.cursor.WriteFieldData(0, &k);
      open.cursor.WriteFieldData(1, &v);
      open.cursor.PostRecord(true);
    }
  }
  return tables;
}

std::unique_ptr<TSqliteDb> db;

TSqliteDb& TheirTables() {
  if (db) return *db;
  db = std::make_unique<TSqliteDb>();
  db->Exec("CREATE TABLE SqlBig(id INTEGER, a INTEGER, b INTEGER, k INTEGER, s TEXT)");
  db->Exec("CREATE TABLE SqlSmall(k INTEGER, v INTEGER)");
  // One transaction around all inserts of both tables; the inner scope ends both statements before
  // COMMIT.
  db->Exec("BEGIN");
  {
    TSqliteStatement insert(*db, "INSERT INTO SqlBig VALUES(?1, ?2, ?3, ?4, ?5)");
    for (std::int64_t i = 0; i < kRows; ++i) {
      const std::string s = TextOf(i);
      insert.BindInt(1, i);
      insert.BindInt(2, i % 1000);
      insert.BindInt(3, i % 97);
      insert.BindInt(4, i % kSmallRows);
      insert.BindText(5, s);
      insert.Run();
    }
    TSqliteStatement small(*db, "INSERT INTO SqlSmall VALUES(?1, ?2)");
    for (std::int64_t k = 0; k < kSmallRows; ++k) {
      small.BindInt(1, k);
      small.BindInt(2, k * 3);
      small.Run();
    }
  }
  db->Exec("COMMIT");
  // The indexes are made after the fill, so each is built once over all rows instead of being kept
  // up on every insert.
  db->Exec("CREATE INDEX BigById ON SqlBig(id)");
  db->Exec("CREATE INDEX SmallByK ON SqlSmall(k)");
  return *db;
}

// Reads every row of an open query; returns the count.
std::int64_t Drain(THalvexQuery& query) {
  std::int64_t rows = 0;
  // First moves to the first row, so the same query can be drained again after Close and Open.
  for (query.First(); !query.EOF_(); query.Next()) {
    benchmark::DoNotOptimize(query.Fields()[0].AsLargeInt());
    ++rows;
  }
  return rows;
}

std::int64_t DrainSqlite(TSqliteStatement& statement) {
  std::int64_t rows = 0;
  while (statement.Step()) {
    benchmark::DoNotOptimize(sqlite3_column_int64(statement.Handle(), 0));
    ++rows;
  }
  // The reset lets the statement be stepped again, either in the next iteration or after new
  // values are bound.
  statement.Reset();
  return rows;
}

struct TWorkload {
  const char* name;
  const char* sql;
  // Expected row count: a = i % 1000 gives 1000 groups and 1000 distinct values, while the join
  // and the ordering return every SqlBig row.
  std::int64_t rows;
};

const TWorkload kWorkloads[] = {
    {"sql group by", "SELECT a, COUNT(*), SUM(b) FROM SqlBig GROUP BY a", 1000},
    {"sql join indexed", "SELECT SqlBig.id, SqlSmall.v FROM SqlBig JOIN SqlSmall ON SqlBig.k = SqlSmall.k", kRows},
    {"sql order by text", "SELECT * FROM SqlBig ORDER BY s", kRows},
    {"sql distinct", "SELECT DISTINCT a FROM SqlBig", 1000},
};

void QueryOurs(benchmark::State& state, const TWorkload& workload) {
  OurTables();
  std::int64_t rows = 0;
  for (auto _ : state) {
    // A new query per iteration puts parsing and planning inside the measured time. Only the count
    // from the last iteration is checked.
    THalvexQuery query;
    query.SetSQL(workload.sql);
    query.Open();
    rows = Drain(query);
    query.Close();
  }
  if (rows != workload.rows) state.SkipWithError("our query gave another row count");
  state.counters["goal sqlite"] = 1.0;
}

void QuerySqlite(benchmark::State& state, const TWorkload& workload) {
  TSqliteStatement statement(TheirTables(), workload.sql);
  std::int64_t rows = 0;
  for (auto _ : state) rows = DrainSqlite(statement);
  if (rows != workload.rows) state.SkipWithError("SQLite gave another row count");
}

void PointOurs(benchmark::State& state, bool live) {
  OurTables();
  // The query is built once. Each lookup changes only the parameter, then opens and closes the
  // query again.
  THalvexQuery query;
  // Live: the table itself, filtered through its index, without a copy.
  query.SetRequestLive(live);
  query.SetSQL("SELECT * FROM SqlBig WHERE id = :id");
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int i = 0; i < kLookups; ++i) {
      // 7919 shares no factor with 1 000 000, so the 100 000 keys are distinct. For example i =
      // 200 gives 1583800 % 1000000 = 583800. Because ids are unique, each key finds one row.
      query.Params()[0].SetAsInteger(static_cast<std::int32_t>((i * 7919LL) % kRows));
      query.Open();
      found += Drain(query);
      query.Close();
    }
  }
  if (found != kLookups) state.SkipWithError("lookups found other rows");
  state.counters["goal sqlite"] = 1.0;
}

void PointSqlite(benchmark::State& state) {
  TSqliteStatement statement(TheirTables(), "SELECT * FROM SqlBig WHERE id = ?1");
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int i = 0; i < kLookups; ++i) {
      // Same keys as PointOurs, so both sides read the same rows.
      statement.BindInt(1, (i * 7919LL) % kRows);
      found += DrainSqlite(statement);
    }
  }
  if (found != kLookups) state.SkipWithError("lookups found other rows");
}

}  // namespace

void ReleaseSqlTables() {
  // Dropped while the engine still runs.
  tables.big.reset();
  tables.small.reset();
  db.reset();
}

void RegisterSqlBenchmarks() {
  // The SQLite side has no live mode, so PointSqlite is registered under both names, giving each
  // of our variants a partner.
  RegisterWorkload("sql point lookup x100000:ours", [](benchmark::State& state) { PointOurs(state, false); }, {kRows});
  RegisterWorkload("sql point lookup live x100000:ours", [](benchmark::State& state) { PointOurs(state, true); },
                   {kRows});
  RegisterWorkload("sql point lookup x100000:sqlite", PointSqlite, {kRows});
  RegisterWorkload("sql point lookup live x100000:sqlite", PointSqlite, {kRows});
  for (const TWorkload& workload : kWorkloads) {
    // The lambdas capture an element of the static array kWorkloads by reference; that element
    // outlives the registration.
    RegisterWorkload((std::string(workload.name) + ":ours").c_str(),
                     [&workload](benchmark::State& state) { QueryOurs(state, workload); }, {kRows});
    RegisterWorkload((std::string(workload.name) + ":sqlite").c_str(),
                     [&workload](benchmark::State& state) { QuerySqlite(state, workload); }, {kRows});
  }
}

}  // namespace halvex::bench
