// The table statements under failing engine allocations: each failure
// raises cleanly, leaks nothing and leaves the catalogue as it was before
// or as it is after the statement, never with a half-made table or a
// foreign-key mirror left behind in the referenced table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/bits_array.h"
#include "engine/access/record_buffer_cache.h"
#include "engine/storage/database_data.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/table_data.h"
#include "platform/db/field.h"

#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "tests/support/allocation_sweep.h"

namespace halvex {
namespace {

using testing::SweepAllocationFailures;
using testing::TSweepAttempt;
using testing::TSweepOptions;

class SqlDdlFaults : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  static void Exec(const std::string& sql) { testing::ExecSql(sql); }

  static bool Exists(const std::string& name) {
    THalvexTable table;
    table.SetTableName(name);
    return table.Exists();
  }

  // Whether the parent refuses to be dropped alone: it is referenced.
  static bool Referenced(const std::string& parent) {
    try {
      Exec("DROP TABLE " + parent);
      Exec("CREATE TABLE " + parent + " (id INTEGER, PRIMARY KEY pk_" + parent + " (id))");
      return false;
    } catch (const platform::Exception&) {
      return true;
    }
  }

  // Rows in parent and child, every child row with a parent.
  static void FillRows() {
    THalvexTable parent;
    parent.SetTableName("parent");
    parent.Open();
    THalvexTable child;
    child.SetTableName("child");
    child.Open();
    for (int i = 1; i <= 40; ++i) {
      parent.Append();
      parent.FieldByName("id").SetAsInteger(i);
      parent.Post();
      child.Append();
      child.FieldByName("pid").SetAsInteger(i);
      child.FieldByName("note").SetAsString("note number " + std::to_string(i));
      child.Post();
    }
  }

  // Every table of MEMORY.
  static std::vector<std::string> TableNames() {
    THalvexDatabaseData* memory = DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < memory->TableCount(); ++i) names.push_back(memory->TableAt(i)->TableName());
    return names;
  }

  static TSweepOptions Options() {
    TSweepOptions options;
    options.acceptWrapped = true;
    return options;
  }
};

TEST_F(SqlDdlFaults, CreateTableWithPrimaryAndForeignKey) {
  // In-memory tables keep their definitions on the heap, not in engine
  // memory: where the statement allocates none, the sweep checks it once.
  SweepAllocationFailures(
      "CREATE TABLE with keys",
      [&](TSweepAttempt& attempt) {
        Exec("CREATE TABLE parent (id INTEGER, PRIMARY KEY pk_parent (id))");
        const bool done = attempt.Run([] {
          Exec("CREATE TABLE child (id INTEGER, pid INTEGER, name VARCHAR(20) UNIQUE, PRIMARY KEY (id), "
               "FOREIGN KEY fk_child (pid) REFERENCES parent ON DELETE CASCADE)");
        });
        EXPECT_EQ(Exists("child"), done);
        EXPECT_EQ(Referenced("parent"), done) << "a mirror in the parent exactly when the child exists";
        Exec("DROP TABLE child CASCADE");
        Exec("DROP TABLE parent CASCADE");
        EXPECT_FALSE(Exists("parent"));
      },
      Options());
}

TEST_F(SqlDdlFaults, AddForeignKeyOverStoredRows) {
  const std::int64_t allocations = SweepAllocationFailures(
      "ALTER TABLE ADD FOREIGN KEY",
      [&](TSweepAttempt& attempt) {
        Exec("CREATE TABLE parent (id INTEGER, PRIMARY KEY pk_parent (id))");
        Exec("CREATE TABLE child (pid INTEGER, note VARCHAR(40) DEFAULT 'a default text long enough')");
        FillRows();
        const bool done = attempt.Run([] { Exec("ALTER TABLE child ADD FOREIGN KEY fk_child (pid) REFERENCES parent"); });
        EXPECT_EQ(Referenced("parent"), done);
        EXPECT_NO_THROW(Exec("DROP TABLE child CASCADE")) << "no cursor stays open on the table";
        Exec("DROP TABLE parent CASCADE");
      },
      Options());
  EXPECT_GT(allocations, 0) << "checking the stored rows allocates";
}

