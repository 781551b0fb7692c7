// Copying into an empty indexed table takes the bulk load (records first,
// each index built from them at the end). It must be indistinguishable from
// posting record by record: the same records, index orders and log on
// random tables; complete indexes for anyone who reads them during the
// copy; and under failing allocations the rows posted before the failure
// with consistent indexes, or an empty table.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/client/tests/copy_test_support.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/table_data.h"
#include "platform/db/field.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

using platform::ftFloat;
using platform::ftInteger;
using platform::ftString;

struct TSourceRow {
  int id;
  std::string name;  // empty: NULL
  std::string num;   // text copied into an integer field; not a number: logged
  double weight;
};

// A source (id, name, num STRING, weight) of random rows with repeated keys.
void MakeSource(std::mt19937& random, int rows) {
  THalvexTable table;
  table.SetTableName("source");
  table.FieldDefs().Add("id", ftInteger);
  table.FieldDefs().Add("name", ftString, 12);
  table.FieldDefs().Add("num", ftString, 8);
  table.FieldDefs().Add("weight", ftFloat);
  table.CreateTable();
  table.Open();
  std::uniform_int_distribution<int> key(0, rows / 3 + 1);
  std::uniform_int_distribution<int> letter(0, 5);
  for (int i = 0; i < rows; ++i) {
    table.Append();
    table.FieldByName("id").SetAsInteger(key(random));
    if (letter(random) != 0) {
      std::string name;
      for (int n = letter(random); n >= 0; --n) name += static_cast<char>('a' + letter(random));
      table.FieldByName("name").SetAsString(name);
    }
    table.FieldByName("num").SetAsString(letter(random) == 0 ? "x" + std::to_string(i) : std::to_string(key(random)));
    table.FieldByName("weight").SetAsFloat(key(random) / 4.0);
    table.Post();
  }
  table.Close();
}

// The target takes some of the source's columns (num as an integer) and a
// random set of plain indexes, one or two columns each.
void MakeTarget(const std::string& name, std::uint32_t seed) {
  std::mt19937 random(seed);
  THalvexTable table;
  table.SetTableName(name);
  table.FieldDefs().Add("weight", ftFloat);
  table.FieldDefs().Add("id", ftInteger);
  table.FieldDefs().Add("name", ftString, 12);
  table.FieldDefs().Add("num", ftInteger);
  const std::vector<std::string> keys = {"id", "name", "num", "weight", "name;id", "id;weight", "num;name"};
  std::uniform_int_distribution<std::size_t> pick(0, keys.size() - 1);
  const int indexes = 1 + static_cast<int>(seed % 3);
  for (int i = 0; i < indexes; ++i) {
    platform::TIndexOptions options;
    if (random() % 3 == 0) options = platform::TIndexOptions{platform::ixDescending};
    if (random() % 4 == 0) options = platform::TIndexOptions{platform::ixCaseInsensitive};
    table.IndexDefs().Add("I" + std::to_string(i), keys[pick(random)], options);
  }
  table.CreateTable();
}

// The records in storage order, then each index's keys in its order.
// Records of equal keys are not compared by position: posted one by one
// they land where the page layout of the moment puts them, while a built
// index keeps them in storage order (as CREATE INDEX does).
std::vector<std::string> Orders(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.Open();
  std::vector<std::string> orders(1);
  for (table.First(); !table.EOF_(); table.Next()) orders[0] += RowText(table) + ";";
  std::vector<platform::TIndexDef*> indexes;
  for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i) indexes.push_back(&table.IndexDefs()[i]);
  for (platform::TIndexDef* index : indexes) {
    table.SetIndexName(index->Name());
    std::string order = index->Name() + ":";
    for (table.First(); !table.EOF_(); table.Next()) {
      for (const std::string& field : index->FieldNames()) {
        const platform::TField& value = table.FieldByName(field);
        order += (value.IsNull() ? std::string("NULL") : value.AsString()) + ",";
      }
      order += ";";
    }
    orders.push_back(order);
  }
  return orders;
}

