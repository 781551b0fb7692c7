// Record positions in key order against a model: each record's position in
// each index, and the record at each position, are its place in a walk of
// that index, through rounds of inserts, updates and deletes over indexes of
// several leaves (a case-insensitive name, a descending number with nulls,
// a two-column key; equal keys everywhere). Positions among the records of
// a record list count only those. Records the index does not hold have no
// position. A list put into another index's order reads as that index's
// walk does, and costs a descent per record, not a walk over the leaves.
// A leaf chain that loops is refused instead of walked for ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/access/record_bitmap.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/expr/expression.h"
#include "engine/storage/page_manager.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Names this long put a few dozen entries on a leaf: every index but the
// one on the number spans several leaves and levels.
constexpr std::int32_t kNameSize = 120;

// Name NOCASE; Number DESC; Grp then Name.
std::unique_ptr<THalvexIndexDefs> PositionIndexes() { return ThreeIndexes(); }
const char* const kIndexes[] = {"ByName", "ByNumber", "ByGroupName"};

TPerson RandomPerson(std::mt19937& rng, std::int32_t id) {
  // Upper and lower case of the same names: equal under NOCASE.
  std::string name = (rng() % 2 ? "N" : "n") + std::to_string(rng() % 30);
  TPerson p{id, name, static_cast<std::int32_t>(rng() % 50), static_cast<std::int32_t>(rng() % 4)};
  p.nullNumber = rng() % 10 == 0;
  if (p.nullNumber) p.number = 0;
  return p;
}

class TPositionModel {
 public:
  explicit TPositionModel(TIndexedTable& table) : t_(table) {}

  void Insert(const TPerson& p) {
    ids_[p.id] = t_.Insert(p);
    people_[p.id] = p;
  }
  void Update(std::int32_t id, const TPerson& p) {
    t_.UpdateRecord(ids_.at(id), p);
    people_[id] = p;
  }
  // The record goes; its id and former values are kept to ask about.
  void Delete(std::int32_t id) {
    t_.DeleteRecord(ids_.at(id));
    gone_.push_back({ids_.at(id), people_.at(id)});
    ids_.erase(id);
    people_.erase(id);
  }
  std::vector<std::int32_t> Living() const {
    std::vector<std::int32_t> ids;
    for (const auto& [id, p] : people_) ids.push_back(id);
    return ids;
  }

  // Every position of the index agrees with its walk, checked against the
  // model's keys; the walk's ids are returned.
  std::vector<TRecordID> CheckIndex(const char* name) {
    SCOPED_TRACE(name);
    std::vector<TRecordID> order;
    const std::vector<TPerson> walk = t_.Walk(name);
    TKeyOrder(t_, name).Expect(walk, people_);
    if (::testing::Test::HasFatalFailure()) return order;
    for (const TPerson& p : walk) order.push_back(ids_.at(p.id));
    THalvexBTreeIndex& index = t_.Index(name);
    const std::int32_t session = SessionIDOf(t_.cursor.SessionContext());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto position = static_cast<std::int64_t>(i + 1);
      EXPECT_TRUE(t_.GoToRecordKeepingIndex(order[i]));
      EXPECT_EQ(index.GetRecordPosition(session, order[i], nullptr, t_.buffer.data()), position) << "record " << i;
      TRecordID at;
      index.GetRecordAtPosition(session, nullptr, at, position, false);
      EXPECT_EQ(at, order[i]) << "position " << position;
    }
    // Through the cursor: record numbers in index order both ways.
    t_.cursor.SetIndexName(name);
    for (std::size_t i = 0; i < order.size(); i += 7) {
      t_.cursor.SetRecNo(static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(t_.cursor.CurrentRecordID, order[i]);
      EXPECT_EQ(t_.cursor.GetRecord(kNavCurrent), kGetFound);
      EXPECT_EQ(t_.cursor.GetRecNo(), static_cast<std::int64_t>(i + 1));
    }
    if (!order.empty()) {
      t_.cursor.SetRecNo(static_cast<std::int64_t>(order.size()) + 5);
      EXPECT_EQ(t_.cursor.CurrentRecordID, order.back()) << "a number past the count goes to the last record";
    }
    // Records the index does not hold: gone ones, and a living record asked
    // with a key it does not have.
    for (const auto& [id, p] : gone_) {
      t_.Fill(p);
      EXPECT_EQ(index.GetRecordPosition(session, id, nullptr, t_.buffer.data()), -1);
    }
    if (!order.empty()) {
      EXPECT_TRUE(t_.GoToRecordKeepingIndex(order[0]));
      TPerson other = t_.Read();
      other.name = "zz-not-there";
      other.group = 99;
      other.number = -7;
      other.nullNumber = false;
      t_.Fill(other);
      EXPECT_EQ(index.GetRecordPosition(session, order[0], nullptr, t_.buffer.data()), -1);
    }
    return order;
  }

