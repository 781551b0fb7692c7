// INSERT, UPDATE, DELETE and the restructure under failing engine
// allocations: every failure raises cleanly (or, for the restructure, is
// logged), leaks nothing, and leaves the table consistent: an insert all or
// nothing, an update or delete with each row either as before or as after
// (rows before a failing row keep their change), a restructure either as
// before or fully rebuilt, and never missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/table_data.h"
#include "platform/db/field.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

// Rows by id: "a|s".
std::map<int, std::string> Contents(const std::string& table, std::string* columns = nullptr) {
  THalvexTable data;
  data.SetTableName(table);
  data.Open();
  std::map<int, std::string> rows;
  for (data.First(); !data.EOF_(); data.Next()) {
    std::string row;
    for (std::int32_t f = 1; f < data.FieldCount(); ++f)
      row += (data.Fields()[f].IsNull() ? std::string("NULL") : data.Fields()[f].AsString()) + "|";
    rows[data.FieldByName("id").AsInteger()] = row;
  }
  if (columns != nullptr) {
    columns->clear();
    for (std::int32_t f = 0; f < data.FieldCount(); ++f) *columns += data.Fields()[f].FieldName() + ";";
  }
  return rows;
}

void Exec(const std::string& sql) { testing::ExecSql(sql); }

class DmlFaults : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  static void MakeTable() {
    std::vector<TRow> rows;
    for (int id = 1; id <= 8; ++id) rows.push_back({id, id % 3, "r" + std::to_string(id)});
    MakeRowsTable("t", rows);
  }

  static TSweepOptions Options() {
    TSweepOptions options;
    // A table that cannot grow refuses the record in the dataset layer's words.
    options.refusals = {"Error adding record, table name = t", "Error updating record, table name = t",
                        "Error deleting record, table name = t"};
    options.limit = 20000;
    return options;
  }

  // Sweeps sql over table t: after each attempt every row is as before or
  // as `after` has it, and no row appears or goes that should not.
  void SweepStatement(const std::string& name, const std::string& sql) {
    MakeTable();
    const std::map<int, std::string> before = Contents("t");
    Exec(sql);
    const std::map<int, std::string> after = Contents("t");
    ASSERT_NE(before, after) << "the statement changes nothing";
    THalvexTable table;
    table.SetTableName("t");
    table.DeleteTable();
    const std::int64_t allocations = SweepAllocationFailures(name, [&](TSweepAttempt& attempt) {
      MakeTable();
      const bool done = attempt.Run([&] { Exec(sql); });
      const std::map<int, std::string> now = Contents("t");
      if (done) {
        EXPECT_EQ(now, after);
      } else {
        for (const auto& [id, row] : now) {
          const auto old = before.find(id);
          const auto changed = after.find(id);
          EXPECT_TRUE((old != before.end() && old->second == row) || (changed != after.end() && changed->second == row))
              << "row " << id << " is neither as before nor as after: " << row;
        }
        for (const auto& [id, row] : before)
          EXPECT_TRUE(now.count(id) == 1 || after.count(id) == 0) << "row " << id << " went although it stays";
      }
      THalvexTable drop;
      drop.SetTableName("t");
      drop.DeleteTable();
    }, Options());
    EXPECT_GT(allocations, 0) << "the sweep met no allocation";
  }
};

TEST_F(DmlFaults, SingleRowInsert) { SweepStatement("insert one row", "INSERT INTO t VALUES (99, 5, 'new')"); }

TEST_F(DmlFaults, UpdateOnTheBatchPath) { SweepStatement("update with constants", "UPDATE t SET a = 7, s = 'z' WHERE id > 3"); }

// The row path walks through the cursor alone when only whole-number columns
// are set, through the dataset when a text column is, and hands over from
// the one to the other at a value its field must convert (a fraction).
TEST_F(DmlFaults, UpdateOnTheRowPath) { SweepStatement("update over the row", "UPDATE t SET a = id + 10 WHERE a < 2"); }

TEST_F(DmlFaults, UpdateOnTheRowPathThroughTheDataset) {
  SweepStatement("update over the row, a text column", "UPDATE t SET a = id + 10, s = 'q' WHERE a < 2");
}

TEST_F(DmlFaults, UpdateOnTheRowPathHandedToTheDataset) {
  SweepStatement("update over the row, a converted value", "UPDATE t SET a = id + 0.5 WHERE a < 2");
}

TEST_F(DmlFaults, Delete) { SweepStatement("delete", "DELETE FROM t WHERE id BETWEEN 3 AND 6"); }

