// What a prepared INSERT keeps between executions and what CopyRecords
// copies byte for byte, checked against the paths they stand in for: a
// held target sees new values, events and refusals as a fresh one would and
// never keeps another statement of its script from running; a record-level
// copy gives the table, the log and the sequence values that copying field
// by field gives. Neither allocates per row.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/sql/sql_insert_slot.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/sql/tests/sql_test_support.h"
#include "platform/db/field.h"
#include "platform/db/params.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

std::vector<std::string> Rows(const std::string& table) {
  THalvexTable data;
  data.SetTableName(table);
  data.Open();
  return RowTexts(data);
}

bool OpenTableExists(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  return table.Exists();
}

void Exec(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
}

// The message of what work raises; "" when it raises nothing.
std::string Raised(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class InsertReuse : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  static void Run(THalvexQuery& query, int id, int a, const char* s) {
    query.Params().ParamByName("id").SetAsInteger(id);
    query.Params().ParamByName("a").SetAsInteger(a);
    if (s == nullptr) {
      query.Params().ParamByName("s").Clear();
    } else {
      query.Params().ParamByName("s").SetAsString(s);
    }
    query.ExecSQL();
  }
};

// New values, a NULL among them, a refused duplicate in between and a
// record event attached after the first execution: each execution acts as
// a fresh statement would, with the query as the event's Sender.
TEST_F(InsertReuse, AHeldTargetTakesNewValuesEventsAndRefusalsLikeAFreshOne) {
  THalvexTable table;
  table.SetTableName("t");
  table.FieldDefs().Add("id", platform::ftInteger);
  table.FieldDefs().Add("a", platform::ftInteger);
  table.FieldDefs().Add("s", platform::ftString, 8);
  table.IndexDefs().Add("ById", "id", platform::TIndexOptions{platform::ixUnique});
  table.CreateTable();
  table.Open();  // keeps the database component reachable for its events
  THalvexDatabase& db = *table.Database();

  THalvexQuery query;
  query.SetSQL("INSERT INTO t (s, id, a) VALUES (:s, :id, :a)");
  Run(query, 1, 10, "one");
  Run(query, 2, 20, nullptr);
  std::vector<std::string> seen;
  db.BeforeInsertRecord = [&](platform::TComponent* sender, const std::string& name,
                              const THalvexArrayOfTHalvexVariant& values, bool& abort) {
    EXPECT_EQ(sender, &query);
    EXPECT_EQ(name, "t");
    seen.push_back(values[0].AsString());
    abort = values[0].AsString() == "4";
  };
  Run(query, 3, 30, "three");
  EXPECT_NE(Raised([&] { Run(query, 3, 31, "dup"); }), "") << "a duplicate key went in";
  EXPECT_EQ(Raised([&] { Run(query, 4, 40, "four"); }), "Insert record is blocked by database event");
  Run(query, 5, 50, "five");
  EXPECT_EQ(query.RowsAffected(), 1);
  db.BeforeInsertRecord = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "3", "4", "5"}));
  table.Close();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|10|one", "2|20|NULL", "3|30|three", "5|50|five"}));
}

// The held table is open like a kept UPDATE's: another query cannot drop it
// until the INSERT is unprepared; the next execution then finds the new
// table of that name with its new structure.
TEST_F(InsertReuse, AHeldTableCannotBeDroppedUntilUnprepareAndTheNextExecutionFindsTheNewTable) {
  MakeRowsTable("t", {});
  THalvexQuery query;
  query.SetSQL("INSERT INTO t (id, a, s) VALUES (:id, :a, :s)");
  Run(query, 1, 1, "x");
  const std::string refused = Raised([] { Exec("DROP TABLE t"); });
  EXPECT_NE(refused.find("open"), std::string::npos) << refused;
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"1|1|x"});

  query.Unprepare();
  Exec("DROP TABLE t");
  Exec("CREATE TABLE t (n INTEGER, id INTEGER, a INTEGER, s VARCHAR(8))");
  Run(query, 2, 2, "y");
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"NULL|2|2|y"});
  query.Unprepare();
  Exec("DROP TABLE t");
  EXPECT_NE(Raised([&] { Run(query, 3, 3, "z"); }), "") << "an insert into a dropped table went through";
}

