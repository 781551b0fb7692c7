// Table streams that go wrong: what a failed load leaves behind, the header
// rewritten after a failed save, and every truncation and single-bit change
// of saved streams loading or failing with an engine error, leaking nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/table_stream_tables.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// A memory stream that records where each write went and writes nothing
// past a limit (-1: none).
class TLoggingStream final : public THalvexMemoryStream {
 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    writes.push_back(Position());
    if (limit >= 0) count = std::max<std::int64_t>(0, std::min(count, limit - Position()));
    return THalvexMemoryStream::Write(buffer, count);
  }
  std::int64_t limit = -1;
  std::vector<std::int64_t> writes;
};

using TableStreamFailureTest = TMemoryTableFixture;

std::vector<std::uint8_t> AlbumStream(THalvexMemoryDatabaseData& database, THalvexBaseSession& session,
                                      std::uint8_t algorithm) {
  return SaveTable(MakeAlbumTable(database, session), algorithm, 0, 9);
}

TEST_F(TableStreamFailureTest, AFailedLoadThroughTheCursorLeavesTheTablesAsTheyWere) {
  const std::vector<std::uint8_t> good = AlbumStream(database, session, 0);
  std::vector<std::uint8_t> bad = good;
  bad.resize(bad.size() - 1);
  // The table the stream would replace stays, records and all.
  THalvexTableData* album = database.FindTable("Album");
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(Raised([&] { LoadThroughCursor(database, session, bad); }).NativeError(), 10204);
  EXPECT_EQ(database.FindTable("Album"), album);
  EXPECT_EQ(album->GetTotalRecordCount(), 3);
  EXPECT_EQ(database.TableCount(), 1);
  // Without one, nothing is left behind.
  album->DeleteTable(nullptr, true, false);
  EXPECT_EQ(Raised([&] { LoadThroughCursor(database, session, bad); }).NativeError(), 10204);
  EXPECT_EQ(database.TableCount(), 0);
  LoadThroughCursor(database, session, good);
  EXPECT_EQ(database.TableCount(), 1);
}

TEST_F(TableStreamFailureTest, ATableThatFailsToLoadDeletesItselfUnlessItsHeaderWasBad) {
  const std::vector<std::uint8_t> good = AlbumStream(database, session, 0);
  THalvexTableData* table = database.FindTable("Album");
  ASSERT_NE(table, nullptr);
  THalvexLocalCursor loader;
  loader.Session = &session;

  // A version far above 4.2: the table keeps its name and its records.
  std::vector<std::uint8_t> old = good;
  old[11] = 0x50;
  THalvexMemoryStream stream;
  stream.Write(old.data(), static_cast<std::int64_t>(old.size()));
  stream.SetPosition(0);
  EXPECT_EQ(Raised([&] { table->LoadFromStream(&loader, stream); }).NativeError(), 10162);
  ASSERT_EQ(database.FindTable("Album"), table);
  EXPECT_EQ(table->TableName(), "Album");
  EXPECT_EQ(table->GetTotalRecordCount(), 3);

  // A name of another table, then a bad body: the name goes back as well.
  std::vector<std::uint8_t> renamed = good;
  renamed[43] = 'X';
  renamed.resize(43 + 5 + 4);  // the counter cut short
  stream.SetSize(0);
  stream.Write(renamed.data(), static_cast<std::int64_t>(renamed.size()));
  stream.SetPosition(0);
  EXPECT_EQ(Raised([&] { table->LoadFromStream(&loader, stream); }).NativeError(), 10417);
  EXPECT_EQ(table->TableName(), "Album");
  EXPECT_EQ(database.FindTable("Xlbum"), nullptr);

  // A failure after the header: the table is emptied and deleted.
  std::vector<std::uint8_t> cut = good;
  cut.resize(cut.size() - 10);
  stream.SetSize(0);
  stream.Write(cut.data(), static_cast<std::int64_t>(cut.size()));
  stream.SetPosition(0);
  EXPECT_EQ(Raised([&] { table->LoadFromStream(&loader, stream); }).NativeError(), 10204);
  EXPECT_EQ(database.TableCount(), 0);
}

TEST_F(TableStreamFailureTest, LoadingAndSavingRefuseWhileOtherCursorsAreOpen) {
  auto& table = CreateTable("T", AlbumLikeFields());
  THalvexMemoryStream stream;
  {
    TTableClient open(table, &session);
    THalvexLocalCursor loader;
    loader.Session = &session;
    ExpectHalvexError(10152, "Cannot load table 'T'. Table is open by another dataset",
                      [&] { table.LoadFromStream(&loader, stream); });
    ExpectHalvexError(10153, "Cannot save table 'T'. Table is open by another dataset",
                      [&] { table.SaveToStream(stream, 0, false, 0, 1); });
    table.SaveToStream(stream, 0, true, 0, 1);
    EXPECT_GT(stream.Size(), 0);
  }
  stream.SetPosition(0);
  ExpectHalvexError(11607, "Nil pointer occured", [&] { table.LoadFromStream(nullptr, stream); });
}

