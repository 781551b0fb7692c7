// The row path of UPDATE through the cursor alone (the direct walk) against
// the dataset's walk, which an update record event forces: on two copies of
// one random table, statements that keep rows in the filtered view, move
// them out of it, wrap, overflow a field, collide in a unique index, set
// NULL or hand a value the field must convert must leave the same rows,
// count the same rows and fail with the same message.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_update.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/table_managers.h"
#include "platform/db/field.h"
#include "platform/db/params.h"

namespace halvex::testing {
namespace {

// id Integer (unique), a Integer (indexed), n Smallint (unique, required),
// g Largeint, s String(8).
void MakeWideTable(const std::string& name, std::mt19937& random, int rows) {
  THalvexTable table;
  table.SetTableName(name);
  table.FieldDefs().Add("id", platform::ftInteger);
  table.FieldDefs().Add("a", platform::ftInteger);
  table.FieldDefs().Add("n", platform::ftSmallint, 0, true);
  table.FieldDefs().Add("g", platform::ftLargeint);
  table.FieldDefs().Add("s", platform::ftString, 8);
  table.IndexDefs().Add("ById", "id", platform::TIndexOptions{platform::ixUnique});
  table.IndexDefs().Add("ByA", "a", {});
  table.IndexDefs().Add("ByN", "n", platform::TIndexOptions{platform::ixUnique});
  table.CreateTable();
  table.Open();
  for (int i = 0; i < rows; ++i) {
    table.Append();
    table.FieldByName("id").SetAsInteger(i * 3);
    if (random() % 10 != 0) table.FieldByName("a").SetAsInteger(static_cast<int>(random() % 20) - 5);
    table.FieldByName("n").SetAsInteger(i * 7 - 2000);
    if (random() % 8 != 0) table.FieldByName("g").SetAsLargeInt(static_cast<std::int64_t>(random() % 1000) << 31);
    table.FieldByName("s").SetAsString("s" + std::to_string(i % 5));
    table.Post();
  }
}

struct TOutcome {
  std::int32_t rows = 0;
  std::string error;
};

TOutcome RunUpdate(const std::string& sql, const std::string& table) {
  THalvexQuery query;
  query.SetSQL(sql);
  TOutcome outcome;
  try {
    query.ExecSQL();
  } catch (const platform::Exception& e) {
    outcome.error = e.Message();
    const std::size_t at = outcome.error.find(table);
    if (at != std::string::npos) outcome.error.replace(at, table.size(), "T");
  }
  outcome.rows = query.RowsAffected();
  return outcome;
}

class SqlUpdateDirect : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

TEST_F(SqlUpdateDirect, TheDirectWalkMatchesTheDatasetWalkOnRandomTablesAndStatements) {
  // Values over the row first: a statement of constants alone takes the
  // batch path when no event is set.
  const std::vector<std::string> overRow = {
      "a = a + 1", "a = a + 7", "a = a - 3", "a = a + 2147483647", "n = n + 1", "n = n + 7", "n = n + 30000",
      "g = g + 5", "g = g + 9223372036854775807", "a = id + a", "g = a * 3", "a = a + 1.5", "n = a", "a = n + 2"};
  std::vector<std::string> assignments = overRow;
  for (const char* constant : {"a = NULL", "n = NULL", "g = NULL", "a = '5'", "a = 4"}) assignments.push_back(constant);
  for (const unsigned seed : {3u, 11u, 29u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::mt19937 same = random;
    MakeWideTable("tfast1", random, 400);
    MakeWideTable("tslow1", same, 400);
    THalvexTable holder;
    holder.SetTableName("tfast1");
    holder.Open();
    THalvexDatabase& db = *holder.Database();
    for (int step = 0; step < 60; ++step) {
      std::string set = overRow[random() % overRow.size()];
      if (random() % 2 == 0) {
        const std::string& second = assignments[random() % assignments.size()];
        if (second.substr(0, 2) != set.substr(0, 2)) set += ", " + second;
      }
      const int k = static_cast<int>(random() % 20) - 5;
      const int low = static_cast<int>(random() % 1200);
      std::string where;
      switch (random() % 6) {
        case 0: where = " WHERE a < " + std::to_string(k); break;
        case 1: where = " WHERE a >= " + std::to_string(k); break;
        case 2: where = " WHERE id BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + 300); break;
        case 3: where = " WHERE n > " + std::to_string(low * 5 - 2000); break;
        case 4: where = " WHERE a < " + std::to_string(k) + " AND id > " + std::to_string(low); break;
        default: break;
      }
      SCOPED_TRACE("UPDATE t SET " + set + where);
      db.AfterUpdateRecord = nullptr;
      const TOutcome direct = RunUpdate("UPDATE tfast1 SET " + set + where, "tfast1");
      db.AfterUpdateRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                                const THalvexArrayOfTHalvexVariant&) {};
      const TOutcome rows = RunUpdate("UPDATE tslow1 SET " + set + where, "tslow1");
      db.AfterUpdateRecord = nullptr;
      EXPECT_EQ(direct.rows, rows.rows);
      EXPECT_EQ(direct.error, rows.error);
      ASSERT_EQ(QueryRows("SELECT id, a, n, g, s FROM tfast1 ORDER BY id"), QueryRows("SELECT id, a, n, g, s FROM tslow1 ORDER BY id"));
      CheckMemoryTable("tfast1");
      CheckMemoryTable("tslow1");
    }
    holder.Close();
    for (const char* name : {"tfast1", "tslow1"}) {
      THalvexTable table;
      table.SetTableName(name);
      table.DeleteTable(true);
    }
  }
}

// Which walk ran is read from the statement kept for re-execution.
TEST_F(SqlUpdateDirect, TheDirectWalkRunsOnlyWhereNothingObservesTheDataset) {
  MakeRowsTable("t", {{1, 1, "a"}, {2, 5, "b"}, {3, 2, "c"}, {4, 9, "d"}});
  THalvexTable holder;
  holder.SetTableName("t");
  holder.Open();
  THalvexDatabase& db = *holder.Database();
  auto lastDirect = [](THalvexQuery& query) {
    auto* update = dynamic_cast<THalvexSQLUpdate*>(query.Processor()->KeptStatements().at(0).get());
    return update != nullptr && update->LastRunWasDirect();
  };
  struct TCase {
    const char* sql;
    bool handler;
    bool direct;
    std::vector<std::string> rows;
  };
  const TCase cases[] = {
      {"UPDATE t SET a = a + 1 WHERE a < :k", false, true, {"1|2", "2|5", "3|3", "4|9"}},
      // A text column is written through its field.
      {"UPDATE t SET a = a + 1, s = 'x' WHERE a < :k", false, false, {"1|3", "2|5", "3|4", "4|9"}},
      {"UPDATE t SET a = a + 1 WHERE a < :k", true, false, {"1|4", "2|5", "3|5", "4|9"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    THalvexQuery query;
    query.SetSQL(c.sql);
    query.Params().ParamByName("k").SetAsInteger(5);
    if (c.handler)
      db.AfterUpdateRecord = [](platform::TComponent*, const std::string&, const THalvexArrayOfTHalvexVariant&,
                                const THalvexArrayOfTHalvexVariant&) {};
    query.ExecSQL();
    db.AfterUpdateRecord = nullptr;
    EXPECT_EQ(query.RowsAffected(), 2);
    EXPECT_EQ(lastDirect(query), c.direct);
    EXPECT_EQ(QueryRows("SELECT id, a FROM t ORDER BY id"), c.rows);
  }
  holder.Close();
}

// A row that leaves the filtered view is not visited again, and a value the
// field refuses stops the statement at that row through the field's own
// message, the rows before it kept.
TEST_F(SqlUpdateDirect, RowsLeavingTheViewAndARefusedValue) {
  {
    THalvexTable table;
    table.SetTableName("f");
    table.FieldDefs().Add("id", platform::ftInteger);
    table.FieldDefs().Add("flag", platform::ftInteger);
    table.FieldDefs().Add("n", platform::ftSmallint);
    table.CreateTable();
    table.Open();
    for (int id = 1; id <= 6; ++id) {
      table.Append();
      table.FieldByName("id").SetAsInteger(id);
      table.FieldByName("flag").SetAsInteger(id % 2);
      table.FieldByName("n").SetAsInteger(id == 5 ? 32767 : id * 10);
      table.Post();
    }
  }
  THalvexQuery query;
  query.SetSQL("UPDATE f SET flag = 1, n = n + 1 WHERE flag = 0");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 3);
  EXPECT_EQ(QueryRows("SELECT id, flag, n FROM f ORDER BY id"),
            (std::vector<std::string>{"1|1|10", "2|1|21", "3|1|30", "4|1|41", "5|1|32767", "6|1|61"}));
  THalvexQuery overflow;
  overflow.SetSQL("UPDATE f SET n = n + 1 WHERE id < 9");
  try {
    overflow.ExecSQL();
    ADD_FAILURE() << "32768 was stored in a Smallint";
  } catch (const platform::Exception& e) {
    EXPECT_NE(e.Message().find("32768"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(QueryRows("SELECT n FROM f ORDER BY id"),
            (std::vector<std::string>{"11", "22", "31", "42", "32767", "61"}));
}

}  // namespace
}  // namespace halvex::testing
