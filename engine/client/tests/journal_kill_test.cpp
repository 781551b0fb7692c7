// Kill test of the change journal: a child process (journal_kill_child.cpp)
// makes random changes on a journaled table, each synced before it returns,
// and is killed with SIGKILL at random moments, in the middle of a journal
// record's write, in the middle of a save and right after a save put its
// stream in place. The table loaded again (stream and journal) must equal the
// model after the last change the child reported done, or after the one it
// was making, and nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/client/tests/journal_kill_model.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/table_journal_file.h"
#include "platform/db/field.h"

extern char** environ;

namespace halvex::testing::kill {
namespace {

namespace fs = std::filesystem;

enum class TMoment { Random, InJournalWrite, InSave, AfterSaveStep };

struct TKill {
  TMoment moment = TMoment::Random;
  std::int64_t at = 0;        // Random: after "done at"; the others: which write or save
  int step = 0;               // AfterSaveStep: THalvexJournalSaveStep
  int delayMicroseconds = 0;  // Random: the wait after that line
  int saveEvery = 0;
};

const char* MomentName(TMoment moment) {
  switch (moment) {
    case TMoment::Random:
      return "random";
    case TMoment::InJournalWrite:
      return "journal write";
    case TMoment::InSave:
      return "save";
    case TMoment::AfterSaveStep:
      return "after save step";
  }
  return "?";
}

struct TOutcome {
  std::int64_t lastDone = 0;
  bool paused = false;
  bool finished = false;
  std::string lines;
};

class TFolder {
 public:
  TFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvex-kill-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Starts the child, kills it at the moment asked for and reads what it said.
TOutcome RunAndKill(const fs::path& folder, std::uint32_t seed, std::int64_t changes, const TKill& kill) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string errors = (folder / "child.err").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable)
    if (std::string_view(*variable).rfind("HALVEX_KILL_PAUSE=", 0) != 0) environment.emplace_back(*variable);
  if (kill.moment == TMoment::InJournalWrite) environment.push_back("HALVEX_KILL_PAUSE=write:" + std::to_string(kill.at));
  if (kill.moment == TMoment::InSave) environment.push_back("HALVEX_KILL_PAUSE=save:" + std::to_string(kill.at));
  if (kill.moment == TMoment::AfterSaveStep)
    environment.push_back("HALVEX_KILL_PAUSE=step:" + std::to_string(kill.at) + ":" + std::to_string(kill.step));
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::vector<std::string> arguments = {JOURNAL_KILL_CHILD, folder.string(), std::to_string(seed),
                                        std::to_string(changes), std::to_string(kill.saveEvery)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, JOURNAL_KILL_CHILD, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the child");
  }

