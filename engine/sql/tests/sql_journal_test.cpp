// A journaled table changed through the table component (append, edit,
// delete, BLOB streams) and through SQL (INSERT, INSERT ... SELECT, UPDATE
// of values and of the key, DELETE, emptying): its journal replayed on the
// table as it was saved gives the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/tests/support/journaled_table.h"
#include "platform/db/field.h"

namespace halvex::testing {
namespace {

// Every test starts the engine in SetUp and stops it in TearDown, so tables made by one test are
// gone before the next; log collects what the attached journals write and is read back both for
// counting and for replay.
class SqlJournal : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  TJournalLog log;  // outlives the engine's tables, which own the journal
};

// Overwrites the pic BLOB of the record being appended or edited, through a write stream on that
// field; the callers here always call it between Append or Edit and Post. For an empty string the
// stream is still opened, but nothing is written.
void WritePicture(THalvexTable& table, const std::string& bytes) {
  THalvexBlobStream stream(table.FieldByName("pic"), platform::bmWrite);
  if (!bytes.empty()) WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), stream, 1);
}

TEST_F(SqlJournal, TheComponentAndStatementsReachTheJournal) {
  THalvexTable table;
  table.SetTableName("photos");
  table.FieldDefs().Add("id", platform::ftInteger);
  table.FieldDefs().Add("a", platform::ftInteger);
  table.FieldDefs().Add("s", platform::ftString, 12);
  table.FieldDefs().Add("pic", platform::ftBlob);
  // PK gives the rows the key that replay names them by; ByA is a second index that replay must
  // keep whole too, which CheckTableInvariants verifies on the replayed copy.
  table.IndexDefs().Add("PK", "id", platform::TIndexOptions{platform::ixPrimary});
  table.IndexDefs().Add("ByA", "a", {});
  table.CreateTable();
  table.Open();
  for (std::int32_t id = 1; id <= 5; ++id) {
    table.Append();
    table.FieldByName("id").SetAsInteger(id);
    table.FieldByName("a").SetAsInteger(id * 10);
    table.Post();
  }
  THalvexTableData& data = *table.Cursor()->TableData();
  // The image is taken before the journal is attached: rows 1 to 5 exist only in start, and every
  // later change exists only in log.records, so start plus the records must rebuild the table.
  const std::vector<std::uint8_t> start = SavedTable(data);
  data.AttachJournal(std::make_unique<TMemoryJournal>(log));

  // The table component.
  for (std::int32_t id = 6; id <= 12; ++id) {
    table.Append();
    table.FieldByName("id").SetAsInteger(id);
    table.FieldByName("a").SetAsInteger(id * 10);
    table.FieldByName("s").SetAsString("row " + std::to_string(id));
    // Pictures grow by 700 bytes per unit of id: id 6 gets 4200 bytes and id 12 gets 8400, each
    // made of one repeated letter.
    WritePicture(table, std::string(static_cast<std::size_t>(id) * 700, static_cast<char>('a' + id)));
    table.Post();
  }
  table.First();
  table.Edit();
  table.FieldByName("s").SetAsString("edited");
  WritePicture(table, "a new picture");
  table.Post();
  table.Next();
  table.Delete();
  // Nine records: seven appends, one edit (its BLOB write included) and one delete, so each Post
  // or Delete made exactly one record.
  const std::size_t byComponent = log.records.size();
  EXPECT_EQ(byComponent, 9u);

  // Statements.
  EXPECT_EQ(ExecSql("INSERT INTO photos (id, a, s) VALUES (20, 200, 'sql')"), 1);
  // Seven of the rows left have an id below 9 (ids 1 to 8, less the deleted one); their copies get
  // ids above 100 and carry the source's pic too.
  EXPECT_EQ(ExecSql("INSERT INTO photos SELECT id + 100 AS id, a + 1 AS a, s, pic FROM photos WHERE id < 9"), 7);
  EXPECT_EQ(ExecSql("UPDATE photos SET a = a + 3, s = 'upd' WHERE id > 100"), 7);
  EXPECT_EQ(ExecSql("UPDATE photos SET id = 300 WHERE id = 20"), 1);
  // Twelve rows: the originals with a from 50 to 110 (ids 5 to 11), and the copies of ids 4 to 8,
  // whose a is 44 to 84 after the +1 and the +3; row 300 has a = 200.
  EXPECT_EQ(ExecSql("DELETE FROM photos WHERE a > 40 AND a < 120"), 12);
  EXPECT_GT(log.records.size(), byComponent + 10);
  {
    // Scoped so that this replayed copy is gone before the same table name is replayed again
    // below.
    TReplayedCopy copy(start, "photos");
    ASSERT_NO_THROW(copy.Apply(log.records));
    EXPECT_EQ(RowImages(copy.rows->cursor, copy.rows->Table()), RowImages(*table.Cursor(), data));
    ASSERT_NO_THROW(CheckTableInvariants(copy.rows->cursor, copy.rows->Table()));
  }
  // A DELETE without WHERE reports every row of the table as removed.
  EXPECT_EQ(ExecSql("DELETE FROM photos"), static_cast<std::int32_t>(data.GetTotalRecordCount()));
  // The second replay runs every record from the same start, the emptying included, and must end
  // with no rows.
  TReplayedCopy copy(start, "photos");
  ASSERT_NO_THROW(copy.Apply(log.records));
  EXPECT_TRUE(RowImages(copy.rows->cursor, copy.rows->Table()).empty());
  table.Close();
  CheckMemoryTable("photos");
}

// A rebuilt table takes the journal over and starts it again; a rebuild
// that leaves no key to name records by closes it and says so.
TEST_F(SqlJournal, ARestructuredTableKeepsItsJournal) {
  THalvexTable table;
  table.SetTableName("rebuilt");
  table.FieldDefs().Add("id", platform::ftInteger);
  table.FieldDefs().Add("a", platform::ftInteger);
  table.IndexDefs().Add("PK", "id", platform::TIndexOptions{platform::ixPrimary});
  table.CreateTable();
  table.Open();
  table.Cursor()->TableData()->AttachJournal(std::make_unique<TMemoryJournal>(log));
  table.Close();
  std::string restructureLog;
  table.UpdateIndexDefs();
  THalvexAdvFieldDef& added = table.RestructureAdvFieldDefs().Add();
  added.Name = "b";
  added.DataType = hftInteger;
  // Adding column b keeps the primary key, so the journal survives the rebuild and counts one
  // structure change; the append after it is the only record.
  ASSERT_TRUE(table.RestructureTable(restructureLog)) << restructureLog;
  table.Open();
  ASSERT_NE(table.Cursor()->TableData()->Journal(), nullptr);
  EXPECT_EQ(log.structureChanges, 1);
  table.Append();
  table.FieldByName("id").SetAsInteger(1);
  table.Post();
  EXPECT_EQ(log.records.size(), 1u);
  table.Close();

  table.UpdateIndexDefs();
  // Clearing the index definitions leaves no primary key: the rebuild is refused with that
  // message, and the table reopens with no journal.
  table.RestructureIndexDefs().Clear();
  EXPECT_FALSE(table.RestructureTable(restructureLog));
  EXPECT_NE(restructureLog.find("its journal could not follow the table"), std::string::npos) << restructureLog;
  table.Open();
  EXPECT_EQ(table.Cursor()->TableData()->Journal(), nullptr);
  table.Close();
}

}  // namespace
}  // namespace halvex::testing
