// The record list of a restricted cursor with an active index, built by
// reading the records where they lie and ordering them by the index after:
// the same ids in the same order, with the same order flag, as a walk in
// index order that tests each record, over tables whose storage order the
// index order does not follow (deletes leave holes, updates move keys), and
// over temporary tables, which keep the walk in index order. The index's
// walk over its leaves is checked against its invariant checker, and a
// damaged leaf chain is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/access/record_bitmap.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/expr/expression.h"
#include "engine/storage/page_manager.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// A name long enough that the indexes on it span several levels of pages.
constexpr std::int32_t kNameSize = 120;

TPerson RandomPerson(std::mt19937& rng, std::int32_t id) {
  TPerson p{id, "n" + std::to_string(rng() % 40), static_cast<std::int32_t>(rng() % 60),
            static_cast<std::int32_t>(rng() % 4)};
  p.nullNumber = rng() % 12 == 0;
  return p;
}

// Fills the table with `count` people; a memory table then loses some and
// has others changed, so that slots and index order part ways.
void FillShuffled(TIndexedTable& t, std::mt19937& rng, std::int32_t count) {
  for (std::int32_t id = 1; id <= count; ++id) t.Insert(RandomPerson(rng, id));
  if (t.IsTemporary()) return;
  for (std::int32_t id = 1; id <= count; ++id) {
    const unsigned roll = rng() % 10;
    if (roll == 0)
      t.Delete(id);
    else if (roll == 1)
      t.Update(id, RandomPerson(rng, id));
  }
}

struct TListed {
  std::vector<std::int32_t> ids;  // person ids, in list order
  bool ascending = true;           // record ids ascend in that order
};

class SearchOrder : public ::testing::TestWithParam<TTableKind> {};

TEST_P(SearchOrder, AListBuiltInStorageOrderMatchesAWalkInIndexOrder) {
  TIndexedTable t(GetParam(), SearchIndexes(), kNameSize);
  std::mt19937 rng(20261214);
  FillShuffled(t, rng, 700);
  const std::int64_t records = t.cursor.GetRecordCount();
  ASSERT_GT(records, 500);

  // Pass rates from none through one record to all: the walk over the index
  // stops at the last passing id, so where it lies matters too.
  struct TRule {
    std::uint32_t modulus;  // passes when hash % modulus == rest
    std::uint32_t rest;
  };
  const TRule rules[] = {{1, 1}, {1, 0}, {static_cast<std::uint32_t>(records), 3}, {97, 5}, {10, 1}, {2, 0}, {3, 1}};
  const char* indexes[] = {"ByID", "ByNumber", "ByGroupName"};
  // An expression beside the callback that no index condition can stand
  // for, so that every record is read and tested.
  const char* filters[] = {nullptr, "Name <> 'n7'", "Number + 0 > 20"};
  for (int round = 0; round < 60; ++round) {
    const TRule rule = rules[rng() % std::size(rules)];
    const char* index = indexes[rng() % std::size(indexes)];
    const char* filter = filters[rng() % std::size(filters)];
    const std::uint32_t salt = rng();
    SCOPED_TRACE(::testing::Message() << "round " << round << " [" << index << "] " << rule.rest << " mod "
                                      << rule.modulus << " " << (filter ? filter : "-"));
    auto accepts = [&](std::int32_t id) {
      return (static_cast<std::uint32_t>(id) * 2654435761u ^ salt) % rule.modulus == rule.rest;
    };

    // The old way: walk the index, test each record, list what passes.
    t.cursor.ClearFilter();
    t.cursor.OnFilterRecord = nullptr;
    t.cursor.SetIndexName(index);
    THalvexExpression oracle;
    if (filter) oracle.ParseFilter(&t.cursor, filter, true, false);
    TListed expected;
    TRecordID last;
    t.cursor.SetBOF();
    while (t.cursor.GetRecord(kNavNext) == kGetFound) {
      const TPerson p = t.Read();
      if (!accepts(p.id) || (filter && !oracle.IsTrue())) continue;
      const TRecordID id = t.cursor.CurrentRecordID;
      if (!expected.ids.empty() && (id.PageNo < last.PageNo || (id.PageNo == last.PageNo && id.PageItemNo <= last.PageItemNo)))
        expected.ascending = false;
      expected.ids.push_back(p.id);
      last = id;
    }

    // The search: every record is offered to the callback exactly once.
    std::vector<std::int32_t> offered;
    t.cursor.OnFilterRecord = [&](const std::uint8_t* record) {
      std::int32_t id = 0;
      GetFieldValue(kPersonID, t.cursor.FieldDefs, &id, record);
      offered.push_back(id);
      return accepts(id);
    };
    if (filter)
      t.cursor.SetFilter(filter, 0, 1);
    else
      t.cursor.ResetRecordList();
    TListed shown;
    t.cursor.SetBOF();
    while (t.cursor.GetRecord(kNavNext) == kGetFound) shown.ids.push_back(t.Read().id);
    ASSERT_EQ(shown.ids, expected.ids);
    EXPECT_EQ(t.cursor.GetRecordCount(), static_cast<std::int64_t>(expected.ids.size()));
    auto* list = dynamic_cast<THalvexRecordBitmap*>(t.cursor.RecordList.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->InIDOrder(), expected.ascending);
    list->CheckInvariants();
    // The expression goes first and stops a record it rejects.
    if (!filter) {
      EXPECT_EQ(static_cast<std::int64_t>(offered.size()), records);
      EXPECT_EQ(static_cast<std::int64_t>(std::set<std::int32_t>(offered.begin(), offered.end()).size()), records);
    }
    // Backward from the end and record numbers read the same list.
    std::vector<std::int32_t> backward;
    t.cursor.SetEOF();
    while (t.cursor.GetRecord(kNavPrior) == kGetFound) backward.insert(backward.begin(), t.Read().id);
    EXPECT_EQ(backward, expected.ids);
  }
  t.cursor.OnFilterRecord = nullptr;
  t.cursor.ClearFilter();
  t.CheckInvariants();
}