// In a script of several statements nothing stays held: a later statement
// of the same script may drop the table the INSERT wrote to, at the first
// execution and again at the next.
TEST_F(InsertReuse, NoTargetIsHeldAcrossTheStatementsOfAScript) {
  MakeRowsTable("u", {});
  THalvexQuery query;
  query.SetSQL(
      "CREATE TABLE t (id INTEGER, a INTEGER, s VARCHAR(8)); INSERT INTO t VALUES (:id, :a, :s); "
      "INSERT INTO u VALUES (:id, :a, :s); DROP TABLE t");
  Run(query, 1, 1, "x");
  Run(query, 2, 2, nullptr);
  EXPECT_EQ(Rows("u"), (std::vector<std::string>{"1|1|x", "2|2|NULL"}));
  EXPECT_FALSE(OpenTableExists("t"));
}

// A table of every plain type the record-level copy moves, a text and a
// sequence field, with NULLs.
void MakeTypedTable(const std::string& name, bool fill) {
  THalvexTable table;
  table.SetTableName(name);
  const std::vector<std::pair<const char*, THalvexFieldType>> columns = {
      {"seq", hftAutoInc},    {"i16", hftSmallInt}, {"i32", hftInteger}, {"i64", hftLargeInt}, {"dbl", hftDouble},
      {"cur", hftCurrency},   {"day", hftDate},     {"tm", hftTime},     {"ok", hftBoolean},   {"txt", hftVarchar},
      {"stamp", hftDateTime},
  };
  for (const auto& [column, type] : columns) {
    THalvexAdvFieldDef& def = table.AdvFieldDefs().Add();
    def.Name = column;
    def.DataType = type;
    if (type == hftVarchar) def.Size = 12;
  }
  table.CreateTable();
  if (!fill) return;
  table.Open();
  for (int r = 0; r < 40; ++r) {
    table.Insert();
    table.FieldByName("seq").SetAsInteger(100 - 3 * r);
    for (std::int32_t f = 1; f < table.FieldCount(); ++f) {
      platform::TField& field = table.Fields()[f];
      if ((r + f) % 5 == 0) {
        field.Clear();
      } else if (field.FieldName() == "txt") {
        field.SetAsString("v" + std::to_string(r * f));
      } else if (field.FieldName() == "ok") {
        field.SetAsBoolean(r % 2 == 0);
      } else if (field.FieldName() == "day" || field.FieldName() == "tm" || field.FieldName() == "stamp") {
        field.SetAsDateTime(45000.0 + r + (f % 3) * 0.125);
      } else {
        field.SetAsFloat(r * 7.5 - 90 + f);
      }
    }
    table.Post();
  }
  table.Close();
}

// The same query result copied into two tables of one structure: one with
// no field handler (its plain fields go across record to record), one whose
// field has an OnChange handler (every field goes through its field object).
// Tables, logs and the sequence each copy leaves behind are the same.
TEST_F(InsertReuse, ARecordLevelCopyGivesWhatAFieldByFieldCopyGives) {
  MakeTypedTable("src", true);
  for (const THalvexTableOperation operation : {tbopCopy, tbopRestructure}) {
    SCOPED_TRACE(operation);
    std::vector<std::vector<std::string>> results;
    std::vector<std::int64_t> nextSequence;
    for (const bool handler : {false, true}) {
      MakeTypedTable("dst", false);
      THalvexQuery source;
      source.SetSQL("SELECT * FROM src WHERE i32 IS NULL OR i32 > -80");
      source.Open();
      THalvexTable target;
      target.SetTableName("dst");
      target.Open();
      int changes = 0;
      if (handler) target.FieldByName("txt").OnChange = [&](platform::TField&) { ++changes; };
      std::string log;
      CopyRecords(source, target, log, operation);
      EXPECT_EQ(log, "");
      if (handler) {
        EXPECT_GT(changes, 0);
      }
      target.Insert();
      nextSequence.push_back(target.FieldByName("seq").AsLargeInt());
      target.Cancel();
      target.Close();
      source.Close();
      results.push_back(Rows("dst"));
      Exec("DROP TABLE dst");
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].size(), Rows("src").size() - 2);
    EXPECT_EQ(nextSequence[0], nextSequence[1]);
  }
}