TEST_F(SqlDdlFaults, CreateIndexOverStoredRows) {
  const std::int64_t allocations = SweepAllocationFailures(
      "CREATE INDEX",
      [&](TSweepAttempt& attempt) {
        Exec("CREATE TABLE parent (id INTEGER, PRIMARY KEY pk_parent (id))");
        Exec("CREATE TABLE child (pid INTEGER, note VARCHAR(40))");
        FillRows();
        THalvexTableData& data =
            *DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY")->FindTable("child");
        attempt.KeepsByDesign([&] {
          // Page slots, the page map's bits and record buffers stay with the
          // table once made.
          auto& pages = static_cast<THalvexMemoryPageManager&>(*data.GetPageManager());
          const std::int64_t buffers = data.RecordBufferCache() ? data.RecordBufferCache()->HeldBytes() : 0;
          return buffers + static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() +
                 (pages.PageBits().BitCount() + 7) / 8;
        });
        const bool done = attempt.Run([] { Exec("CREATE UNIQUE INDEX ci ON child (note DESC NOCASE)"); });
        {
          THalvexTable child;
          child.SetTableName("child");
          child.Open();
          EXPECT_EQ(child.IndexDefs().FindDef("ci") != nullptr, done) << "the index is there exactly after success";
        }
        Exec("DROP TABLE child CASCADE");
        Exec("DROP TABLE parent CASCADE");
      },
      Options());
  EXPECT_GT(allocations, 0) << "building the index allocates";
}

TEST_F(SqlDdlFaults, AlterTableAddRestructures) {
  const std::int64_t allocations = SweepAllocationFailures(
      "ALTER TABLE ADD",
      [&](TSweepAttempt& attempt) {
        Exec("CREATE TABLE parent (id INTEGER, PRIMARY KEY pk_parent (id))");
        Exec("CREATE TABLE child (pid INTEGER, note VARCHAR(40), FOREIGN KEY fk_child (pid) REFERENCES parent)");
        FillRows();
        const bool done = attempt.Run([] { Exec("ALTER TABLE child ADD (extra INTEGER, code VARCHAR(8) UNIQUE)"); });
        {
          // The table is there under its name, with the old or the new
          // structure and every row, and still bound to its parent.
          THalvexTable child;
          child.SetTableName("child");
          child.Open();
          EXPECT_EQ(child.FindField("extra") != nullptr, done);
          EXPECT_EQ(child.RecordCount(), 40);
          EXPECT_EQ(child.ForeignKeyDefs().Count(), 1);
        }
        EXPECT_TRUE(Referenced("parent"));
        Exec("DROP TABLE child CASCADE");
        Exec("DROP TABLE parent CASCADE");
        EXPECT_FALSE(Exists("child"));
        // When every allocation from one on fails, the rebuilt copy cannot
        // always be dropped again (dropping its indexes opens them, which
        // takes engine memory): it may stay behind under its temporary
        // name, never under the table's. A single failure leaves nothing.
        for (const std::string& left : TableNames()) {
          EXPECT_TRUE(attempt.Persistent() && left.starts_with("TEMP_TABLE_child_")) << left;
          THalvexTable temporary;
          temporary.SetTableName(left);
          temporary.DeleteTable(true);
        }
      },
      [] {
        TSweepOptions options = Options();
        // The copy reports a refused record in the dataset's words.
        options.wrappedRefusals = {"was not imported due to error: Error adding record, table name = TEMP_TABLE_child_"};
        return options;
      }());
  EXPECT_GT(allocations, 0) << "the restructure copies records";
}

TEST_F(SqlDdlFaults, DropTable) {
  SweepAllocationFailures(
      "DROP TABLE",
      [&](TSweepAttempt& attempt) {
        Exec("CREATE TABLE parent (id INTEGER, PRIMARY KEY pk_parent (id))");
        Exec("CREATE TABLE child (pid INTEGER, FOREIGN KEY fk_child (pid) REFERENCES parent)");
        // A table in a foreign key goes only with CASCADE, which drops the
        // key's mirror in the parent first.
        const bool done = attempt.Run([] { Exec("DROP TABLE child CASCADE"); });
        EXPECT_EQ(Exists("child"), !done);
        EXPECT_EQ(Referenced("parent"), !done) << "the mirror goes exactly with the child";
        Exec("DROP TABLE child CASCADE");
        Exec("DROP TABLE parent CASCADE");
      },
      Options());
}

}  // namespace
}  // namespace halvex