TEST_F(TableStreamFailureTest, TheHeaderIsRewrittenAtTheStartAlsoWhenTheBodyFails) {
  auto& table = CreateTable("T", AlbumLikeFields());
  {
    TTableClient client(table, &session);
    client.Insert("a", 1, "picture");
  }
  // The header: eleven fields, 52 bytes for the name "T".
  constexpr std::size_t kHeaderWrites = 11;
  constexpr std::int64_t kStart = 4;
  struct Case {
    const char* what;
    std::uint8_t algorithm;
    std::uint8_t mode;
    std::int64_t limit;
    std::int32_t code;  // 0: saved
  };
  const Case cases[] = {
      // The sequence's ObjectID no longer fits behind its count and name.
      {"body write fails", 0, 1, kStart + 52 + 21, 10168},
      {"compression refused", 1, 10, -1, 10459},
      {"saved", 1, 9, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLoggingStream stream;
    stream.Write("lead", kStart);
    stream.writes.clear();
    stream.limit = c.limit;
    if (c.code == 0)
      table.SaveToStream(stream, c.algorithm, false, 0, c.mode);
    else
      EXPECT_EQ(Raised([&] { table.SaveToStream(stream, c.algorithm, false, 0, c.mode); }).NativeError(), c.code);
    // The header went out first, and again last, at the start; the stream
    // is left at the end of what was written.
    ASSERT_GE(stream.writes.size(), 2 * kHeaderWrites);
    EXPECT_EQ(stream.writes.front(), kStart);
    EXPECT_EQ(stream.writes[stream.writes.size() - kHeaderWrites], kStart);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

// Loads bytes into a fresh database; a table that loads is then used the
// way its users would. Only engine errors may come out, and nothing may be
// left allocated once the database is gone.
void LoadAndUse(const std::vector<std::uint8_t>& bytes) {
  THalvexMemoryDatabaseData database("FRESH");
  TTestSession session(&database);
  THalvexTableData* loaded = nullptr;
  try {
    loaded = &LoadThroughCursor(database, session, bytes);
  } catch (const EHalvexException&) {
    EXPECT_EQ(database.TableCount(), 0) << "a failed load leaves no table";
    return;
  }
  THalvexTableData& table = *loaded;
  // Whatever the layout said, the store that came of it is consistent.
  static_cast<THalvexMemoryTableData&>(table).MemoryRecordManager()->CheckInvariants();
  {
    TTableClient client(table, &session);
    client.cursor.BOF = true;
    const THalvexFieldDefs& fields = table.FieldDefs();
    while (table.Navigate(client.cursor, kNavNext) == kGetFound) {
      for (std::int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsBlobBaseType(fields.Items(i)->BaseType()) || FieldIsNull(client.buffer.data(), i)) continue;
        try {
          ReadBlobBytes(table, client.cursor, i);
        } catch (const EHalvexException&) {
          // A damaged stored form is reported when it is read.
        }
      }
    }
  }
  THalvexMemoryStream again;
  table.SaveToStream(again, 0, false, 0, 1);
}

enum class Saved { AlbumRaw, AlbumDeflated, EveryKind };

class TableStreamDamageTest : public TMemoryTableFixture, public ::testing::WithParamInterface<Saved> {
 protected:
  std::vector<std::uint8_t> SavedStream() {
    if (GetParam() == Saved::EveryKind) return EveryKindStream(EveryFieldKind(), EveryKindHeader::Plain).bytes;
    return AlbumStream(database, session, GetParam() == Saved::AlbumRaw ? 0 : 1);
  }
};

TEST_P(TableStreamDamageTest, EveryTruncationFailsWithAnEngineErrorAndLeavesNothing) {
  const std::vector<std::uint8_t> saved = SavedStream();
  const std::int64_t before = MemoryManager().AllocatedBytes();
  for (std::size_t length = 0; length < saved.size(); ++length) {
    SCOPED_TRACE(length);
    THalvexMemoryDatabaseData fresh("FRESH");
    TTestSession freshSession(&fresh);
    const std::vector<std::uint8_t> cut(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(LoadThroughCursor(fresh, freshSession, cut), EHalvexException);
    EXPECT_EQ(fresh.TableCount(), 0);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  }
}

TEST_P(TableStreamDamageTest, EverySingleBitChangeLoadsOrFailsWithAnEngineError) {
  const std::vector<std::uint8_t> saved = SavedStream();
  const std::int64_t before = MemoryManager().AllocatedBytes();
  for (std::size_t byte = 0; byte < saved.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(::testing::Message() << "byte " << byte << " bit " << bit);
      std::vector<std::uint8_t> changed = saved;
      changed[byte] ^= static_cast<std::uint8_t>(1u << bit);
      LoadAndUse(changed);
      ASSERT_EQ(MemoryManager().AllocatedBytes(), before);
    }
  }
}

std::string SavedName(const ::testing::TestParamInfo<Saved>& info) {
  switch (info.param) {
    case Saved::AlbumRaw:
      return "AlbumRaw";
    case Saved::AlbumDeflated:
      return "AlbumDeflated";
    case Saved::EveryKind:
      return "EveryKind";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Streams, TableStreamDamageTest,
                         ::testing::Values(Saved::AlbumRaw, Saved::AlbumDeflated, Saved::EveryKind), SavedName);

}  // namespace
}  // namespace halvex::testing