// Executions and copied records cost no heap allocation of their own: 4000
// more of them may only cost the growth of doubling buffers.
TEST_F(InsertReuse, NeitherAPreparedInsertNorACopiedRecordAllocatesPerRow) {
  auto inserts = [](int rows) {
    MakeRowsTable("t", {});
    THalvexQuery query;
    query.SetSQL("INSERT INTO t VALUES (:id, :a, :s)");
    Run(query, 0, 0, "s");  // parses and opens the target
    const long count = AllocationsDuring([&] {
      for (int i = 1; i <= rows; ++i) Run(query, i, i % 7, "s");
    });
    query.Unprepare();
    Exec("DROP TABLE t");
    return count;
  };
  auto copies = [](int rows) {
    std::vector<TRow> data;
    for (int id = 1; id <= rows; ++id) data.push_back({id, id % 7, "s" + std::to_string(id % 50)});
    MakeRowsTable("t", data);
    MakeRowsTable("u", {});
    THalvexTable source;
    source.SetTableName("t");
    source.Open();
    THalvexTable target;
    target.SetTableName("u");
    target.Open();
    std::string log;
    const long count = AllocationsDuring([&] { CopyRecords(source, target, log, tbopCopy); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(target.RecordCount(), rows);
    source.Close();
    target.Close();
    Exec("DROP TABLE t");
    Exec("DROP TABLE u");
    return count;
  };
  const long fewInserts = inserts(2000);
  const long manyInserts = inserts(6000);
  EXPECT_LT(manyInserts - fewInserts, 200) << fewInserts << " then " << manyInserts;
  const long fewCopies = copies(2000);
  const long manyCopies = copies(6000);
  EXPECT_LT(manyCopies - fewCopies, 200) << fewCopies << " then " << manyCopies;
}

// A script run text by text through one query that keeps its INSERT
// target, as the shell's .read runs a file.
class ScriptInserts : public InsertReuse {
 protected:
  static void Text(THalvexQuery& query, const std::string& sql) {
    query.SetSQL(sql);
    for (std::int32_t i = 0; i < query.Params().Count(); ++i) query.Params()[i].SetAsInteger(7);
    query.ExecSQL();
  }
  static bool Holds(const THalvexQuery& query) {
    return query.InsertTargetSlot() != nullptr && query.InsertTargetSlot()->Holds();
  }
  static void MakeUniqueTable() {
    THalvexTable table;
    table.SetTableName("t");
    table.FieldDefs().Add("id", platform::ftInteger);
    table.FieldDefs().Add("a", platform::ftInteger);
    table.FieldDefs().Add("s", platform::ftString, 8);
    table.IndexDefs().Add("ById", "id", platform::TIndexOptions{platform::ixUnique});
    table.CreateTable();
  }
};

// Through the kept target each INSERT text acts as through a fresh query:
// column lists in any order, a refused duplicate and a refusing event raise
// what a fresh query raises, no partial record stays, and the query is the
// events' Sender.
TEST_F(ScriptInserts, AKeptTargetTakesEachTextAsAFreshQueryWould) {
  MakeUniqueTable();
  THalvexTable table;
  table.SetTableName("t");
  table.Open();  // keeps the database component reachable for its events
  THalvexDatabase& db = *table.Database();
  THalvexQuery query;
  query.SetKeepsInsertTarget(true);
  std::vector<std::string> seen;
  db.BeforeInsertRecord = [&](platform::TComponent* sender, const std::string&,
                              const THalvexArrayOfTHalvexVariant& values, bool& abort) {
    seen.push_back(values[0].AsString());
    abort = values[0].AsString() == "4" && sender == &query;
  };
  Text(query, "INSERT INTO t VALUES (1, 10, 'one')");
  EXPECT_TRUE(Holds(query));
  Text(query, "INSERT INTO t (s, id, a) VALUES ('two', 2, 20)");
  Text(query, "INSERT INTO t (a, id) VALUES (30, 3)");
  EXPECT_EQ(query.RowsAffected(), 1);
  const std::string duplicate = "INSERT INTO t VALUES (1, 11, 'dup')";
  const std::string kept = Raised([&] { Text(query, duplicate); });
  EXPECT_NE(kept, "") << "a duplicate key went in";
  EXPECT_EQ(kept, Raised([&] { Exec(duplicate); }));
  EXPECT_EQ(Raised([&] { Text(query, "INSERT INTO t VALUES (4, 40, 'four')"); }),
            "Insert record is blocked by database event");
  EXPECT_EQ(Raised([&] { Text(query, "INSERT INTO t VALUES (5, 50, 'five', 0)"); }),
            Raised([&] { Exec("INSERT INTO t VALUES (5, 50, 'five', 0)"); }));
  Text(query, "INSERT INTO t VALUES (6, 60, 'six')");
  db.BeforeInsertRecord = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "1", "1", "4", "6"}));
  table.Close();
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|10|one", "2|20|two", "3|30|NULL", "6|60|six"}));
}

