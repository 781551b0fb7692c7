// Sequences: drawing values with cycling and overflow, the values each
// session remembers, and auto-increment columns of memory tables.

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/tests/support/memory_table_fixture.h"
#include "platform/rtl/exception.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// A sequence with MaxValue 3 and Increment 1 starts at 0; the cycled one draws 1, 2, 3 and then
// wraps to 0 and goes on to 1, while the other raises overflow on the fourth draw and again on the
// fifth.
TEST(SequenceDefTest, DrawsCycledAndOverflowingValues) {
  struct Case {
    bool cycled;
    std::vector<std::int64_t> values;  // -1: the draw raises the overflow
  };
  for (const Case& c : {Case{true, {1, 2, 3, 0, 1}}, Case{false, {1, 2, 3, -1, -1}}}) {
    SCOPED_TRACE(c.cycled);
    THalvexSequenceDef sequence;
    sequence.SetName("S");
    sequence.MaxValue = 3;
    sequence.CurrentValue = 0;
    sequence.Increment = 1;
    sequence.Cycled = c.cycled;
    for (std::int64_t expected : c.values) {
      // A -1 can only mean an expected overflow, because every value this sequence draws is at
      // least 0.
      if (expected < 0)
        ExpectHalvexError(30009, "Sequence 'S' overflow", [&] { sequence.GetNextValue(); });
      else
        EXPECT_EQ(sequence.GetNextValue(), expected);
    }
  }
}

// The draw after INT64_MAX - 1 reaches INT64_MAX; the next would pass it, so it raises the
// platform's integer overflow, not the sequence overflow, and CurrentValue stays at INT64_MAX.
TEST(SequenceDefTest, SixtyFourBitOverflowChangesNothing) {
  THalvexSequenceDef sequence;
  sequence.MaxValue = INT64_MAX;
  sequence.CurrentValue = INT64_MAX - 1;
  EXPECT_EQ(sequence.GetNextValue(), INT64_MAX);
  EXPECT_THROW(sequence.GetNextValue(), platform::EIntOverflow);
  EXPECT_EQ(sequence.CurrentValue, INT64_MAX);
}

using SequenceTest = TMemoryTableFixture;

// The first three inserts get ids 1, 2 and 3; the record prepared but never posted takes 4, so the
// next insert gets 5, which is also the session's last value.
TEST_F(SequenceTest, AutoIncrementColumnsNumberRecordsFromOne) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  for (std::int64_t expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(client.Insert("r", 0));
    EXPECT_EQ(client.Id(), expected);
  }
  // A prepared record that is never posted uses its value up.
  client.NewRecord();
  ASSERT_TRUE(client.Insert("r", 0));
  EXPECT_EQ(client.Id(), 5);
  EXPECT_EQ(table.GetLastAutoIncValue(kIdField, &session), 5);

  // Setting the value to 41 makes the next draw 42, so the value set is the current one and not
  // the next.
  table.SetAutoIncValue(kIdField, 41);
  ASSERT_TRUE(client.Insert("r", 0));
  EXPECT_EQ(client.Id(), 42);
}

// Before the other session has drawn, asking for its last value raises 30012; after the value is
// set to 4, a draws 5 and b draws 6, and each session reports its own draw.
TEST_F(SequenceTest, EachSessionRemembersItsOwnLastValue) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTestSession other;
  TTableClient a(table, &session);
  TTableClient b(table, &other);
  ExpectHalvexError(30012, "No SequenceLastValue in session for sequence '$S_Autoinc$T$ID'. Call GetNextVal first",
                    [&] { table.GetLastAutoIncValue(kIdField, &other); });
  table.SetAutoIncValue(kIdField, 4);
  ASSERT_TRUE(a.Insert("a", 0));
  ASSERT_TRUE(b.Insert("b", 0));
  EXPECT_EQ(table.GetLastAutoIncValue(kIdField, &session), 5);
  EXPECT_EQ(table.GetLastAutoIncValue(kIdField, &other), 6);
}

// An initial value of 65535 means the new record draws 65536; the word column keeps 65536 & 0xFFFF
// = 0, while the sequence reports the full 65536.
TEST_F(SequenceTest, AWordColumnKeepsTheLowSixteenBitsOfASixtyFourBitValue) {
  THalvexFieldDefs fields;
  THalvexFieldDef* counter = fields.AddField("Counter", hftAutoIncWord, 0);
  counter->InitialValue = 65535;
  fields.ComputeLayout();
  auto& table = CreateTable("Words", fields);
  TTableClient client(table, &session);
  client.NewRecord();
  // Starting at 0xFFFF means that reading back a 0 shows the field was written.
  std::uint16_t stored = 0xFFFF;
  ASSERT_TRUE(GetFieldValue(0, table.FieldDefs(), &stored, client.buffer.data()));
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(table.GetLastAutoIncValue(0, &session), 65536);
}

// Each of the three lookups for the unknown slot 77 gives the same text with its own code: 30013,
// 30010 and 30011.
TEST_F(SequenceTest, UnknownSequencesAreReportedByTheirSlot) {
  auto& table = CreateTable("T", AlbumLikeFields());
  THalvexBaseSequenceManager& sequences = *table.SequenceManager();
  ExpectHalvexError(30013, "Sequence #77 not found", [&] { sequences.GetSequence(77); });
  ExpectHalvexError(30010, "Sequence #77 not found", [&] { sequences.GetNextValue(&session, 77); });
  ExpectHalvexError(30011, "Sequence #77 not found", [&] { sequences.GetLastValue(&session, 77); });
}

// Each auto-increment field gets a sequence named $S_Autoinc$, then the table, then $ and the
// field; the field's SequenceID matches the sequence's ObjectID, and the sequence's DataType
// matches the field's base type.
TEST_F(SequenceTest, SequenceNamesStayUniqueInTheManager) {
  THalvexFieldDefs fields;
  fields.AddField("A", hftAutoInc, 0);
  fields.AddField("B", hftAutoIncLargeInt, 0);
  fields.ComputeLayout();
  auto& table = CreateTable("Two", fields);
  THalvexSequenceDefs& defs = table.SequenceManager()->SequenceDefs();
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Items(0)->Name(), "$S_Autoinc$Two$A");
  EXPECT_EQ(defs.Items(1)->Name(), "$S_Autoinc$Two$B");
  EXPECT_EQ(table.FieldDefs().Items(1)->SequenceID, defs.Items(1)->ObjectID);
  EXPECT_EQ(defs.Items(1)->DataType, table.FieldDefs().Items(1)->BaseType());
}

}  // namespace
}  // namespace halvex::testing
