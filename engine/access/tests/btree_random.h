#pragma once
// Random inserts, updates and deletes on a table with three indexes (text
// NOCASE, integer DESC, two columns), checked after every batch against a
// model, then saved, reloaded and navigated again. Shared by the regular
// test and the heavy one. A temporary table only appends: it takes random
// records one after another and is checked the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/access/tests/indexed_table.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/temporary_database_data.h"

namespace halvex::testing {

struct TRandomCase {
  const char* name;
  std::int32_t records;  // the table grows to about this many, then shrinks
  std::int32_t batches;
  std::uint32_t seed;
  std::int32_t nameSize;
};

inline void PrintTo(const TRandomCase& c, std::ostream* os) { *os << c.name; }

// A person with short names of few letters, so that keys repeat, and some
// NULL numbers.
inline TPerson RandomPerson(std::mt19937& rng, std::int32_t id) {
  static const char kLetters[] = "aAbBcCdDeE-'";
  TPerson p;
  p.id = id;
  const int length = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < length; ++i) p.name += kLetters[rng() % (sizeof kLetters - 1)];
  p.nullNumber = rng() % 10 == 0;
  p.number = p.nullNumber ? 0 : static_cast<std::int32_t>(rng() % 301) - 150;
  p.group = static_cast<std::int32_t>(rng() % 6);
  return p;
}

