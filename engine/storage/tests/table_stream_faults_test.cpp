// Allocation failures while a table is saved to and loaded from a table
// stream: a failed save leaves the table as it was, a failed load leaves no
// table behind, and neither leaves memory behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/parallel_deflate.h"
#include "engine/storage/tests/support/photos_table.h"
#include "platform/rtl/locale.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

struct TCompression {
  const char* name;
  std::uint8_t algorithm;
  std::uint8_t mode;
  // Above 0: the body is deflated on two threads in chunks of this size.
  std::int32_t parallelChunk = 0;
};

// The chunking and the threads of a compression, for as long as it lives.
class TCompressionSetup {
 public:
  TCompressionSetup(const TCompression& c, THalvexStream& stream) {
    SetParallelDeflateChunkForTesting(c.parallelChunk);
    stream.SetCompressionThreads(c.parallelChunk > 0 ? 2 : 1);
  }
  ~TCompressionSetup() { SetParallelDeflateChunkForTesting(0); }
  TCompressionSetup(const TCompressionSetup&) = delete;
  TCompressionSetup& operator=(const TCompressionSetup&) = delete;
};

void PrintTo(const TCompression& c, std::ostream* os) { *os << c.name; }

const TCompression kCompressions[] = {{"Raw", 0, 0}, {"Zlib", 1, 9}, {"Ppm", 3, 1}, {"ZlibParallel", 1, 9, 1024}};

class TableStreamFaults : public ::testing::TestWithParam<TCompression> {};

// The table saved whole, unarmed: what a load reads and a save must write.
std::vector<std::uint8_t> SavedPhotos(const TCompression& c) {
  TPhotos photos;
  photos.cursor.CloseTable();
  THalvexMemoryStream stream;
  const TCompressionSetup setup(c, stream);
  photos.cursor.SaveTableToStream(stream, c.algorithm, c.mode, 0, false, false);
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

// A stream holding bytes, read from the start.
class TSavedStream : public THalvexMemoryStream {
 public:
  explicit TSavedStream(const std::vector<std::uint8_t>& bytes) {
    Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    Seek(0, platform::TSeekOrigin::soBeginning);
  }
};

void LoadInto(TTestSession& session, THalvexStream& stream) {
  THalvexLocalCursor loader;
  loader.Session = &session;
  loader.InMemory = true;
  loader.LoadTableFromStream(stream);
}

TEST_P(TableStreamFaults, SavingLeavesTheTableAsItWas) {
  const TCompression& c = GetParam();
  SweepAllocationFailures(std::string("save ") + c.name, [&](TSweepAttempt& attempt) {
    TPhotos photos;
    photos.cursor.CloseTable();
    THalvexMemoryStream stream;
    const TCompressionSetup setup(c, stream);
    // The stream written to keeps the room it grew to.
    attempt.KeepsByDesign([&] { return MemoryManager().BlockSize(stream.Buffer()); });
    const bool done =
        attempt.Run([&] { photos.cursor.SaveTableToStream(stream, c.algorithm, c.mode, 0, false, false); });
    photos.CheckInvariants();
    EXPECT_EQ(photos.Rows(), TPhotos::kRows);
    if (!done) return;
    THalvexMemoryDatabaseData other("OTHER");
    TTestSession otherSession(&other);
    stream.Seek(0, platform::TSeekOrigin::soBeginning);
    LoadInto(otherSession, stream);
    EXPECT_EQ(ReadRows(otherSession, "Photos"), TPhotos::kRows) << "what was saved loads back";
  });
}

TEST_P(TableStreamFaults, LoadingAddsTheTableWholeOrNotAtAll) {
  const TCompression& c = GetParam();
  const std::vector<std::uint8_t> saved = SavedPhotos(c);
  SweepAllocationFailures(std::string("load ") + c.name, [&](TSweepAttempt& attempt) {
    THalvexMemoryDatabaseData database("FAULTS");
    TTestSession session(&database);
    TSavedStream stream(saved);
    const bool done = attempt.Run([&] { LoadInto(session, stream); });
    ASSERT_EQ(database.TableCount(), done ? 1 : 0);
    if (!done) return;
    static_cast<THalvexMemoryTableData*>(database.FindTable("Photos"))->MemoryRecordManager()->CheckInvariants();
    EXPECT_EQ(ReadRows(session, "Photos"), TPhotos::kRows);
  });
}

// "Photos" with a title index, more records spread over several leaves,
// saved under the Hungarian collation ("cs" after "cu" and "cz").
std::vector<std::uint8_t> SavedUnderHungarian() {
  platform::SetUserLocale("hu_HU");
  TPhotos photos;
  THalvexIndexDef byTitle;
  byTitle.SetName("ByTitle");
  byTitle.Columns = {{"Title", 0, 0}};
  photos.cursor.AddIndex(byTitle);
  for (std::int32_t i = 0; i < 300; ++i) {
    photos.BeginInsert((i % 3 == 0 ? "cs" : i % 3 == 1 ? "cu" : "cz") + std::to_string(i), i, {});
    photos.Post(true);
  }
  photos.cursor.CloseTable();
  THalvexMemoryStream stream;
  photos.cursor.SaveTableToStream(stream, 1, 9, 0, false, false);
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

// Loaded where the root collation is in force, the title index is rebuilt
// during the load. A failed allocation anywhere in it, the rebuild included,
// leaves the "Photos" the load would replace as it was.
TEST(TableStreamCollationFaults, ALoadThatRebuildsAnIndexReplacesTheTableWholeOrNotAtAll) {
  const std::string locale = platform::UserLocale();
  const std::vector<std::uint8_t> saved = SavedUnderHungarian();
  platform::SetUserLocale("");
  SweepAllocationFailures("load with a rebuild", [&](TSweepAttempt& attempt) {
    TPhotos photos;
    photos.cursor.CloseTable();
    const THalvexTableData* before = photos.database.FindTable("Photos");
    TSavedStream stream(saved);
    std::vector<std::string> notices;
    const bool done = attempt.Run([&] {
      THalvexLocalCursor loader;
      loader.Session = &photos.session;
      loader.InMemory = true;
      notices = loader.LoadTableFromStream(stream);
    });
    ASSERT_EQ(photos.database.TableCount(), 1);
    THalvexTableData* table = photos.database.FindTable("Photos");
    ASSERT_NE(table, nullptr);
    EXPECT_NO_THROW(table->IndexManager()->CheckInvariants(nullptr));
    photos.CheckInvariants();
    if (!done) {
      EXPECT_EQ(table, before);
      EXPECT_EQ(ReadRows(photos.session, "Photos"), TPhotos::kRows);
      return;
    }
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(ReadRows(photos.session, "Photos").size(), TPhotos::kRows.size() + 300);
  });
  platform::SetUserLocale(locale);
}

INSTANTIATE_TEST_SUITE_P(Bodies, TableStreamFaults, ::testing::ValuesIn(kCompressions),
                         [](const ::testing::TestParamInfo<TCompression>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::testing
