// A join whose lookup is one whole-number key remembers each key's inner
// rows for the rest of its pass: the memo against a model, and whole joins
// read with the memo against the same joins read without it (a memory bound
// too small for any row), through one that fills up half way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/lookup_memo.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/temporary_limits.h"
#include "platform/db/field.h"

namespace halvex::testing {
namespace {

struct TEngine {
  TEngine() { StartEngine(); }
  ~TEngine() { StopEngine(); }
};

TEST(LookupMemo, KeepsEachKeysRowsAsAModelWithinItsBound) {
  TEngine engine;
  constexpr std::int32_t kRowSize = 12;
  struct TCase {
    std::uint32_t seed;
    std::int64_t limit;  // bytes
    std::int32_t keys;   // distinct keys drawn
  };
  // Room for everything; room for a few keys' rows only; no room at all.
  const TCase cases[] = {{11, 1 << 24, 300}, {12, 4096, 300}, {13, 16, 50}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::uint32_t seed = c.seed;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 4; };
    THalvexLookupMemo memo;
    memo.Reset(kRowSize, c.limit);
    std::map<std::int64_t, std::vector<std::string>> model;
    bool refused = false;
    for (std::int32_t step = 0; step < 3000; ++step) {
      // Keys over the whole 64-bit range, negative ones among them.
      const std::int64_t key =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(next() % static_cast<std::uint32_t>(c.keys)) *
                                    0x9E3779B97F4A7C15ull);
      std::int64_t first = -1;
      std::int64_t count = -1;
      if (memo.Find(key, first, count)) {
        const auto known = model.find(key);
        ASSERT_NE(known, model.end()) << "a key never kept was found";
        ASSERT_EQ(count, static_cast<std::int64_t>(known->second.size()));
        for (std::int64_t i = 0; i < count; ++i)
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(memo.Row(first + i)), kRowSize),
                    known->second[static_cast<std::size_t>(i)]);
        continue;
      }
      ASSERT_EQ(model.count(key), 0u) << "a kept key was lost";
      // Up to 20 rows, none at all for some keys.
      const std::int32_t rows = static_cast<std::int32_t>(next() % 21);
      std::vector<std::string> made;
      memo.Begin();
      bool kept = true;
      for (std::int32_t r = 0; r < rows && kept; ++r) {
        std::string row(kRowSize, '\0');
        for (char& ch : row) ch = static_cast<char>(next());
        kept = memo.Add(reinterpret_cast<const std::uint8_t*>(row.data()));
        made.push_back(row);
      }
      if (kept && memo.End(key, first, count)) {
        ASSERT_EQ(count, static_cast<std::int64_t>(made.size()));
        ASSERT_EQ(first + count, memo.RowCount()) << "a key's rows are the last ones stored";
        model[key] = made;
      } else {
        memo.Abandon();
        refused = true;
      }
      if (step % 251 == 0) memo.CheckInvariants();
    }
    memo.CheckInvariants();
    EXPECT_EQ(memo.KeyCount(), static_cast<std::int32_t>(model.size()));
    EXPECT_EQ(refused, c.limit < (1 << 24)) << "the bound decides what is refused";
    memo.Free();
    EXPECT_FALSE(memo.Active());
  }
}

std::vector<std::string> Rows(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  // The parameterised case runs with 0.
  if (query.Params().Count() > 0) query.Params()[0].SetAsInteger(0);
  query.Open();
  return RowTexts(query);
}

class JoinMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    // Outer rows whose key a repeats (0 to 39, and NULL); inner rows with
    // 0 to 5 rows per key, keys 10 to 49, an index on the key.
    std::vector<TRow> outer;
    for (int id = 1; id <= 600; ++id) outer.push_back({id, id * 7 % 40, "o" + std::to_string(id % 9)});
    MakeRowsTable("o", outer, false);
    ExecSql("INSERT INTO o (id, s) VALUES (601, 'none')");
    std::vector<TRow> inner;
    int n = 0;
    for (int key = 10; key < 50; ++key)
      for (int r = 0; r < key % 6; ++r) inner.push_back({key, ++n, "u" + std::to_string(n % 5)});
    MakeRowsTable("u", inner);
  }
  void TearDown() override { StopEngine(); }
};

