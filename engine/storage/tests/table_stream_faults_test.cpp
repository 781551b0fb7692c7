// Allocation failures while a table is saved to and loaded from a table
// stream: a failed save leaves the table as it was, a failed load leaves no
// table behind, and neither leaves memory behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

struct TCompression {
  const char* name;
  std::uint8_t algorithm;
  std::uint8_t mode;
};

void PrintTo(const TCompression& c, std::ostream* os) { *os << c.name; }

const TCompression kCompressions[] = {{"Raw", 0, 0}, {"Zlib", 1, 9}, {"Ppm", 3, 1}};

class TableStreamFaults : public ::testing::TestWithParam<TCompression> {};

// The table saved whole, unarmed: what a load reads and a save must write.
std::vector<std::uint8_t> SavedPhotos(const TCompression& c) {
  TPhotos photos;
  photos.cursor.CloseTable();
  THalvexMemoryStream stream;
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

INSTANTIATE_TEST_SUITE_P(Bodies, TableStreamFaults, ::testing::ValuesIn(kCompressions),
                         [](const ::testing::TestParamInfo<TCompression>& info) { return info.param.name; });

}  // namespace
}  // namespace halvex::testing
