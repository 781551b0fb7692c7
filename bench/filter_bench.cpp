// A filter evaluated over every record: the expression parsed once, bound to
// a cursor, and asked IsTrue for each record of a walk in storage order,
// against SQLite counting the same rows with the same condition.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/expr/expression.h"
#include "engine/storage/data_types.h"
#include "engine/storage/record_manager.h"

namespace halvex::bench {
namespace {

constexpr double kFilterGoal = 1.0;
// Both sides use this same text: our parser reads it, and SQLite gets it appended to a WHERE
// clause.
constexpr const char* kCondition = "(a > 5 AND name LIKE 'x%') OR b IS NULL";

// These indices follow the order FilterFields adds the fields: a, b, name.
enum : std::int32_t { kFilterA = 0, kFilterB, kFilterName };

// B always holds i, but it is stored only when BIsNull is false.
struct TFilterRow {
  std::int32_t A;
  std::int32_t B;
  bool BIsNull;
  std::string Name;
};

// a spread over 0..9, b NULL in one row of ten, names starting with x in one
// row of four: about one row in five passes.
const std::vector<TFilterRow>& FilterRows(std::size_t records) {
  // The rows are cached and rebuilt only when the requested size changes, so both benchmarks and
  // ExpectedCount see identical data.
  static std::vector<TFilterRow> rows;
  if (rows.size() != records) {
    rows.clear();
    rows.reserve(records);
    for (std::size_t i = 0; i < records; ++i)
      rows.push_back({static_cast<std::int32_t>((i * 7919) % 10), static_cast<std::int32_t>(i), i % 10 == 3,
                      (i % 4 == 0 ? "x" : "y") + std::to_string(i % 100000)});
  }
  return rows;
}

std::size_t ExpectedCount(std::size_t records) {
  std::size_t count = 0;
  for (const TFilterRow& row : FilterRows(records))
    if ((row.A > 5 && row.Name[0] == 'x') || row.BIsNull) ++count;
  return count;
}

std::unique_ptr<THalvexFieldDefs> FilterFields() {
  auto fields = std::make_unique<THalvexFieldDefs>();
  fields->AddField("a", hftInteger, 0);
  fields->AddField("b", hftInteger, 0);
  // The longest name, such as "y99999", is 6 characters, well within 16.
  fields->AddField("name", hftVarchar, 16);
  fields->ComputeLayout();
  return fields;
}

void FilterCountOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TScratchTable scratch("FilterScan", *FilterFields());
  TOpenCursor open(scratch.Name());
  THalvexLocalCursor& cursor = open.cursor;
  for (const TFilterRow& row : FilterRows(records)) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(open.buffer, true);
    cursor.WriteFieldData(kFilterA, &row.A);
    // For BIsNull rows b is not written, the counterpart of the explicit NULL bind on the SQLite
    // side.
    if (!row.BIsNull) cursor.WriteFieldData(kFilterB, &row.B);
    cursor.WriteFieldData(kFilterName, row.Name.c_str());
    cursor.PostRecord(true);
    if (cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + cursor.LastErrorText);
  }
  THalvexExpression filter;
  // The filter is parsed once and bound to this cursor, so each IsTrue evaluates the cursor's
  // current record.
  filter.ParseFilter(&cursor, kCondition, false, false);
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    // Each iteration rewinds to before the first record, so every pass walks all records.
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound)
      if (filter.IsTrue()) ++count;
    benchmark::DoNotOptimize(count);
  }
  // Only the last pass's count is checked against the independent C++ count.
  if (count != ExpectedCount(records)) state.SkipWithError("the filter counted other rows");
  state.counters["goal sqlite"] = kFilterGoal;
}

void FilterCountSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  db.Exec("CREATE TABLE t(a INTEGER, b INTEGER, name TEXT)");
  db.Exec("BEGIN");
  {
    TSqliteStatement insert(db, "INSERT INTO t VALUES(?1, ?2, ?3)");
    for (const TFilterRow& row : FilterRows(records)) {
      insert.BindInt(1, row.A);
      if (row.BIsNull)
        sqlite3_bind_null(insert.Handle(), 2);
      else
        insert.BindInt(2, row.B);
      insert.BindText(3, row.Name);
      insert.Run();
    }
  }
  db.Exec("COMMIT");
  // The statement is prepared once. Each iteration steps it for its single row, then Reset readies
  // it for the next iteration.
  TSqliteStatement select(db, std::string("SELECT count(*) FROM t WHERE ") + kCondition);
  std::size_t count = 0;
  for (auto _ : state) {
    if (!select.Step()) throw std::runtime_error("count(*) gave no row");
    count = static_cast<std::size_t>(sqlite3_column_int64(select.Handle(), 0));
    select.Reset();
    benchmark::DoNotOptimize(count);
  }
  if (count != ExpectedCount(records)) state.SkipWithError("SQLite counted other rows");
}

}  // namespace

void RegisterFilterBenchmarks() {
  // 1000000 reaches both functions as state.range(0), the number of rows built.
  RegisterWorkload("filter count:ours", FilterCountOurs, {1000000});
  RegisterWorkload("filter count:sqlite", FilterCountSqlite, {1000000});
}

}  // namespace halvex::bench