class BulkCopy : public EngineTest {
 protected:
  // Copies source into target; with a second dataset open on the target,
  // which keeps the copy on the per-record path. Returns the log.
  static std::string Copy(const std::string& target, bool perRecord, bool* tookBulk = nullptr) {
    THalvexTable source;
    source.SetTableName("source");
    source.Open();
    THalvexTable destination;
    destination.SetTableName(target);
    destination.Open();
    THalvexTable watcher;
    if (perRecord) {
      watcher.SetTableName(target);
      watcher.Open();
    }
    bool sawBulk = false;
    destination.OnProgress = [&](platform::TComponent*, double, THalvexTableOperation, bool&) {
      sawBulk = sawBulk || Data(target).BulkLoading();
    };
    std::string log;
    CopyRecords(source, destination, log, tbopCopy);
    EXPECT_FALSE(Data(target).BulkLoading());
    if (tookBulk != nullptr) *tookBulk = sawBulk;
    return log;
  }
};

TEST_F(BulkCopy, GivesTheSameTablesIndexesAndLogAsPostingRecordByRecord) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MakeSource(random, seed % 4 == 0 ? 3000 : 40 + static_cast<int>(seed) * 17);
    MakeTarget("bulk", seed);
    MakeTarget("single", seed);
    bool tookBulk = false;
    const std::string bulkLog = Copy("bulk", false, &tookBulk);
    bool tookSingle = true;
    const std::string singleLog = Copy("single", true, &tookSingle);
    EXPECT_TRUE(tookBulk);
    EXPECT_FALSE(tookSingle);
    EXPECT_NE(bulkLog.find("was copied with Null value"), std::string::npos) << "the log has no line to compare";
    EXPECT_EQ(bulkLog, singleLog);
    EXPECT_EQ(Orders("bulk"), Orders("single"));
    EXPECT_NO_THROW(Data("bulk").IndexManager()->CheckInvariants(nullptr));
    for (const char* name : {"source", "bulk", "single"}) Drop(name);
  }
}

