// Whole memory databases as a count and table streams, and the cursor's
// load and save: tables replaced by name, the object-ID counter carried over.

#include "engine/access/database_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/exact_io.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/temporary_database_data.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/table_stream_tables.h"
#include "platform/rtl/string_list.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using DatabaseStreamTest = TMemoryTableFixture;

// Names in catalogue order.
std::vector<std::string> TableNames(THalvexDatabaseData& database) {
  platform::TStringList list;
  database.GetTableNames(list);
  return std::vector<std::string>(list.begin(), list.end());
}

// Each title is inserted with its position as number and "picture of <title>" as picture; a failed
// insert returns from this helper only.
void Fill(THalvexTableData& table, THalvexBaseSession* session, const std::vector<std::string>& titles) {
  TTableClient client(table, session);
  for (std::size_t i = 0; i < titles.size(); ++i)
    ASSERT_TRUE(client.Insert(titles[i], static_cast<std::int32_t>(i), "picture of " + titles[i]));
}

TEST_F(DatabaseStreamTest, ADatabaseIsItsTableCountAndTheirStreamsInCatalogueOrder) {
  auto& first = CreateTable("First", AlbumLikeFields());
  auto& second = CreateTable("Second", AlbumLikeFields(0), {}, 4);
  Fill(first, &session, {"a", "b"});
  Fill(second, &session, {"c"});
  // The lock is held across the save so that the count can be checked unchanged after it.
  first.IncLockCount(&session);

  THalvexMemoryStream stream;
  SaveDatabase(database, session, stream, 1, 9, 100);
  TStreamBytes expected;
  // The expected bytes pair SaveDatabase's arguments 1, 9, 100 with SaveTable's 1, 100, 9: a
  // four-byte count of 2, then each table's stream in catalogue order.
  expected.I32(2).Raw(SaveTable(first, 1, 100, 9)).Raw(SaveTable(second, 1, 100, 9));
  EXPECT_EQ(StreamBytes(stream), expected.bytes);
  EXPECT_EQ(first.LockCount(), 1) << "each save raises the lock count only for its duration";

  THalvexMemoryDatabaseData copy("COPY");
  TTestSession copySession(&copy);
  stream.SetPosition(0);
  LoadDatabase(copy, copySession, stream);
  // Loading consumes the whole stream, count and both tables.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(TableNames(copy), (std::vector<std::string>{"First", "Second"}));
  // The table was created as "Second"; the lookup finds it under lower case.
  TTableClient client(*copy.FindTable("second"), &copySession);
  EXPECT_EQ(client.Titles(), (std::vector<std::string>{"c"}));
  ASSERT_TRUE(client.GoTo("c"));
  EXPECT_EQ(client.Picture(), "picture of c");
  // Balances the raise above.
  first.DecLockCount(&session);
}

TEST_F(DatabaseStreamTest, SavingADatabaseIgnoresCursorsOpenOnItsTables) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient open(table, &session);
  THalvexMemoryStream stream;
  SaveDatabase(database, session, stream, 0, 1, 0);
  // A cursor open on the table does not stop the save: the stream holds more than the four-byte
  // count.
  EXPECT_GT(stream.Size(), 4);
}

TEST_F(DatabaseStreamTest, TableCountsTheStreamCannotHoldAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
  };
  const Case cases[] = {
      {"no count", {1, 0}, 11760},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, 11760},
      {"more tables than bytes", {0x00, 0x00, 0x00, 0x01}, 11760},
      {"a table of zeros", {1, 0, 0, 0}, 10161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexMemoryStream stream;
    stream.Write(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
    stream.SetPosition(0);
    // Room for one table, so that the count passes and the table is read.
    if (c.code == 10161) stream.SetSize(4 + 51);
    EXPECT_EQ(Raised([&] { LoadDatabase(database, session, stream); }).NativeError(), c.code);
    // A refused load leaves no table behind.
    EXPECT_EQ(database.TableCount(), 0);
  }
  THalvexMemoryStream empty;
  empty.Write("\0\0\0\0", 4);
  empty.SetPosition(0);
  // A count of zero is accepted and loads nothing.
  LoadDatabase(database, session, empty);
  EXPECT_EQ(database.TableCount(), 0);
}