  // Positions counted among the records of a list (built here from a random
  // subset, in any order) and the listed record at each such position.
  void CheckListed(const char* name, const std::vector<TRecordID>& order, std::mt19937& rng) {
    SCOPED_TRACE(std::string(name) + " listed");
    THalvexRecordBitmap list(&t_.Table(), t_.cursor);
    list.Reset(false, static_cast<std::int64_t>(order.size()));
    std::vector<TRecordID> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    shuffled.resize(shuffled.size() / 3);
    for (const TRecordID& id : shuffled) list.Append(id);
    list.Reset(true);
    THalvexBTreeIndex& index = t_.Index(name);
    const std::int32_t session = SessionIDOf(t_.cursor.SessionContext());
    std::int64_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (list.IndexOf(order[i]) < 0) continue;
      ++rank;
      EXPECT_TRUE(t_.GoToRecordKeepingIndex(order[i]));
      EXPECT_EQ(index.GetRecordPosition(session, order[i], &list, t_.buffer.data()), rank);
      TRecordID at;
      index.GetRecordAtPosition(session, &list, at, rank, true);
      EXPECT_EQ(at, order[i]);
    }
    EXPECT_EQ(rank, static_cast<std::int64_t>(shuffled.size()));
  }

  // The cursor's list for a range on the index: its record numbers are the
  // places in the range, in the walk's order.
  void CheckRange(const char* name, const std::vector<TRecordID>& order) {
    SCOPED_TRACE(std::string(name) + " range");
    if (order.size() < 4) return;
    t_.cursor.SetIndexName(name);
    const std::size_t from = order.size() / 4, to = order.size() * 3 / 4;
    std::vector<std::uint8_t> low(t_.buffer.size()), high(t_.buffer.size());
    ASSERT_TRUE(t_.GoToRecordKeepingIndex(order[from]));
    low = t_.buffer;
    ASSERT_TRUE(t_.GoToRecordKeepingIndex(order[to]));
    high = t_.buffer;
    const std::int32_t columns = std::string(name) == "ByGroupName" ? 2 : 1;
    t_.cursor.SetRange(low.data(), high.data(), false, false, columns, columns);
    // Equal keys may stretch the range beyond the two records.
    std::vector<TRecordID> inRange;
    THalvexBTreeIndex& index = t_.Index(name);
    for (const TRecordID& id : order) {
      EXPECT_TRUE(t_.GoToRecordKeepingIndex(id));
      if (index.CompareRecordKeys(t_.buffer.data(), low.data(), columns) >= 0 &&
          index.CompareRecordKeys(t_.buffer.data(), high.data(), columns) <= 0)
        inRange.push_back(id);
    }
    ASSERT_EQ(t_.cursor.GetRecordCount(), static_cast<std::int64_t>(inRange.size()));
    const THalvexRecordList* list = t_.cursor.RecordList.get();
    ASSERT_NE(list, nullptr);
    const std::int32_t session = SessionIDOf(t_.cursor.SessionContext());
    for (std::size_t i = 0; i < inRange.size(); ++i) {
      EXPECT_TRUE(t_.GoToRecordKeepingIndex(inRange[i]));
      EXPECT_EQ(index.GetRecordPosition(session, inRange[i], list, t_.buffer.data()), static_cast<std::int64_t>(i + 1));
      t_.cursor.SetRecNo(static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(t_.cursor.CurrentRecordID, inRange[i]);
    }
    t_.cursor.CancelRange();
  }

 private:
  TIndexedTable& t_;
  std::map<std::int32_t, TRecordID> ids_;
  std::map<std::int32_t, TPerson> people_;
  std::vector<std::pair<TRecordID, TPerson>> gone_;
};

class Positions : public ::testing::TestWithParam<TTableKind> {};