// The restructure copies into its freshly made table: the rebuilt table
// has every record, each index lists each once in key order, and the key
// sequences are those of the table before.
TEST_F(BulkCopy, ARestructureRebuildsTheIndexesFromTheCopiedRecords) {
  for (std::uint32_t seed : {2u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MakeSource(random, 500);
    MakeTarget("t", seed);
    EXPECT_NE(Copy("t", true), "");
    std::vector<std::string> before = Orders("t");
    THalvexTable table;
    table.SetTableName("t");
    table.UpdateIndexDefs();
    THalvexAdvFieldDef& added = table.RestructureAdvFieldDefs().Add();
    added.Name = "extra";
    added.DataType = hftInteger;
    std::string log;
    ASSERT_TRUE(table.RestructureTable(log)) << log;
    EXPECT_NO_THROW(Data("t").IndexManager()->CheckInvariants(nullptr));
    std::vector<std::string> after = Orders("t");
    ASSERT_EQ(after.size(), before.size());
    // Storage order keeps the rows, each with the new column NULL at the end.
    std::string expected;
    for (std::size_t at = 0, end; (end = before[0].find(';', at)) != std::string::npos; at = end + 1)
      expected += before[0].substr(at, end - at) + "NULL|;";
    EXPECT_EQ(after[0], expected);
    for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
    for (const char* name : {"source", "t"}) Drop(name);
  }
}

// A table that is not empty, has a key that could refuse a row, or is
// read in an index order takes every record on the per-record path.
TEST_F(BulkCopy, FallsBackWhenTheTargetIsNotEmptyHasAKeyOrIsOrderedByAnIndex) {
  std::mt19937 random(7);
  MakeSource(random, 50);
  struct TCase {
    const char* what;
    std::function<void(THalvexTable&)> prepare;  // on the target before CreateTable
    bool addRow;
    const char* indexName;
  };
  const std::vector<TCase> cases = {
      {"not empty", [](THalvexTable&) {}, true, ""},
      {"unique key", [](THalvexTable& t) { t.IndexDefs().Add("U", "id", platform::TIndexOptions{platform::ixUnique}); },
       false, ""},
      {"index order", [](THalvexTable&) {}, false, "ById"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      THalvexTable table;
      table.SetTableName("target");
      table.FieldDefs().Add("id", ftInteger);
      table.FieldDefs().Add("name", ftString, 12);
      table.IndexDefs().Add("ById", "id", {});
      c.prepare(table);
      table.CreateTable();
      if (c.addRow) {
        table.Open();
        table.Append();
        table.FieldByName("id").SetAsInteger(-1);
        table.Post();
      }
    }
    THalvexTable source;
    source.SetTableName("source");
    source.Open();
    THalvexTable destination;
    destination.SetTableName("target");
    destination.SetIndexName(c.indexName);
    destination.Open();
    bool sawBulk = false;
    destination.OnProgress = [&](platform::TComponent*, double, THalvexTableOperation, bool&) {
      sawBulk = sawBulk || Data("target").BulkLoading();
    };
    std::string log;
    CopyRecords(source, destination, log, tbopCopy);
    EXPECT_FALSE(sawBulk);
    destination.Close();
    EXPECT_NO_THROW(Data("target").IndexManager()->CheckInvariants(nullptr));
    Drop("target");
  }
}

// A progress handler that opens the target, searches it by its index or
// posts a record of its own meets complete indexes: the load finishes
// before anything else reads them, and the copy goes on record by record.
TEST_F(BulkCopy, ReadersDuringTheCopyMeetCompleteIndexes) {
  std::mt19937 random(3);
  MakeSource(random, 400);
  enum class TReader { OpenSecond, FindKeyOnTarget, PostOwnRecord };
  for (TReader reader : {TReader::OpenSecond, TReader::FindKeyOnTarget, TReader::PostOwnRecord}) {
    SCOPED_TRACE(static_cast<int>(reader));
    MakeTarget("target", 1);  // one index, on a column chosen by the seed
    THalvexTable source;
    source.SetTableName("source");
    source.Open();
    THalvexTable destination;
    destination.SetTableName("target");
    destination.Open();
    const std::string indexName = destination.IndexDefs()[0].Name();
    int checked = 0;
    destination.OnProgress = [&](platform::TComponent*, double progress, THalvexTableOperation, bool&) {
      if (checked > 0 || progress < 50 || progress >= 100) return;
      ++checked;
      const std::int64_t stored = destination.RecordCount();
      if (reader == TReader::OpenSecond) {
        THalvexTable second;
        second.SetTableName("target");
        second.SetIndexName(indexName);
        second.Open();
        std::int64_t listed = 0;
        for (second.First(); !second.EOF_(); second.Next()) ++listed;
        EXPECT_EQ(listed, stored);
      } else if (reader == TReader::FindKeyOnTarget) {
        destination.SetIndexName(indexName);
        std::int64_t listed = 0;
        for (destination.First(); !destination.EOF_(); destination.Next()) ++listed;
        EXPECT_EQ(listed, stored);
        destination.SetIndexName("");
      } else {
        // Through the loading dataset itself: the record joins the load.
        destination.Append();
        destination.FieldByName("id").SetAsInteger(-5);
        destination.Post();
        return;
      }
      EXPECT_FALSE(Data("target").BulkLoading());
    };
    std::string log;
    CopyRecords(source, destination, log, tbopCopy);
    EXPECT_EQ(checked, 1);
    destination.Close();
    EXPECT_NO_THROW(Data("target").IndexManager()->CheckInvariants(nullptr));
    Drop("target");
  }
}

// Under failing allocations the bulk copy raises cleanly and leaves the
// records posted before the failure (a prefix of the source) with every
// index listing each once, or an empty table when the build itself failed.
TEST_F(BulkCopy, AFailedAllocationLeavesAPrefixWithConsistentIndexes) {
  std::mt19937 random(11);
  MakeSource(random, 300);
  std::vector<std::string> all;
  {
    MakeTarget("full", 5);
    EXPECT_NE(Copy("full", false), "");
    THalvexTable full;
    full.SetTableName("full");
    full.Open();
    for (full.First(); !full.EOF_(); full.Next()) all.push_back(RowText(full));
    full.Close();
    Drop("full");
  }
  SweepCopyFailures("bulk copy", all, [&] { MakeTarget("target", 5); });
}

}  // namespace
}  // namespace halvex::testing
