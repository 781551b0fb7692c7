// INSERT, UPDATE and DELETE through the dataset layer: record events with
// the query as Sender, foreign keys with their actions, unique indexes that
// stop a statement part way, INSERT ... SELECT's error log, and statements
// with parameters executed again without parsing.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/query.h"
#include "engine/access/local_cursor.h"
#include "engine/client/table.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/table_managers.h"
#include "engine/sql/tests/sql_test_support.h"
#include "platform/db/field.h"
#include "platform/db/params.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

class SqlDml : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  // Keeps the database component of MEMORY alive and reachable, so that
  // its record events can be set.
  THalvexDatabase& MemoryDatabase() {
    if (!holder_.Active()) {
      holder_.SetTableName("t");
      holder_.Open();
    }
    return *holder_.Database();
  }

  THalvexTable holder_;
};

// The first DELETE runs with no handler set, so it removes row 4 on the bulk path and counts 1.
// The second runs with the handler: rows 1 and 2 are reported and deleted, row 3 is reported and
// aborts, so only row 3 remains.
TEST_F(SqlDml, DeleteWithoutHandlersTakesTheBulkPathAndWithOneReportsEachRowFromTheQuery) {
  MakeRowsTable("t", {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}, {4, 4, "d"}});
  THalvexDatabase& db = MemoryDatabase();
  EXPECT_EQ(ExecSql("DELETE FROM t WHERE id = 4"), 1);
  std::vector<std::string> reported;
  THalvexQuery query;
  // fields[0] is the id column. The handler checks that the Sender is the query itself, and sets
  // abort only for id "3", the third row visited.
  db.BeforeDeleteRecord = [&](platform::TComponent* sender, const std::string& table,
                              const THalvexArrayOfTHalvexVariant& fields, bool& abort) {
    EXPECT_EQ(sender, &query);
    EXPECT_EQ(table, "t");
    reported.push_back(fields[0].AsString());
    abort = fields[0].AsString() == "3";
  };
  query.SetSQL("DELETE FROM t WHERE id > 0");
  // The handler blocks the third row: the two before it stay deleted.
  try {
    query.ExecSQL();
    ADD_FAILURE() << "the blocked delete went through";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Delete record is blocked by database event");
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(QueryRows("SELECT id FROM t"), std::vector<std::string>{"3"});
  // The handler captures query and reported by reference, so it is cleared before those locals
  // end. The held table is then closed.
  db.BeforeDeleteRecord = nullptr;
  holder_.Close();
}

TEST_F(SqlDml, UpdateHandlersTurnConstantsToTheRowPathWithTheQueryAsSender) {
  MakeRowsTable("t", {{1, 1, "a"}, {2, 2, "b"}});
  THalvexDatabase& db = MemoryDatabase();
  THalvexQuery query;
  std::vector<std::string> journal;
  // oldValues[1] and newValues[1] are column a, the second of id, a, s. The journal "1->7", "2->7"
  // shows one call per row, in id order.
  db.AfterUpdateRecord = [&](platform::TComponent* sender, const std::string&, const THalvexArrayOfTHalvexVariant& oldValues,
                             const THalvexArrayOfTHalvexVariant& newValues) {
    EXPECT_EQ(sender, &query);
    journal.push_back(oldValues[1].AsString() + "->" + newValues[1].AsString());
  };
  // A constants-only SET. With AfterUpdateRecord set, it still reports every row with the query as
  // Sender.
  query.SetSQL("UPDATE t SET a = 7");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"1->7", "2->7"}));
  db.AfterUpdateRecord = nullptr;
  holder_.Close();
}

