// Building an index over a filled table (sorted runs laid out as pages)
// against the same index kept up by inserts: the same keys in the same
// order, equal keys in storage order, whole trees that later changes, a
// save and a reload keep whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/access/tests/btree_random.h"
#include "engine/access/tests/indexed_table.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"

namespace halvex::testing {
namespace {

struct TBulkCase {
  const char* name;
  std::vector<THalvexIndexColumn> columns;
};

// Every key kind of the people table: text with and without case, integers
// with NULLs both ways, several columns mixing directions.
const std::vector<TBulkCase>& Cases() {
  static const std::vector<TBulkCase> cases = {
      {"text", {{"Name", 0, 0}}},
      {"text_nocase", {{"Name", 0, 1}}},
      {"integer_with_nulls", {{"Number", 0, 0}}},
      {"integer_desc_with_nulls", {{"Number", 1, 0}}},
      {"group_then_text_desc_nocase", {{"Grp", 0, 0}, {"Name", 1, 1}}},
      {"group_number_id", {{"Grp", 1, 0}, {"Number", 0, 0}, {"ID", 0, 0}}},
  };
  return cases;
}

std::vector<std::int32_t> IDs(const std::vector<TPerson>& rows) {
  std::vector<std::int32_t> ids;
  for (const TPerson& p : rows) ids.push_back(p.id);
  return ids;
}

// The index "Built" made by AddIndex over the filled table lists the keys of
// "Kept" (same columns, kept up by inserts) in the same order; built from one
// run, its equal keys are in storage order (later runs are inserted, and an
// insert puts an equal key where its search lands); both trees pass their
// checks.
void ExpectSameIndex(TIndexedTable& t, const std::map<std::int32_t, TPerson>& model, bool oneRun) {
  ASSERT_NO_THROW(t.CheckInvariants());
  const std::vector<TPerson> kept = t.Walk("Kept");
  const std::vector<TPerson> built = t.Walk("Built");
  TKeyOrder order(t, "Built");
  order.Expect(built, model);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(kept.size(), built.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    ASSERT_EQ(order.Compare(kept[i], built[i]), 0) << "another key at " << i;
  std::map<std::int32_t, std::size_t> storage;
  for (const TPerson& p : t.Walk("")) storage.emplace(p.id, storage.size());
  for (std::size_t i = 1; i < built.size(); ++i) {
    if (oneRun && order.Compare(built[i - 1], built[i]) == 0) {
      ASSERT_LT(storage[built[i - 1].id], storage[built[i].id]) << "equal keys out of storage order at " << i;
    }
  }
  // The backward walk sees the same entries.
  EXPECT_EQ(IDs(t.Walk("Built", false)), IDs(built));
}

// Saves the table, loads it into a fresh database and walks "Built" there.
void ExpectReloadKeeps(TIndexedTable& t) {
  const bool temporary = t.IsTemporary();
  const std::vector<std::uint8_t> saved = SavedBytes(t.Table());
  const std::vector<std::int32_t> expected = IDs(t.Walk("Built"));
  TFreshDatabase fresh(temporary);
  const std::string name = fresh.Load(saved);
  THalvexTableData& reloaded = *fresh.Data().FindTable(name);
  THalvexLocalCursor reader;
  fresh.Open(reader, name);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(reader.RecordSize));
  reader.RecordBuffer = buffer.data();
  reader.SetIndexName("Built");
  reader.SetBOF();
  std::vector<std::int32_t> ids;
  while (reader.GetRecord(kNavNext) == kGetFound) {
    std::int32_t id = 0;
    GetFieldValue(kPersonID, reader.FieldDefs, &id, buffer.data());
    ids.push_back(id);
  }
  EXPECT_EQ(ids, expected);
  EXPECT_NO_THROW(reloaded.IndexManager()->CheckInvariants(&fresh.session));
  reader.CloseTable();
}

struct TBulkParam {
  TTableKind kind;
  std::int32_t records;
  // Memory (bytes) the build's run bound is computed from; 0 leaves it.
  std::int64_t runMemory;
  bool oneRun;  // every key kind's pairs fit one run
  const char* name;
};

void PrintTo(const TBulkParam& p, std::ostream* os) { *os << p.name; }

class BTreeBulk : public ::testing::TestWithParam<TBulkParam> {};

TEST_P(BTreeBulk, BuildsTheIndexInsertsKeepForEveryKeyKind) {
  const TBulkParam& param = GetParam();
  std::uint32_t seed = 7;
  for (const TBulkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto indexes = std::make_unique<THalvexIndexDefs>();
    indexes->Add(IndexOn("Kept", c.columns));
    TIndexedTable t(param.kind, indexes, 8);
    std::mt19937 rng(seed++);
    std::map<std::int32_t, TPerson> model;
    std::map<std::int32_t, TRecordID> where;
    for (std::int32_t id = 0; id < param.records; ++id) {
      model[id] = RandomPerson(rng, id);
      where[id] = t.Insert(model[id]);
    }
    if (param.kind == TTableKind::Memory) {
      // Holes in storage order, filled again by later inserts.
      for (std::int32_t id = 0; id < param.records; id += 7) {
        t.DeleteRecord(where[id]);
        model.erase(id);
        where.erase(id);
      }
    }
    {
      // The table made its limits already; only the run bound drops.
      std::optional<TTemporaryLimitsOverride> runs;
      if (param.runMemory > 0) runs.emplace(param.runMemory, kTemporaryTestPageLimit);
      t.cursor.AddIndex(*IndexOn("Built", c.columns));
    }
    ExpectSameIndex(t, model, param.oneRun);
    if (::testing::Test::HasFatalFailure()) return;
    if (t.IsTemporary() && param.records > 1000) {
      EXPECT_TRUE(t.PagesInStream()) << "the tree reaches into the page stream";
      EXPECT_TRUE(t.RecordsInFile()) << "the records come from the record file";
    }
    ExpectReloadKeeps(t);
    // The built tree takes changes like any other: full pages split, thin
    // ones merge.
    for (std::int32_t op = 0; op < 600; ++op) {
      if (param.kind == TTableKind::Memory && rng() % 2 == 0 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        const std::int32_t id = it->first;
        if (rng() % 2 == 0) {
          t.DeleteRecord(where[id]);
          model.erase(id);
          where.erase(id);
        } else {
          model[id] = RandomPerson(rng, id);
          t.UpdateRecord(where[id], model[id]);
        }
      } else {
        const std::int32_t id = param.records + op;
        model[id] = RandomPerson(rng, id);
        where[id] = t.Insert(model[id]);
      }
    }
    ASSERT_NO_THROW(t.CheckInvariants());
    TKeyOrder(t, "Built").Expect(t.Walk("Built"), model);
  }
}

// A build compares text through collation sort keys made once per entry;
// inserts compare through the collation itself. Under the catalogue's
// locale (Hungarian, windows-1250) both must give one order for the texts
// where collation departs from byte order: accents, case, the digraphs
// "cs", "dz", "dzs", "gy", "ly", "ny", "sz", "ty", "zs" (and their
// doubled forms), punctuation, digits and the empty text, and texts alike in
// their first eight letters.
TEST(BTreeBulkText, SortKeysOrderAsTheCollationDoes) {
  platform::SetUserLocale("hu_HU");
  platform::SetAnsiCodePage(1250);
  struct TRestore {
    ~TRestore() {
      platform::SetAnsiCodePage(0);
      platform::SetUserLocale("");
    }
  } restore;
  const std::vector<std::string> texts = {
      "", "a", "A", "\xe1", "\xc1", "az", "\xe1z", "b", "c", "cz", "cs", "Cs", "CS", "ccs", "csa", "cza", "d",
      "dz", "dzs", "dzsa", "dza", "e", "\xe9", "g", "gy", "gya", "gz", "l", "ly", "lz", "n", "ny", "nz", "o", "\xf3",
      "\xf6", "\xf5", "\xd5", "\xd6", "s", "sz", "sza", "szs", "t", "ty", "tz", "u", "\xfa", "\xfc", "\xfb",
      "z", "zs", "zsa", "zz", "-a", "'a", "a-b", "ab", "a b", "1", "10", "9", "A1", "a1", "\xe1rv\xedzt\xfbr\xf5",
      "ARV\xcdZT\xdbR\xd5", "\xf5rs\xe9g", "orseg", "\xd5rs\xe9g", "Orseg",
      // Simple texts (no contraction letter) get their prefix without the
      // collator; these tie in it (case, a ninth character) and the whole
      // keys, made only then, decide.
      "w1234567", "W1234567", "w12345678", "w1234567z", "w1234567Z", "w123456", "abababab1", "ABABABAB1",
      "abababab", "Abababab", "abababab2", "ababababcs", "ababababc", "w1234567\xe1"};
  for (const TBulkCase& c : std::vector<TBulkCase>{{"text", {{"Name", 0, 0}}},
                                                   {"text_nocase", {{"Name", 0, 1}}},
                                                   {"text_desc", {{"Name", 1, 0}}},
                                                   {"group_then_text_desc_nocase", {{"Grp", 0, 0}, {"Name", 1, 1}}}}) {
    SCOPED_TRACE(c.name);
    for (TTableKind kind : {TTableKind::Memory, TTableKind::Temporary}) {
      auto indexes = std::make_unique<THalvexIndexDefs>();
      indexes->Add(IndexOn("Kept", c.columns));
      TIndexedTable t(kind, indexes, 12);
      std::map<std::int32_t, TPerson> model;
      std::mt19937 rng(11);
      // Every text twice, in a scattered order.
      std::vector<std::string> order;
      for (int round = 0; round < 2; ++round) order.insert(order.end(), texts.begin(), texts.end());
      std::shuffle(order.begin(), order.end(), rng);
      for (std::size_t i = 0; i < order.size(); ++i) {
        TPerson p;
        p.id = static_cast<std::int32_t>(i);
        p.name = order[i];
        p.group = static_cast<std::int32_t>(rng() % 2);
        model[p.id] = p;
        t.Insert(p);
      }
      t.cursor.AddIndex(*IndexOn("Built", c.columns));
      ExpectSameIndex(t, model, true);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Keys that come in storage order skip the sort, and sorted chunks that
// follow on from each other skip the merge: the built index must still
// list what the kept one lists, equal keys in storage order, whether the
// order holds everywhere, breaks at a few places or holds within chunks
// only. Chunks of about a thousand pairs, merged within one run.
TEST(BTreeBulkOrdered, KeysInOrderOrNearlySoBuildTheKeptOrder) {
  struct TOrderedCase {
    const char* name;
    std::function<void(std::int32_t id, TPerson& person)> shape;
    bool descending;
  };
  const std::vector<TOrderedCase> cases = {
      {"ascending_with_ties", [](std::int32_t id, TPerson& p) { p.number = id / 3; }, false},
      {"all_equal", [](std::int32_t, TPerson& p) { p.number = 5; }, false},
      {"nulls_then_ascending", [](std::int32_t id, TPerson& p) { p.nullNumber = id < 1500; p.number = p.nullNumber ? 0 : id; }, false},
      {"ascending_into_descending_index", [](std::int32_t id, TPerson& p) { p.number = id; }, true},
      {"descending_into_descending_index", [](std::int32_t id, TPerson& p) { p.number = -id; }, true},
      {"a_few_swaps", [](std::int32_t id, TPerson& p) { p.number = id % 997 == 996 ? id - 500 : id; }, false},
      {"sorted_stretches", [](std::int32_t id, TPerson& p) { p.number = id % 2500; }, false},
  };
  for (const TOrderedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<THalvexIndexColumn> columns = {{"Number", static_cast<std::uint8_t>(c.descending ? 1 : 0), 0}};
    auto indexes = std::make_unique<THalvexIndexDefs>();
    indexes->Add(IndexOn("Kept", columns));
    TIndexedTable t(TTableKind::Memory, indexes, 8);
    std::mt19937 rng(3);
    std::map<std::int32_t, TPerson> model;
    for (std::int32_t id = 0; id < 12000; ++id) {
      TPerson person = RandomPerson(rng, id);
      person.nullNumber = false;
      c.shape(id, person);
      model[id] = person;
      t.Insert(person);
    }
    {
      std::optional<TTemporaryLimitsOverride> runs;
      runs.emplace(8 * 1024 * 1024, kTemporaryTestPageLimit);
      t.cursor.AddIndex(*IndexOn("Built", columns));
    }
    ExpectSameIndex(t, model, true);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Entries take 11 to 21 bytes here: with 800 KiB a run holds every key
// kind's 12 000 pairs, sorted in chunks of about a thousand (a 64th of the
// bound) and merged; with the 64 KiB floor a run holds three to six
// thousand, so 12 000 rows go in several runs, the later ones inserted.
INSTANTIATE_TEST_SUITE_P(
    Tables, BTreeBulk,
    ::testing::Values(TBulkParam{TTableKind::Memory, 0, 0, true, "memory_empty"},
                      TBulkParam{TTableKind::Memory, 1, 0, true, "memory_one_record"},
                      TBulkParam{TTableKind::Memory, 3000, 0, true, "memory"},
                      TBulkParam{TTableKind::Memory, 12000, 8 * 1024 * 1024, true, "memory_chunks_merged"},
                      TBulkParam{TTableKind::Memory, 12000, 64 * 1024, false, "memory_several_runs"},
                      TBulkParam{TTableKind::Temporary, 3000, 0, true, "temporary_spilling"},
                      TBulkParam{TTableKind::Temporary, 12000, 64 * 1024, false, "temporary_several_runs"}),
    [](const ::testing::TestParamInfo<TBulkParam>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex::testing