// Re-executions of a prepared INSERT on the table it holds open, enough of
// them to fill pages: each row goes in whole or not at all, those before a
// failure stay, and a failure releases the table.
TEST_F(DmlFaults, PreparedInsertReExecutedOnItsHeldTable) {
  constexpr int kFirst = 100;
  constexpr int kRows = 5000;
  TSweepOptions options = Options();
  // The table's own refusal when a page cannot be had for the record.
  options.refusalPrefixes.push_back("Error adding record, table name = t,");
  const std::int64_t allocations = SweepAllocationFailures("prepared insert", [&](TSweepAttempt& attempt) {
    MakeTable();
    THalvexQuery query;
    query.SetSQL("INSERT INTO t VALUES (:id, 5, 'new')");
    query.Params().ParamByName("id").SetAsInteger(50);
    query.ExecSQL();
    int inserted = 0;
    // The rows inserted before a failure are the table's by design: they
    // are checked and the table dropped before the memory is compared.
    auto checkAndDrop = [&] {
      query.Unprepare();
      const std::map<int, std::string> now = Contents("t");
      EXPECT_EQ(now.size(), 9u + static_cast<std::size_t>(inserted));
      for (int id = kFirst; id < kFirst + inserted; ++id) EXPECT_EQ(now.count(id) ? now.at(id) : "", "5|new|") << id;
      THalvexTable drop;
      drop.SetTableName("t");
      drop.DeleteTable();
    };
    const bool done = attempt.Run(
        [&] {
          for (int id = kFirst; id < kFirst + kRows; ++id) {
            query.Params().ParamByName("id").SetAsInteger(id);
            query.ExecSQL();
            ++inserted;
          }
        },
        checkAndDrop);
    if (done) checkAndDrop();
  }, options);
  EXPECT_GT(allocations, 0);
}

// A script's INSERT texts run one by one through a query that keeps their
// target open, a DELETE among them releasing it (few rows: each text
// allocates, and the sweep grows with the square of that): each row goes in whole or
// not at all, those before a failure stay, and a failure leaves no table
// open (another component can drop it while the query lives).
TEST_F(DmlFaults, ScriptInsertsThroughAKeptTarget) {
  constexpr int kFirst = 100;
  constexpr int kRows = 120;
  TSweepOptions options = Options();
  options.refusalPrefixes.push_back("Error adding record, table name = t,");
  const std::int64_t allocations = SweepAllocationFailures("script inserts", [&](TSweepAttempt& attempt) {
    MakeTable();
    THalvexQuery query;
    query.SetKeepsInsertTarget(true);
    int inserted = 0;
    bool deleted = false;
    auto checkAndDrop = [&] {
      const std::map<int, std::string> now = Contents("t");
      EXPECT_EQ(now.size(), 7u + static_cast<std::size_t>(inserted));
      EXPECT_EQ(now.count(1), 0u);
      for (int id = kFirst; id < kFirst + inserted; ++id) EXPECT_EQ(now.count(id) ? now.at(id) : "", "5|new|") << id;
      THalvexTable drop;
      drop.SetTableName("t");
      drop.DeleteTable();
    };
    const bool done = attempt.Run(
        [&] {
          for (int id = kFirst; id < kFirst + kRows; ++id) {
            if (id == kFirst + kRows / 2) {
              query.SetSQL("DELETE FROM t WHERE id = 1");
              query.ExecSQL();
              deleted = true;
            }
            query.SetSQL("INSERT INTO t VALUES (" + std::to_string(id) + ", 5, 'new')");
            query.ExecSQL();
            ++inserted;
          }
          query.SetKeepsInsertTarget(false);
        },
        [&] {
          // The row the DELETE takes, when the failure came before it.
          if (!deleted) Exec("DELETE FROM t WHERE id = 1");
          checkAndDrop();
        });
    if (done) checkAndDrop();
  }, options);
  EXPECT_GT(allocations, 0);
}

// INSERT ... SELECT between tables of one structure, whose plain fields go
// across record to record: a failed allocation stops the copy and reaches
// the caller; the rows copied before it stay whole (they are the copy's by
// design, so they are checked and dropped before the memory is compared).
TEST_F(DmlFaults, InsertSelectCopyingRecordToRecord) {
  TSweepOptions options = Options();
  // The query's result refused a row while it was being materialised.
  options.refusalPrefixes.push_back("Error adding record, table name = TEMPORARY_TABLE_");
  // A record the target refused in its own words is logged, and the
  // statement reports the log.
  options.acceptWrapped = true;
  options.wrappedRefusals = {"Error adding record, table name = c,"};
  auto drop = [](const char* name) {
    THalvexTable table;
    table.SetTableName(name);
    table.DeleteTable();
  };
  const std::int64_t allocations = SweepAllocationFailures("insert select", [&](TSweepAttempt& attempt) {
    MakeTable();
    MakeRowsTable("c", {});
    const std::map<int, std::string> source = Contents("t");
    auto checkCopied = [&] {
      for (const auto& [id, row] : Contents("c")) EXPECT_EQ(source.at(id), row) << "row " << id;
    };
    const bool done = attempt.Run([&] { Exec("INSERT INTO c SELECT * FROM t"); },
                                  [&] {
                                    checkCopied();
                                    drop("c");
                                  });
    if (done) {
      EXPECT_EQ(Contents("c"), source);
      drop("c");
    }
    drop("t");
  }, options);
  EXPECT_GT(allocations, 0);
}

