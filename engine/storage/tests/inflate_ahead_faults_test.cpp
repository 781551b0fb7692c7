// Allocation failures while a compressed body is inflated on a second
// thread: wherever the failure falls, on either thread, the load raises the
// out-of-memory error on the loading thread, leaves no table and no memory
// behind, or loads the whole table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/inflate_ahead.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

class InflateAheadFaults : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  void SetUp() override { SetInflateAheadThresholdForTesting(1); }
  void TearDown() override { SetInflateAheadThresholdForTesting(0); }
};

TEST_P(InflateAheadFaults, LoadingAddsTheTableWholeOrNotAtAll) {
  std::vector<std::uint8_t> saved;
  {
    TPhotos photos;
    photos.cursor.CloseTable();
    THalvexMemoryStream stream;
    photos.cursor.SaveTableToStream(stream, GetParam(), 9, 0, false, false);
    saved.assign(stream.Buffer(), stream.Buffer() + stream.Size());
  }
  SweepAllocationFailures("load ahead", [&](TSweepAttempt& attempt) {
    THalvexMemoryDatabaseData database("FAULTS");
    TTestSession session(&database);
    THalvexMemoryStream stream;
    stream.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
    stream.SetPosition(0);
    const bool done = attempt.Run([&] {
      THalvexLocalCursor loader;
      loader.Session = &session;
      loader.InMemory = true;
      loader.LoadTableFromStream(stream);
    });
    ASSERT_EQ(database.TableCount(), done ? 1 : 0);
    if (!done) return;
    static_cast<THalvexMemoryTableData*>(database.FindTable("Photos"))->MemoryRecordManager()->CheckInvariants();
    EXPECT_EQ(ReadRows(session, "Photos"), TPhotos::kRows);
  });
}

INSTANTIATE_TEST_SUITE_P(Algorithms, InflateAheadFaults, ::testing::Values(caZlib, caBzip),
                         [](const auto& info) { return info.param == caZlib ? "Zlib" : "Bzip"; });

}  // namespace
}  // namespace halvex::testing
