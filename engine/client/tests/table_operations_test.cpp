// Copying records between datasets and restructuring tables: the field
// pairing, the error log and its lines, progress and abort, auto-increment
// tracking, and a restructure that never leaves the table missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/db/field.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using platform::ftInteger;
using platform::ftString;

// Static helpers that build a two-column table through the component API, read any table back as
// text, test whether a table exists and count the tables in MEMORY.
class TableOperations : public EngineTest {
 protected:
  // A table of (id INTEGER, name STRING(20)[, extra]) with the given rows.
  static void MakeTable(const std::string& name, const std::vector<std::pair<int, std::string>>& rows,
                        bool uniqueId = false) {
    THalvexTable table;
    table.SetTableName(name);
    table.FieldDefs().Add("id", ftInteger);
    table.FieldDefs().Add("name", ftString, 20);
    // With uniqueId the index ById refuses a second record with the same id when it is posted; the
    // refused-record test relies on this.
    if (uniqueId) table.IndexDefs().Add("ById", "id", platform::TIndexOptions{platform::ixUnique});
    table.CreateTable();
    table.Open();
    for (const auto& [id, text] : rows) {
      table.Insert();
      table.FieldByName("id").SetAsInteger(id);
      table.FieldByName("name").SetAsString(text);
      table.Post();
    }
    // The table is left inactive, so a test can open it again or restructure it, and a restructure
    // refuses an active table.
    table.Close();
  }

  // Renders each record as its field values in field order, each followed by "|", with NULL for a
  // null field: (1, "a") gives "1|a|", and a table whose only field is id gives "1|".
  static std::vector<std::string> Rows(const std::string& name) {
    THalvexTable table;
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.EOF_(); table.Next()) {
      std::string row;
      for (std::int32_t f = 0; f < table.FieldCount(); ++f)
        row += (table.Fields()[f].IsNull() ? std::string("NULL") : table.Fields()[f].AsString()) + "|";
      rows.push_back(row);
    }
    return rows;
  }

  static bool Exists(const std::string& name) {
    THalvexTable table;
    table.SetTableName(name);
    return table.Exists();
  }

  // Tables in MEMORY, to see that no helper table stays behind.
  static std::int32_t TableCount() { return FindMemory("MEMORY")->TableCount(); }
};

// Keeps every progress value and operation kind that a table reports; with abortAtFirst it sets
// abort on the very first report.
struct TProgressLog {
  std::vector<double> reports;
  std::vector<THalvexTableOperation> operations;
  bool abortAtFirst = false;
  void Attach(THalvexTable& table) {
    // The handler captures this, so the log must live as long as the table can still report; each
    // test keeps both in one scope.
    table.OnProgress = [this](platform::TComponent*, double progress, THalvexTableOperation operation, bool& abort) {
      reports.push_back(progress);
      operations.push_back(operation);
      if (abortAtFirst) abort = true;
    };
  }
};

TEST_F(TableOperations, CopyPairsFieldsByNameAndSkipsFieldsWithoutNamesake) {
  MakeTable("source", {{1, "a"}, {2, "b"}, {3, "c"}});
  {
    THalvexTable target;
    target.SetTableName("target");
    target.FieldDefs().Add("name", ftString, 20);  // reordered, and no id
    target.FieldDefs().Add("other", ftInteger);
    target.CreateTable();
  }
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  source.First();
  // The source sits on its second record (id 2), and the copy still takes all three records.
  source.Next();  // the copy puts the source back here
  THalvexTable target;
  target.SetTableName("target");
  target.Open();
  TProgressLog progress;
  progress.Attach(target);
  // The log starts non-empty to show that CopyRecords leaves it empty when nothing fails, rather
  // than appending.
  std::string log = "left over";
  CopyRecords(source, target, log, tbopCopy);
  EXPECT_EQ(log, "");
  EXPECT_EQ(source.FieldByName("id").AsInteger(), 2);
  target.Close();
  // Fields pair by name: target name takes source name, target other has no namesake and stays
  // NULL, and source id has no place in the target at all.
  EXPECT_EQ(Rows("target"), (std::vector<std::string>{"a|NULL|", "b|NULL|", "c|NULL|"}));
  EXPECT_EQ(progress.reports.front(), 0.0);
  EXPECT_EQ(progress.reports.back(), 100.0);
  for (THalvexTableOperation operation : progress.operations) EXPECT_EQ(operation, tbopCopy);
}

