// A copy whose pairs are all plain byte copies into a destination that
// nobody observes posts through the destination's cursor, without the
// dataset's insert and post per record. It must not be told from the
// per-record path: the same records and index orders, log lines, progress
// reports, auto-increment state and final position on random tables, and
// under failing allocations a clean raise with the rows posted before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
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

struct TColumn {
  const char* name;
  std::uint8_t type;
};

// The source's columns, all of types whose stored bytes are their value.
const std::vector<TColumn> kColumns = {
    {"id", hftInteger}, {"big", hftLargeInt}, {"w", hftDouble}, {"flag", hftBoolean}, {"day", hftDate},
    {"seq", hftInteger}};

void AddColumn(THalvexTable& table, const char* name, std::uint8_t type) {
  THalvexAdvFieldDef& field = table.AdvFieldDefs().Add();
  field.Name = name;
  field.DataType = type;
}

// Random rows with repeated keys and NULLs in every column.
void MakeSource(std::mt19937& random, int rows) {
  THalvexTable table;
  table.SetTableName("source");
  for (const TColumn& column : kColumns) AddColumn(table, column.name, column.type);
  table.CreateTable();
  table.Open();
  std::uniform_int_distribution<int> key(0, rows / 3 + 1);
  std::uniform_int_distribution<int> coin(0, 7);
  for (int i = 0; i < rows; ++i) {
    table.Append();
    if (coin(random) != 0) table.FieldByName("id").SetAsInteger(key(random));
    if (coin(random) != 0) table.FieldByName("big").SetAsLargeInt(std::int64_t{key(random)} << 33);
    if (coin(random) != 0) table.FieldByName("w").SetAsFloat(key(random) / 8.0);
    if (coin(random) != 0) table.FieldByName("flag").SetAsBoolean(coin(random) % 2 == 0);
    if (coin(random) != 0) table.FieldByName("day").SetAsDateTime(40000 + key(random));
    table.FieldByName("seq").SetAsInteger(1 + key(random) * 2);
    table.Post();
  }
  table.Close();
}

struct TTargetShape {
  std::vector<std::string> columns;  // of the source's, in this order
  bool extraWithDefault = false;     // a column the source lacks, with a default
  bool autoInc = false;              // "seq" as the target's auto-increment field
  std::vector<std::string> indexes;  // field lists
  bool uniqueId = false;             // a unique index on id: repeated ids are refused
  int rowsBefore = 0;
};

TTargetShape RandomShape(std::mt19937& random) {
  TTargetShape shape;
  std::vector<std::string> names;
  for (const TColumn& column : kColumns) names.emplace_back(column.name);
  std::shuffle(names.begin(), names.end(), random);
  names.resize(2 + random() % (names.size() - 1));
  shape.columns = names;
  shape.extraWithDefault = random() % 2 == 0;
  shape.autoInc = random() % 3 == 0;
  // Keys over the target's own columns.
  std::vector<std::string> keys;
  auto has = [&](const std::string& column) { return std::find(names.begin(), names.end(), column) != names.end(); };
  for (const auto& [key, first, second] : {std::tuple<std::string, std::string, std::string>{"id", "id", "id"},
                                           {"w", "w", "w"},
                                           {"flag;id", "flag", "id"},
                                           {"day;big", "day", "big"}})
    if (has(first) && has(second)) keys.push_back(key);
  for (int i = keys.empty() ? 0 : static_cast<int>(random() % 3); i > 0; --i)
    shape.indexes.push_back(keys[random() % keys.size()]);
  shape.uniqueId = random() % 4 == 0;
  shape.rowsBefore = random() % 4 == 0 ? 3 : 0;
  return shape;
}

