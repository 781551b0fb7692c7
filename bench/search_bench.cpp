// Searches of a restricted cursor against SQLite on the same 1 000 000 rows
// (id, n, m; an index on n in both): a filter that an index answers, a
// filter that only a scan answers (both build the list of passing rows),
// 100 000 point searches by FindKey and by Locate on n, a range of 10 000
// rows on n walked out of 100 000 and out of 1 000 000 rows, and 1 000 rows
// found through the index on n listed in the order of a second index on m.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/access/record_bitmap.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"

namespace halvex::bench {
namespace {

constexpr double kSearchGoal = 1.0;
constexpr std::size_t kPointSearches = 100000;
constexpr std::int32_t kRangeFrom = 1000, kRangeRows = 10000;
constexpr const char* kIndexedFilter = "n BETWEEN 1000 AND 2000";
constexpr const char* kScanFilter = "m >= 900000";
constexpr std::int32_t kOrderFrom = 1000;
enum : std::int32_t { kSearchID = 0, kSearchN, kSearchM };

// n is a permutation of 0 .. records-1, m another one.
std::int32_t NOf(std::size_t i, std::size_t records) { return static_cast<std::int32_t>((i * 7919) % records); }
std::int32_t MOf(std::size_t i, std::size_t records) { return static_cast<std::int32_t>((i * 104729) % records); }

std::vector<std::int32_t> PointKeys(std::size_t records) {
  std::mt19937 random(91);
  std::vector<std::int32_t> keys(kPointSearches);
  for (std::int32_t& key : keys) key = static_cast<std::int32_t>(random() % records);
  return keys;
}

// One filled table per side, kept for the run.
struct TOurTable {
  // byM: a second index, on m (the ordered listing's table).
  explicit TOurTable(std::size_t records, bool byM = false)
      : scratch(byM ? "OrderRows" : "SearchRows", *Fields(), *Indexes(byM)), open(scratch.Name()) {
    THalvexLocalCursor& cursor = open.cursor;
    for (std::size_t i = 0; i < records; ++i) {
      const std::int32_t id = static_cast<std::int32_t>(i), n = NOf(i, records), m = MOf(i, records);
      cursor.InsertRecord(true);
      cursor.InitRecordBuffer(open.buffer, true);
      cursor.WriteFieldData(kSearchID, &id);
      cursor.WriteFieldData(kSearchN, &n);
      cursor.WriteFieldData(kSearchM, &m);
      cursor.PostRecord(true);
      if (cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + cursor.LastErrorText);
    }
  }
  static std::unique_ptr<THalvexFieldDefs> Fields() {
    auto fields = std::make_unique<THalvexFieldDefs>();
    fields->AddField("id", hftInteger, 0);
    fields->AddField("n", hftInteger, 0);
    fields->AddField("m", hftInteger, 0);
    fields->ComputeLayout();
    return fields;
  }
  static std::unique_ptr<THalvexIndexDefs> Indexes(bool byM) {
    auto indexes = std::make_unique<THalvexIndexDefs>();
    auto index = std::make_unique<THalvexIndexDef>();
    index->SetName("ByN");
    index->Columns.push_back({"n", 0, 0});
    indexes->Add(std::move(index));
    if (byM) {
      index = std::make_unique<THalvexIndexDef>();
      index->SetName("ByM");
      index->Columns.push_back({"m", 0, 0});
      indexes->Add(std::move(index));
    }
    return indexes;
  }
  TScratchTable scratch;
  TOpenCursor open;
};

// The tables live until main releases them: freed after main returns, they
// would outlive the engine they belong to.
std::unique_ptr<TOurTable>& OurSearchTable() {
  static std::unique_ptr<TOurTable> table;
  return table;
}
std::unique_ptr<TSqliteDb>& SqliteSearchTable() {
  static std::unique_ptr<TSqliteDb> db;
  return db;
}
// The same rows with an index on m as well, for the ordered listing.
std::unique_ptr<TOurTable>& OurOrderTable() {
  static std::unique_ptr<TOurTable> table;
  return table;
}
std::unique_ptr<TSqliteDb>& SqliteOrderTable() {
  static std::unique_ptr<TSqliteDb> db;
  return db;
}

TOurTable& OurTable(std::size_t records) {
  std::unique_ptr<TOurTable>& table = OurSearchTable();
  static std::size_t filled = 0;
  if (!table || filled != records) {
    table.reset();
    table = std::make_unique<TOurTable>(records);
    filled = records;
  }
  return *table;
}

TSqliteDb& SqliteTable(std::size_t records, bool byM = false) {
  std::unique_ptr<TSqliteDb>& db = byM ? SqliteOrderTable() : SqliteSearchTable();
  static std::size_t filled[2] = {0, 0};
  if (!db || filled[byM] != records) {
    db = std::make_unique<TSqliteDb>();
    db->Exec("CREATE TABLE t(id INTEGER, n INTEGER, m INTEGER)");
    db->Exec("CREATE INDEX t_n ON t(n)");
    if (byM) db->Exec("CREATE INDEX t_m ON t(m)");
    db->Exec("BEGIN");
    {
      TSqliteStatement insert(*db, "INSERT INTO t VALUES(?1, ?2, ?3)");
      for (std::size_t i = 0; i < records; ++i) {
        insert.BindInt(1, static_cast<std::int64_t>(i));
        insert.BindInt(2, NOf(i, records));
        insert.BindInt(3, MOf(i, records));
        insert.Run();
      }
    }
    db->Exec("COMMIT");
    filled[byM] = records;
  }
  return *db;
}

TOurTable& OurOrderedTable(std::size_t records) {
  std::unique_ptr<TOurTable>& table = OurOrderTable();
  if (!table) table = std::make_unique<TOurTable>(records, true);
  return *table;
}

// Builds the cursor's record list for the filter once per iteration.
void FilterListOurs(benchmark::State& state, const char* filter, std::int64_t expected) {
  const auto records = static_cast<std::size_t>(state.range(0));
  THalvexLocalCursor& cursor = OurTable(records).open.cursor;
  cursor.SetIndexName("");
  cursor.SetFilter(filter, 0, 1);
  std::int64_t count = 0;
  for (auto _ : state) {
    cursor.ResetRecordList();
    count = cursor.GetRecordCount();
    benchmark::DoNotOptimize(count);
  }
  // What one build looked at, told by the search itself.
  THalvexRecordBitmap list(cursor.TableData(), cursor);
  list.Reset(false, static_cast<std::int64_t>(records));
  THalvexSearchRequest request;
  request.List = &list;
  cursor.TableData()->Search(cursor, request);
  cursor.ClearFilter();
  if (count != expected) state.SkipWithError("the filter listed other rows");
  state.counters["examined"] = static_cast<double>(request.Examined);
  state.counters["goal sqlite"] = kSearchGoal;
}

void FilterListSqlite(benchmark::State& state, const char* filter, std::int64_t expected) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteStatement select(SqliteTable(records), std::string("SELECT rowid FROM t WHERE ") + filter);
  std::vector<std::int64_t> ids;
  for (auto _ : state) {
    ids.clear();
    while (select.Step()) ids.push_back(sqlite3_column_int64(select.Handle(), 0));
    select.Reset();
    benchmark::DoNotOptimize(ids.data());
  }
  if (static_cast<std::int64_t>(ids.size()) != expected) state.SkipWithError("SQLite listed other rows");
}

void IndexedFilterOurs(benchmark::State& state) { FilterListOurs(state, kIndexedFilter, 1001); }
void IndexedFilterSqlite(benchmark::State& state) { FilterListSqlite(state, kIndexedFilter, 1001); }
void ScanFilterOurs(benchmark::State& state) {
  FilterListOurs(state, kScanFilter, state.range(0) - 900000);
}
void ScanFilterSqlite(benchmark::State& state) {
  FilterListSqlite(state, kScanFilter, state.range(0) - 900000);
}

void FindKeyOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TOurTable& table = OurTable(records);
  THalvexLocalCursor& cursor = table.open.cursor;
  cursor.SetIndexName("ByN");
  const std::vector<std::int32_t> keys = PointKeys(records);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(cursor.RecordSize), 0);
  cursor.KeyBuffer = key.data();
  cursor.KeyFieldCount = 1;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::int32_t k : keys) {
      SetFieldValue(kSearchN, cursor.FieldDefs, &k, key.data());
      if (cursor.FindKey(kConditionEqual)) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  cursor.KeyBuffer = nullptr;
  cursor.SetIndexName("");
  if (found != kPointSearches) state.SkipWithError("FindKey missed keys");
  state.counters["goal sqlite"] = kSearchGoal;
}

void LocateOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  THalvexLocalCursor& cursor = OurTable(records).open.cursor;
  cursor.SetIndexName("");
  const std::vector<std::int32_t> keys = PointKeys(records);
  std::vector<THalvexVariant> value(1);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::int32_t k : keys) {
      value[0].SetAsInt32(k);
      if (cursor.LocateRecord("n", value, 0)) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != kPointSearches) state.SkipWithError("Locate missed keys");
  state.counters["goal sqlite"] = kSearchGoal;
}

void PointSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteStatement select(SqliteTable(records), "SELECT id, n, m FROM t WHERE n = ?1");
  const std::vector<std::int32_t> keys = PointKeys(records);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::int32_t k : keys) {
      select.BindInt(1, k);
      if (select.Step()) ++found;
      select.Reset();
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != kPointSearches) state.SkipWithError("SQLite missed keys");
}

// SetRange on the active index over n, then every row of the range read
// from the first to the last; the range is set anew each iteration, so its
// record list is built each time too.
void RangeWalkOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  THalvexLocalCursor& cursor = OurTable(records).open.cursor;
  cursor.SetIndexName("ByN");
  std::vector<std::uint8_t> from(static_cast<std::size_t>(cursor.RecordSize), 0), to(from.size(), 0);
  const std::int32_t last = kRangeFrom + kRangeRows - 1;
  SetFieldValue(kSearchN, cursor.FieldDefs, &kRangeFrom, from.data());
  SetFieldValue(kSearchN, cursor.FieldDefs, &last, to.data());
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    cursor.SetRange(from.data(), to.data(), false, false, 1, 1);
    rows = 0;
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      for (std::int32_t field = kSearchID; field <= kSearchM; ++field) {
        std::int32_t value = 0;
        cursor.ReadFieldData(field, &value);
        sum += value;
      }
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  cursor.CancelRange();
  cursor.SetIndexName("");
  if (rows != kRangeRows) state.SkipWithError("the walk left the range");
  state.counters["goal sqlite"] = kSearchGoal;
}

void RangeWalkSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteStatement select(SqliteTable(records), "SELECT id, n, m FROM t WHERE n BETWEEN ?1 AND ?2 ORDER BY n");
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    select.BindInt(1, kRangeFrom);
    select.BindInt(2, kRangeFrom + kRangeRows - 1);
    rows = 0;
    while (select.Step()) {
      for (int column = 0; column < 3; ++column) sum += sqlite3_column_int64(select.Handle(), column);
      ++rows;
    }
    select.Reset();
    benchmark::DoNotOptimize(sum);
  }
  if (rows != kRangeRows) state.SkipWithError("SQLite left the range");
}

// A filter on n that the index on n answers, with the index on m active:
// the list is built anew each iteration (the search walks n's index and
// puts the rows into m's order), then every row is read in that order.
// changed: before each listing another cursor changes m of a row outside
// the filter, so that each listing meets a changed index.
void OtherOrderOurs(benchmark::State& state, std::int32_t rows, bool changed) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TOurTable& table = OurOrderedTable(records);
  THalvexLocalCursor& cursor = table.open.cursor;
  cursor.SetIndexName("ByM");
  cursor.SetFilter("n BETWEEN " + std::to_string(kOrderFrom) + " AND " + std::to_string(kOrderFrom + rows - 1), 0, 1);
  // The row with id 0 has n 0, outside the filter.
  std::unique_ptr<TOpenCursor> editor;
  std::int32_t firstM = 0;
  if (changed) {
    editor = std::make_unique<TOpenCursor>(table.scratch.Name());
    editor->cursor.SetBOF();
    if (editor->cursor.GetRecord(kNavNext) != kGetFound) throw std::runtime_error("no first row");
    editor->cursor.ReadFieldData(kSearchM, &firstM);
  }
  std::int64_t sum = 0;
  std::int32_t read = 0;
  bool ordered = true;
  std::int64_t iteration = 0;
  for (auto _ : state) {
    if (editor) {
      THalvexLocalCursor& edit = editor->cursor;
      const std::int32_t m = firstM + (++iteration % 2 == 1 ? static_cast<std::int32_t>(records) : 0);
      if (edit.GetRecord(kNavCurrent) != kGetFound) throw std::runtime_error("the first row is gone");
      edit.EditRecord();
      edit.WriteFieldData(kSearchM, &m);
      edit.PostRecord(false);
      if (edit.LastResult != kResultOK) throw std::runtime_error("update refused: " + edit.LastErrorText);
    }
    cursor.ResetRecordList();
    read = 0;
    std::int32_t last = -1;
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      std::int32_t values[3] = {};
      for (std::int32_t field = kSearchID; field <= kSearchM; ++field) {
        cursor.ReadFieldData(field, &values[field]);
        sum += values[field];
      }
      if (values[kSearchM] < last) ordered = false;
      last = values[kSearchM];
      ++read;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (editor && iteration % 2 == 1) {
    // Leaves the row as it was found.
    THalvexLocalCursor& edit = editor->cursor;
    edit.GetRecord(kNavCurrent);
    edit.EditRecord();
    edit.WriteFieldData(kSearchM, &firstM);
    edit.PostRecord(false);
  }
  editor.reset();
  cursor.ClearFilter();
  cursor.SetIndexName("");
  if (read != rows || !ordered) state.SkipWithError("the listing left the filter or m's order");
  state.counters["goal sqlite"] = kSearchGoal;
}