TEST_F(TableOperations, CopyFromAnEmptySourceReportsStartAndEndAndSetsNoAutoIncValue) {
  MakeTable("source", {});
  THalvexTable target;
  target.SetTableName("target");
  THalvexAdvFieldDef& id = target.AdvFieldDefs().Add();
  id.Name = "id";
  id.DataType = hftAutoInc;
  THalvexAdvFieldDef& name = target.AdvFieldDefs().Add();
  name.Name = "name";
  name.DataType = hftVarchar;
  name.Size = 20;
  target.CreateTable();
  target.Open();
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  TProgressLog progress;
  progress.Attach(target);
  std::string log;
  CopyRecords(source, target, log, tbopImport);
  EXPECT_EQ(log, "");
  // An empty source still reports exactly once at the start and once at the end.
  EXPECT_EQ(progress.reports, (std::vector<double>{0.0, 100.0}));
  EXPECT_EQ(target.RecordCount(), 0);
  // No record was copied, so no auto-increment value exists for the field and the call raises
  // native error 30012.
  EXPECT_EQ(Raised([&] { target.GetLastAutoInc("id"); }).NativeError(), 30012);
}

TEST_F(TableOperations, ARefusedRecordLeavesOneLineAndTheCopyGoesOn) {
  // The third source record repeats id 2, which the unique index on the target refuses.
  MakeTable("source", {{1, "a"}, {2, "b"}, {2, "dup"}, {3, "c"}});
  MakeTable("target", {}, true);
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  THalvexTable target;
  target.SetTableName("target");
  target.Open();
  std::string log;
  CopyRecords(source, target, log, tbopCopy);
  // Record numbers count from 1 in source order, so "dup" is record #3.
  const std::string prefix = "Error copying table. Record #3 was not imported due to error: ";
  ASSERT_TRUE(log.starts_with(prefix)) << log;
  EXPECT_TRUE(log.ends_with("\r\n")) << log;
  // Searching past the prefix for a second "Record #" proves one refused record writes one line.
  EXPECT_EQ(log.find("Record #", prefix.size()), std::string::npos) << "one line only: " << log;
  target.Close();
  // The copy goes on after the refusal: the records before and after "dup" all arrive.
  EXPECT_EQ(Rows("target"), (std::vector<std::string>{"1|a|", "2|b|", "3|c|"}));
}

TEST_F(TableOperations, AFieldThatCannotBeCopiedIsLeftNullWithItsLine) {
  {
    THalvexTable source;
    source.SetTableName("source");
    source.FieldDefs().Add("id", ftString, 10);
    source.CreateTable();
    source.Open();
    // "x" cannot become the integer id of the target, unlike "1" and "3".
    for (const char* text : {"1", "x", "3"}) {
      source.Insert();
      source.FieldByName("id").SetAsString(text);
      source.Post();
    }
  }
  MakeTable("target", {});
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  THalvexTable target;
  target.SetTableName("target");
  target.Open();
  std::string log;
  CopyRecords(source, target, log, tbopCopy);
  EXPECT_TRUE(log.starts_with("Error copying table. Record #2, field 'id' was copied with Null value due to error: "))
      << log;
  target.Close();
  // The failing field is left NULL but its record is still imported; name is NULL throughout
  // because the source has no name field.
  EXPECT_EQ(Rows("target"), (std::vector<std::string>{"1|NULL|", "NULL|NULL|", "3|NULL|"}));
}

TEST_F(TableOperations, AbortAtTheFirstReportCopiesNothing) {
  MakeTable("source", {{1, "a"}, {2, "b"}});
  MakeTable("target", {});
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  THalvexTable target;
  target.SetTableName("target");
  target.Open();
  TProgressLog progress;
  progress.abortAtFirst = true;
  progress.Attach(target);
  std::string log;
  // Aborting at the first report stops the copy before any record: only the 0 report, the log
  // holds just "Operation aborted", and the target stays empty.
  CopyRecords(source, target, log, tbopCopy);
  EXPECT_EQ(log, "Operation aborted");
  EXPECT_EQ(progress.reports, std::vector<double>{0.0});
  EXPECT_EQ(target.RecordCount(), 0);
}

