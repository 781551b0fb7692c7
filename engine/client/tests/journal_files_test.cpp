// A table's stream file and its journal: a journal cut at every byte of its
// last two records or with one bit flipped replays its whole records and
// keeps the rest aside; a journal beside another stream is never replayed; a
// full disk refuses the change; a save stopped after any of its steps, by a
// failure or by the process ending, leaves a pair that loads to the last
// change.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/tests/journal_files_support.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/table_stream.h"

namespace halvex::testing {
namespace {

using Rowset = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class JournalFiles : public TJournalFilesTest {
 protected:
  // t saved with its journal, then changed by each statement: the rows
  // before and after each change, and where the journal ended each time.
  void SaveAndChange(const std::vector<std::string>& changes) {
    CreateTable();
    Save();
    model_ = {Rows()};
    ends_ = {JournalSize()};
    for (const std::string& change : changes) {
      ExecSql(change);
      model_.push_back(Rows());
      ends_.push_back(JournalSize());
    }
    Stop();
    stream_ = Read(file_);
    journal_bytes_ = Read(journal_);
    ASSERT_EQ(static_cast<std::int64_t>(journal_bytes_.size()), ends_.back());
  }
  // The changes a journal of whole records up to `at` holds.
  std::size_t WholeRecordsBefore(std::int64_t at) const {
    std::size_t k = 0;
    while (k + 1 < ends_.size() && ends_[k + 1] <= at) ++k;
    return k;
  }
  // Changes after a load reach the journal and come back with the next load.
  void ExpectJournalingGoesOn() {
    CheckJournal();
    ExecSql("INSERT INTO t VALUES (99, 'after the load', NULL)");
    CheckJournal();
    const Rowset after = Rows();
    EXPECT_EQ(Reload(), Rowset{});
    EXPECT_EQ(Rows(), after);
  }

  std::vector<Rowset> model_;
  std::vector<std::int64_t> ends_;
  std::string stream_;
  std::string journal_bytes_;
};

const std::vector<std::string> kChanges = {
    "INSERT INTO t VALUES (4, 'four', TOBLOB('bW9yZSBieXRlcyBvZiBhIHBpY3R1cmU=', MIME64))",
    "UPDATE t SET Title = 'second' WHERE Id = 2",
    "UPDATE t SET Id = 20, Pic = NULL WHERE Id = 1",
    "DELETE FROM t WHERE Id = 3",
    "INSERT INTO t VALUES (5, 'five', TOBLOB('aGk=', MIME64))",
};

TEST_F(JournalFiles, ACutAtEveryByteOfTheLastTwoRecordsReplaysTheWholeOnesAndKeepsTheTailAside) {
  SaveAndChange(kChanges);
  const std::int64_t from = ends_[ends_.size() - 3];
  for (std::int64_t cut = from; cut <= ends_.back(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "journal cut at " << cut << " of " << ends_.back());
    KeepOnly(stream_, journal_bytes_.substr(0, static_cast<std::size_t>(cut)));
    DropTable();
    const Rowset notices = Load();
    const std::size_t k = WholeRecordsBefore(cut);
    EXPECT_EQ(Rows(), model_[k]);
    EXPECT_EQ(JournalSize(), ends_[k]);
    if (cut == ends_[k]) {
      EXPECT_EQ(notices, Rowset{});
      EXPECT_EQ(Files(), (Rowset{"t.db4", "t.journal"}));
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_TRUE(Contains(notices[0], "damaged record")) << notices[0];
      EXPECT_TRUE(Contains(notices[0], "t.journal.damaged-1")) << notices[0];
      EXPECT_EQ(Read(journal_ + ".damaged-1"),
                journal_bytes_.substr(static_cast<std::size_t>(ends_[k]), static_cast<std::size_t>(cut - ends_[k])));
    }
    ExpectJournalingGoesOn();
    Stop();
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(JournalFiles, ABitFlippedAnywhereStopsTheReplayBeforeItsRecord) {
  SaveAndChange({kChanges[0], kChanges[2], kChanges[3]});
  for (std::size_t byte = 0; byte < journal_bytes_.size(); ++byte) {
    // Every bit of the header, one bit of each byte of the records.
    const bool header = byte < static_cast<std::size_t>(kJournalHeaderSize);
    for (int bit = header ? 0 : static_cast<int>(byte % 8); bit < (header ? 8 : static_cast<int>(byte % 8) + 1);
         ++bit) {
      SCOPED_TRACE(::testing::Message() << "bit " << bit << " of byte " << byte);
      std::string flipped = journal_bytes_;
      flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
      KeepOnly(stream_, flipped);
      DropTable();
      const Rowset notices = Load();
      ASSERT_EQ(notices.size(), 1u);
      if (header) {
        EXPECT_EQ(Rows(), model_[0]);
        EXPECT_TRUE(Contains(notices[0], "damaged header")) << notices[0];
        EXPECT_EQ(Read(journal_ + ".damaged-1"), flipped);
        EXPECT_EQ(JournalSize(), kJournalHeaderSize);
      } else {
        const std::size_t k = WholeRecordsBefore(static_cast<std::int64_t>(byte));
        EXPECT_EQ(Rows(), model_[k]);
        EXPECT_TRUE(Contains(notices[0], "damaged record")) << notices[0];
        EXPECT_EQ(Read(journal_ + ".damaged-1"), flipped.substr(static_cast<std::size_t>(ends_[k])));
      }
      Stop();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(JournalFiles, AJournalBesideAnotherStreamIsNeverReplayed) {
  CreateTable();
  Save();
  const std::string firstSave = Read(file_);
  const Rowset firstRows = Rows();
  ExecSql(kChanges[0]);
  const std::string firstJournal = Read(journal_);
  Save();
  const std::string secondSave = Read(file_);
  const Rowset secondRows = Rows();
  ExecSql(kChanges[3]);
  const std::string secondJournal = Read(journal_);
  CreateTable("u");
  Save("u");
  ExecSql("DELETE FROM u WHERE Id = 2");
  const std::string otherTableJournal = Read(dir_ + "/u.journal");
  Stop();
  Stop("u");

  struct Case {
    const char* name;
    const std::string& stream;
    const std::string& journal;
    const Rowset& rows;
  };
  const Case cases[] = {
      {"the journal of an older save", secondSave, firstJournal, secondRows},
      {"the journal of a newer save", firstSave, secondJournal, firstRows},
      {"the journal of another table's file", secondSave, otherTableJournal, secondRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepOnly(c.stream, c.journal);
    DropTable();
    const Rowset notices = Load();
    EXPECT_EQ(Rows(), c.rows);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(Contains(notices[0], "another save")) << notices[0];
    EXPECT_EQ(Read(journal_ + ".other-1"), c.journal);
    EXPECT_EQ(JournalSize(), kJournalHeaderSize);
    ExpectJournalingGoesOn();
    Stop();
  }
}

// A journal system whose disk fills up on request.
class TFillingDisk final : public THalvexJournalSystem {
 public:
  std::int64_t Write(int fd, const void* buffer, std::size_t count, std::int64_t offset) override {
    if (full.load()) {
      errno = ENOSPC;
      return -1;
    }
    return THalvexJournalSystem::Write(fd, buffer, count, offset);
  }
  std::atomic<bool> full{false};
};

TEST_F(JournalFiles, AFullDiskRefusesTheChangeWithAClearErrorAndLeavesTheTableAsItWas) {
  CreateTable();
  TFillingDisk disk;
  THalvexJournalOptions options;
  options.System = &disk;
  // Through the cursor, as code that drives the engine directly does (the
  // open dataset lends its session).
  {
    std::unique_ptr<THalvexTable> open = OpenMemoryTable("t");
    THalvexLocalCursor cursor;
    cursor.Session = open->Cursor()->Session;
    cursor.TableName = "t";
    cursor.InMemory = true;
    cursor.Exclusive = true;
    cursor.SaveTableWithJournal(file_, journal_, 1, 9, 0, options, true);
    EXPECT_EQ(cursor.JournalChangeCount(), 0);
  }
  const Rowset before = Rows();
  const std::int64_t size = JournalSize();
  disk.full = true;
  for (const std::string& change : {kChanges[0], kChanges[1], kChanges[2], kChanges[3], std::string("DELETE FROM t")}) {
    SCOPED_TRACE(change);
    try {
      ExecSql(change);
      ADD_FAILURE() << "the change was taken";
    } catch (const platform::Exception& e) {
      EXPECT_TRUE(Contains(e.Message(), "Cannot write to journal")) << e.Message();
      EXPECT_TRUE(Contains(e.Message(), "30991")) << e.Message();
    }
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(JournalSize(), size);
  }
  disk.full = false;
  ExecSql(kChanges[0]);
  const Rowset after = Rows();
  EXPECT_EQ(Component()->JournalChangeCount(), 1);
  EXPECT_EQ(Reload(), Rowset{});
  EXPECT_EQ(Rows(), after);
}

using Step = THalvexJournalSaveStep;
const Step kSteps[] = {Step::jssStreamWritten,  Step::jssStreamSynced,    Step::jssJournalWritten,
                       Step::jssStreamReplaced, Step::jssJournalReplaced, Step::jssJournalOpened};

TEST_F(JournalFiles, ASaveEndedByTheProcessDyingAfterAnyStepLeavesAPairThatLoadsToTheLastChange) {
  for (const Step step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "the process ends after step " << static_cast<int>(step));
    DropTable();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    CreateTable();
    Save();
    ExecSql(kChanges[0]);
    ExecSql(kChanges[2]);
    const Rowset acknowledged = Rows();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetJournalSaveHookForTesting([step](Step reached) {
        if (reached == step) ::_exit(0);
      });
      try {
        Save();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Reload(), Rowset{});
    EXPECT_EQ(Rows(), acknowledged);
    for (const std::string& name : Files())
      EXPECT_FALSE(Contains(name, ".other") || Contains(name, ".damaged") || name == "t.journal.new") << name;
    ExpectJournalingGoesOn();
    Stop();
  }
}

TEST_F(JournalFiles, ASaveThatFailsAfterAnyStepLosesNoChange) {
  for (const Step step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "the save fails after step " << static_cast<int>(step));
    DropTable();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    CreateTable();
    Save();
    ExecSql(kChanges[0]);
    SetJournalSaveHookForTesting([step](Step reached) {
      if (reached == step) throw EHalvexException(30970, "the disk went away");
    });
    EXPECT_THROW(Save(), EHalvexException);
    SetJournalSaveHookForTesting({});
    EXPECT_FALSE(std::filesystem::exists(file_ + ".new"));
    // Once the new stream is the file, its empty journal stays for a load to take.
    EXPECT_EQ(std::filesystem::exists(journal_ + ".new"), step == Step::jssStreamReplaced);
    if (step < Step::jssStreamReplaced) {
      // Nothing changed on the disk: the table goes on with its journal.
      ExecSql(kChanges[3]);
    } else {
      // The file holds the new save, the journal beside it may not: changes
      // are refused until a save gets through.
      const Rowset before = Rows();
      try {
        ExecSql(kChanges[3]);
        ADD_FAILURE() << "the change was taken";
      } catch (const platform::Exception& e) {
        EXPECT_TRUE(Contains(e.Message(), "30971")) << e.Message();
      }
      EXPECT_EQ(Rows(), before);
      Save();
      ExecSql(kChanges[3]);
    }
    const Rowset acknowledged = Rows();
    EXPECT_EQ(Reload(), Rowset{});
    EXPECT_EQ(Rows(), acknowledged);
    Stop();
  }
}

TEST_F(JournalFiles, AChangeOfStructureSavesTheFileAndStartsAnEmptyJournal) {
  CreateTable();
  Component()->SaveToFile(file_, 1, 9);
  ExecSql(kChanges[0]);
  const std::string before = Read(file_);
  ExecSql("CREATE INDEX ByTitle ON t (Title)");
  EXPECT_NE(Read(file_), before);
  EXPECT_EQ(JournalSize(), kJournalHeaderSize);
  EXPECT_EQ(Component()->JournalChangeCount(), 0);
  // Saved as it was saved before: compressed.
  EXPECT_EQ(static_cast<std::uint8_t>(Read(file_)[40]), 1);
  ExecSql(kChanges[2]);
  const Rowset rows = Rows();
  EXPECT_EQ(Reload(), Rowset{});
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(QueryRows("SELECT Id FROM t WHERE Title = 'four'"), Rowset{"4"});
  EXPECT_EQ(Files(), (Rowset{"t.db4", "t.journal"}));
}

TEST_F(JournalFiles, StopRemovesAnEmptyJournalAndKeepsOneWithChanges) {
  CreateTable();
  Save();
  EXPECT_TRUE(std::filesystem::exists(journal_));
  Stop();
  EXPECT_FALSE(std::filesystem::exists(journal_));
  EXPECT_EQ(Reload(), Rowset{});
  EXPECT_TRUE(std::filesystem::exists(journal_));  // a missing journal is created
  ExecSql(kChanges[0]);
  EXPECT_EQ(Component()->JournalChangeCount(), 1);
  Stop();
  EXPECT_GT(JournalSize(), kJournalHeaderSize);
  EXPECT_EQ(Reload(), Rowset{});
  EXPECT_EQ(Component()->JournalChangeCount(), 1);  // the replayed change
}

// A save without the journal over the file of a journaled table: the journal
// beside it must go on extending what the file holds, whether the table
// keeps changing or is loaded again at once.
TEST_F(JournalFiles, ASaveWithoutTheJournalOverTheFileKeepsTheJournalInStep) {
  struct Case {
    const char* name;
    bool changeAfter;
  };
  for (const Case c : {Case{"loaded right after the save", false}, Case{"changed after the save", true}}) {
    SCOPED_TRACE(c.name);
    DropTable();
    CreateTable();
    Save();
    ExecSql(kChanges[0]);
    ExecSql(kChanges[3]);
    THalvexTable plain;
    plain.SetTableName("t");
    plain.SaveToFile(file_);
    if (c.changeAfter) {
      ExecSql(kChanges[1]);
      ExecSql(kChanges[4]);
    }
    const Rowset rows = Rows();
    EXPECT_EQ(Reload(), Rowset{});
    EXPECT_EQ(Rows(), rows);
    CheckJournal();
    EXPECT_EQ(Files(), (Rowset{"t.db4", "t.journal"}));
  }
}

// A load that fails on the journal beside a sound stream does not call the
// stream damaged: a caller would set a sound file aside for it.
TEST_F(JournalFiles, ALoadFailingOnItsJournalDoesNotCallTheStreamDamaged) {
  CreateTable();
  Save();
  ExecSql(kChanges[0]);
  Stop();
  DropTable();
  const TJournalDescriptor holder(::open(journal_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(holder.Get(), 0);
  ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
  try {
    Load();
    FAIL() << "the load took a journal another writer holds";
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30995) << e.Message();
    EXPECT_FALSE(IsTableStreamDamage(e)) << e.Message();
  }
}

// The load's progress covers the replay: a journal much larger than its
// stream takes most of the way from 0 to 100, reported while the journal is
// being replayed (the loader holds its lock then), rising; asking to stop
// during the replay fails the load and leaves the journal as it was.
TEST_F(JournalFiles, TheLoadsProgressCoversTheReplay) {
  CreateTable();
  Save();
  for (int i = 0; i < 300; ++i)
    ExecSql("INSERT INTO t VALUES (" + std::to_string(100 + i) + ", 'row', TOBLOB('" + std::string(8000, 'A') +
            "', MIME64))");
  const Rowset rows = Rows();
  Stop();
  const std::string journal = Read(journal_);
  ASSERT_GT(journal.size(), 5 * Read(file_).size());
  const auto journalHeld = [this] {
    const TJournalDescriptor probe(::open(journal_.c_str(), O_RDONLY | O_CLOEXEC));
    return probe.Get() >= 0 && ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0;
  };

  DropTable();
  std::vector<double> reports;
  std::vector<double> duringReplay;
  {
    std::unique_ptr<THalvexTable> table = Component();
    table->OnProgress = [&](platform::TComponent*, double percent, THalvexTableOperation, bool&) {
      reports.push_back(percent);
      if (journalHeld()) duringReplay.push_back(percent);
    };
    table->LoadFromFile(file_);
  }
  EXPECT_EQ(Rows(), rows);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0.0);
  EXPECT_EQ(reports.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
  // The stream is a small part of the bytes: the replay reports the rest.
  EXPECT_GT(duringReplay.size(), 50u);
  EXPECT_TRUE(!duringReplay.empty() && duringReplay.back() == 100.0);

  Stop();
  DropTable();
  {
    std::unique_ptr<THalvexTable> table = Component();
    table->OnProgress = [&](platform::TComponent*, double percent, THalvexTableOperation, bool& abort) {
      abort = percent >= 50;
    };
    try {
      table->LoadFromFile(file_);
      FAIL() << "the load went on after it was asked to stop";
    } catch (const EHalvexException& e) {
      EXPECT_EQ(e.NativeError(), 10461) << e.Message();
    }
  }
  EXPECT_FALSE(TableExists());
  EXPECT_EQ(Read(journal_), journal);
  EXPECT_EQ(Load(), Rowset{});
  EXPECT_EQ(Rows(), rows);
}

}  // namespace
}  // namespace halvex::testing
