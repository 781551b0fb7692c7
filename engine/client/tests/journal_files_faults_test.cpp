// The allocation-failure sweep over a load that replays a journal and a save
// that starts one: a failure leaves the table as it was (absent, for the
// load) and the files as a later load needs them, the journal's records
// never cut; nothing leaks.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/tests/journal_files_support.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

using Rowset = std::vector<std::string>;

class JournalFilesFaults : public TJournalFilesTest {};

TEST_F(JournalFilesFaults, ALoadThatReplaysAJournalFailsWithoutTouchingIt) {
  CreateTable();
  Save();
  ExecSql("INSERT INTO t VALUES (4, 'four', TOBLOB('bW9yZSBieXRlcyBvZiBhIHBpY3R1cmU=', MIME64))");
  ExecSql("UPDATE t SET Id = 20, Title = 'twenty' WHERE Id = 2");
  ExecSql("DELETE FROM t WHERE Id = 3");
  const Rowset expected = Rows();
  Stop();
  DropTable();
  const std::string stream = Read(file_);
  const std::string journal = Read(journal_);

  SweepAllocationFailures("load with replay", [&](TSweepAttempt& attempt) {
    KeepOnly(stream, journal);
    const bool done = attempt.Run([&] { Load(); });
    EXPECT_EQ(Read(journal_), journal);
    EXPECT_EQ(Files(), (Rowset{"t.db4", "t.journal"}));
    if (done) {
      EXPECT_EQ(Rows(), expected);
      CheckMemoryTable("t");
      Stop();
      DropTable();
    } else {
      EXPECT_FALSE(TableExists());
    }
  });
}

TEST_F(JournalFilesFaults, ASaveThatStartsAJournalFailsLeavingTheFormerPair) {
  CreateTable();
  const Rowset rows = Rows();
  SweepAllocationFailures("save with journal", [&](TSweepAttempt& attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    const bool done = attempt.Run([&] { Save(); });
    EXPECT_EQ(Rows(), rows);
    EXPECT_FALSE(std::filesystem::exists(file_ + ".new"));
    EXPECT_FALSE(std::filesystem::exists(journal_ + ".new"));
    EXPECT_EQ(std::filesystem::exists(file_), done);
    EXPECT_EQ(std::filesystem::exists(journal_), done);
    // A failed save left the table without a journal; a done one journals.
    EXPECT_EQ(Component()->JournalChangeCount(), 0);
    Stop();
  });
  Save();
  EXPECT_EQ(Reload(), Rowset{});
  EXPECT_EQ(Rows(), rows);
}

}  // namespace
}  // namespace halvex::testing