  TOutcome outcome;
  std::string pending;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto takeLine = [&](const std::string& line) {
    outcome.lines += line + "\n";
    if (line.rfind("done ", 0) == 0) outcome.lastDone = std::stoll(line.substr(5));
    if (line == "paused") outcome.paused = true;
    if (line == "finished") outcome.finished = true;
    if (killed) return;
    const bool now = (kill.moment == TMoment::Random && line == "done " + std::to_string(kill.at)) ||
                     line == "paused" || line == "finished";
    if (!now) return;
    if (kill.moment == TMoment::Random && kill.delayMicroseconds > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(kill.delayMicroseconds));
    ::kill(child, SIGKILL);
    killed = true;
  };
  for (;;) {
    pollfd poll{out[0], POLLIN, 0};
    const int ready = ::poll(&poll, 1, 1000);
    if (ready == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        killed = true;
      }
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the child is gone and everything it said is read
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      takeLine(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    throw std::runtime_error("the child ended by itself: " + text.str() + "\n" + outcome.lines);
  }
  return outcome;
}

// The table as a load finds it: the stream, then the journal replayed.
TModel LoadTable(const fs::path& folder, std::vector<std::string>& notices) {
  const THalvexEngineScope engine;
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  table.SetJournalFileName((folder / "kill.hx.journal").string());
  table.LoadFromFile((folder / "kill.hx").string());
  notices = table.LoadNotices();
  TModel rows;
  table.Open();
  for (table.First(); !table.EOF_(); table.Next()) {
    TRow row;
    row.name = table.FieldByName("Name").AsString();
    row.n = table.FieldByName("N").AsInteger();
    platform::TField& picture = table.FieldByName("Pic");
    std::string bytes;
    if (!picture.IsNull()) {
      THalvexBlobStream stream(picture, platform::bmRead);
      bytes.resize(static_cast<std::size_t>(stream.GetSize()));
      stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      row.pictureSize = static_cast<std::int32_t>(bytes.size());
    }
    const std::int32_t id = table.FieldByName("ID").AsInteger();
    rows[id] = row;
    // The picture's seed is not stored: its bytes stand in for it below.
    rows[id].pictureSeed = static_cast<std::uint32_t>(std::hash<std::string>()(bytes));
  }
  table.Close();
  table.StopJournal();
  return rows;
}

// The model with each picture's seed replaced as LoadTable replaces it.
TModel AsLoaded(TModel model) {
  for (auto& [id, row] : model) {
    const std::string bytes = row.pictureSize < 0 ? std::string() : PictureBytes(row.pictureSeed, row.pictureSize);
    row.pictureSeed = static_cast<std::uint32_t>(std::hash<std::string>()(bytes));
  }
  return model;
}

std::string Describe(const TModel& model) {
  std::ostringstream text;
  text << model.size() << " rows:";
  for (const auto& [id, row] : model) text << " " << id << "(" << row.name << "," << row.n << "," << row.pictureSize << ")";
  return text.str();
}

// One kill and the check after it.
void KillAndCheck(std::uint32_t seed, std::int64_t changes, const TKill& kill) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ", kill " << MomentName(kill.moment) << " at " << kill.at
                                    << " (step " << kill.step << "), save every " << kill.saveEvery);
  const TFolder folder;
  const TOutcome outcome = RunAndKill(folder.Path(), seed, changes, kill);
  if (kill.moment != TMoment::Random) {
    ASSERT_TRUE(outcome.paused) << outcome.lines;
  }
  std::vector<std::string> notices;
  // Killed inside the first save, before its stream took its name: there is
  // no table yet, and no change was made.
  if (!fs::exists(folder.Path() / "kill.hx")) {
    EXPECT_EQ(outcome.lastDone, 0) << outcome.lines;
    return;
  }
  const TModel loaded = LoadTable(folder.Path(), notices);
  const TModel done = AsLoaded(ModelAfter(seed, outcome.lastDone));
  // Killed while a change was on its way: it may be there or not. A change
  // whose record was only half written cannot be; a save changes nothing.
  const bool inFlight = kill.moment == TMoment::Random && !outcome.finished;
  // A record cut short is kept aside, and the load says so.
  if (kill.moment == TMoment::InJournalWrite) {
    EXPECT_FALSE(notices.empty());
  }
  if (loaded == done) return;
  if (inFlight && loaded == AsLoaded(ModelAfter(seed, outcome.lastDone + 1))) return;
  ADD_FAILURE() << "after done " << outcome.lastDone << " the table holds " << Describe(loaded)
                << "\nexpected " << Describe(done) << "\nchild said:\n"
                << outcome.lines;
}

// The kill points of one seed: random moments with and without saves in
// between, one inside a journal record's write, one inside a save's stream,
// and one after each step of a save.
std::vector<TKill> KillsOf(std::uint32_t seed, std::int64_t changes, int randomKills) {
  std::mt19937 random(seed * 7919u);
  std::vector<TKill> kills;
  for (int i = 0; i < randomKills; ++i) {
    TKill kill;
    kill.at = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(changes - 1));
    kill.delayMicroseconds = static_cast<int>(random() % 3000);
    kill.saveEvery = i % 2 == 0 ? 0 : 7 + static_cast<int>(random() % 10);
    kills.push_back(kill);
  }
  TKill write{TMoment::InJournalWrite, 2 + static_cast<std::int64_t>(random() % (changes - 2))};
  write.saveEvery = static_cast<int>(random() % 2) * 9;
  kills.push_back(write);
  // The first save (number 1) starts the journal of the new table.
  TKill save{TMoment::InSave, 1 + static_cast<std::int64_t>(random() % 4)};
  save.saveEvery = 8;
  kills.push_back(save);
  for (int step = 0; step <= static_cast<int>(THalvexJournalSaveStep::jssJournalOpened); ++step) {
    TKill after{TMoment::AfterSaveStep, 2 + static_cast<std::int64_t>(random() % 3)};
    after.step = step;
    after.saveEvery = 8;
    kills.push_back(after);
  }
  return kills;
}

struct TKillRun {
  const char* name;
  std::uint32_t firstSeed;
  std::uint32_t seeds;
  std::int64_t changes;
  int randomKills;
};

class JournalKill : public ::testing::TestWithParam<TKillRun> {};

TEST_P(JournalKill, TheReloadedTableHoldsEveryChangeReportedDoneAndNothingHalfMade) {
  const TKillRun& run = GetParam();
  for (std::uint32_t seed = run.firstSeed; seed < run.firstSeed + run.seeds; ++seed) {
    for (const TKill& kill : KillsOf(seed, run.changes, run.randomKills)) {
      KillAndCheck(seed, run.changes, kill);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

#ifdef HALVEX_KILL_HEAVY
// 40 seeds, 14 kill points each.
INSTANTIATE_TEST_SUITE_P(Heavy, JournalKill, ::testing::Values(TKillRun{"heavy", 100, 40, 120, 6}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
// 6 seeds, 11 kill points each.
INSTANTIATE_TEST_SUITE_P(Fast, JournalKill, ::testing::Values(TKillRun{"fast", 1, 6, 40, 3}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace halvex::testing::kill