TEST_F(JoinMemo, JoinsReadTheSameRowsWithAndWithoutIt) {
  struct TCase {
    std::string sql;
    bool remembers;  // false: each lookup is also decided by more than its key
  };
  const std::vector<TCase> queries = {
      {"SELECT o.id, o.a, u.a, u.s FROM o JOIN u ON o.a = u.id ORDER BY o.id, u.a", true},
      {"SELECT o.id, u.a, u.s FROM o LEFT JOIN u ON o.a = u.id ORDER BY o.id, u.a", true},
      // The outer join's residual ON compares the remembered row with the outer one.
      {"SELECT o.id, u.a FROM o LEFT JOIN u ON o.a = u.id AND u.a > o.id / 10 ORDER BY o.id, u.a", true},
      // The right join's inner is o, listed by a search (no index on a):
      // u's repeated keys find o's rows remembered all the same.
      {"SELECT o.id, u.id, u.a FROM o RIGHT JOIN u ON o.a = u.id ORDER BY u.a, o.id", true},
      {"SELECT o.id, u.a FROM o, u WHERE o.a = u.id AND o.s <> 'o1' ORDER BY o.id, u.a", true},
      // A condition pushed onto the inner is evaluated with each lookup.
      {"SELECT o.id, u.a FROM o, u WHERE o.a = u.id AND u.s <> 'u1' ORDER BY o.id, u.a", false},
      {"SELECT o.id, u.s FROM o LEFT JOIN u ON o.a = u.id WHERE u.s IS NULL OR u.s = 'u2' ORDER BY o.id, u.s", true},
      {"SELECT o.s, COUNT(*), SUM(u.a), MAX(u.s) FROM o JOIN u ON o.a = u.id GROUP BY o.s ORDER BY o.s", true},
      {"SELECT o.id, d.a FROM o JOIN (SELECT id, a FROM u WHERE a > 20) d ON o.a = d.id ORDER BY o.id, d.a", true},
      {"SELECT o.id, u.a FROM o JOIN u ON o.a = u.id WHERE o.id >= :low ORDER BY o.id, u.a", true},
  };
  for (const auto& [sql, remembers] : queries) {
    SCOPED_TRACE(sql);
    std::vector<std::string> without;
    {
      // No room for a single row: only keys without inner rows are kept.
      const TTemporaryLimitsOverride limits(100, -1);
      without = Rows(sql);
    }
    ASSERT_FALSE(without.empty());
    {
      // Room for the first keys' rows only.
      const TTemporaryLimitsOverride limits(40000, -1);
      EXPECT_EQ(Rows(sql), without) << "memo filled half way";
    }
    const std::int64_t before = AOStatistics().JoinLookupsRemembered;
    EXPECT_EQ(Rows(sql), without);
    EXPECT_EQ(AOStatistics().JoinLookupsRemembered > before, remembers);
  }
}

// Nothing is remembered from one execution to the next: a prepared join
// sees the rows changed in between.
TEST_F(JoinMemo, NothingOutlivesAnExecution) {
  THalvexQuery query;
  query.SetSQL("SELECT o.id, u.a FROM o JOIN u ON o.a = u.id WHERE o.id >= :low ORDER BY o.id, u.a");
  auto run = [&](std::int32_t low) {
    query.Params()[0].SetAsInteger(low);
    query.Open();
    std::vector<std::string> out;
    for (query.First(); !query.EOF_(); query.Next())
      out.push_back(query.Fields()[0].AsString() + ":" + query.Fields()[1].AsString());
    query.Close();
    return out;
  };
  const std::vector<std::string> first = run(0);
  ExecSql("DELETE FROM u WHERE id = 14");
  ExecSql("INSERT INTO u (id, a, s) VALUES (14, 9001, 'new')");
  ExecSql("INSERT INTO u (id, a, s) VALUES (30, 9002, 'new')");
  ExecSql("UPDATE u SET id = 31 WHERE a = 3");
  const std::vector<std::string> second = run(0);
  EXPECT_NE(second, first);
  std::vector<std::string> fresh;
  {
    const TTemporaryLimitsOverride limits(100, -1);
    THalvexQuery other;
    other.SetSQL("SELECT o.id, u.a FROM o JOIN u ON o.a = u.id WHERE o.id >= 0 ORDER BY o.id, u.a");
    other.Open();
    for (other.First(); !other.EOF_(); other.Next())
      fresh.push_back(other.Fields()[0].AsString() + ":" + other.Fields()[1].AsString());
  }
  EXPECT_EQ(second, fresh);
  EXPECT_NE(std::find(second.begin(), second.end(), "2:9001"), second.end());
}

}  // namespace
}  // namespace halvex::testing