TEST_F(DatabaseStreamTest, TheTemporaryDatabaseHasNoStreamForm) {
  THalvexTemporaryDatabaseData temp("TEMP");
  TTestSession tempSession(&temp);
  THalvexMemoryStream stream;
  ExpectHalvexError(11392, "Error - operation is not supported",
                    [&] { SaveDatabase(temp, tempSession, stream, 0, 1, 0); });
  // The refused save writes nothing, and the refused load reads nothing, as the position left at 0
  // shows.
  EXPECT_EQ(stream.Size(), 0);
  WriteInt32(stream, 0, 1);
  stream.SetPosition(0);
  ExpectHalvexError(11392, "Error - operation is not supported", [&] { LoadDatabase(temp, tempSession, stream); });
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(DatabaseStreamTest, ADatabaseLoadThatFailsLeavesTheDatabaseAsItWas) {
  auto& good = CreateTable("Good", AlbumLikeFields());
  Fill(good, &session, {"x"});
  // Uncompressed bodies hold absolute positions: each table is written where
  // it stays.
  THalvexMemoryStream stream;
  WriteInt32(stream, 2, 1);
  good.SaveToStream(stream, 0, false, 0, 1);
  const std::int64_t second = stream.Position();
  good.SaveToStream(stream, 0, false, 0, 1);
  // The second table is given another name and the stream is cut three bytes short, so the first
  // table reads whole and the second fails.
  stream.Buffer()[second + 43] = 'B';  // another name, then cut short
  stream.SetSize(stream.Size() - 3);
  stream.SetPosition(0);

  THalvexMemoryDatabaseData copy("COPY");
  TTestSession copySession(&copy);
  EXPECT_THROW(LoadDatabase(copy, copySession, stream), EHalvexException);
  // A table read before the failure is dropped with the rest.
  EXPECT_EQ(TableNames(copy), std::vector<std::string>{}) << "the good table before the bad one is not kept";
  // A table the stream would replace stays as it was.
  {
    TTableClient client(good, &session);
    // The live table now differs from both copies in the stream, so any replacement would show.
    ASSERT_TRUE(client.Insert("later", 1));
  }
  stream.SetPosition(0);
  // The same failing stream against the database that owns "Good": the same object must stay, with
  // both of its records.
  EXPECT_THROW(LoadDatabase(database, session, stream), EHalvexException);
  EXPECT_EQ(TableNames(database), (std::vector<std::string>{"Good"}));
  EXPECT_EQ(database.FindTable("Good"), &good);
  EXPECT_EQ(TTableClient(good, &session).Titles(), (std::vector<std::string>{"x", "later"}));
}

TEST_F(DatabaseStreamTest, LoadingThroughACursorReplacesTheTableOfTheSameName) {
  auto& table = CreateTable("Photos", AlbumLikeFields());
  Fill(table, &session, {"old"});
  // Saved before "newer" is added, so a replacing load brings back "old" alone.
  const std::vector<std::uint8_t> saved = SaveTable(table, 1, 0, 6);
  {
    TTableClient client(table, &session);
    ASSERT_TRUE(client.Insert("newer", 9));
  }
  THalvexMemoryStream stream;
  stream.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
  stream.SetPosition(0);
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "Other";
  cursor.LoadTableFromStream(stream);
  // The cursor takes the table name from the stream, not the one it was given.
  EXPECT_EQ(cursor.TableName, "Photos");
  EXPECT_FALSE(cursor.Loading);
  EXPECT_FALSE(cursor.IsOpen);
  EXPECT_EQ(stream.Position(), stream.Size());
  // One table, not two: the loaded table replaced the old one.
  EXPECT_EQ(database.TableCount(), 1);
  TTableClient client(*database.FindTable("PHOTOS"), &session);
  EXPECT_EQ(client.Titles(), (std::vector<std::string>{"old"}));
}

TEST_F(DatabaseStreamTest, LoadingThroughACursorNeedsItsSessionsDatabase) {
  THalvexMemoryStream stream;
  THalvexLocalCursor cursor;
  ExpectHalvexError(10154, "Nil pointer occured", [&] { cursor.LoadTableFromStream(stream); });
  // Loading is cleared even when the load is refused.
  EXPECT_FALSE(cursor.Loading);
  TTestSession detached;
  cursor.Session = &detached;
  // A session with no database is refused like no session at all.
  ExpectHalvexError(10154, "Nil pointer occured", [&] { cursor.LoadTableFromStream(stream); });
}

TEST_F(DatabaseStreamTest, ATableOpenElsewhereIsNotReplaced) {
  auto& table = CreateTable("Photos", AlbumLikeFields());
  const std::vector<std::uint8_t> saved = SaveTable(table, 0, 0, 1);
  TTableClient open(table, &session);
  ExpectHalvexError(20017, "Cannot delete table 'Photos'. Table is open by another dataset",
                    [&] { LoadThroughCursor(database, session, saved); });
  // The refused load keeps the very same table object.
  EXPECT_EQ(database.FindTable("Photos"), &table);
}

TEST_F(DatabaseStreamTest, TheObjectIDCounterIsRaisedButNeverLowered) {
  auto& table = CreateTable("T", AlbumLikeFields());  // four fields and a sequence: counter 5
  const std::vector<std::uint8_t> saved = SaveTable(table, 0, 0, 1);
  // The saved table carries a counter of 5.
  ASSERT_EQ(ReadLe(saved, 43 + 1, 8), 5u);
  struct Case {
    std::int64_t before;
    std::int64_t after;
  };
  // Loading raises the database's counter to the saved one if lower: 0 and 3 become 5, 9 stays 9.
  for (const Case c : {Case{0, 5}, Case{3, 5}, Case{9, 9}}) {
    THalvexMemoryDatabaseData fresh("FRESH");
    TTestSession freshSession(&fresh);
    fresh.RaiseObjectIDCounter(c.before);
    LoadThroughCursor(fresh, freshSession, saved);
    EXPECT_EQ(fresh.ObjectIDCounter(), c.after);
  }
}

TEST_F(DatabaseStreamTest, SavingThroughACursorPassesItsOptionsOn) {
  auto& table = CreateTable("T", AlbumLikeFields());
  const std::vector<std::uint8_t> expected = SaveTable(table, 0, 321, 1);
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.TableName = "T";
  THalvexMemoryStream stream;
  // The cursor's save must match a direct table save with the same options, and leave the cursor
  // closed.
  cursor.SaveTableToStream(stream, 0, 0, 321, false, false);
  EXPECT_EQ(StreamBytes(stream), expected);
  EXPECT_FALSE(cursor.IsOpen);
  TTableClient open(table, &session);
  ExpectHalvexError(10153, "Cannot save table 'T'. Table is open by another dataset",
                    [&] { cursor.SaveTableToStream(stream, 0, 0, 321, false, false); });
  stream.SetSize(0);
  // With its fifth argument true the save goes ahead despite the open client and writes the same
  // bytes.
  cursor.SaveTableToStream(stream, 0, 0, 321, true, false);
  EXPECT_EQ(StreamBytes(stream), expected);
}

}  // namespace
}  // namespace halvex::testing