// The bulk DELETE and the batch UPDATE against the row paths that record
// events force, on two copies of one random indexed table, under fixed
// seeds: the same rows affected and the same rows left after every statement.
TEST_F(SqlDml, BulkPathsMatchTheRowPathsOnRandomTables) {
  // For each seed, the ids 0, 3, ..., 8997 are shuffled so rows go in out of key order. Column a
  // takes 0..9 and s takes 13 values, so the two tables start identical.
  for (const unsigned seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<int> ids(3000);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) * 3;
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<TRow> data;
    for (const int id : ids) data.push_back({id, static_cast<int>(random() % 10), "s" + std::to_string(id % 13)});
    MakeRowsTable("bulkt", data);
    MakeRowsTable("rowt", data);
    THalvexTable holder;
    holder.SetTableName("bulkt");
    holder.Open();
    // Both tables live in the one database reached through holder. A handler set on db therefore
    // applies to whichever table the next statement touches, which is why the handlers are
    // switched around each statement.
    THalvexDatabase& db = *holder.Database();
    int seen = 0;
    auto count = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&, bool&) { ++seen; };
    for (int step = 0; step < 40; ++step) {
      // low is 0..8999 and high lies up to 1499 above it. Since ids stop at 8997, a range may
      // match many rows, few, or none.
      const int low = static_cast<int>(random() % 9000);
      const int high = low + static_cast<int>(random() % 1500);
      const int k = static_cast<int>(random() % 10);
      std::string where;
      switch (random() % 3) {
        case 0: where = "id BETWEEN " + std::to_string(low) + " AND " + std::to_string(high); break;
        case 1: where = "a = " + std::to_string(k); break;
        default: where = "id > " + std::to_string(low) + " AND a < " + std::to_string(k); break;
      }
      const bool update = random() % 2 == 0;
      // "%s" stands for the table name and is replaced in statement(), so bulkt and rowt get the
      // same text. For example, a seed might produce "DELETE FROM %s WHERE a = 4".
      const std::string change = update ? "UPDATE %s SET a = " + std::to_string(k) + ", s = 'u' WHERE " + where
                                        : "DELETE FROM %s WHERE " + where;
      auto statement = [&](const char* table) {
        std::string sql = change;
        sql.replace(sql.find("%s"), 2, table);
        return sql;
      };
      SCOPED_TRACE(statement("t"));
      db.BeforeDeleteRecord = nullptr;
      db.BeforeUpdateRecord = nullptr;
      // No handler is set here, so the bulkt statement takes the bulk DELETE or batch UPDATE.
      const std::int32_t bulk = ExecSql(statement("bulkt"));
      // Handlers that only count force the rowt statement down the row path. seen must equal rows,
      // meaning each affected row fires exactly one event.
      db.BeforeDeleteRecord = count;
      db.BeforeUpdateRecord = [&](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                                  const THalvexArrayOfTHalvexVariant&, bool&) { ++seen; };
      seen = 0;
      const std::int32_t rows = ExecSql(statement("rowt"));
      db.BeforeDeleteRecord = nullptr;
      db.BeforeUpdateRecord = nullptr;
      EXPECT_EQ(bulk, rows);
      EXPECT_EQ(seen, rows);
      // ASSERT rather than EXPECT, because once the tables differ every later step would compare
      // diverged data.
      ASSERT_EQ(QueryRows("SELECT id, a, s FROM bulkt ORDER BY id"), QueryRows("SELECT id, a, s FROM rowt ORDER BY id"));
      CheckMemoryTable("bulkt");
      CheckMemoryTable("rowt");
    }
    holder.Close();
    for (const char* name : {"bulkt", "rowt"}) {
      THalvexTable table;
      table.SetTableName(name);
      table.DeleteTable(true);
    }
  }
}