TEST_P(Positions, MatchTheWalkOfEachIndexThroughChanges) {
  TIndexedTable t(GetParam(), PositionIndexes(), kNameSize);
  TPositionModel model(t);
  std::mt19937 rng(4201);
  std::int32_t next = 1;
  // After each kind of change on its own: every kind must drop what the
  // positions kept.
  auto checkAll = [&] {
    for (const char* index : kIndexes) {
      const std::vector<TRecordID> order = model.CheckIndex(index);
      ASSERT_FALSE(HasFatalFailure());
      model.CheckListed(index, order, rng);
      model.CheckRange(index, order);
      // The leaf starts the positions made describe the chain as it is.
      t.CheckInvariants();
    }
  };
  for (std::int32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const std::int32_t inserts = round == 0 ? 250 : 60;
    for (std::int32_t i = 0; i < inserts; ++i, ++next) model.Insert(RandomPerson(rng, next));
    checkAll();
    ASSERT_FALSE(HasFatalFailure());
    // Temporary tables take inserts only.
    if (t.IsTemporary()) continue;
    std::vector<std::int32_t> living = model.Living();
    std::shuffle(living.begin(), living.end(), rng);
    for (std::size_t i = 0; i < living.size() / 8; ++i) model.Delete(living[i]);
    checkAll();
    ASSERT_FALSE(HasFatalFailure());
    for (std::size_t i = living.size() / 8; i < living.size() / 4; ++i)
      model.Update(living[i], RandomPerson(rng, living[i]));
    checkAll();
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(t.Index("ByGroupName").KeptLeafStarts().Leaves(), 3) << "the test wants indexes of several leaves";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Positions, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);

// A filter that one index answers, listed in the order of another: the
// list reads as the active index's walk does, restricted to the records
// that pass. A short list takes each record's position (a descent each), a
// long one is ordered by one walk over the active index's leaves: both are
// met here, over each active index and keys ascending, descending and of
// two columns.
TEST(PositionsInAnotherOrder, AListThroughAnotherIndexReadsAsTheActiveIndexWalk) {
  TIndexedTable t(PositionIndexes(), kNameSize);
  TPositionModel model(t);
  std::mt19937 rng(99);
  for (std::int32_t id = 1; id <= 3000; ++id) model.Insert(RandomPerson(rng, id));
  std::vector<std::int32_t> living = model.Living();
  for (std::size_t i = 0; i < living.size(); i += 9) model.Delete(living[i]);
  struct TCase {
    const char* active;
    const char* filter;  // an index condition on another index
  };
  const TCase cases[] = {
      {"ByName", "Number = 7 AND Grp = 1"},      {"ByNumber", "Name = 'n7' AND Grp = 2"},
      {"ByGroupName", "Number = 3"},             {"ByName", "Number BETWEEN 10 AND 30"},
      {"ByGroupName", "Number >= 40"},           {"ByNumber", "Grp = 2"},
      {"ByGroupName", "Name > 'N2'"},            {"ByName", "Grp = 1 AND Name <> 'n3'"},
  };
  bool walked = false, descended = false;
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.active << " / " << c.filter);
    // The model order: the active index's walk, keeping what passes.
    THalvexExpression oracle;
    t.cursor.ClearFilter();
    t.cursor.SetIndexName(c.active);
    oracle.ParseFilter(&t.cursor, c.filter, true, false);
    std::vector<std::int32_t> expected;
    t.cursor.SetBOF();
    while (t.cursor.GetRecord(kNavNext) == kGetFound)
      if (oracle.IsTrue()) expected.push_back(t.Read().id);
    ASSERT_FALSE(expected.empty());

    t.cursor.SetFilter(c.filter, 0, 1);
    std::vector<std::int32_t> shown;
    t.cursor.SetBOF();
    while (t.cursor.GetRecord(kNavNext) == kGetFound) shown.push_back(t.Read().id);
    EXPECT_EQ(shown, expected);
    EXPECT_NE(t.cursor.LastSearchIndexID, t.cursor.IndexID) << "the search should walk another index";
    std::vector<std::int32_t> backward;
    t.cursor.SetEOF();
    while (t.cursor.GetRecord(kNavPrior) == kGetFound) backward.insert(backward.begin(), t.Read().id);
    EXPECT_EQ(backward, expected);
    auto* list = dynamic_cast<THalvexRecordBitmap*>(t.cursor.RecordList.get());
    ASSERT_NE(list, nullptr);
    list->CheckInvariants();
    // How the search ordered it, told by the search itself.
    THalvexRecordBitmap again(&t.Table(), t.cursor);
    again.Reset(false, 3000);
    THalvexSearchRequest request;
    request.List = &again;
    t.Table().Search(t.cursor, request);
    (request.OrderedByLeafWalk ? walked : descended) = true;
    t.cursor.ClearFilter();
  }
  EXPECT_TRUE(walked);
  EXPECT_TRUE(descended);
  t.CheckInvariants();
}