// The tracked value becomes the sequence's value: the next record draws on
// from it (9 + 1 upwards, 5 - 1 downwards); a plain copy tracks nothing and
// the sequence goes on from the three values drawn for the new records.
TEST_F(TableOperations, AutoIncTrackingSetsTheLargestValueOrTheSmallestForANegativeIncrement) {
  // Each case gives the sequence increment, the kind of operation passed to the copy, and the
  // value the next inserted record should draw.
  struct TCase {
    std::int64_t increment;
    THalvexTableOperation operation;
    std::int64_t next;
  };
  // Source ids are 5, 9 and 7: import with +1 tracks the largest, 9, so the next is 10;
  // restructure with -1 tracks the smallest, 5, so the next is 4.
  for (const TCase& c : {TCase{1, tbopImport, 10}, TCase{-1, tbopRestructure, 4}, TCase{1, tbopCopy, 4}}) {
    SCOPED_TRACE(c.operation);
    MakeTable("source", {{5, "a"}, {9, "b"}, {7, "c"}});
    THalvexTable target;
    target.SetTableName("target");
    THalvexAdvFieldDef& id = target.AdvFieldDefs().Add();
    id.Name = "id";
    id.DataType = hftAutoInc;
    id.AutoincIncrement = c.increment;
    id.AutoincMinValue = -1000;
    target.CreateTable();
    target.Open();
    THalvexTable source;
    source.SetTableName("source");
    source.Open();
    std::string log;
    CopyRecords(source, target, log, c.operation);
    EXPECT_EQ(log, "");
    // Insert draws the next sequence value without posting; Cancel drops the record, so only the
    // three copied rows remain.
    target.Insert();
    EXPECT_EQ(target.FieldByName("id").AsLargeInt(), c.next);
    target.Cancel();
    source.Close();
    target.Close();
    // The target has only the id field, so each row is one value, and the copied ids keep their
    // source values in source order.
    EXPECT_EQ(Rows("target"), (std::vector<std::string>{"5|", "9|", "7|"}));
    // Both tables are deleted so the next case can create them again under the same names.
    source.DeleteTable();
    target.DeleteTable();
  }
}

// --- Restructure ------------------------------------------------------------------------

TEST_F(TableOperations, ARestructureThatChangesNothingKeepsTheRecords) {
  MakeTable("t", {{1, "a"}, {2, "b"}}, true);
  // The count before the restructure is compared after it to show that the temporary table was
  // removed.
  const std::int32_t tables = TableCount();
  THalvexTable table;
  table.SetTableName("t");
  table.UpdateIndexDefs();
  TProgressLog progress;
  progress.Attach(table);
  std::string log;
  // The restructure runs on an inactive component and leaves it inactive and not exclusive.
  EXPECT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(table.Exclusive());
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a|", "2|b|"}));
  EXPECT_EQ(TableCount(), tables) << "no helper table stays behind";
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.operations.front(), tbopRestructure);
  // The unique index came along.
  table.Open();
  table.Insert();
  table.FieldByName("id").SetAsInteger(1);
  // A second id 1 is refused, so the unique index ById was carried over into the rebuilt table.
  EXPECT_THROW(table.Post(), platform::Exception);
  table.Cancel();
}

TEST_F(TableOperations, ARestructureAddsAndDropsColumns) {
  MakeTable("t", {{1, "a"}, {2, "b"}});
  THalvexTable table;
  table.SetTableName("t");
  table.UpdateIndexDefs();
  THalvexAdvFieldDef& added = table.RestructureAdvFieldDefs().Add();
  added.Name = "note";
  added.DataType = hftVarchar;
  added.Size = 10;
  added.DefaultValue.SetAsString("new");
  table.RestructureAdvFieldDefs().Delete("name");
  std::string log;
  ASSERT_TRUE(table.RestructureTable(log)) << log;
  // Dropping name and adding note leaves id and note; the existing records take note's default.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|new|", "2|new|"}));  // the default fills the new column
  // The component now describes the rebuilt table.
  EXPECT_EQ(table.RestructureAdvFieldDefs().Count(), 2);
  EXPECT_NE(table.AdvFieldDefs().Find("note"), nullptr);
  table.Open();
  table.Insert();
  EXPECT_EQ(table.FieldByName("note").AsString(), "new");
  table.Cancel();
}

TEST_F(TableOperations, ARestructureWhoseCopyFailsKeepsTheTableAsItWas) {
  // Both records have id 1, so adding a unique index makes the copy into the rebuilt table fail at
  // record #2.
  MakeTable("t", {{1, "a"}, {1, "b"}});
  const std::int32_t tables = TableCount();
  THalvexTable table;
  table.SetTableName("t");
  table.UpdateIndexDefs();
  table.RestructureIndexDefs().Add("ById", "id", platform::TIndexOptions{platform::ixUnique});
  // RestructureTable appends to the log, keeping "before", unlike CopyRecords, which leaves a copy
  // log empty on success.
  std::string log = "before\r\n";
  EXPECT_FALSE(table.RestructureTable(log));
  // The restructure's failure line comes first, followed by the copy's own error line.
  EXPECT_TRUE(log.starts_with("before\r\nError - restructure table 't' failed. Cannot copy data due to error: \r\n"
                              "Error copying table. Record #2 was not imported due to error: "))
      << log;
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a|", "1|b|"}));
  // After the failed copy the table keeps its records and no helper table remains.
  EXPECT_EQ(TableCount(), tables);
  EXPECT_FALSE(table.Active());
}