void MakeTarget(const std::string& name, const TTargetShape& shape) {
  THalvexTable table;
  table.SetTableName(name);
  for (const std::string& column : shape.columns) {
    std::uint8_t type = hftInteger;
    for (const TColumn& c : kColumns)
      if (column == c.name) type = c.type;
    if (column == "seq" && shape.autoInc) type = hftAutoInc;
    AddColumn(table, column.c_str(), type);
  }
  if (shape.extraWithDefault) {
    AddColumn(table, "extra", hftInteger);
    table.AdvFieldDefs().Items(table.AdvFieldDefs().Count() - 1).DefaultValue.SetAsInt32(42);
  }
  for (std::size_t i = 0; i < shape.indexes.size(); ++i)
    table.IndexDefs().Add("I" + std::to_string(i), shape.indexes[i], {});
  bool hasId = false;
  for (const std::string& column : shape.columns) hasId = hasId || column == "id";
  if (shape.uniqueId && hasId) table.IndexDefs().Add("U", "id", platform::TIndexOptions{platform::ixUnique});
  table.CreateTable();
  if (shape.rowsBefore == 0) return;
  table.Open();
  for (int i = 0; i < shape.rowsBefore; ++i) {
    table.Append();
    if (hasId) table.FieldByName("id").SetAsInteger(1000 + i);
    table.Post();
  }
}

// The records in storage order, then each index's rows in its order.
std::vector<std::string> Orders(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.Open();
  std::vector<std::string> orders(1);
  for (table.First(); !table.EOF_(); table.Next()) orders[0] += RowText(table) + ";";
  std::vector<std::string> indexes;
  for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i) indexes.push_back(table.IndexDefs()[i].Name());
  for (const std::string& index : indexes) {
    table.SetIndexName(index);
    std::string order = index + ":";
    for (table.First(); !table.EOF_(); table.Next()) order += RowText(table) + ";";
    orders.push_back(order);
  }
  return orders;
}

struct TOutcome {
  std::string log;
  std::vector<double> reports;
  std::string position;  // the destination's record after the copy
  std::string nextSeq;   // the auto-increment value the next insert takes
  bool direct = false;
};

// Copies source into target; perRecord attaches a BeforePost handler that
// does nothing but keeps the copy on the dataset's insert and post.
TOutcome Copy(const std::string& target, bool perRecord, THalvexTableOperation operation, int abortAt) {
  THalvexTable source;
  source.SetTableName("source");
  source.Open();
  THalvexTable destination;
  destination.SetTableName(target);
  destination.Open();
  if (perRecord) destination.BeforePost = [](platform::TDataSet&) {};
  TOutcome outcome;
  destination.OnProgress = [&](platform::TComponent*, double progress, THalvexTableOperation, bool& abort) {
    outcome.reports.push_back(progress);
    abort = static_cast<int>(outcome.reports.size()) == abortAt;
  };
  const std::int64_t before = CopyStatistics().DirectCopies;
  CopyRecords(source, destination, outcome.log, operation);
  outcome.direct = CopyStatistics().DirectCopies != before;
  outcome.position = destination.IsEmpty() ? "empty" : RowText(destination);
  EXPECT_FALSE(Data(target).BulkLoading());
  if (destination.FindField("seq") != nullptr && destination.AdvFieldDefs().Find("seq")->DataType == hftAutoInc) {
    destination.BeforePost = nullptr;
    destination.Insert();
    outcome.nextSeq = destination.FieldByName("seq").AsString();
    destination.Cancel();
  }
  return outcome;
}

class DirectCopy : public EngineTest {};

