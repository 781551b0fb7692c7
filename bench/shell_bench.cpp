// The halvex shell's startup: the built binary run on a catalogue of
// 100 000 entries with ".tables", against a program that only starts the
// engine and loads the same catalogue (halvex_load_file), each a fresh
// process as at a real start. The shell should cost little beyond the load.
//
// Both sides are timed by the processor time they take (user and system):
// on a machine shared with other builds a child process's wall time moves
// by a third from run to run, which would drown the difference measured.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/prepared_tables.h"
#include "bench/workloads.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/exact_io.h"
#include "platform/db/field.h"

extern char** environ;

namespace halvex::bench {
namespace {

constexpr std::int64_t kEntries = 100000;
constexpr double kShellGoal = 1.05;
const char* const kTable = "ShellCatalogue";

// A catalogue like the album's: title, text and a small picture per entry,
// the ByTitle index, saved with a ZLIB body as the album saves it (mode 1
// here, to keep the run short; loading costs the same at either mode).
const std::string& CatalogueFile() {
  static const std::string file = [] {
    const std::string path = ScratchFile("shell-catalogue-" + std::to_string(kEntries) + ".hxt");
    if (std::filesystem::exists(path)) return path;
    THalvexTable table;
    table.SetTableName(kTable);
    table.FieldDefs().Add("Title", platform::ftString, 40);
    table.FieldDefs().Add("Text", platform::ftMemo);
    table.FieldDefs().Add("Image", platform::ftBlob);
    table.IndexDefs().Add("ByTitle", "Title", {});
    table.CreateTable();
    table.Open();
    std::string picture(1024, '\0');
    std::uint32_t x = 12345;
    for (std::int64_t i = 0; i < kEntries; ++i) {
      for (char& c : picture) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
      }
      table.Append();
      table.FieldByName("Title").SetAsString("entry " + std::to_string(i * 7919 % kEntries));
      table.FieldByName("Text").SetAsString("a few words about entry " + std::to_string(i) + " of the catalogue");
      {
        THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
        WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), stream, 1);
      }
      table.Post();
    }
    table.Close();
    table.SaveToFile(path, 1, 1);
    table.DeleteTable(true);
    return path;
  }();
  return file;
}

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

// Runs the program with its output thrown away and returns the processor
// time it took; raises unless it succeeds.
double Run(std::string program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed on the catalogue");
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

void ShellOurs(benchmark::State& state) {
  const std::string& file = CatalogueFile();
  for (auto _ : state) state.SetIterationTime(Run(HALVEX_SHELL_BINARY, {file, "-c", ".tables"}));
  state.counters["goal load alone"] = kShellGoal;
}

void LoadAlone(benchmark::State& state) {
  const std::string& file = CatalogueFile();
  for (auto _ : state) state.SetIterationTime(Run(HALVEX_LOAD_FILE_BINARY, {file}));
}

}  // namespace

void RegisterShellBenchmarks() {
  for (const auto& [name, function] : {std::pair{"shell startup + .tables:ours", &ShellOurs},
                                       std::pair{"shell startup + .tables:load alone", &LoadAlone}})
    benchmark::RegisterBenchmark(name, function)->Arg(kEntries)->Unit(benchmark::kMillisecond)->UseManualTime();
}

}  // namespace halvex::bench