// The batch UPDATE converts a value of another type to the field's once for
// all rows; each outcome (rows, values, error text) must be the row path's.
TEST_F(SqlDml, BatchUpdateConvertsValuesAsTheRowPathDoes) {
  // No row matches the last: a value that would not convert raises nothing.
  const char* const changes[] = {
      "SET a = '12'", "SET s = 42", "SET a = NULL, s = 1.5", "SET a = 4, s = 'u'", "SET a = 'x' WHERE id > 99",
  };
  // Each change runs on fresh three-row tables. run() returns either the affected count or "error:
  // " plus the message, so error texts are compared as well as counts.
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    const std::vector<TRow> data = {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}};
    MakeRowsTable("bulkt", data);
    MakeRowsTable("rowt", data);
    THalvexTable holder;
    holder.SetTableName("bulkt");
    holder.Open();
    THalvexDatabase& db = *holder.Database();
    auto run = [&](const std::string& table) {
      try {
        return std::to_string(ExecSql("UPDATE " + table + " " + change));
      } catch (const platform::Exception& e) {
        return "error: " + e.Message();
      }
    };
    db.BeforeUpdateRecord = nullptr;
    const std::string bulk = run("bulkt");
    // A record event sends the statement down the row path.
    db.BeforeUpdateRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                               const THalvexArrayOfTHalvexVariant&, bool&) {};
    const std::string rows = run("rowt");
    db.BeforeUpdateRecord = nullptr;
    EXPECT_EQ(bulk, rows);
    EXPECT_EQ(QueryRows("SELECT id, a, s FROM bulkt ORDER BY id"), QueryRows("SELECT id, a, s FROM rowt ORDER BY id"));
    holder.Close();
    for (const char* name : {"bulkt", "rowt"}) {
      THalvexTable table;
      table.SetTableName(name);
      table.DeleteTable(true);
    }
  }
}