inline std::vector<std::uint8_t> SavedBytes(THalvexTableData& table) {
  THalvexMemoryStream stream;
  table.SaveToStream(stream, 0, true, 0, 1);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
  stream.SetPosition(0);
  if (!bytes.empty()) stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// A database of a table's kind to load its saved bytes into; a temporary
// table comes back under a new name.
struct TFreshDatabase {
  explicit TFreshDatabase(bool isTemporary) : temporary(isTemporary) {}

  THalvexDatabaseData& Data() {
    return temporary ? static_cast<THalvexDatabaseData&>(temporaryData) : memory;
  }

  // Loads the bytes and returns the name the table has here.
  std::string Load(const std::vector<std::uint8_t>& saved, std::string name = "People") {
    THalvexMemoryStream stream;
    stream.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
    stream.SetPosition(0);
    THalvexLocalCursor loader;
    loader.Session = &session;
    loader.InMemory = !temporary;
    loader.Temporary = temporary;
    loader.LoadTableFromStream(stream);
    return temporary ? loader.TableName : name;
  }

  // Opens reader on the loaded table, its field definitions read.
  void Open(THalvexLocalCursor& reader, const std::string& name) {
    reader.Session = &session;
    reader.TableName = name;
    reader.InMemory = !temporary;
    reader.Temporary = temporary;
    reader.OpenTable();
    reader.RefreshFieldDefs();
  }

  bool temporary;
  THalvexMemoryDatabaseData memory{"FRESH"};
  THalvexTemporaryDatabaseData temporaryData{"TEMP"};
  TTestSession session{&Data()};
};

inline void RunRandomChanges(const TRandomCase& c, TTableKind kind = TTableKind::Memory) {
  TIndexedTable t(kind, ThreeIndexes(), c.nameSize);
  const bool appendOnly = t.IsTemporary();
  std::mt19937 rng(c.seed);
  std::map<std::int32_t, TPerson> model;
  std::map<std::int32_t, TRecordID> where;
  std::int32_t nextID = 0;
  auto randomPerson = [&](std::int32_t id) {
    static const char kLetters[] = "aAbBcCdDeE-'";
    TPerson p;
    p.id = id;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < length; ++i) p.name += kLetters[rng() % (sizeof kLetters - 1)];
    p.nullNumber = rng() % 10 == 0;
    p.number = p.nullNumber ? 0 : static_cast<std::int32_t>(rng() % 101) - 50;
    p.group = static_cast<std::int32_t>(rng() % 6);
    return p;
  };
  // The ids in the model, for picking one at random in constant time.
  std::vector<std::int32_t> ids;
  std::map<std::int32_t, std::size_t> slot;
  auto anyID = [&] { return ids[rng() % ids.size()]; };
  auto forget = [&](std::int32_t id) {
    const std::size_t at = slot[id];
    ids[at] = ids.back();
    slot[ids[at]] = at;
    ids.pop_back();
    slot.erase(id);
  };
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_NO_THROW(t.CheckInvariants());
    for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) {
      SCOPED_TRACE(index);
      TKeyOrder(t, index).Expect(t.Walk(index), model);
    }
    TKeyOrder(t, "ByNumber").Expect(t.Walk("ByNumber", false), model);
    // Each key's entries, as an equal-key lookup (a join's) visits them:
    // over a DESC whole-number key with NULLs and over a whole-number first
    // column of two, every value present and some absent.
    auto visited = [&](const char* indexName, const TPerson& probe) {
      THalvexBTreeIndex& index = t.Index(indexName);
      t.Fill(probe);
      std::vector<std::uint8_t> key(static_cast<std::size_t>(std::max(index.KeyRef().KeySize(), 1)));
      index.KeyRef().BuildKey(t.buffer.data(), key.data());
      THalvexIndexCondition equal;
      equal.Type = kConditionEqual;
      equal.Key = key.data();
      equal.ColumnCount = 1;
      std::vector<std::uint64_t> found;
      THalvexKeyPath path;
      index.VisitEqualRecordIDs(
          kNoSessionID, equal, path,
          [](void* context, const TRecordID& id) {
            static_cast<std::vector<std::uint64_t>*>(context)->push_back(
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.PageNo)) << 16 |
                static_cast<std::uint16_t>(id.PageItemNo));
            return true;
          },
          &found);
      std::sort(found.begin(), found.end());
      return found;
    };
    auto expected = [&](auto matches) {
      std::vector<std::uint64_t> ids;
      for (const auto& [id, p] : model)
        if (matches(p))
          ids.push_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(where[id].PageNo)) << 16 |
                        static_cast<std::uint16_t>(where[id].PageItemNo));
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    for (std::int32_t number = -52; number <= 52; ++number) {
      TPerson probe{0, "", number, 0};
      ASSERT_EQ(visited("ByNumber", probe), expected([&](const TPerson& p) { return !p.nullNumber && p.number == number; }))
          << "number " << number;
    }
    TPerson nullProbe{0, "", 0, 0};
    nullProbe.nullNumber = true;
    ASSERT_EQ(visited("ByNumber", nullProbe), expected([](const TPerson& p) { return p.nullNumber; })) << "NULL";
    for (std::int32_t group = -1; group <= 6; ++group) {
      TPerson probe{0, "", 0, group};
      ASSERT_EQ(visited("ByGroupName", probe), expected([&](const TPerson& p) { return p.group == group; }))
          << "group " << group;
    }
  };

  // Growing for the first half, shrinking in the second; appending only up
  // to the record count.
  const std::int32_t operations = appendOnly ? c.records : 2 * c.records;
  const std::int32_t total = appendOnly ? operations : 2 * operations;
  const std::int32_t perBatch = std::max(1, total / c.batches);
  for (std::int32_t op = 0; op < total; ++op) {
    const bool growing = op < operations;
    const std::uint32_t roll = rng() % 100;
    if (appendOnly || model.empty() || (growing ? roll < 60 : roll < 20)) {
      const TPerson p = randomPerson(nextID++);
      where[p.id] = t.Insert(p);
      model[p.id] = p;
      slot[p.id] = ids.size();
      ids.push_back(p.id);
    } else if (growing ? roll < 85 : roll < 45) {
      const std::int32_t id = anyID();
      const TPerson p = randomPerson(id);
      t.UpdateRecord(where[id], p);
      model[id] = p;
    } else {
      const std::int32_t id = anyID();
      t.DeleteRecord(where[id]);
      model.erase(id);
      where.erase(id);
      forget(id);
    }
    if ((op + 1) % perBatch == 0) {
      check("after a batch");
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (op + 1 == operations) {
      check("at the largest");
      if (::testing::Test::HasFatalFailure()) return;
      if (appendOnly) {
        EXPECT_TRUE(t.PagesInStream()) << "the trees reach into the page stream";
        EXPECT_TRUE(t.RecordsInFile()) << "the records reach into the record file";
      }
      // Saved, reloaded and navigated again: the same walks, and the same bytes saved again.
      const std::vector<std::uint8_t> saved = SavedBytes(t.Table());
      std::vector<std::vector<TPerson>> walks;
      for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) walks.push_back(t.Walk(index));
      TFreshDatabase fresh(appendOnly);
      const std::string name = fresh.Load(saved);
      EXPECT_EQ(name.starts_with("TEMPORARY_TABLE_"), appendOnly) << name;
      THalvexTableData& reloaded = *fresh.Data().FindTable(name);
      EXPECT_EQ(SavedBytes(reloaded), saved) << "a reloaded table saves the bytes it was loaded from";
      THalvexLocalCursor reader;
      fresh.Open(reader, name);
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(reader.RecordSize));
      reader.RecordBuffer = buffer.data();
      std::size_t w = 0;
      for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) {
        reader.SetIndexName(index);
        reader.SetBOF();
        std::vector<std::int32_t> ids;
        while (reader.GetRecord(kNavNext) == kGetFound) {
          std::int32_t id = 0;
          GetFieldValue(kPersonID, reader.FieldDefs, &id, buffer.data());
          ids.push_back(id);
        }
        std::vector<std::int32_t> expected;
        for (const TPerson& p : walks[w++]) expected.push_back(p.id);
        EXPECT_EQ(ids, expected) << index;
      }
      reloaded.IndexManager()->CheckInvariants(&fresh.session);
      reader.CloseTable();  // a temporary table goes with it
    }
  }
  check("at the end");
}

}  // namespace halvex::testing