TEST_F(TableOperations, ARestructureNeedsTheInactiveState) {
  MakeTable("t", {{1, "a"}});
  THalvexTable table;
  table.SetTableName("t");
  table.Open();
  std::string log;
  // Restructuring an open table throws and leaves the table open.
  EXPECT_THROW(table.RestructureTable(log), platform::Exception);
  EXPECT_TRUE(table.Active());
}

TEST_F(TableOperations, ForeignKeysOfOtherTablesAreRecreatedForTheRebuiltTable) {
  {
    THalvexTable parent;
    parent.SetTableName("parent");
    parent.FieldDefs().Add("id", ftInteger);
    parent.IndexDefs().Add("PK", "id", platform::TIndexOptions{platform::ixPrimary});
    parent.CreateTable();
    parent.Open();
    for (int id : {1, 2}) {
      parent.Insert();
      parent.FieldByName("id").SetAsInteger(id);
      parent.Post();
    }
  }
  MakeTable("child", {{1, "x"}, {2, "y"}});
  THalvexForeignKeyDef key;
  key.Name = "ToParent";
  key.ReferencedTableName = "parent";
  key.Fields = "id";
  key.DeleteAction = 1;  // cascade
  THalvexTable child;
  child.SetTableName("child");
  child.AddForeignKey(key);

  THalvexTable parent;
  parent.SetTableName("parent");
  parent.UpdateIndexDefs();
  std::string log;
  // The parent is rebuilt while child's foreign key refers to it.
  ASSERT_TRUE(parent.RestructureTable(log)) << log;
  EXPECT_EQ(Rows("parent"), (std::vector<std::string>{"1|", "2|"}));
  child.Open();
  ASSERT_EQ(child.ForeignKeyDefs().Count(), 1);
  EXPECT_EQ(child.ForeignKeyDefs().Items(0).Name, "ToParent");
  EXPECT_EQ(child.ForeignKeyDefs().Items(0).ReferencedTableName, "parent");
  EXPECT_EQ(child.ForeignKeyDefs().Items(0).DeleteAction, 1);
  // Still enforced against the rebuilt table, with its action.
  child.Insert();
  child.FieldByName("id").SetAsInteger(3);
  // Id 3 has no parent, so the rebuilt parent still enforces the key.
  EXPECT_THROW(child.Post(), platform::Exception);
  child.Cancel();
  child.Close();
  parent.Open();
  parent.First();
  // Deleting parent 1 cascades to child record 1, leaving only "2|y|".
  parent.Delete();
  parent.Close();
  EXPECT_EQ(Rows("child"), std::vector<std::string>{"2|y|"});
}

// A failure after the copy, when the rebuilt table cannot take the name: the
// old table goes back under its name and the log says so.
TEST_F(TableOperations, WhenTheRebuiltTableCannotTakeTheNameTheOldTableIsPutBack) {
  MakeTable("t", {{1, "a"}, {2, "b"}});
  THalvexTable table;
  table.SetTableName("t");
  table.UpdateIndexDefs();
  table.RestructureAdvFieldDefs().Delete("name");
  // A reader on the rebuilt table, opened while the records are copied,
  // keeps the table from being renamed.
  THalvexTable reader;
  std::string temporaryName;
  // The sender is the component on the temporary table; at the 100 report the handler records that
  // table's name and opens a reader on it, only once because of the Active check.
  table.OnProgress = [&](platform::TComponent* sender, double progress, THalvexTableOperation, bool&) {
    if (progress < 100 || reader.Active()) return;
    temporaryName = static_cast<THalvexTable*>(sender)->TableName();
    reader.SetTableName(temporaryName);
    reader.Open();
  };
  std::string log;
  EXPECT_FALSE(table.RestructureTable(log));
  // temporaryName was filled by the handler during the restructure, so the expected text can only
  // be built after the call.
  EXPECT_TRUE(log.starts_with("Error - restructure table 't' failed. Cannot rename temporary table '" + temporaryName +
                              "' due to error: \r\n"))
      << log;
  EXPECT_TRUE(log.ends_with("Table 't' keeps its former structure and records\r\n")) << log;
  // The old table is back under its name with its name column and records.
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a|", "2|b|"}));
  // The reader is closed last because it holds the temporary table open.
  reader.Close();
}

}  // namespace
}  // namespace halvex::testing