// A failed allocation is no fault of the record being copied: it stops
// the copy and reaches the caller, also when the dataset layer wrapped the
// engine's message in its own words, and never lands in the log as a
// record that was not imported.
TEST_F(DmlFaults, AFailedAllocationStopsACopyInsteadOfLandingInItsLog) {
  TSweepOptions options = Options();
  options.refusals.push_back("Error adding record, table name = c");
  const std::int64_t allocations = SweepAllocationFailures("copy records", [&](TSweepAttempt& attempt) {
    MakeTable();
    MakeRowsTable("c", {});
    std::string log;
    bool copyDropped = false;
    {
      THalvexTable source;
      source.SetTableName("t");
      source.Open();
      THalvexTable target;
      target.SetTableName("c");
      target.Open();
      // The rows copied before a failure are the copy's by design.
      attempt.Run([&] { CopyRecords(source, target, log, tbopCopy); },
                  [&] {
                    target.Close();
                    target.DeleteTable();
                    copyDropped = true;
                  });
      EXPECT_EQ(log.find("Out of memory"), std::string::npos) << log;
    }
    for (const char* name : {"t", "c"}) {
      if (name == std::string("c") && copyDropped) continue;
      THalvexTable drop;
      drop.SetTableName(name);
      drop.DeleteTable();
    }
  }, options);
  EXPECT_GT(allocations, 0);
}

TEST_F(DmlFaults, RestructureLeavesTheTableAsBeforeOrRebuiltAndNeverMissing) {
  MakeTable();
  std::string oldColumns;
  const std::map<int, std::string> before = Contents("t", &oldColumns);
  auto restructure = [](std::string& log) {
    THalvexTable table;
    table.SetTableName("t");
    table.UpdateIndexDefs();
    THalvexAdvFieldDef& added = table.RestructureAdvFieldDefs().Add();
    added.Name = "note";
    added.DataType = hftVarchar;
    added.Size = 8;
    return table.RestructureTable(log);
  };
  THalvexTable drop;
  drop.SetTableName("t");
  drop.DeleteTable();
  TSweepOptions options = Options();
  const std::int64_t allocations = SweepAllocationFailures("restructure", [&](TSweepAttempt& attempt) {
    MakeTable();
    std::string log;
    bool rebuilt = false;
    attempt.Run([&] { rebuilt = restructure(log); });
    THalvexTable probe;
    probe.SetTableName("t");
    ASSERT_TRUE(probe.Exists()) << "the table is missing; log: " << log;
    std::string columns;
    const std::map<int, std::string> now = Contents("t", &columns);
    if (rebuilt) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(columns, oldColumns + "note;");
      for (const auto& [id, row] : before) EXPECT_EQ(now.at(id), row + "NULL|");
      EXPECT_EQ(now.size(), before.size());
    } else if (columns == oldColumns) {
      EXPECT_EQ(now, before) << log;
    } else {
      // Rebuilt, but a late step (the keys' names) logged its failure.
      EXPECT_EQ(columns, oldColumns + "note;") << log;
      EXPECT_EQ(now.size(), before.size()) << log;
    }
    if (!rebuilt && log.empty()) ADD_FAILURE() << "a failed restructure logged nothing";
    if (!rebuilt) {
      // The failure in the engine's words, or a record the rebuilt table
      // refused in the dataset layer's.
      EXPECT_TRUE(log.find(" - Native error: 300") != std::string::npos ||
                  log.find("Error adding record, table name = TEMP_TABLE_t_") != std::string::npos)
          << log;
    }
    // Only the table itself stays, but for a helper table (the rebuilt or
    // the set-aside one) that could not be deleted while every allocation
    // failed: the log names it then.
    THalvexDatabaseData& memory = *DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY");
    for (std::int32_t i = memory.TableCount() - 1; i >= 0; --i) {
      const std::string name = memory.TableAt(i)->TableName();
      if (name == "t") continue;
      EXPECT_TRUE((name.starts_with("TEMP_TABLE_t_") || name.starts_with("OLD_TABLE_t_")) &&
                  log.find(name) != std::string::npos)
          << name << "\n" << log;
      THalvexTable helper;
      helper.SetTableName(name);
      helper.DeleteTable(true);
    }
    probe.DeleteTable();
  }, options);
  EXPECT_GT(allocations, 0);
}

}  // namespace
}  // namespace halvex::testing