// What the listing reads: for a short list a descent per record (and the
// active index's leaf headers once after a change), for a long one one walk
// over the active index's leaves; never a walk over the earlier leaves for
// each record.
TEST(PositionsInAnotherOrder, AListThroughAnotherIndexReadsNoLeafTwicePerRecord) {
  TIndexedTable t(PositionIndexes(), kNameSize);
  for (std::int32_t id = 1; id <= 3000; ++id)
    t.Insert({id, "name" + std::to_string(id * 7919 % 3000), id % 200, id % 4});
  THalvexBTreeIndex& active = t.Index("ByName");
  const std::int32_t session = SessionIDOf(t.cursor.SessionContext());
  const std::int64_t leaves = active.LeafStarts(session).Leaves();
  ASSERT_GT(leaves, 40);
  const THalvexBTreeCheck shape = active.CheckInvariants(session);
  THalvexKeyPath path;
  ASSERT_TRUE(t.GoToRecordKeepingIndex(shape.RecordIDs[0]));
  ASSERT_TRUE(active.FindRecordEntry(session, shape.RecordIDs[0], path, t.buffer.data()));
  const std::int64_t depth = path.Count();
  t.cursor.SetIndexName("ByName");
  struct TCase {
    const char* filter;
    std::int64_t rows;
    bool walk;
  } const cases[] = {{"Number = 20", 15, false}, {"Number BETWEEN 20 AND 59", 600, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.filter);
    t.cursor.SetFilter(c.filter, 0, 1);
    // A change first: a short listing makes the leaf starts again.
    t.Insert({10000 + static_cast<std::int32_t>(c.rows), "name-late-" + std::to_string(c.rows), 0, 1});
    active.ClearKeyPathCache(-1);
    THalvexRecordBitmap list(&t.Table(), t.cursor);
    list.Reset(false, 3000);
    THalvexSearchRequest request;
    request.List = &list;
    const std::int64_t before = t.Pages().GetPageCalls();
    t.Table().Search(t.cursor, request);
    const std::int64_t fetched = t.Pages().GetPageCalls() - before;
    ASSERT_EQ(list.Count(), c.rows);
    EXPECT_EQ(request.OrderedByLeafWalk, c.walk);
    // The other index's walk over its range (a few pages per step), then
    // a descent per record or one walk over the leaves, plus the leaf
    // headers once.
    const std::int64_t bound = c.walk ? 2 * leaves + c.rows * 4 + 50 : leaves + c.rows * (depth + 4) + 50;
    EXPECT_LE(fetched, bound) << "fetched " << fetched << " pages for " << c.rows << " records over " << leaves
                              << " leaves";
    t.cursor.ClearFilter();
  }
}

// A damaged chain that loops must end in an error, for the walk that makes
// the leaf starts (next links) and for the count among listed records
// (previous links).
TEST(PositionsDamage, ALeafChainThatLoopsIsRefused) {
  TIndexedTable t(PositionIndexes(), kNameSize);
  TPositionModel model(t);
  std::mt19937 rng(5);
  for (std::int32_t id = 1; id <= 200; ++id) model.Insert(RandomPerson(rng, id));
  const std::vector<TRecordID> order = model.CheckIndex("ByName");
  THalvexBTreeIndex& index = t.Index("ByName");
  const std::int32_t session = SessionIDOf(t.cursor.SessionContext());
  const THalvexLeafStarts& starts = index.LeafStarts(session);
  ASSERT_GE(starts.Leaves(), 3);
  const std::int32_t first = starts.PageNoAt(0), second = starts.PageNoAt(1), third = starts.PageNoAt(2);
  auto link = [&](std::int32_t pageNo, int offset, std::int32_t to) {
    THalvexPage* page = t.Pages().GetPage(kNoSessionID, pageNo, nullptr);
    THalvexPageHold hold(t.Pages(), page);
    for (int i = 0; i < 4; ++i) page->Buffer()[offset + i] = static_cast<std::uint8_t>(to >> (8 * i));
  };
  const TRecordID last = order.back();
  ASSERT_TRUE(t.GoToRecordKeepingIndex(last));
  // Bytes 6..9: the next leaf. The second leaf leads back to the first.
  link(second, 6, first);
  // The damage is no change of the index: the test drops what it keeps.
  index.ClearKeyPathCache(-1);
  ExpectHalvexError(20070, "Index error: invalid page number",
                    [&] { index.GetRecordPosition(session, last, nullptr, t.buffer.data()); });
  link(second, 6, third);
  // Bytes 2..5: the previous leaf. The second leaf leads back to itself.
  link(second, 2, second);
  THalvexRecordBitmap list(&t.Table(), t.cursor);
  list.Reset(false, 10);
  list.Append(last);
  list.Reset(true);
  ExpectHalvexError(20071, "Index error: invalid page number",
                    [&] { index.GetRecordPosition(session, last, &list, t.buffer.data()); });
  link(second, 2, first);
  EXPECT_GT(index.GetRecordPosition(session, last, &list, t.buffer.data()), 0);
}

}  // namespace
}  // namespace halvex::testing
