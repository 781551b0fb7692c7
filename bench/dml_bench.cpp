// SQL that changes data, on 1 000 000-row tables of (id, a, b), against
// SQLite doing the same work in one transaction: a prepared parameterised
// INSERT run for every row, UPDATE with a constant (the batch path) and with
// an expression over the row (the row path) on 10 % of the rows, DELETE of
// an id range through an index, INSERT ... SELECT of every row, and a
// restructure that adds a column against SQLite's rebuild (create, insert
// from the old table, drop, rename). Each run builds its table first,
// outside the timing.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/storage/data_types.h"
#include "platform/db/params.h"

namespace halvex::bench {
namespace {

// Each expected count in kStatements is derived from this: kRows / 10 = 100000 for the 10 % cases.
// Ids are cast to int32 in the fills, which 1 000 000 fits.
constexpr std::int64_t kRows = 1000000;
// The SQL texts spell the tables out as DmlT and DmlCopy, so these names must stay equal to them.
constexpr const char* kTable = "DmlT";
constexpr const char* kCopy = "DmlCopy";

// Our table (id, a, b) with an index on id, filled unless empty; b = i % 100.
std::unique_ptr<TScratchTable> OurTable(const char* name, bool fill) {
  THalvexFieldDefs fields;
  fields.AddField("id", hftInteger, 0);
  fields.AddField("a", hftInteger, 0);
  fields.AddField("b", hftInteger, 0);
  // The layout is computed only after all three fields are added, and before the definitions go to
  // the table.
  fields.ComputeLayout();
  THalvexIndexDefs indexes;
  auto byId = std::make_unique<THalvexIndexDef>();
  // With name "DmlT" this gives "DmlTById", the same index name the SQLite side creates.
  byId->SetName(std::string(name) + "ById");
  byId->Columns.push_back({"id", 0, 0});
  indexes.Add(std::move(byId));
  auto table = std::make_unique<TScratchTable>(name, fields, indexes);
  // Unfilled tables serve as the target of the prepared insert and as DmlCopy.
  if (!fill) return table;
  TOpenCursor open(table->Name());
  // Row i gets id = i, a = i % 1000, b = i % 100; e.g. i = 123456 gives a = 456, b = 56. Since b <
  // 10 for 10 of every 100 rows, 100000 rows match the UPDATE conditions.
  for (std::int64_t i = 0; i < kRows; ++i) {
    const auto id = static_cast<std::int32_t>(i);
    const auto a = static_cast<std::int32_t>(i % 1000);
    const auto b = static_cast<std::int32_t>(i % 100);
    open.cursor.InsertRecord(true);
    open.cursor.InitRecordBuffer(open.buffer, true);
    open.cursor.WriteFieldData(0, &id);
    open.cursor.WriteFieldData(1, &a);
    open.cursor.WriteFieldData(2, &b);
    open.cursor.PostRecord(true);
    // A refused post throws, so no run is timed against a partly filled table.
    if (open.cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + open.cursor.LastErrorText);
  }
  return table;
}

std::unique_ptr<TSqliteDb> TheirTable(bool fill) {
  auto db = std::make_unique<TSqliteDb>();
  db->Exec("CREATE TABLE DmlT(id INTEGER, a INTEGER, b INTEGER)");
  db->Exec("CREATE INDEX DmlTById ON DmlT(id)");
  // The copy target carries the same index as ours, so both maintain one.
  db->Exec("CREATE TABLE DmlCopy(id INTEGER, a INTEGER, b INTEGER)");
  db->Exec("CREATE INDEX DmlCopyById ON DmlCopy(id)");
  if (!fill) return db;
  // The fill runs as one transaction, like the timed SQLite work.
  db->Exec("BEGIN");
  {
    // The scope ends the statement before COMMIT runs.
    TSqliteStatement insert(*db, "INSERT INTO DmlT VALUES(?1, ?2, ?3)");
    for (std::int64_t i = 0; i < kRows; ++i) {
      insert.BindInt(1, i);
      insert.BindInt(2, i % 1000);
      insert.BindInt(3, i % 100);
      insert.Run();
    }
  }
  db->Exec("COMMIT");
  return db;
}

std::int32_t OurExec(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
  // The count feeds Expect; the query is destroyed on return.
  return query.RowsAffected();
}

void Expect(benchmark::State& state, std::int64_t got, std::int64_t want) {
  // SkipWithError marks the benchmark failed instead of reporting a time for a wrong result.
  if (got != want) state.SkipWithError(("rows affected " + std::to_string(got) + ", expected " + std::to_string(want)).c_str());
}

void InsertOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TScratchTable> table = OurTable(kTable, false);
    THalvexQuery query;
    query.SetSQL("INSERT INTO DmlT VALUES (:id, :a, :b)");
    // The statement is prepared once, outside the timing, so the timed loop only sets the three
    // parameters and executes.
    query.Prepare();
    // These references are kept for the whole loop; each row rewrites their values in place.
    platform::TParam& id = query.Params().ParamByName("id");
    platform::TParam& a = query.Params().ParamByName("a");
    platform::TParam& b = query.Params().ParamByName("b");
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kRows; ++i) {
      id.SetAsInteger(static_cast<std::int32_t>(i));
      a.SetAsInteger(static_cast<std::int32_t>(i % 1000));
      b.SetAsInteger(static_cast<std::int32_t>(i % 100));
      query.ExecSQL();
    }
    state.PauseTiming();
    // The query is unprepared before the table it inserts into is destroyed, both outside the
    // timing.
    query.Unprepare();
    table.reset();
    state.ResumeTiming();
  }
  // The counter is set only on our side of each pair.
  state.counters["goal sqlite"] = 1.0;
}

void InsertSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TSqliteDb> db = TheirTable(false);
    state.ResumeTiming();
    // The transaction is inside the timing, so COMMIT's cost counts for SQLite.
    db->Exec("BEGIN");
    {
      TSqliteStatement insert(*db, "INSERT INTO DmlT VALUES(?1, ?2, ?3)");
      for (std::int64_t i = 0; i < kRows; ++i) {
        insert.BindInt(1, i);
        insert.BindInt(2, i % 1000);
        insert.BindInt(3, i % 100);
        insert.Run();
      }
    }
    db->Exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

// Holds the benchmark label, the SQL for each side and the rows both must report as affected.
struct TStatement {
  const char* name;
  const char* ours;
  const char* theirs;
  std::int64_t rows;
};

// Both UPDATEs match b < 10 (100000 rows). BETWEEN is inclusive, so ids 100000 to 199999 are
// 100000 rows. INSERT ... SELECT copies all kRows rows.
const TStatement kStatements[] = {
    {"sql update batch 10%", "UPDATE DmlT SET a = 0 WHERE b < 10", "UPDATE DmlT SET a = 0 WHERE b < 10", kRows / 10},
    {"sql update row path 10%", "UPDATE DmlT SET a = a + 1 WHERE b < 10", "UPDATE DmlT SET a = a + 1 WHERE b < 10",
     kRows / 10},
    {"sql delete id range 10%", "DELETE FROM DmlT WHERE id BETWEEN 100000 AND 199999",
     "DELETE FROM DmlT WHERE id BETWEEN 100000 AND 199999", kRows / 10},
    {"sql insert select x1000000", "INSERT INTO DmlCopy SELECT * FROM DmlT", "INSERT INTO DmlCopy SELECT * FROM DmlT",
     kRows},
};

void StatementOurs(benchmark::State& state, const TStatement& statement) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh filled table each iteration means the DELETE and UPDATEs always see the same
    // starting rows.
    std::unique_ptr<TScratchTable> table = OurTable(kTable, true);
    // The copy target is built for every statement, though only INSERT ... SELECT writes to it.
    std::unique_ptr<TScratchTable> copy = OurTable(kCopy, false);
    state.ResumeTiming();
    rows = OurExec(statement.ours);
    state.PauseTiming();
    copy.reset();
    table.reset();
    state.ResumeTiming();
  }
  // Only the count from the last iteration is checked.
  Expect(state, rows, statement.rows);
  state.counters["goal sqlite"] = 1.0;
}

void StatementSqlite(benchmark::State& state, const TStatement& statement) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TSqliteDb> db = TheirTable(true);
    state.ResumeTiming();
    db->Exec("BEGIN");
    db->Exec(statement.theirs);
    // sqlite3_changes reports rows changed by the most recent statement, so it is read right after
    // it and before COMMIT.
    rows = sqlite3_changes(db->Handle());
    db->Exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  Expect(state, rows, statement.rows);
}

void RestructureOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TScratchTable> table = OurTable(kTable, true);
    THalvexTable component;
    component.SetTableName(kTable);
    // The table's index definitions are loaded and the new integer column c is added, all outside
    // the timing.
    component.UpdateIndexDefs();
    THalvexAdvFieldDef& added = component.RestructureAdvFieldDefs().Add();
    added.Name = "c";
    added.DataType = hftInteger;
    state.ResumeTiming();
    std::string log;
    // On failure the log text becomes the benchmark's error message.
    if (!component.RestructureTable(log)) state.SkipWithError(log.c_str());
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["goal sqlite"] = 1.0;
}

void RestructureSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TSqliteDb> db = TheirTable(true);
    state.ResumeTiming();
    db->Exec("BEGIN");
    // SQLite adds the column by rebuilding: a new table with c, a copy with c as NULL, then a drop
    // and a rename.
    db->Exec("CREATE TABLE DmlNew(id INTEGER, a INTEGER, b INTEGER, c INTEGER)");
    db->Exec("INSERT INTO DmlNew SELECT id, a, b, NULL FROM DmlT");
    db->Exec("DROP TABLE DmlT");
    db->Exec("ALTER TABLE DmlNew RENAME TO DmlT");
    // DROP TABLE took DmlTById with the old table, so the index is rebuilt to match ours.
    db->Exec("CREATE INDEX DmlTById2 ON DmlT(id)");
    db->Exec("COMMIT");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

template <typename Function>
void RegisterOnce(const std::string& name, Function function) {
  // Iterations(1) runs each body once. Arg(kRows) only labels the run, as none of these functions
  // read state.range.
  benchmark::RegisterBenchmark(name.c_str(), function)
      ->Arg(kRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}

}  // namespace

void RegisterDmlBenchmarks() {
  RegisterOnce("sql insert prepared x1000000:ours", InsertOurs);
  RegisterOnce("sql insert prepared x1000000:sqlite", InsertSqlite);
  // kStatements has static storage, so the references captured by the lambdas stay valid after
  // registration.
  for (const TStatement& statement : kStatements) {
    RegisterOnce(std::string(statement.name) + ":ours",
                 [&statement](benchmark::State& state) { StatementOurs(state, statement); });
    RegisterOnce(std::string(statement.name) + ":sqlite",
                 [&statement](benchmark::State& state) { StatementSqlite(state, statement); });
  }
  RegisterOnce("sql restructure add column:ours", RestructureOurs);
  RegisterOnce("sql restructure add column:sqlite", RestructureSqlite);
}

}  // namespace halvex::bench
