// Grouping by whole-number keys gathers the groups by key in one pass over
// its input instead of sorting the input: the group table against a model,
// and whole queries against the sorted path, which a text aggregate in the
// select list keeps them on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/group_table.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/relational_plan.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/storage/temporary_limits.h"
#include "platform/db/field.h"

namespace halvex::testing {
namespace {

// --- the group table --------------------------------------------------------------

// A key as the model orders it: NULL (nullopt) first, then ascending.
using TModelKey = std::vector<std::optional<std::int64_t>>;

struct TModelGroup {
  std::int64_t rows = 0;
  std::int64_t total = 0;
};

// Feeds random keys into the group table and into a std::map model, then checks the group count,
// the sorted order and each group's row count and sum against the model; the map orders keys
// column by column, with nullopt below any value.
TEST(GroupTable, FindsCountsAndOrdersGroupsAsAModel) {
  StartEngine();
  // Stops the engine in a destructor, so it also runs when an ASSERT leaves the test early.
  struct TStop {
    ~TStop() { StopEngine(); }
  } stop;
  struct TCase {
    std::uint32_t seed;
    std::int32_t keys;
    std::int32_t range;  // distinct values per key column
    std::int32_t rows;
  };
  // Few groups, groups past several doublings, wide keys, values that only
  // differ in the sign or the high bits.
  const TCase cases[] = {{1, 1, 3, 200}, {2, 1, 5000, 20000}, {3, 3, 6, 3000}, {4, 2, 300, 10000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::uint32_t seed = c.seed;
    // Linear congruential step: the comma operator stores the new seed, then yields it shifted
    // right by 4, dropping the lowest bits.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 4; };
    THalvexGroupTable table;
    // Every group in this test keeps one summed value, read and written through ValueWord(0).
    table.Reset(c.keys, 1);
    std::map<TModelKey, TModelGroup> model;
    // One word per key column, then a last word for the null mask, with bit k set when column k is
    // NULL; sorted entries use the same layout.
    std::vector<std::int64_t> key(static_cast<std::size_t>(c.keys) + 1);
    for (std::int32_t row = 0; row < c.rows; ++row) {
      TModelKey modelKey;
      std::uint64_t nulls = 0;
      for (std::int32_t k = 0; k < c.keys; ++k) {
        // Draws 0..range, and 0 stands for NULL. With range 3 that gives draws 0..3, so about a
        // quarter of each column is NULL.
        const std::uint32_t draw = next() % static_cast<std::uint32_t>(c.range + 1);
        if (draw == 0) {
          nulls |= std::uint64_t{1} << k;
          // A NULL column's word is zeroed so that every NULL has one word pattern; only the mask
          // tells it apart.
          key[static_cast<std::size_t>(k)] = 0;
          modelKey.push_back(std::nullopt);
          continue;
        }
        // Spread over the whole 64-bit range, negative and positive.
        const std::int64_t value = static_cast<std::int64_t>((static_cast<std::uint64_t>(draw) * 0x9E3779B97F4A7C15ull));
        key[static_cast<std::size_t>(k)] = value;
        modelKey.push_back(value);
      }
      key[static_cast<std::size_t>(c.keys)] = static_cast<std::int64_t>(nulls);
      // Returns the entry for this key and makes a new one for an unseen key; the counters below
      // assume a new entry starts at zero.
      std::int64_t* entry = table.Find(key.data());
      const std::int64_t value = static_cast<std::int64_t>(next() % 100);
      ++entry[table.RowsWord()];
      entry[table.ValueWord(0)] += value;
      TModelGroup& group = model[modelKey];
      ++group.rows;
      group.total += value;
      // Checks mid-run, every 997 rows, so a broken state while the table grows is caught near
      // where it happens.
      if (row % 997 == 0) table.CheckInvariants();
    }
    table.CheckInvariants();
    // Each distinct key, NULL patterns included, must be exactly one group.
    ASSERT_EQ(table.Count(), static_cast<std::int32_t>(model.size()));
    // After sorting, Sorted(i) must follow the map's iteration order, which puts NULL first in
    // each column.
    table.Sort();
    table.CheckInvariants();
    std::int32_t i = 0;
    for (const auto& [modelKey, group] : model) {
      const std::int64_t* entry = table.Sorted(i++);
      const auto nulls = static_cast<std::uint64_t>(entry[c.keys]);
      for (std::int32_t k = 0; k < c.keys; ++k) {
        const auto& expected = modelKey[static_cast<std::size_t>(k)];
        // i was already incremented, so messages number the groups from 1.
        ASSERT_EQ((nulls >> k & 1) != 0, !expected.has_value()) << "group " << i << " key " << k;
        if (expected) {
          ASSERT_EQ(entry[k], *expected) << "group " << i << " key " << k;
        }
      }
      ASSERT_EQ(entry[table.RowsWord()], group.rows) << "group " << i;
      ASSERT_EQ(entry[table.ValueWord(0)], group.total) << "group " << i;
    }
    // Releases the table's memory before the next case resets it.
    table.Free();
  }
}

// --- whole queries --------------------------------------------------------------------

std::vector<std::string> Rows(THalvexQuery& query, std::int32_t dropLast = 0) {
  // Each row becomes its field texts, each followed by "|", with NULL written as the word NULL.
  std::vector<std::string> out;
  for (query.First(); !query.EOF_(); query.Next()) {
    std::string row;
    // Leaves out the last dropLast fields, which drops the text aggregate added for the sorted
    // path.
    for (std::int32_t f = 0; f + dropLast < query.Fields().Count(); ++f)
      row += (query.Fields()[f].IsNull() ? std::string("NULL") : query.Fields()[f].AsString()) + "|";
    out.push_back(row);
  }
  return out;
}

// Sets up table g with 3000 rows: integer keys of several widths with NULLs among them, a 64-bit
// column and a string column. Also sets up a small table u to join against.
class GroupByKey : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    THalvexTable table;
    table.SetTableName("g");
    table.FieldDefs().Add("id", platform::ftInteger);
    table.FieldDefs().Add("k1", platform::ftSmallint);
    table.FieldDefs().Add("k2", platform::ftInteger);
    table.FieldDefs().Add("w", platform::ftWord);
    table.FieldDefs().Add("big", platform::ftLargeint);
    table.FieldDefs().Add("v", platform::ftInteger);
    table.FieldDefs().Add("s", platform::ftString, 4);
    table.CreateTable();
    table.Open();
    // A fixed seed makes every run build the same data.
    std::uint32_t seed = 20261214;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<std::int64_t>(seed >> 8); };
    for (int id = 1; id <= 3000; ++id) {
      table.Append();
      table.FieldByName("id").SetAsInteger(id);
      // next() is called once for the NULL test and again for the value. k1 is NULL about 1 in 15
      // rows, otherwise -20..20: 41 values plus NULL make 42 groups.
      if (next() % 15 != 0) table.FieldByName("k1").SetAsInteger(static_cast<std::int32_t>(next() % 41 - 20));
      // k2 takes seven values from -3000000 up to 6*1000003-3000000 = 3000018. The values are a
      // million apart, so they differ beyond 16 bits.
      if (next() % 20 != 0) table.FieldByName("k2").SetAsInteger(static_cast<std::int32_t>(next() % 7 * 1000003 - 3000000));
      // Unsigned 16-bit w is 65535 in about a third of the rows, otherwise 0..4: six groups.
      table.FieldByName("w").SetAsInteger(static_cast<std::int32_t>(next() % 3 == 0 ? 65535 : next() % 5));
      // Multiples of 4000000000 between -4e12 and 4e12, past the 32-bit range.
      table.FieldByName("big").SetAsLargeInt((next() % 2001 - 1000) * 4000000000LL);
      // v is NULL about 1 in 10 rows, otherwise -400..599.
      if (next() % 10 != 0) table.FieldByName("v").SetAsInteger(static_cast<std::int32_t>(next() % 1000 - 400));
      table.FieldByName("s").SetAsString(std::string(1, static_cast<char>('a' + next() % 26)));
      table.Post();
    }
    table.Close();
    // The ids -3000000, 9 and 1000012 are k2 values (i = 0, 3 and 4 in the k2 formula); 7 matches
    // no row of g.
    MakeRowsTable("u", {{-3000000, 5, "x"}, {9, 6, "y"}, {1000012, 7, "z"}, {7, 8, "q"}});
  }
  void TearDown() override { StopEngine(); }
};