// SQLite's plan: a search of t_n for the range, then a sort by m.
void OtherOrderSqlite(benchmark::State& state, std::int32_t rows) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteStatement select(SqliteTable(records, true), "SELECT id, n, m FROM t WHERE n BETWEEN ?1 AND ?2 ORDER BY m");
  std::int64_t sum = 0;
  std::int32_t read = 0;
  bool ordered = true;
  for (auto _ : state) {
    select.BindInt(1, kOrderFrom);
    select.BindInt(2, kOrderFrom + rows - 1);
    read = 0;
    std::int64_t last = -1;
    while (select.Step()) {
      for (int column = 0; column < 3; ++column) sum += sqlite3_column_int64(select.Handle(), column);
      const std::int64_t m = sqlite3_column_int64(select.Handle(), 2);
      if (m < last) ordered = false;
      last = m;
      ++read;
    }
    select.Reset();
    benchmark::DoNotOptimize(sum);
  }
  if (read != rows || !ordered) state.SkipWithError("SQLite left the filter or m's order");
}

}  // namespace

void ReleaseSearchTables() {
  OurSearchTable().reset();
  SqliteSearchTable().reset();
  OurOrderTable().reset();
  SqliteOrderTable().reset();
}

void RegisterSearchBenchmarks() {
  RegisterWorkload("indexed filter list:ours", IndexedFilterOurs, {1000000});
  RegisterWorkload("indexed filter list:sqlite", IndexedFilterSqlite, {1000000});
  RegisterWorkload("scan filter list:ours", ScanFilterOurs, {1000000});
  RegisterWorkload("scan filter list:sqlite", ScanFilterSqlite, {1000000});
  RegisterWorkload("100k FindKey:ours", FindKeyOurs, {1000000});
  RegisterWorkload("100k FindKey:sqlite", PointSqlite, {1000000});
  RegisterWorkload("100k Locate:ours", LocateOurs, {1000000});
  RegisterWorkload("100k Locate:sqlite", PointSqlite, {1000000});
  // Each side's table is filled again when the size changes: 1 000 000 rows
  // first, where the rows above left them.
  RegisterWorkload("range walk 10k:ours", RangeWalkOurs, {1000000, 100000});
  RegisterWorkload("range walk 10k:sqlite", RangeWalkSqlite, {1000000, 100000});
  RegisterWorkload("filter in other index order 1k:ours", [](benchmark::State& s) { OtherOrderOurs(s, 1000, false); },
                   {1000000});
  RegisterWorkload("filter in other index order 1k:sqlite", [](benchmark::State& s) { OtherOrderSqlite(s, 1000); },
                   {1000000});
  RegisterWorkload("filter in other index order 1k (changed):ours",
                   [](benchmark::State& s) { OtherOrderOurs(s, 1000, true); }, {1000000});
  RegisterWorkload("filter in other index order 1k (changed):sqlite",
                   [](benchmark::State& s) { OtherOrderSqlite(s, 1000); }, {1000000});
  RegisterWorkload("filter in other index order 10k:ours", [](benchmark::State& s) { OtherOrderOurs(s, 10000, false); },
                   {1000000});
  RegisterWorkload("filter in other index order 10k:sqlite", [](benchmark::State& s) { OtherOrderSqlite(s, 10000); },
                   {1000000});
  RegisterWorkload("filter in other index order 100k:ours", [](benchmark::State& s) { OtherOrderOurs(s, 100000, false); },
                   {1000000});
  RegisterWorkload("filter in other index order 100k:sqlite", [](benchmark::State& s) { OtherOrderSqlite(s, 100000); },
                   {1000000});
}

}  // namespace halvex::bench
