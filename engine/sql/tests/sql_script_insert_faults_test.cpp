// A script's INSERT texts of literal values, BLOBs among them, run through
// the query's one reused INSERT statement and kept target, under failing
// engine allocations: each failure raises cleanly and leaks nothing, every
// row before it is whole, no part of the failing one stays, and no table is
// left open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

class ScriptInsertFaults : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

TEST_F(ScriptInsertFaults, LiteralTextsWithBlobsGoInWholeOrNotAtAll) {
  constexpr int kRows = 24;
  TSweepOptions options;
  // A table that cannot grow refuses the record in the dataset layer's words.
  options.refusalPrefixes = {"Error adding record, table name = b,"};
  options.limit = 20000;
  const auto text = [](int id) {
    // Every third row's BLOB is NULL, the others' bytes "ABCD".
    return "INSERT INTO b VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) + "', " +
           (id % 3 == 0 ? std::string("NULL") : std::string("TOBLOB ('QUJDRA==',MIME64)")) + ")";
  };
  const auto expected = [](int rows) {
    std::vector<std::string> lines;
    for (int id = 0; id < rows; ++id)
      lines.push_back(std::to_string(id) + "|row " + std::to_string(id) + "|" + (id % 3 == 0 ? "NULL" : "ABCD"));
    return lines;
  };
  // Stored as they are, and compressed: each built straight into the record.
  for (const std::string blob : {"BLOB", "BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 1 BLOBBLOCKSIZE 3"}) {
    SCOPED_TRACE(blob);
    const std::int64_t allocations = SweepAllocationFailures(
        "script literal inserts",
        [&](TSweepAttempt& attempt) {
          ExecSql("CREATE TABLE b (id INTEGER, s VARCHAR(20), p " + blob + ")");
          int inserted = 0;
          THalvexQuery query;
          query.SetKeepsInsertTarget(true);
          // Rows before the failure stay whole, none of the failing one; nothing
          // holds the table while the query lives on, so it can be dropped.
          const auto checkAndDrop = [&] {
            EXPECT_EQ(RowTexts(*OpenMemoryTable("b")), expected(inserted));
            THalvexTable drop;
            drop.SetTableName("b");
            drop.DeleteTable();
          };
          const bool done = attempt.Run(
              [&] {
                for (int id = 0; id < kRows; ++id) {
                  query.SetSQL(text(id));
                  query.ExecSQL();
                  ++inserted;
                }
                query.SetKeepsInsertTarget(false);
              },
              checkAndDrop);
          if (done) {
            EXPECT_EQ(inserted, kRows);
            checkAndDrop();
          }
        },
        options);
    EXPECT_GT(allocations, 0);
  }
}

}  // namespace
}  // namespace halvex::testing