TEST_F(DirectCopy, GivesTheSameTablesLogsProgressAndPositionAsThePerRecordPath) {
  int directRuns = 0;
  int logged = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MakeSource(random, seed % 8 == 0 ? 2500 : 30 + static_cast<int>(seed) * 11);
    const TTargetShape shape = RandomShape(random);
    const THalvexTableOperation operation = seed % 3 == 0 ? tbopImport : seed % 3 == 1 ? tbopCopy : tbopRestructure;
    // Abort at a random report now and then (the first report is the 0 %).
    const int abortAt = seed % 5 == 0 ? 1 + static_cast<int>(random() % 6) : 0;
    MakeTarget("direct", shape);
    MakeTarget("single", shape);
    const TOutcome direct = Copy("direct", false, operation, abortAt);
    const TOutcome single = Copy("single", true, operation, abortAt);
    // An integer into an auto-increment field is no plain copy (the types
    // differ), and an abort at the first report copies nothing.
    bool seqPaired = false;
    for (const std::string& column : shape.columns) seqPaired = seqPaired || column == "seq";
    EXPECT_EQ(direct.direct, !(shape.autoInc && seqPaired) && abortAt != 1);
    EXPECT_FALSE(single.direct);
    directRuns += direct.direct ? 1 : 0;
    logged += direct.log.empty() ? 0 : 1;
    EXPECT_EQ(direct.log, single.log);
    EXPECT_EQ(direct.reports, single.reports);
    EXPECT_EQ(direct.position, single.position);
    EXPECT_EQ(direct.nextSeq, single.nextSeq);
    EXPECT_EQ(Orders("direct"), Orders("single"));
    EXPECT_NO_THROW(Data("direct").IndexManager()->CheckInvariants(nullptr));
    for (const char* name : {"source", "direct", "single"}) Drop(name);
  }
  // The seeds must reach the direct path and logs with lines in them.
  EXPECT_GT(directRuns, 20);
  EXPECT_GT(logged, 3);
}

// A field, dataset or database handler, a required field or a pair that
// converts keeps the copy on the dataset's insert and post, where the
// handlers see every record.
TEST_F(DirectCopy, AnythingThatWatchesARecordKeepsThePerRecordPath) {
  std::mt19937 random(5);
  MakeSource(random, 20);
  struct TCase {
    const char* what;
    std::function<void(THalvexTable&, int&)> attach;
    bool seesRecords;  // the attached handler counts the records
  };
  const std::vector<TCase> cases = {
      {"direct", [](THalvexTable&, int&) {}, false},
      {"AfterPost", [](THalvexTable& t, int& n) { t.AfterPost = [&n](platform::TDataSet&) { ++n; }; }, true},
      {"OnNewRecord", [](THalvexTable& t, int& n) { t.OnNewRecord = [&n](platform::TDataSet&) { ++n; }; }, true},
      {"field OnChange",
       [](THalvexTable& t, int& n) { t.FieldByName("w").OnChange = [&n](platform::TField&) { ++n; }; }, true},
      {"required field", [](THalvexTable& t, int&) { t.FieldByName("day").SetRequired(true); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTarget("target", TTargetShape{{"id", "w", "day"}, false, false, {"id"}, false, 0});
    THalvexTable source;
    source.SetTableName("source");
    source.Open();
    THalvexTable destination;
    destination.SetTableName("target");
    destination.Open();
    int seen = 0;
    c.attach(destination, seen);
    const std::int64_t before = CopyStatistics().DirectCopies;
    std::string log;
    CopyRecords(source, destination, log, tbopCopy);
    EXPECT_EQ(CopyStatistics().DirectCopies != before, std::string(c.what) == "direct");
    if (c.seesRecords) {
      EXPECT_GE(seen, 20);
    }
    destination.Close();
    Drop("target");
  }
}

// Under failing allocations the direct copy raises cleanly, never logs the
// failure as a refused record, and leaves a prefix of the source's rows
// with consistent indexes (or an empty table when the index build failed).
TEST_F(DirectCopy, AFailedAllocationLeavesAPrefixWithConsistentIndexes) {
  std::mt19937 random(13);
  MakeSource(random, 200);
  const TTargetShape shape{{"id", "big", "w", "day"}, true, false, {"id", "w"}, false, 0};
  std::vector<std::string> all;
  {
    MakeTarget("full", shape);
    EXPECT_TRUE(Copy("full", false, tbopCopy, 0).direct);
    THalvexTable full;
    full.SetTableName("full");
    full.Open();
    for (full.First(); !full.EOF_(); full.Next()) all.push_back(RowText(full));
    full.Close();
    Drop("full");
  }
  SweepCopyFailures("direct copy", all, [&] { MakeTarget("target", shape); });
}

}  // namespace
}  // namespace halvex::testing