// Whatever the next text of the script is, it finds the table as a fresh
// INSERT would have left it: closed, so that DDL on it goes through, and
// other tables' INSERTs do not keep it either.
TEST_F(ScriptInserts, AnyOtherStatementFindsTheTableClosed) {
  struct TCase {
    std::string statement;
    bool raises;
  };
  const std::vector<TCase> next = {
      {"SELECT * FROM t", false},
      {"UPDATE t SET a = 0", false},
      {"DELETE FROM t WHERE id = 1", false},
      {"INSERT INTO t SELECT * FROM u", false},
      {"INSERT INTO t VALUES (:id, 2, 'p')", false},
      {"INSERT INTO u VALUES (9, 9, 'u')", false},
      {"INSERT INTO MEMORY u VALUES (9, 9, 'u')", false},
      {"CREATE INDEX ByA ON t (a)", false},
      {"ALTER TABLE t ADD (n INTEGER)", false},
      {"RENAME TABLE t TO v", false},
      {"DROP TABLE t", false},
      {"START TRANSACTION; COMMIT", false},
      // Failures, while parsing and while running.
      {"ALTER TABLE t ADD n INTEGER", true},
      {"INSERT INTO t (id, a) VALUES (1, 2, 3)", true},
      {"INSERT INTO t VALUES (2, 2, 'y', 0)", true},
      {"INSERT INTO nosuch VALUES (1)", true},
  };
  for (const TCase& c : next) {
    SCOPED_TRACE(c.statement);
    MakeRowsTable("t", {});
    MakeRowsTable("u", {{5, 5, "five"}});
    {
      THalvexQuery query;
      query.SetKeepsInsertTarget(true);
      Text(query, "INSERT INTO t VALUES (1, 1, 'x')");
      ASSERT_TRUE(Holds(query));
      EXPECT_EQ(Raised([&] { Text(query, c.statement); }) != "", c.raises);
      // As the next text would: a prepared parameterised INSERT holds its
      // own target until then.
      query.Unprepare();
      EXPECT_EQ(Raised([] {
                  for (const char* name : {"t", "v"})
                    if (OpenTableExists(name)) Exec(std::string("DROP TABLE ") + name);
                }),
                "")
          << "the table was still open";
    }
    Exec("DROP TABLE u");
  }
}

// While kept, the table is open as for a kept prepared INSERT: another
// component cannot drop it. Ending the keeping closes it, and so does the
// query's end.
TEST_F(ScriptInserts, TheKeptTableIsReleasedWhenTheScriptEnds) {
  MakeRowsTable("t", {});
  {
    THalvexQuery query;
    query.SetKeepsInsertTarget(true);
    Text(query, "INSERT INTO t VALUES (1, 1, 'x')");
    const std::string refused = Raised([] { Exec("DROP TABLE t"); });
    EXPECT_NE(refused.find("open"), std::string::npos) << refused;
    query.SetKeepsInsertTarget(false);
    EXPECT_FALSE(Holds(query));
    Exec("DROP TABLE t");
    MakeRowsTable("t", {});
    query.SetKeepsInsertTarget(true);
    Text(query, "INSERT INTO t VALUES (2, 2, 'y')");
    // The next INSERT finds a new table of that name after a drop in between.
    query.SetKeepsInsertTarget(false);
    Exec("DROP TABLE t");
    Exec("CREATE TABLE t (n INTEGER, id INTEGER, a INTEGER, s VARCHAR(8))");
    query.SetKeepsInsertTarget(true);
    Text(query, "INSERT INTO t (id, a, s) VALUES (3, 3, 'z')");
    EXPECT_TRUE(Holds(query));
  }
  EXPECT_EQ(Rows("t"), std::vector<std::string>{"NULL|3|3|z"});
  Exec("DROP TABLE t");
}

// The kept target saves each INSERT text the allocations of opening and
// closing a table component.
TEST_F(ScriptInserts, AKeptTargetSavesTheOpeningsAllocations) {
  auto inserts = [](bool keep) {
    MakeRowsTable("t", {});
    THalvexQuery query;
    query.SetKeepsInsertTarget(keep);
    Text(query, "INSERT INTO t VALUES (0, 0, 's')");
    const long count = AllocationsDuring([&] {
      for (int i = 1; i <= 1000; ++i) Text(query, "INSERT INTO t VALUES (" + std::to_string(i) + ", 1, 's')");
    });
    query.SetKeepsInsertTarget(false);
    EXPECT_EQ(Rows("t").size(), 1001u);
    Exec("DROP TABLE t");
    return count;
  };
  const long fresh = inserts(false);
  const long kept = inserts(true);
  // About 95 allocations a text with a fresh target, 25 with the kept one.
  EXPECT_LT(kept, fresh - 1000 * 50) << fresh << " then " << kept;
}

}  // namespace
}  // namespace halvex::testing