// A temporary table takes no changes through the cursor: memory only.
TEST(SearchOrderChanges, InsertsThroughTheFilteredCursorKeepTheListInIndexOrder) {
  TIndexedTable t(SearchIndexes(), kNameSize);
  std::mt19937 rng(7);
  FillShuffled(t, rng, 300);
  t.cursor.SetIndexName("ByNumber");
  t.cursor.SetFilter("Grp + 0 = 1", 0, 1);
  ASSERT_GT(t.cursor.GetRecordCount(), 0);
  t.Insert({1001, "n1", 30, 1});  // passes: placed after its nearest passing neighbour
  t.Insert({1002, "n1", 30, 2});  // does not pass
  t.Insert({1003, "n1", -1, 1});  // passes, before every number
  // The list as the inserts left it, not built again.
  std::vector<std::int32_t> kept;
  t.cursor.SetBOF();
  while (t.cursor.GetRecord(kNavNext) == kGetFound) kept.push_back(t.Read().id);
  t.cursor.ClearFilter();
  std::vector<std::int32_t> expected;
  for (const TPerson& p : t.Walk("ByNumber"))
    if (p.group == 1) expected.push_back(p.id);
  EXPECT_EQ(kept, expected);
  EXPECT_NE(std::find(kept.begin(), kept.end(), 1001), kept.end());
  // Nulls order first; -1 comes before every other number.
  const auto at1003 = std::find(kept.begin(), kept.end(), 1003);
  EXPECT_LT(at1003, std::find(kept.begin(), kept.end(), 1001));
  t.cursor.ClearFilter();
}

TEST_P(SearchOrder, TheIndexVisitsItsRecordIDsInKeyOrderAndStopsWhenAsked) {
  TIndexedTable t(GetParam(), SearchIndexes(), kNameSize);
  std::mt19937 rng(11);
  FillShuffled(t, rng, 600);
  for (const char* name : {"ByID", "ByNumber", "ByGroupName"}) {
    SCOPED_TRACE(name);
    THalvexBTreeIndex& index = t.Index(name);
    const THalvexBTreeCheck check = index.CheckInvariants(kNoSessionID);
    ASSERT_GT(check.LeafDepth, 0) << "the index should span more than one page";
    struct TVisit {
      std::vector<TRecordID> ids;
      std::size_t stopAfter;
    };
    for (const std::size_t stopAfter : {check.RecordIDs.size(), std::size_t{1}, check.RecordIDs.size() / 2}) {
      TVisit visit{{}, stopAfter};
      index.VisitRecordIDs(kNoSessionID, [](void* context, const TRecordID& id) {
        auto& v = *static_cast<TVisit*>(context);
        v.ids.push_back(id);
        return v.ids.size() < v.stopAfter;
      }, &visit);
      const std::vector<TRecordID> expected(check.RecordIDs.begin(),
                                            check.RecordIDs.begin() + static_cast<std::ptrdiff_t>(stopAfter));
      EXPECT_EQ(visit.ids, expected) << "stop after " << stopAfter;
    }
  }
  // An empty index visits nothing.
  TIndexedTable empty(GetParam(), SearchIndexes(), kNameSize);
  bool visited = false;
  empty.Index("ByID").VisitRecordIDs(kNoSessionID, [](void* context, const TRecordID&) {
    *static_cast<bool*>(context) = true;
    return true;
  }, &visited);
  EXPECT_FALSE(visited);
}

