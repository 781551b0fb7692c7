// The change journal of a memory table: every way of changing the table
// sends the journal a record before it returns, and the records replayed on
// a copy of the table as it was saved give the same table; a refused append
// leaves the table as the journal describes it; tables whose changes would
// reach other tables through foreign-key actions are refused; replay
// refuses records that do not fit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/compressed_blob_stream.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/tests/support/foreign_key_tables.h"
#include "engine/storage/tests/support/journaled_table.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

// One random change of the child, through one of the ways a table changes.
void RandomChange(TFamily& t, std::mt19937& random) {
  TOpenCursor& rows = *t.child;
  const std::int64_t count = t.Child().GetTotalRecordCount();
  const std::uint32_t pick = random() % 100;
  auto nth = [&] { return count > 0 && rows.GoToNth(static_cast<std::int64_t>(random() % count)); };
  if (pick < 35) {
    const std::optional<std::int32_t> parent =
        random() % 4 == 0 ? std::nullopt : std::optional<std::int32_t>(1 + random() % 5);
    // A code already taken is refused by the unique key and journals nothing.
    t.Insert(rows, static_cast<std::int32_t>(random() % 400), parent, random);
  } else if (pick < 38) {
    // An insert begun and given up draws a key value and keeps nothing.
    rows.cursor.InsertRecord(true);
    rows.cursor.InitRecordBuffer(rows.buffer.data(), true);
  } else if (pick < 58) {
    if (nth()) t.Update(rows, random, random() % 5 == 0);
  } else if (pick < 72) {
    if (nth()) rows.cursor.DeleteRecord();
  } else if (pick < 78) {
    rows.cursor.SetFilter("Code < " + std::to_string(random() % 120), 0, 1);
    rows.cursor.DeleteAllRecords();
    rows.cursor.ClearFilter();
  } else if (pick < 84) {
    rows.cursor.SetFilter("Code >= " + std::to_string(random() % 400), 0, 1);
    THalvexVariant title;
    title.SetAsString("bulk" + std::to_string(random() % 10));
    if (random() % 2) {
      rows.cursor.UpdateAllRecords({"Title"}, {title});
    } else {
      THalvexVariant picture;
      picture.SetAsString(std::string(random() % 3000, 'p'));
      rows.cursor.UpdateAllRecords({"Title", "Picture"}, {title, picture});
    }
    rows.cursor.ClearFilter();
  } else if (pick < 90) {
    // A parent goes and takes its children along, then comes back.
    const auto p = static_cast<std::int32_t>(1 + random() % 5);
    if (t.parents->GoTo(0, p)) {
      t.parents->DeleteCurrent();
      t.parents->Insert({p, p * 3});
    }
  } else if (pick < 95) {
    // A parent's key changes: its children lose their parent.
    const auto p = static_cast<std::int32_t>(1 + random() % 5);
    TIntegerRows& parents = *t.parents;
    if (parents.GoTo(0, p)) {
      std::vector<std::uint8_t> old(parents.buffer);
      parents.cursor.OldRecordBuffer = old.data();
      const std::int32_t moved = p + 50;
      SetFieldValue(0, parents.cursor.FieldDefs, &moved, parents.buffer.data());
      parents.cursor.PostRecord(false);
      ASSERT_EQ(parents.cursor.LastResult, kResultOK) << parents.cursor.LastErrorText;
      parents.DeleteCurrent();
      parents.Insert({p, p * 3});
    }
  } else if (pick < 97) {
    t.Child().EmptyTable(&rows.cursor, false);
  } else {
    // Everything at once: the table is emptied in one step.
    rows.cursor.DeleteAllRecords();
  }
}

TEST(TableJournal, RandomChangesThroughEveryPathReplayToTheSameTable) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    TFamily t;
    // Rows from before the journal started are in the saved stream.
    for (std::int32_t i = 0; i < 40; ++i) t.Insert(*t.child, 1000 + i, 1 + i % 5, random);
    t.StartJournal();
    for (std::int32_t step = 0; step < 400; ++step) {
      RandomChange(t, random);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(t.log.records.size(), 100u);
    EXPECT_EQ(t.log.structureChanges, 0);
    t.ExpectReplayGivesTheTable();
  }
}