// A foreign key with cascade carries deletes and key changes into the
// referencing table; with restrict the statement is refused before any row
// changes.
TEST_F(SqlDml, ForeignKeyActionsApplyToStatements) {
  // action holds the value written into both DeleteAction and UpdateAction of the key.
  struct TCase {
    std::uint8_t action;  // 1 cascade, 0 restrict
    bool refused;
  };
  for (const TCase& c : {TCase{1, false}, TCase{0, true}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    {
      THalvexTable parent;
      parent.SetTableName("parent");
      parent.FieldDefs().Add("id", platform::ftInteger);
      parent.IndexDefs().Add("PK", "id", platform::TIndexOptions{platform::ixPrimary});
      parent.CreateTable();
    }
    {
      THalvexTable child;
      child.SetTableName("child");
      child.FieldDefs().Add("pid", platform::ftInteger);
      child.FieldDefs().Add("n", platform::ftInteger);
      child.CreateTable();
    }
    // The key is added after both tables exist. It ties child.pid to parent's primary key id.
    THalvexForeignKeyDef key;
    key.Name = "ToParent";
    key.ReferencedTableName = "parent";
    key.Fields = "pid";
    key.DeleteAction = c.action;
    key.UpdateAction = c.action;
    THalvexTable child;
    child.SetTableName("child");
    child.AddForeignKey(key);
    EXPECT_EQ(ExecSql("INSERT INTO parent VALUES (1)"), 1);
    ExecSql("INSERT INTO parent VALUES (2)");
    ExecSql("INSERT INTO parent VALUES (3)");
    ExecSql("INSERT INTO child VALUES (1, 10)");
    ExecSql("INSERT INTO child VALUES (2, 20)");
    ExecSql("INSERT INTO child VALUES (2, 21)");
    try {
      // Parent 9 does not exist, so the insert must fail with native error 11420 naming the key
      // and the child table.
      ExecSql("INSERT INTO child VALUES (9, 90)");
      ADD_FAILURE() << "a child of a missing parent was stored";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), "Constraint foreign key 'ToParent' violated in table 'child' - Native error: 11420");
    }
    if (c.refused) {
      // The rows of parent before the referenced one must stay too.
      EXPECT_THROW(ExecSql("DELETE FROM parent WHERE id < 3"), platform::Exception);
      EXPECT_EQ(QueryRows("SELECT id FROM parent ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
      EXPECT_THROW(ExecSql("UPDATE parent SET id = id + 10 WHERE id = 2"), platform::Exception);
      EXPECT_EQ(QueryRows("SELECT id FROM parent ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
      // No child references parent 3, so restrict lets this delete through and it counts 1.
      EXPECT_EQ(ExecSql("DELETE FROM parent WHERE id = 3"), 1);
    } else {
      // Cascade carries the key change 2 -> 12 into both child rows with pid 2 (n 20 and 21).
      // Deleting parent 12 then removes those two rows, leaving only 1|10.
      EXPECT_EQ(ExecSql("UPDATE parent SET id = id + 10 WHERE id = 2"), 1);
      EXPECT_EQ(QueryRows("SELECT pid, n FROM child ORDER BY n"), (std::vector<std::string>{"1|10", "12|20", "12|21"}));
      EXPECT_EQ(ExecSql("DELETE FROM parent WHERE id = 12"), 1);
      EXPECT_EQ(QueryRows("SELECT pid, n FROM child ORDER BY n"), std::vector<std::string>{"1|10"});
    }
    child.DeleteTable(true);
    THalvexTable parent;
    parent.SetTableName("parent");
    parent.DeleteTable(true);
  }
}

// Row path through a unique index: the 500th row of 1 000 collides; the 499
// before it stay changed and the message names the index.
TEST_F(SqlDml, AUniqueIndexStopsAnUpdateAtTheFailingRowAndKeepsTheRowsBefore) {
  {
    THalvexTable table;
    table.SetTableName("t");
    table.FieldDefs().Add("id", platform::ftInteger);
    table.FieldDefs().Add("u", platform::ftInteger);
    table.IndexDefs().Add("ByU", "u", platform::TIndexOptions{platform::ixUnique});
    table.CreateTable();
    table.Open();
    // Ids 1..1000 get u = id, and id 1001 gets u = 2500. Adding 2000 is free of collisions for ids
    // 1..499 (2001..2499). Id 500 becomes 2500 and collides with row 1001.
    for (int id = 1; id <= 1001; ++id) {
      table.Append();
      table.FieldByName("id").SetAsInteger(id);
      table.FieldByName("u").SetAsInteger(id == 1001 ? 2500 : id);
      table.Post();
    }
  }
  THalvexQuery query;
  query.SetSQL("UPDATE t SET u = u + 2000 WHERE id <= 1000");
  try {
    query.ExecSQL();
    ADD_FAILURE() << "the duplicate was stored";
  } catch (const platform::Exception& e) {
    EXPECT_NE(e.Message().find("ByU"), std::string::npos) << e.Message();
  }
  // The counts assume rows are visited in id order. Ids 1..499 are changed, and ids 500..1000 keep
  // u = id, giving 501; row 1001 has u 2500, not its id.
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM t WHERE u = id + 2000"), std::vector<std::string>{"499"});
  EXPECT_EQ(QueryRows("SELECT MAX(id) FROM t WHERE u = id + 2000"), std::vector<std::string>{"499"});
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM t WHERE u = id"), std::vector<std::string>{"501"});
  // The same through DELETE-free batch path: a constant that collides at once.
  EXPECT_THROW(ExecSql("UPDATE t SET u = 1 WHERE id > 998"), platform::Exception);
}

// src's a values are 1, 1, 3 and dst's ByA is unique. Record #2 repeats 1, so it is logged and the
// statement raises 11350, while records 1 and 3 are stored.
TEST_F(SqlDml, InsertFromSelectKeepsTheRowsAroundALoggedErrorAndRaises11350) {
  MakeRowsTable("src", {{1, 1, "a"}, {2, 1, "b"}, {3, 3, "c"}});
  {
    THalvexTable table;
    table.SetTableName("dst");
    table.FieldDefs().Add("a", platform::ftInteger);
    table.IndexDefs().Add("ByA", "a", platform::TIndexOptions{platform::ixUnique});
    table.CreateTable();
  }
  const EHalvexException e = Raised([] { ExecSql("INSERT INTO dst SELECT a FROM src"); });
  EXPECT_EQ(e.NativeError(), 11350);
  const std::string prefix =
      "Error - INSERT from SELECT failed, table name = dst, error log: Error copying table. Record #2 was not "
      "imported due to error: ";
  EXPECT_TRUE(e.Message().starts_with(prefix)) << e.Message();
  EXPECT_EQ(QueryRows("SELECT a FROM dst ORDER BY a"), (std::vector<std::string>{"1", "3"}));
}

// Statements with parameters are parsed once and executed again with new
// values: in VALUES, in the WHERE clause of UPDATE and DELETE, and in the
// query of INSERT ... SELECT.
TEST_F(SqlDml, ParametersReachEveryPartOnReExecution) {
  MakeRowsTable("t", {});
  MakeRowsTable("src", {{1, 10, "a"}, {2, 20, "b"}, {3, 30, "c"}});
  THalvexQuery insert;
  // A parameter also works inside an expression: ids 1..3 store a as 2, 4 and 6. StatementsParsed
  // staying 1 shows Prepare parsed the text once for all three executions.
  insert.SetSQL("INSERT INTO t (id, a) VALUES (:id, :a * 2)");
  insert.Prepare();
  for (int id = 1; id <= 3; ++id) {
    insert.Params().ParamByName("id").SetAsInteger(id);
    insert.Params().ParamByName("a").SetAsInteger(id);
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
  }
  EXPECT_EQ(insert.Processor()->StatementsParsed(), 1);
  EXPECT_EQ(QueryRows("SELECT id, a FROM t ORDER BY id"), (std::vector<std::string>{"1|2", "2|4", "3|6"}));

  THalvexQuery update;
  update.SetSQL("UPDATE t SET a = :v WHERE id = :id");
  update.Prepare();
  // Only ids 1 and 3 are updated, to 101 and 103; row 2 keeps 4.
  for (int id : {1, 3}) {
    update.Params().ParamByName("v").SetAsInteger(100 + id);
    update.Params().ParamByName("id").SetAsInteger(id);
    update.ExecSQL();
    EXPECT_EQ(update.RowsAffected(), 1);
  }
  EXPECT_EQ(QueryRows("SELECT id, a FROM t ORDER BY id"), (std::vector<std::string>{"1|101", "2|4", "3|103"}));

  THalvexQuery copy;
  // The parameter sits in the SELECT's WHERE clause. Ids 2 and 3 copy in as 12|20 and 13|30.
  copy.SetSQL("INSERT INTO t SELECT id + 10 AS id, a FROM src WHERE id = :id");
  copy.Prepare();
  for (int id : {2, 3}) {
    copy.Params().ParamByName("id").SetAsInteger(id);
    copy.ExecSQL();
    EXPECT_EQ(copy.RowsAffected(), 1);
  }
  EXPECT_EQ(QueryRows("SELECT id, a FROM t WHERE id > 10 ORDER BY id"), (std::vector<std::string>{"12|20", "13|30"}));

  THalvexQuery remove;
  remove.SetSQL("DELETE FROM t WHERE id >= :low");
  remove.Prepare();
  // t holds ids 1, 2, 3, 12 and 13 here. low 13 removes 13 alone; low 3 then removes 3 and 12, so
  // two rows, leaving 1 and 2.
  remove.Params().ParamByName("low").SetAsInteger(13);
  remove.ExecSQL();
  EXPECT_EQ(remove.RowsAffected(), 1);
  remove.Params().ParamByName("low").SetAsInteger(3);
  remove.ExecSQL();
  EXPECT_EQ(remove.RowsAffected(), 2);
  EXPECT_EQ(QueryRows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2"}));
}

// The first INSERT fails on the unknown column nope, the second while evaluating 1 / 0. A count of
// 0 shows neither left a record behind.
TEST_F(SqlDml, AnInsertThatFailsLeavesNoPartialRecord) {
  MakeRowsTable("t", {});
  EXPECT_THROW(ExecSql("INSERT INTO t (id, nope) VALUES (1, 2)"), platform::Exception);
  EXPECT_THROW(ExecSql("INSERT INTO t VALUES (1, 1 / 0, 'x')"), platform::Exception);
  EXPECT_EQ(QueryRows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace halvex::testing
