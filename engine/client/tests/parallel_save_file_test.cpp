// Saving a table to its file with the body deflated on several threads, as
// the album saves its catalogue: a save aborted or failing in the middle
// leaves the file as it was, and a save that goes through loads back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/client/tests/journal_files_support.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/parallel_deflate.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

class ParallelSaveFile : public TJournalFilesTest {
 protected:
  void SetUp() override {
    TJournalFilesTest::SetUp();
    // Far smaller than the body, so that it takes many chunks.
    SetParallelDeflateChunkForTesting(512);
    CreateTable();
    for (int i = 10; i < 70; ++i)
      ExecSql("INSERT INTO t VALUES (" + std::to_string(i) + ", 'entry " + std::to_string(i) + "', TOBLOB('" +
              std::string(400, static_cast<char>('A' + i % 26)) + "', MIME64))");
    SaveParallel();
    old_ = Read(file_);
    ExecSql("UPDATE t SET Title = 'changed' WHERE Id < 40");
  }
  void TearDown() override {
    MemoryManager().StopFailingAllocations();
    SetParallelDeflateChunkForTesting(0);
    TJournalFilesTest::TearDown();
  }

  void SaveParallel(const THalvexTableProgress& progress = {}) const {
    std::unique_ptr<THalvexTable> table = Component();
    table->SetCompressionThreads(2);
    table->OnProgress = progress;
    table->SaveToFile(file_, 1, 9, 0x200000);
  }

  // The file holds the old save, and with its journal it loads back as the
  // table stands: the failed save lost nothing.
  void ExpectOldFile() {
    EXPECT_EQ(Read(file_), old_);
    EXPECT_EQ(Files(), (std::vector<std::string>{"t.db4", "t.journal"}));
    const std::vector<std::string> rows = Rows();
    Reload();
    EXPECT_EQ(Rows(), rows);
  }

  std::string old_;
};

TEST_F(ParallelSaveFile, AnAbortInTheMiddleLeavesTheFileAsItWas) {
  for (const double at : {1.0, 50.0, 90.0}) {
    SCOPED_TRACE("aborted at " + std::to_string(at) + " %");
    ExpectHalvexError(10460, "Operation aborted", [&] {
      SaveParallel([at](platform::TComponent*, double percent, THalvexTableOperation, bool& abort) {
        abort = percent >= at && percent < 100;
      });
    });
    EXPECT_EQ(Read(file_), old_);
  }
  ExpectOldFile();
}

// Memory running out at any point of the save: the engine's out-of-memory
// error, and the old file; once memory suffices, the new one.
TEST_F(ParallelSaveFile, AFailureInTheMiddleLeavesTheFileAsItWas) {
  bool saved = false;
  for (std::int64_t successes = 0; successes < 2000 && !saved; successes += 7) {
    SCOPED_TRACE("failing after " + std::to_string(successes) + " allocations");
    MemoryManager().FailAllocationAfter(successes);
    try {
      SaveParallel();
      saved = true;
    } catch (const EHalvexException& e) {
      EXPECT_TRUE(IsOutOfMemoryText(e.Message())) << e.Message();
      EXPECT_EQ(Read(file_), old_);
    }
    MemoryManager().StopFailingAllocations();
    if (!saved) ExpectOldFile();
  }
  ASSERT_TRUE(saved);
  EXPECT_NE(Read(file_), old_);
  const std::vector<std::string> rows = Rows();
  Reload();
  EXPECT_EQ(Rows(), rows);
}

}  // namespace
}  // namespace halvex::testing