// The same query on both paths: the select list's last item, a text
// aggregate, keeps the sorted path and is left out of the comparison.
struct TPaths {
  // Rows of the query without the text aggregate.
  std::vector<std::string> byKey;
  // Rows of the query with MIN(g.s) appended and then dropped by Rows.
  std::vector<std::string> sorted;
};

// tail must start at the clause after the select list, because the text aggregate is spliced in
// between head and tail.
TPaths RunBothWays(const std::string& head, const std::string& tail, const std::vector<std::int32_t>& values = {}) {
  TPaths paths;
  // Takes a snapshot, so that only this call's groupings are counted.
  const std::int64_t hashed = AOStatistics().HashedGroupings;
  THalvexQuery byKey;
  byKey.SetSQL(head + tail);
  THalvexQuery sorted;
  sorted.SetSQL(head + ", MIN(g.s) AS text_min" + tail);
  auto run = [&](THalvexQuery& query, std::int32_t dropLast, std::vector<std::string>& out) {
    if (values.empty()) {
      query.Open();
      out = Rows(query, dropLast);
      query.Close();
      return;
    }
    // Executed again with each value, as a prepared query is.
    for (std::int32_t value : values) {
      // The query has a single parameter.
      query.Params()[0].SetAsInteger(value);
      query.Open();
      for (std::string& row : Rows(query, dropLast)) out.push_back(std::to_string(value) + ":" + row);
      query.Close();
    }
  };
  run(byKey, 0, paths.byKey);
  // The query gathered by key must count one hashed grouping per execution.
  const std::int64_t runs = values.empty() ? 1 : static_cast<std::int64_t>(values.size());
  EXPECT_EQ(AOStatistics().HashedGroupings, hashed + runs) << head << tail << ": gathered by key";
  run(sorted, 1, paths.sorted);
  // The counter stays the same, so the query with the text aggregate counted no hashed grouping.
  EXPECT_EQ(AOStatistics().HashedGroupings, hashed + runs) << head << tail << ": sorted";
  return paths;
}