TEST(TableJournal, SessionsOnThreadsReachTheJournalInTheOrderApplied) {
  TFamily t;
  t.StartJournal();
  constexpr std::int32_t kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (std::int32_t n = 0; n < kThreads; ++n)
    threads.emplace_back([&t, &failures, n] {
      try {
        TTestSession session(&t.database);
        TOpenCursor rows(session, "Child");
        std::mt19937 random(static_cast<std::uint32_t>(100 + n));
        for (std::int32_t step = 0; step < 150; ++step) {
          const std::int64_t count = t.Child().LockedGetRecordCount(rows.cursor);
          const std::uint32_t pick = random() % 10;
          if (pick < 5 || count == 0) {
            // Codes of each thread's own: no two threads' rows collide.
            t.Insert(rows, n * 1000 + step, 1 + step % 5, random, step % 4 == 0);
          } else if (pick < 8) {
            if (rows.GoToNth(static_cast<std::int64_t>(random() % count))) t.Update(rows, random, false);
          } else if (rows.GoToNth(static_cast<std::int64_t>(random() % count))) {
            rows.cursor.DeleteRecord();
          }
        }
      } catch (const platform::Exception& e) {
        failures[static_cast<std::size_t>(n)] = e.Message();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_GT(t.log.records.size(), 300u);
  t.ExpectReplayGivesTheTable();
}

// --- every field kind ------------------------------------------------------------------------

class JournalFieldKinds : public ::testing::TestWithParam<TFieldKind> {};

TEST_P(JournalFieldKinds, ValuesNullsAndKeyChangesReplayExactly) {
  const TFieldKind& kind = GetParam();
  TJournalLog log;
  THalvexMemoryDatabaseData database{"KINDS"};
  TTestSession session{&database};
  {
    THalvexFieldDefs fields;
    fields.AddField("ID", hftInteger, 0);
    THalvexFieldDef* value = fields.AddField("Value", kind.type, kind.size);
    value->BlobBlockSize = 1000;
    value->BlobCompressionAlgorithm = kind.type == hftBlob ? 1 : 0;
    fields.ComputeLayout();
    THalvexIndexDefs indexes;
    THalvexConstraintDefs constraints;
    AddKey(indexes, constraints, "PK", "ID", true);
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Kinds";
    creator.InMemory = true;
    creator.CreateTable(fields, indexes, constraints);
  }
  TOpenCursor rows(session, "Kinds");
  THalvexMemoryTableData& table = rows.Table();
  const std::vector<std::uint8_t> start = SavedTable(table);
  table.AttachJournal(std::make_unique<TMemoryJournal>(log));
  const THalvexFieldDef& field = *table.FieldDefs().Items(1);
  const bool blob = IsBlobBaseType(field.BaseType());
  std::mt19937 random(7);
  THalvexBlobScratch scratch;
  auto put = [&](bool null) {
    if (blob) {
      std::string bytes = null ? std::string() : std::string(1 + random() % 3000, 'x');
      for (char& c : bytes) c = static_cast<char>(random());
      table.StoreBlobBytes(rows.cursor, 1, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::int64_t>(bytes.size()), scratch);
    } else if (null) {
      SetFieldNull(rows.buffer.data(), 1, true);
    } else {
      PutRandomValue(field, 1, rows.buffer.data(), random);
    }
  };
  for (std::int32_t id = 1; id <= 4; ++id) {
    rows.cursor.InsertRecord(true);
    rows.cursor.InitRecordBuffer(rows.buffer.data(), true);
    SetFieldValue(0, table.FieldDefs(), &id, rows.buffer.data());
    put(id == 3);
    rows.cursor.PostRecord(true);
    ASSERT_EQ(rows.cursor.LastResult, kResultOK) << rows.cursor.LastErrorText;
  }
  // A value changed, a NULL given a value, a key changed, a record deleted.
  for (const std::int32_t n : {0, 2, 1}) {
    ASSERT_TRUE(rows.GoToNth(n));
    std::memcpy(rows.old.data(), rows.buffer.data(), rows.buffer.size());
    rows.cursor.OldRecordBuffer = rows.old.data();
    put(false);
    if (n == 1) {
      const std::int32_t id = 77;
      SetFieldValue(0, table.FieldDefs(), &id, rows.buffer.data());
    }
    rows.cursor.PostRecord(false);
    ASSERT_EQ(rows.cursor.LastResult, kResultOK) << rows.cursor.LastErrorText;
  }
  ASSERT_TRUE(rows.GoToNth(3));
  rows.cursor.DeleteRecord();
  ASSERT_EQ(rows.cursor.LastResult, kResultOK) << rows.cursor.LastErrorText;
  ASSERT_EQ(log.records.size(), 8u);

  TReplayedCopy copy(start, "Kinds");
  ASSERT_NO_THROW(copy.Apply(log.records));
  EXPECT_EQ(RowImages(copy.rows->cursor, copy.rows->Table()), RowImages(rows.cursor, table));
  EXPECT_EQ(RowImages(rows.cursor, table).size(), 3u);
  EXPECT_EQ(SequenceValues(copy.rows->Table()), SequenceValues(table));
  ASSERT_NO_THROW(CheckTableInvariants(copy.rows->cursor, copy.rows->Table()));
}

INSTANTIATE_TEST_SUITE_P(TableJournal, JournalFieldKinds, ::testing::ValuesIn(FieldKinds()),
                         [](const ::testing::TestParamInfo<TFieldKind>& info) { return std::string(info.param.name); });

TEST(TableJournal, KeysGivenRatherThanDrawnAreNotDrawnAgainAfterReplay) {
  TJournalLog log;
  THalvexMemoryDatabaseData database{"GIVEN"};
  TTestSession session{&database};
  {
    THalvexFieldDefs fields;
    fields.AddField("ID", hftAutoInc, 0);
    fields.AddField("Value", hftInteger, 0);
    fields.ComputeLayout();
    THalvexIndexDefs indexes;
    THalvexConstraintDefs constraints;
    AddKey(indexes, constraints, "PK", "ID", true);
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Given";
    creator.InMemory = true;
    creator.CreateTable(fields, indexes, constraints);
  }
  TOpenCursor rows(session, "Given");
  const std::vector<std::uint8_t> start = SavedTable(rows.Table());
  rows.Table().AttachJournal(std::make_unique<TMemoryJournal>(log));
  // As a copy does: the source's keys go in as they are, and the sequence
  // is moved past them at the end.
  for (const std::int32_t id : {40, 50}) {
    rows.cursor.InsertRecord(true);
    rows.cursor.InitRecordBuffer(rows.buffer.data(), true);
    SetFieldValue(0, rows.cursor.FieldDefs, &id, rows.buffer.data());
    rows.cursor.PostRecord(true);
    ASSERT_EQ(rows.cursor.LastResult, kResultOK) << rows.cursor.LastErrorText;
  }
  rows.cursor.SetLastAutoInc(0, 50);
  TReplayedCopy copy(start, "Given");
  ASSERT_NO_THROW(copy.Apply(log.records));
  EXPECT_EQ(SequenceValues(copy.rows->Table()), (std::vector<std::int64_t>{50}));
}

// --- a refused append ------------------------------------------------------------------------

struct TRefusalCase {
  const char* name;
  std::int64_t failingAppend;  // counted from the first append of the change
  // Whether the change is all or nothing (else: what the journal kept stays).
  bool whole;
  std::function<void(TFamily&, std::mt19937&)> change;
};

// Raises with the cursor's text when the cursor reports a refusal.
void Outcome(THalvexLocalCursor& cursor) {
  if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
}

const std::vector<TRefusalCase>& RefusalCases() {
  static const std::vector<TRefusalCase> cases = {
      {"InsertThroughTheCursor", 0, true,
       [](TFamily& t, std::mt19937& random) { t.Insert(*t.child, 5000, 1, random); }},
      {"UpdateOfValues", 0, true,
       [](TFamily& t, std::mt19937& random) {
         t.child->GoToNth(7);
         t.Update(*t.child, random, false);
         Outcome(t.child->cursor);
       }},
      {"UpdateOfThePrimaryKey", 0, true,
       [](TFamily& t, std::mt19937& random) {
         t.child->GoToNth(9);
         t.Update(*t.child, random, true);
         Outcome(t.child->cursor);
       }},
      {"DeleteThroughTheCursor", 0, true,
       [](TFamily& t, std::mt19937&) {
         t.child->GoToNth(11);
         t.child->cursor.DeleteRecord();
         Outcome(t.child->cursor);
       }},
      {"FilteredDeleteAll", 0, true,
       [](TFamily& t, std::mt19937&) {
         t.child->cursor.SetFilter("Code < 1200", 0, 1);
         t.child->cursor.DeleteAllRecords();
       }},
      {"FilteredDeleteAllHalfway", 1, false,
       [](TFamily& t, std::mt19937&) {
         t.child->cursor.SetFilter("Code < 1300", 0, 1);
         t.child->cursor.DeleteAllRecords();
       }},
      {"DeleteAllAtOnce", 0, true, [](TFamily& t, std::mt19937&) { t.child->cursor.DeleteAllRecords(); }},
      {"UpdateAllHalfway", 3, false,
       [](TFamily& t, std::mt19937&) {
         THalvexVariant title;
         title.SetAsString("all");
         t.child->cursor.SetFilter("Code < 1100", 0, 1);
         t.child->cursor.UpdateAllRecords({"Title"}, {title});
       }},
      {"EmptyTable", 0, true, [](TFamily& t, std::mt19937&) { t.Child().EmptyTable(&t.child->cursor, false); }},
      {"ParentDeleteCascadingHalfway", 1, false,
       [](TFamily& t, std::mt19937&) {
         t.parents->GoTo(0, 2);
         t.parents->DeleteCurrent();
       }},
      {"ParentKeyChangeSettingNull", 0, true,
       [](TFamily& t, std::mt19937&) {
         TIntegerRows& parents = *t.parents;
         parents.GoTo(0, 3);
         std::vector<std::uint8_t> old(parents.buffer);
         parents.cursor.OldRecordBuffer = old.data();
         const std::int32_t moved = 33;
         SetFieldValue(0, parents.cursor.FieldDefs, &moved, parents.buffer.data());
         parents.cursor.PostRecord(false);
         Outcome(parents.cursor);
       }},
  };
  return cases;
}

void PrintTo(const TRefusalCase& c, std::ostream* os) { *os << c.name; }

class JournalRefusal : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(JournalRefusal, TheTableIsWhatItsJournalSays) {
  const TRefusalCase& c = GetParam();
  std::mt19937 random(11);
  TFamily t;
  t.StartJournal();
  // Enough rows that a bulk delete takes several runs.
  for (std::int32_t i = 0; i < 400; ++i)
    ASSERT_EQ(t.Insert(*t.child, 1000 + i, 1 + i % 5, random, i % 10 == 0), kResultOK) << t.child->cursor.LastErrorText;
  const TRowImages before = RowImages(t.child->cursor, t.Child());
  const std::size_t kept = t.log.records.size();
  t.log.failAt = t.log.appends + c.failingAppend;
  try {
    c.change(t, random);
    ADD_FAILURE() << "the change succeeded without its journal record";
  } catch (const platform::Exception& e) {
    EXPECT_NE(e.Message().find("Cannot write to journal 'memory'"), std::string::npos) << e.Message();
  }
  t.child->cursor.ClearFilter();
  EXPECT_EQ(t.log.records.size(), kept + static_cast<std::size_t>(c.failingAppend));
  if (c.whole) {
    EXPECT_EQ(RowImages(t.child->cursor, t.Child()), before);
  } else {
    EXPECT_NE(RowImages(t.child->cursor, t.Child()), before);
  }
  t.ExpectReplayGivesTheTable();
  // The table takes changes again once its journal does.
  t.log.failAt = -1;
  EXPECT_EQ(t.Insert(*t.child, 9999, 1, random), kResultOK) << t.child->cursor.LastErrorText;
  t.ExpectReplayGivesTheTable();
}

INSTANTIATE_TEST_SUITE_P(TableJournal, JournalRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.name); });

// --- what a journal refuses ------------------------------------------------------------------

std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EHalvexException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(TableJournal, ATableWhoseChangesWouldChangeOthersIsRefused) {
  struct TCase {
    std::uint8_t deleteAction;
    std::uint8_t updateAction;
    std::int32_t code;  // of AttachJournal on the referenced table
  };
  for (const TCase& c : {TCase{1, 4, 30983}, TCase{2, 4, 30983}, TCase{3, 4, 30983}, TCase{4, 1, 30983},
                         TCase{4, 2, 30983}, TCase{0, 0, 0}, TCase{4, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << "actions " << int(c.deleteAction) << "/" << int(c.updateAction));
    TJournalLog log;
    TFamily t(c.deleteAction, c.updateAction);
    EXPECT_EQ(CodeOf([&] { t.parents->Table().AttachJournal(std::make_unique<TMemoryJournal>(log)); }), c.code);
    // The child's own changes reach the parent by no action: it may be journaled.
    EXPECT_EQ(CodeOf([&] { t.Child().AttachJournal(std::make_unique<TMemoryJournal>(log)); }), 0);
  }
}

TEST(TableJournal, AForeignKeyWithActionsOnAJournaledTableIsRefused) {
  TJournalLog log;
  THalvexMemoryDatabaseData database{"KEYS"};
  TTestSession session{&database};
  TIntegerTableDef({"ID", "Name"}).Primary("OwnerPK", "ID").Create(session, "Owner");
  TIntegerTableDef({"ID", "OwnerID"}).Primary("PetPK", "ID").Create(session, "Pet");
  TIntegerRows owners(session, "Owner");
  owners.Table().AttachJournal(std::make_unique<TMemoryJournal>(log));
  TIntegerRows pets(session, "Pet");
  pets.cursor.Exclusive = true;
  for (const std::uint8_t action : {1, 2, 3}) {
    EXPECT_EQ(CodeOf([&] {
                pets.cursor.AddForeignKey(*TIntegerTableDef::ForeignKeyDef("PetOwner", "OwnerID", "Owner", action));
              }),
              30984);
    EXPECT_FALSE(pets.Table().ConstraintManager()->HasForeignKeys());
    EXPECT_FALSE(owners.Table().ConstraintManager()->HasForeignKeys());
  }
  // A table created with such a key is refused as well, and leaves no mirror.
  TIntegerTableDef creating({"ID", "OwnerID"});
  creating.Primary("TagPK", "ID").ForeignKey("TagOwner", "OwnerID", "Owner", 4, 1);
  EXPECT_EQ(CodeOf([&] { creating.Create(session, "Tag"); }), 30984);
  EXPECT_FALSE(owners.Table().ConstraintManager()->HasForeignKeys());
  // A plain check changes nothing elsewhere.
  EXPECT_EQ(CodeOf([&] { pets.cursor.AddForeignKey(*TIntegerTableDef::ForeignKeyDef("PetOwner", "OwnerID", "Owner", 0)); }),
            0);
  EXPECT_TRUE(pets.Table().ConstraintManager()->HasForeignKeys());
}

TEST(TableJournal, AttachingNeedsAKeyAndOneJournal) {
  TJournalLog log;
  THalvexMemoryDatabaseData database{"ATTACH"};
  TTestSession session{&database};
  TIntegerTableDef({"ID"}).Create(session, "Bare");
  TIntegerTableDef({"ID", "Code"}).Unique("ByCode", "Code").Create(session, "Coded");
  TIntegerRows bare(session, "Bare");
  TIntegerRows coded(session, "Coded");
  EXPECT_EQ(CodeOf([&] { bare.Table().AttachJournal(std::make_unique<TMemoryJournal>(log)); }), 30980);
  EXPECT_EQ(bare.Table().Journal(), nullptr);
  EXPECT_EQ(CodeOf([&] { coded.Table().AttachJournal(std::make_unique<TMemoryJournal>(log)); }), 0);
  EXPECT_EQ(CodeOf([&] { coded.Table().AttachJournal(std::make_unique<TMemoryJournal>(log)); }), 30982);
  // A unique key names records only where it holds a value.
  EXPECT_THROW(coded.Insert({1, std::nullopt}), platform::Exception);
  EXPECT_TRUE(coded.Rows().empty());
  coded.Insert({1, 10});
  EXPECT_EQ(log.records.size(), 1u);
  std::unique_ptr<THalvexTableJournal> detached = coded.Table().DetachJournal();
  EXPECT_NE(detached, nullptr);
  coded.Insert({2, 20});
  EXPECT_EQ(log.records.size(), 1u);
}

TEST(TableJournal, StructureChangesReachTheJournal) {
  TFamily t;
  t.StartJournal();
  THalvexLocalCursor& cursor = t.child->cursor;
  cursor.Exclusive = true;
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName("BySmall");
  index->Columns.push_back({"Small", 0, 0});
  cursor.AddIndex(*index);
  EXPECT_EQ(t.log.structureChanges, 1);
  cursor.DeleteIndex("BySmall");
  EXPECT_EQ(t.log.structureChanges, 2);
  cursor.RenameField("Big", "Huge");
  EXPECT_EQ(t.log.structureChanges, 3);
  cursor.DropConstraint("ChildToParent", false, false);
  EXPECT_EQ(t.log.structureChanges, 4);
  // The last key that names records stays while the journal does.
  cursor.DeleteIndex("ChildCode");
  EXPECT_EQ(t.log.structureChanges, 5);
  EXPECT_EQ(CodeOf([&] { cursor.DeleteIndex("ChildPK"); }), 30987);
  EXPECT_NE(t.Child().IndexManager()->IndexDefs().PrimaryIndex(), nullptr);
  // A stream loaded into the table would not be what the journal extends.
  THalvexMemoryStream stream;
  stream.Write(t.start.data(), static_cast<std::int64_t>(t.start.size()));
  stream.Seek(0, platform::TSeekOrigin::soBeginning);
  EXPECT_EQ(CodeOf([&] { t.Child().LoadFromStream(&cursor, stream); }), 30988);
  EXPECT_EQ(t.log.records.size(), 0u);
}

// --- replay ----------------------------------------------------------------------------------

TEST(TableJournal, ReplayRefusesRecordsThatDoNotFit) {
  std::mt19937 random(5);
  TFamily t;
  t.StartJournal();
  for (std::int32_t i = 0; i < 3; ++i) ASSERT_EQ(t.Insert(*t.child, 2000 + i, 1, random), kResultOK);
  ASSERT_TRUE(t.child->GoToNth(0));
  t.child->cursor.DeleteRecord();
  ASSERT_EQ(t.log.records.size(), 4u);
  const THalvexJournalRecord insert = t.log.records[1];
  const THalvexJournalRecord remove = t.log.records[3];
  THalvexJournalRecord cut = insert;
  cut.Payload.resize(cut.Payload.size() / 2);
  THalvexJournalRecord longer = remove;
  longer.Payload.push_back(0);
  THalvexJournalRecord otherKey = remove;
  otherKey.Payload[0] ^= 0x40;  // the ObjectID of another index
  THalvexJournalRecord fewer = insert;
  fewer.Payload[0] = 3;  // three fields
  THalvexJournalRecord group;
  group.Kind = THalvexJournalRecordKind::jrkGroupBegin;
  struct TCase {
    const char* name;
    std::vector<THalvexJournalRecord> records;  // the last one does not fit
  };
  const std::vector<TCase> cases = {
      {"a key that is taken", {insert, insert}},
      {"a key that is not there", {remove}},
      {"a record cut short", {cut}},
      {"bytes left over", {t.log.records[0], longer}},
      {"the key of another index", {t.log.records[0], otherKey}},
      {"fewer fields", {fewer}},
      {"a group bracket", {group}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TReplayedCopy copy(t.start, "Child", {"Parent"});
    std::vector<THalvexJournalRecord> fitting(c.records.begin(), c.records.end() - 1);
    ASSERT_NO_THROW(copy.Apply(fitting));
    const TRowImages before = RowImages(copy.rows->cursor, copy.rows->Table());
    EXPECT_EQ(CodeOf([&] { copy.rows->Table().ApplyJournalRecord(copy.rows->cursor, c.records.back()); }), 30985);
    EXPECT_EQ(RowImages(copy.rows->cursor, copy.rows->Table()), before);
    ASSERT_NO_THROW(CheckTableInvariants(copy.rows->cursor, copy.rows->Table()));
  }
}

}  // namespace
}  // namespace halvex::testing
