// Deleting the records a filtered cursor shows, which removes them from every
// index in runs that share a leaf: random rounds of ranges (spanning many
// leaves, single keys, all but one record, runs of equal keys in the
// non-unique indexes, sets scattered over the other indexes) against a
// model, each tree checked after every round; other cursors keep their place.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/access/tests/btree_random.h"

namespace halvex::testing {
namespace {

// The three indexes of the people table and a unique one on ID, the order
// an ID range is listed in.
std::unique_ptr<THalvexIndexDefs> FourIndexes() {
  std::unique_ptr<THalvexIndexDefs> indexes = ThreeIndexes();
  auto byID = IndexOn("ByID", {{"ID", 0, 0}});
  byID->Unique = 1;
  indexes->Add(std::move(byID));
  return indexes;
}

const char* const kIndexes[] = {"ByName", "ByNumber", "ByGroupName", "ByID"};

struct TRunCase {
  const char* name;
  std::int32_t records;  // the table is filled up to this many before each round
  std::int32_t rounds;
  std::uint32_t seed;
  std::int32_t nameSize;
};

void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.name; }

class BTreeRunDelete : public ::testing::TestWithParam<TRunCase> {};

TEST_P(BTreeRunDelete, EveryIndexFollowsTheModelThroughRangeDeletes) {
  const TRunCase& c = GetParam();
  TIndexedTable t(FourIndexes(), c.nameSize);
  std::mt19937 rng(c.seed);
  std::map<std::int32_t, TPerson> model;
  std::int32_t nextID = 0;
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_NO_THROW(t.CheckInvariants());
    for (const char* index : kIndexes) {
      SCOPED_TRACE(index);
      TKeyOrder(t, index).Expect(t.Walk(index), model);
    }
  };
  struct TRound {
    std::string filter;
    std::function<bool(const TPerson&)> deletes;
  };
  for (std::int32_t round = 0; round < c.rounds; ++round) {
    while (static_cast<std::int32_t>(model.size()) < c.records) {
      const TPerson p = RandomPerson(rng, nextID++);
      t.Insert(p);
      model[p.id] = p;
    }
    const std::int32_t low = model.begin()->first;
    const std::int32_t span = nextID - low;
    const auto any = [&] { return low + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(span)); };
    TRound r;
    switch (rng() % 6) {
      case 0:
      case 1: {  // a range of ids, usually across many leaves
        std::int32_t a = any(), b = any();
        if (a > b) std::swap(a, b);
        r = {"ID >= " + std::to_string(a) + " AND ID <= " + std::to_string(b),
             [a, b](const TPerson& p) { return p.id >= a && p.id <= b; }};
        break;
      }
      case 2: {  // a single key
        const std::int32_t id = std::next(model.begin(), static_cast<long>(rng() % model.size()))->first;
        r = {"ID = " + std::to_string(id), [id](const TPerson& p) { return p.id == id; }};
        break;
      }
      case 3: {  // a run of equal keys of the non-unique indexes
        const auto group = static_cast<std::int32_t>(rng() % 6);
        r = {"Grp = " + std::to_string(group), [group](const TPerson& p) { return p.group == group; }};
        break;
      }
      case 4: {  // contiguous in one index, scattered over the others
        const auto number = static_cast<std::int32_t>(rng() % 301) - 150;
        r = {"Number > " + std::to_string(number),
             [number](const TPerson& p) { return !p.nullNumber && p.number > number; }};
        break;
      }
      default: {  // all but one: every leaf of every tree
        const std::int32_t id = std::next(model.begin(), static_cast<long>(rng() % model.size()))->first;
        r = {"ID <> " + std::to_string(id), [id](const TPerson& p) { return p.id != id; }};
        break;
      }
    }
    // The list follows the cursor's index, or storage order.
    const char* order = rng() % 2 ? "ByID" : (rng() % 2 ? "" : "ByName");
    const std::string when = "round " + std::to_string(round) + ": " + r.filter + " in order " + order;
    t.cursor.SetIndexName(order);
    t.cursor.SetFilter(r.filter, 0, 1);
    ASSERT_NO_THROW(t.cursor.DeleteAllRecords()) << when;
    t.cursor.ClearFilter();
    std::erase_if(model, [&](const auto& entry) { return r.deletes(entry.second); });
    check(when);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, BTreeRunDelete,
    ::testing::Values(TRunCase{"short_keys", 3000, 24, 21, 30},
                      // Keys of 500 bytes: eight to a leaf, so runs are short,
                      // trees deep, and every run merges.
                      TRunCase{"long_keys", 600, 24, 22, 500},
                      // Leaves of two entries, nodes of three.
                      TRunCase{"page_filling_keys", 200, 24, 23, 1348}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.name); });

// Another cursor of the table, standing on the record just past the deleted
// range, steps from it to the records that remain on either side.
TEST(BTreeRunDeleteCursors, AnotherCursorKeepsItsPlaceAcrossTheDeletedRange) {
  TIndexedTable t(FourIndexes());
  for (std::int32_t i = 0; i < 1000; ++i) t.Insert({i, "n" + std::to_string(i % 37), i % 50, i % 6});
  THalvexLocalCursor other;
  other.Session = &t.session;
  other.TableName = "People";
  other.InMemory = true;
  other.OpenTable();
  other.RefreshFieldDefs();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(other.RecordSize));
  other.RecordBuffer = buffer.data();
  const auto id = [&] {
    std::int32_t value = -1;
    GetFieldValue(kPersonID, other.FieldDefs, &value, buffer.data());
    return value;
  };
  other.SetIndexName("ByID");
  other.SetBOF();
  while (other.GetRecord(kNavNext) == kGetFound && id() != 601) {
  }
  ASSERT_EQ(id(), 601);

  t.cursor.SetIndexName("ByID");
  t.cursor.SetFilter("ID >= 100 AND ID <= 600", 0, 1);
  t.cursor.DeleteAllRecords();
  t.cursor.ClearFilter();
  EXPECT_EQ(t.cursor.GetRecordCount(), 499);

  for (const std::int32_t expected : {99, 98}) {
    ASSERT_EQ(other.GetRecord(kNavPrior), kGetFound);
    EXPECT_EQ(id(), expected) << "the deleted range is stepped over";
  }
  for (const std::int32_t expected : {99, 601, 602}) {
    ASSERT_EQ(other.GetRecord(kNavNext), kGetFound);
    EXPECT_EQ(id(), expected);
  }
  other.CloseTable();
  t.CheckInvariants();
}

}  // namespace
}  // namespace halvex::testing