// The equal-key visit against the step-by-step equal scan: groups of about
// 150 long keys span several leaves, numbers repeat about ten times, NULL
// is a key of its own, and keys outside the table visit nothing.
TEST_P(SearchOrder, AnEqualKeyVisitFindsWhatTheStepwiseScanFinds) {
  TIndexedTable t(GetParam(), SearchIndexes(), kNameSize);
  std::mt19937 rng(23);
  FillShuffled(t, rng, 600);
  struct TCase {
    const char* index;
    std::vector<TPerson> probes;
  };
  std::vector<TCase> cases{{"ByGroupName", {}}, {"ByNumber", {}}};
  for (std::int32_t group = -1; group <= 4; ++group) cases[0].probes.push_back({0, "", 0, group});
  for (std::int32_t number = -2; number <= 61; ++number) cases[1].probes.push_back({0, "", number, 0});
  TPerson nullNumber{0, "", 0, 0};
  nullNumber.nullNumber = true;
  cases[1].probes.push_back(nullNumber);
  struct TVisit {
    std::vector<TRecordID> ids;
    std::size_t stopAfter;
  };
  auto collect = [](void* context, const TRecordID& id) {
    auto& v = *static_cast<TVisit*>(context);
    v.ids.push_back(id);
    return v.ids.size() < v.stopAfter;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.index);
    THalvexBTreeIndex& index = t.Index(c.index);
    const THalvexBTreeCheck check = index.CheckInvariants(kNoSessionID);
    ASSERT_GT(check.LeafDepth, 0) << "the index should span more than one page";
    std::vector<std::uint8_t> key(static_cast<std::size_t>(std::max(index.KeyRef().KeySize(), 1)));
    std::size_t total = 0;
    for (const TPerson& probe : c.probes) {
      SCOPED_TRACE("group " + std::to_string(probe.group) + ", number " +
                   (probe.nullNumber ? std::string("NULL") : std::to_string(probe.number)));
      t.Fill(probe);
      index.KeyRef().BuildKey(t.buffer.data(), key.data());
      THalvexIndexCondition equal;
      equal.Type = kConditionEqual;
      equal.Key = key.data();
      equal.ColumnCount = 1;
      std::vector<TRecordID> stepwise;
      THalvexKeyPath path;
      TRecordID id;
      for (bool first = true; index.EqualScanNext(kNoSessionID, first, equal, path, id); first = false)
        stepwise.push_back(id);
      TVisit all{{}, SIZE_MAX};
      index.VisitEqualRecordIDs(kNoSessionID, equal, path, collect, &all);
      EXPECT_EQ(all.ids, stepwise);
      total += all.ids.size();
      TVisit one{{}, 1};
      index.VisitEqualRecordIDs(kNoSessionID, equal, path, collect, &one);
      EXPECT_EQ(one.ids, std::vector<TRecordID>(stepwise.begin(), stepwise.begin() + (stepwise.empty() ? 0 : 1)));
    }
    // Every entry has one of the keys probed.
    EXPECT_EQ(total, check.RecordIDs.size());
  }
}

// Index pages may come from a table stream: a leaf chained back to itself
// is refused instead of being walked for ever.
TEST(SearchOrderDamage, ALeafChainThatLoopsIsRefused) {
  TIndexedTable t(SearchIndexes(), kNameSize);
  for (std::int32_t id = 1; id <= 5; ++id) t.Insert({id, "n", id, 0});
  THalvexBTreeIndex& index = t.Index("ByID");
  const std::int32_t root = index.RootPageNo();
  {
    THalvexPage* page = t.Pages().GetPage(kNoSessionID, root, nullptr);
    THalvexPageHold hold(t.Pages(), page);
    ASSERT_EQ(page->Buffer()[1], 1) << "the root should be the only leaf";
    // Bytes 6..9: the next leaf.
    for (int i = 0; i < 4; ++i) page->Buffer()[6 + i] = static_cast<std::uint8_t>(root >> (8 * i));
  }
  std::int32_t visits = 0;
  ExpectHalvexError(20070, "Index error: invalid page number", [&] {
    index.VisitRecordIDs(kNoSessionID, [](void* context, const TRecordID&) {
      ++*static_cast<std::int32_t*>(context);
      return true;
    }, &visits);
  });
  EXPECT_EQ(visits, 5);
  // Mended, the walk lists the five again.
  {
    THalvexPage* page = t.Pages().GetPage(kNoSessionID, root, nullptr);
    THalvexPageHold hold(t.Pages(), page);
    for (int i = 0; i < 4; ++i) page->Buffer()[6 + i] = 0xFF;
  }
  visits = 0;
  index.VisitRecordIDs(kNoSessionID, [](void* context, const TRecordID&) {
    ++*static_cast<std::int32_t*>(context);
    return true;
  }, &visits);
  EXPECT_EQ(visits, 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SearchOrder, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);

}  // namespace
}  // namespace halvex::testing