TEST_F(GroupByKey, GivesTheGroupsOfTheSortedPathInTheirOrder) {
  struct TCase {
    const char* head;
    const char* tail;
  };
  // The last case matches no row, since ids only run to 3000.
  const TCase cases[] = {
      {"SELECT k1, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v)", " FROM g GROUP BY k1"},
      {"SELECT k2, k1, SUM(big), MIN(big), MAX(big)", " FROM g GROUP BY k2, k1"},
      {"SELECT w, MIN(k1), MAX(k1), SUM(w)", " FROM g GROUP BY w"},
      {"SELECT k1 AS x, SUM(v) * 2 AS d, COUNT(*) + k1", " FROM g WHERE v > -50 GROUP BY k1 HAVING COUNT(v) > 3 "
                                                       "ORDER BY 2 DESC, 1"},
      {"SELECT TOP 5, 3 k2, MAX(v)", " FROM g GROUP BY k2 ORDER BY 2"},
      {"SELECT u.a, COUNT(*), SUM(g.v)", " FROM g JOIN u ON g.k2 = u.id GROUP BY u.a"},
      {"SELECT g.k1, COUNT(u.a), MAX(u.a)", " FROM g LEFT JOIN u ON g.k2 = u.id WHERE g.id < 500 GROUP BY g.k1"},
      {"SELECT k1, COUNT(*)", " FROM g WHERE id > 5000 GROUP BY k1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.head) + c.tail);
    const TPaths paths = RunBothWays(c.head, c.tail);
    EXPECT_EQ(paths.byKey, paths.sorted);
  }
  const TPaths empty = RunBothWays("SELECT k1, COUNT(*)", " FROM g WHERE id > 5000 GROUP BY k1");
  // On both paths an empty input gives no rows at all, not one empty group.
  EXPECT_TRUE(empty.byKey.empty()) << "an empty input has no group";
  const TPaths first = RunBothWays("SELECT k1, COUNT(*)", " FROM g GROUP BY k1");
  ASSERT_FALSE(first.byKey.empty());
  // The first row's text starts with the key field, so "NULL|" means the NULL group comes first.
  EXPECT_EQ(first.byKey.front().substr(0, 5), "NULL|") << "the NULL key's group comes first";
}

TEST_F(GroupByKey, RunsAgainWithNewParameterValues) {
  // Each value is a separate execution; its rows are prefixed with "value:".
  const TPaths paths = RunBothWays("SELECT k1, COUNT(*), SUM(v)", " FROM g WHERE v < :p GROUP BY k1", {-300, 100, -1000, 50});
  EXPECT_EQ(paths.byKey, paths.sorted);
  EXPECT_FALSE(paths.byKey.empty());
}

TEST_F(GroupByKey, ReadsTheTableInPlaceAndCopiesOnlyTheGroups) {
  const THalvexAOStatistics before = AOStatistics();
  THalvexQuery query;
  query.SetSQL("SELECT k1, COUNT(*), SUM(v) FROM g GROUP BY k1");
  query.Open();
  const std::int64_t groups = query.RecordCount();
  // 41 values from -20 to 20, plus NULL.
  EXPECT_EQ(groups, 42) << "-20 .. 20 and NULL";
  EXPECT_EQ(AOStatistics().DirectResults - before.DirectResults, 1) << "the table is the grouping's input";
  // Only the output rows are copied, one per group.
  EXPECT_EQ(AOStatistics().RowsCopied - before.RowsCopied, groups) << "no row of the table is copied";
  EXPECT_EQ(AOStatistics().SortedWithoutIndex, before.SortedWithoutIndex);
  query.Close();
  const THalvexPlanNode plan = query.Plan();
  EXPECT_EQ(plan.Kind, THalvexPlanKind::Group);
  EXPECT_TRUE(plan.GroupsByKey);
  ASSERT_EQ(plan.Inputs.size(), 1u);
  EXPECT_TRUE(plan.Inputs[0].Direct);
  THalvexQuery sorted;
  sorted.SetSQL("SELECT k1, MAX(s) FROM g GROUP BY k1");
  // The plan is read without opening the query.
  EXPECT_FALSE(sorted.Plan().GroupsByKey) << "a text aggregate reads a sorted input";
}

// The groups may take what one sort run may take (a tenth of the memory the
// engine sees): past that the grouping makes its input again in key order
// and takes the sorted path, this time and the next.
TEST_F(GroupByKey, TakesTheSortedPathWhenTheGroupsOutgrowTheirMemory) {
  auto run = [](THalvexQuery& query, std::int32_t value) {
    query.Params()[0].SetAsInteger(value);
    query.Open();
    std::vector<std::string> rows = Rows(query);
    query.Close();
    return rows;
  };
  // many has 42 groups and few has six (values of w); both rerun with a new parameter.
  const std::string many = "SELECT k1, COUNT(*), SUM(v), MAX(big) FROM g WHERE id > :p GROUP BY k1 ORDER BY 3";
  const std::string few = "SELECT w, COUNT(*), MIN(v) FROM g WHERE id > :p GROUP BY w";
  // Results at parameter 0 and 1500, taken under the default limits.
  std::vector<std::string> manyRows[2];
  std::vector<std::string> fewRows;
  {
    THalvexQuery query;
    query.SetSQL(many);
    manyRows[0] = run(query, 0);
    manyRows[1] = run(query, 1500);
    THalvexQuery small;
    small.SetSQL(few);
    fewRows = run(small, 10);
  }
  ASSERT_EQ(manyRows[0].size(), 42u);
  // 16 groups fit, 32 would not.
  TTemporaryLimitsOverride tight(20000, -1);
  const std::int64_t hashed = AOStatistics().HashedGroupings;
  THalvexQuery query;
  query.SetSQL(many);
  // Under the tight limit, each run must still give the same rows as under the default limit.
  EXPECT_EQ(run(query, 0), manyRows[0]);
  EXPECT_EQ(run(query, 1500), manyRows[1]) << "run again on the sorted path";
  // No hashed grouping is counted: neither run of many was counted as gathered by key.
  EXPECT_EQ(AOStatistics().HashedGroupings, hashed);
  EXPECT_FALSE(query.Plan().GroupsByKey);
  THalvexQuery small;
  small.SetSQL(few);
  EXPECT_EQ(run(small, 10), fewRows);
  // The query with six groups still gathers by key and counts once.
  EXPECT_EQ(AOStatistics().HashedGroupings, hashed + 1) << "six groups fit";
}

// A join's result is read once into the groups: it goes then, and only the
// groups' table stays while the query is open.
TEST_F(GroupByKey, FreesItsInputOnceTheGroupsAreGathered) {
  // Counts temporary tables so the test can measure what the open query holds.
  const std::int32_t before = TemporaryTableCount();
  THalvexQuery query;
  query.SetSQL("SELECT u.a, COUNT(*), SUM(g.v) FROM g JOIN u ON g.k2 = u.id GROUP BY u.a");
  query.Open();
  // Only u.a values 5, 6 and 7 meet a k2 value (ids -3000000, 9 and 1000012).
  EXPECT_EQ(query.RecordCount(), 3);
  // One more table than before: the groups' table, while the join result is gone.
  EXPECT_EQ(TemporaryTableCount(), before + 1);
  query.Close();
  EXPECT_EQ(TemporaryTableCount(), before);
}

// A total past the 64-bit range raises when its group comes out, as the
// sorted path raises it while it accumulates that group.
TEST_F(GroupByKey, SumPastTheRangeRaisesOnBothPaths) {
  {
    THalvexTable table;
    table.SetTableName("o");
    table.FieldDefs().Add("k", platform::ftInteger);
    table.FieldDefs().Add("v", platform::ftLargeint);
    table.CreateTable();
    table.Open();
    // Group 1 sums to 12; group 2 is INT64_MAX + 1 and overflows; group 3 is INT64_MIN + 1 and
    // stays in range.
    const std::pair<int, std::int64_t> rows[] = {{1, 5}, {2, INT64_MAX}, {1, 7}, {2, 1}, {3, INT64_MIN}, {3, 1}};
    for (const auto& [k, v] : rows) {
      table.Append();
      table.FieldByName("k").SetAsInteger(k);
      table.FieldByName("v").SetAsLargeInt(v);
      table.Post();
    }
    table.Close();
  }
  // Two select lists, and each must raise on the overflowing group.
  for (const char* sql : {"SELECT k, SUM(v) FROM o GROUP BY k", "SELECT k, SUM(v), MAX(k + 0) FROM o GROUP BY k"}) {
    SCOPED_TRACE(sql);
    THalvexQuery query;
    query.SetSQL(sql);
    std::string message;
    try {
      query.Open();
    } catch (const std::exception& e) {
      message = e.what();
    }
    // If Open raised nothing, message stays empty and the find fails.
    EXPECT_NE(message.find("Integer overflow"), std::string::npos) << message;
  }
  THalvexQuery fine;
  // Leaving out k = 2 removes the only overflowing group, so the sums come out.
  fine.SetSQL("SELECT k, SUM(v) FROM o WHERE k <> 2 GROUP BY k");
  fine.Open();
  EXPECT_EQ(Rows(fine), (std::vector<std::string>{"1|12|", "3|" + std::to_string(INT64_MIN + 1) + "|"}));
}

}  // namespace
}  // namespace halvex::testing
