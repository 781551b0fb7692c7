// Foreign keys: 1 000 000 rows inserted through the cursor into a child
// table whose integer column references a 10 000-row parent by its integer
// primary key (MatchType 0, no actions), against SQLite with foreign keys
// switched on and the same two tables. Filling the parent is left out of
// the time on both sides.
//
// SQLite's INTEGER PRIMARY KEY is the row id of its table. The child's ID is
// ours as the other workloads map it, an auto-increment field; the keyed
// variant gives it a primary index as well (a second B-tree per insert that
// SQLite does not have).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/index_def.h"

namespace halvex::bench {
namespace {

constexpr double kForeignKeyGoal = 1.0;
constexpr std::int32_t kParents = 10000;

enum : std::int32_t { kParentID = 0, kParentName = 1 };
enum : std::int32_t { kChildID = 0, kChildParentID = 1, kChildValue = 2, kChildName = 3 };

// The parent of child row i: a spread over every parent, not in order.
std::int32_t ParentOf(std::size_t i) { return static_cast<std::int32_t>((i * 7919) % kParents) + 1; }

// A table keyed by its integer column ID: the primary index and its key.
void AddPrimaryKey(THalvexIndexDefs& indexes, THalvexConstraintDefs& constraints, const std::string& name) {
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName(name);
  index->Primary = 1;
  index->Unique = 1;
  index->Columns.push_back({"ID", 0, 0});
  indexes.Add(std::move(index));
  auto key = std::make_unique<THalvexConstraintDefPrimary>();
  key->SetName(name);
  key->Index = {name, -1};
  key->Columns.push_back({"ID", -1});
  constraints.Add(std::move(key));
}

class TForeignKeyTables {
 public:
  explicit TForeignKeyTables(bool keyedChild) {
    {
      THalvexFieldDefs fields;
      fields.AddField("ID", hftInteger, 0);
      fields.AddField("Name", hftVarchar, 16);
      THalvexIndexDefs indexes;
      THalvexConstraintDefs constraints;
      AddPrimaryKey(indexes, constraints, "ParentPK");
      parent_.emplace("FKParent", fields, indexes, constraints);
    }
    {
      THalvexFieldDefs fields;
      fields.AddField("ID", keyedChild ? hftInteger : hftAutoInc, 0);
      fields.AddField("ParentID", hftInteger, 0);
      fields.AddField("Value", hftInteger, 0);
      fields.AddField("Name", hftVarchar, 16);
      THalvexIndexDefs indexes;
      THalvexConstraintDefs constraints;
      if (keyedChild) AddPrimaryKey(indexes, constraints, "ChildPK");
      auto key = std::make_unique<THalvexConstraintDefForeignKey>();
      key->SetName("ChildToParent");
      key->OtherTable = {"FKParent", -1};
      key->Columns.push_back({"ParentID", -1});
      key->MatchType = 0;
      key->DeleteAction = kNoAction;
      key->UpdateAction = kNoAction;
      constraints.Add(std::move(key));
      child_.emplace("FKChild", fields, indexes, constraints);
    }
    TOpenCursor open(parent_->Name());
    THalvexLocalCursor& cursor = open.cursor;
    for (std::int32_t id = 1; id <= kParents; ++id) {
      cursor.InsertRecord(true);
      cursor.InitRecordBuffer(open.buffer, true);
      cursor.WriteFieldData(kParentID, &id);
      cursor.WriteFieldData(kParentName, "parent");
      cursor.PostRecord(true);
      if (cursor.LastResult != kResultOK) throw std::runtime_error("parent refused: " + cursor.LastErrorText);
    }
  }
  ~TForeignKeyTables() {
    child_.reset();  // the child first: it holds the key into the parent
    parent_.reset();
  }
  TForeignKeyTables(const TForeignKeyTables&) = delete;
  TForeignKeyTables& operator=(const TForeignKeyTables&) = delete;

  const std::string& Child() const { return child_->Name(); }

 private:
  std::optional<TScratchTable> parent_;
  std::optional<TScratchTable> child_;
};

void FillChild(TOpenCursor& open, std::size_t records, bool keyedChild) {
  THalvexLocalCursor& cursor = open.cursor;
  for (std::size_t i = 0; i < records; ++i) {
    const auto id = static_cast<std::int32_t>(i + 1);
    const std::int32_t parent = ParentOf(i);
    const auto value = static_cast<std::int32_t>(i * 31);
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(open.buffer, true);
    if (keyedChild) cursor.WriteFieldData(kChildID, &id);
    cursor.WriteFieldData(kChildParentID, &parent);
    cursor.WriteFieldData(kChildValue, &value);
    cursor.WriteFieldData(kChildName, "child row");
    cursor.PostRecord(true);
    if (cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + cursor.LastErrorText);
  }
}

void InsertOurs(benchmark::State& state, bool keyedChild) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TForeignKeyTables> tables(std::in_place, keyedChild);
    std::optional<TOpenCursor> open(std::in_place, tables->Child());
    state.ResumeTiming();
    FillChild(*open, records, keyedChild);
    state.PauseTiming();
    open.reset();
    tables.reset();
    state.ResumeTiming();
  }
  state.counters["goal sqlite"] = kForeignKeyGoal;
}

void PrepareSqlite(TSqliteDb& db) {
  db.Exec("PRAGMA foreign_keys=ON");
  db.Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY, name TEXT)");
  db.Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id), value INTEGER, "
          "name TEXT)");
  db.Exec("BEGIN");
  TSqliteStatement insert(db, "INSERT INTO parent VALUES(?1, ?2)");
  for (std::int32_t id = 1; id <= kParents; ++id) {
    insert.BindInt(1, id);
    insert.BindText(2, "parent");
    insert.Run();
  }
  db.Exec("COMMIT");
}

void FillChild(TSqliteDb& db, std::size_t records) {
  db.Exec("BEGIN");
  TSqliteStatement insert(db, "INSERT INTO child VALUES(?1, ?2, ?3, ?4)");
  for (std::size_t i = 0; i < records; ++i) {
    insert.BindInt(1, static_cast<std::int64_t>(i + 1));
    insert.BindInt(2, ParentOf(i));
    insert.BindInt(3, static_cast<std::int64_t>(i * 31));
    insert.BindText(4, "child row");
    insert.Run();
  }
  db.Exec("COMMIT");
}

void InsertSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqliteDb> db(std::in_place);
    PrepareSqlite(*db);
    state.ResumeTiming();
    FillChild(*db, records);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

}  // namespace

void RegisterForeignKeyBenchmarks() {
  const std::vector<std::int64_t> records = {1000000};
  RegisterWorkload("foreign-key insert:ours cursor", [](benchmark::State& s) { InsertOurs(s, false); }, records);
  RegisterWorkload("foreign-key insert:ours cursor, keyed", [](benchmark::State& s) { InsertOurs(s, true); }, records);
  RegisterWorkload("foreign-key insert:sqlite", InsertSqlite, records);
}

}  // namespace halvex::bench
