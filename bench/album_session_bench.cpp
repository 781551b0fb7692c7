// The album end to end, as its owner meets it: the built `mirelka` started
// on a catalogue of pictures that do not compress (JPEGs of noise) until its
// main window shows the list, and closed after one change until the process
// has exited (the close writes the whole catalogue with a ZLIB 9 body).
// Against zlib alone on one core: one-shot inflate of the same body for the
// start, one-shot deflate at level 9 of it for the close.
//
// The catalogue is built once (--album-session-mib, 1024 by default) in a
// temporary folder beside a copy of the program, whose data folder it is,
// and removed by ReleaseAlbumSessionFiles. The program runs without a
// display (QT_QPA_PLATFORM=offscreen) and says when its list is shown and
// when it starts to close through MIRELKA_SCRIPT (album/session_script.h).
// Times are wall times: the album's load and save use a second thread.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/exact_io.h"
#include "platform/db/field.h"

extern char** environ;

namespace halvex::bench {
namespace {

constexpr double kStartGoal = 1.1;
constexpr double kCloseGoal = 0.6;
// A child that says nothing for this long is taken to hang.
constexpr int kChildTimeoutMs = 15 * 60 * 1000;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// JPEGs of noise: what a camera's pictures are to deflate.
std::vector<QByteArray> NoisePictures() {
  std::vector<QByteArray> pictures;
  std::mt19937 random(45);
  for (int n = 0; n < 16; ++n) {
    QImage image(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) line[x] = random() | 0xFF000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 90)) throw std::runtime_error("cannot make a JPEG");
    pictures.push_back(bytes);
  }
  return pictures;
}

struct TSession {
  QTemporaryDir folder;
  std::string program;
  std::string dataFile;
  std::int64_t entries = 0;
  std::vector<Bytef> stored;  // the compressed body as saved
  std::int64_t bodySize = 0;
};

std::unique_ptr<TSession> session;
std::int64_t sessionMiB = 1024;

std::vector<Bytef> ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::vector<Bytef>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The catalogue the album's own fields and index would make, saved as the
// album saves it; the compressed body is kept for the peers.
TSession& Session() {
  if (session) return *session;
  auto s = std::make_unique<TSession>();
  if (!s->folder.isValid()) throw std::runtime_error("no temporary folder");
  const QString folder = s->folder.path();
  s->program = (folder + "/mirelka").toStdString();
  if (!QFile::copy(QStringLiteral(MIRELKA_BINARY), folder + "/mirelka"))
    throw std::runtime_error("cannot copy the album program");
  QFile::setPermissions(folder + "/mirelka", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir(folder).mkpath("Data");
  s->dataFile = (folder + "/Data/vu.db4").toStdString();

  const std::vector<QByteArray> pictures = NoisePictures();
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("fans");
  table.FieldDefs().Add("Title", platform::ftString, 100);
  table.FieldDefs().Add("ImageName", platform::ftString, 200);
  table.FieldDefs().Add("Text", platform::ftMemo);
  table.FieldDefs().Add("RecID", platform::ftAutoInc);
  table.FieldDefs().Add("Image", platform::ftBlob);
  table.IndexDefs().Add("ByTitle", "Title;RecID", {platform::ixPrimary});
  table.CreateTable();
  table.Open();
  const std::int64_t target = sessionMiB << 20;
  std::int64_t bytes = 0;
  for (std::int64_t i = 0; bytes < target; ++i) {
    const QByteArray& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
    table.Append();
    table.FieldByName("Title").SetAsString("kep " + std::to_string(i * 7919 % 1000003));
    table.FieldByName("ImageName").SetAsString("C:\\Kepek\\" + std::to_string(i) + ".jpg");
    table.FieldByName("Text").SetAsString("A " + std::to_string(i) + ". kep a nyaralasrol.");
    {
      THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
      WriteExact(picture.constData(), picture.size(), stream, 1);
    }
    table.Post();
    bytes += picture.size();
    ++s->entries;
  }
  table.Close();
  table.SaveToFile(s->dataFile, 1, 9, 0x200000);
  table.DeleteTable(true);

  // Header: BodySize at 20 (64-bit), StoredBodySize at 36 (32-bit), the
  // name's length at 42, then the name and the 8-byte object-ID counter.
  const std::vector<Bytef> file = ReadWhole(s->dataFile);
  std::int64_t bodySize = 0;
  std::int32_t storedSize = 0;
  std::memcpy(&bodySize, file.data() + 20, 8);
  std::memcpy(&storedSize, file.data() + 36, 4);
  const std::size_t bodyStart = 43 + file[42] + 8;
  if (file[40] != 1 || bodyStart + static_cast<std::size_t>(storedSize) > file.size())
    throw std::runtime_error("the catalogue's body is not as saved");
  s->stored.assign(file.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                   file.begin() + static_cast<std::ptrdiff_t>(bodyStart) + storedSize);
  s->bodySize = bodySize;
  session = std::move(s);
  return *session;
}

// The album run with a script: the seconds from its start until it printed
// `mark`, and from then until it exited.
struct TRunTimes {
  double untilMark = 0;
  double afterMark = 0;
};

TRunTimes RunAlbum(const TSession& s, const char* script, const std::string& mark) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v)
    if (std::strncmp(*v, "MIRELKA_SCRIPT=", 15) != 0) variables.emplace_back(*v);
  variables.push_back(std::string("MIRELKA_SCRIPT=") + script);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = s.program;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const TClock::time_point start = TClock::now();
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (error != 0) {
    ::close(pipeEnds[0]);
    throw std::runtime_error(std::string("cannot start the album: ") + std::strerror(error));
  }
  TRunTimes times;
  std::string output;
  TClock::time_point marked{};
  bool seen = false;
  bool hung = false;
  for (;;) {
    pollfd p{pipeEnds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, kChildTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      hung = true;
      break;
    }
    char chunk[256];
    const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the album closed its output: it is ending
    output.append(chunk, static_cast<std::size_t>(got));
    if (!seen && output.find(mark + "\n") != std::string::npos) {
      marked = TClock::now();
      times.untilMark = std::chrono::duration<double>(marked - start).count();
      seen = true;
    }
  }
  ::close(pipeEnds[0]);
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (seen) times.afterMark = SecondsSince(marked);
  if (hung) throw std::runtime_error("the album did not answer");
  if (!seen || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the album failed; it said: " + output);
  return times;
}

std::string Row(const char* verb, const char* side) {
  return std::string(verb) + " " + std::to_string(sessionMiB) + " MiB:" + side;
}

template <typename Work>
void Timed(benchmark::State& state, Work work) {
  try {
    for (auto _ : state) state.SetIterationTime(work());
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}

void StartOurs(benchmark::State& state) {
  Timed(state, [] { return RunAlbum(Session(), "shown", "list shown " + std::to_string(Session().entries)).untilMark; });
  state.counters["goal inflate alone"] = kStartGoal;
  if (session) state.counters["entries"] = static_cast<double>(session->entries);
}

void InflateAlone(benchmark::State& state) {
  std::vector<Bytef> back;
  Timed(state, [&back] {
    const TSession& s = Session();
    back.resize(static_cast<std::size_t>(s.bodySize));
    const TClock::time_point start = TClock::now();
    uLongf size = back.size();
    if (uncompress(back.data(), &size, s.stored.data(), s.stored.size()) != Z_OK) throw std::runtime_error("inflate");
    benchmark::DoNotOptimize(back.data());
    return SecondsSince(start);
  });
}

void CloseOurs(benchmark::State& state) {
  Timed(state, [] { return RunAlbum(Session(), "edit-close", "closing").afterMark; });
  state.counters["goal deflate alone"] = kCloseGoal;
}

void DeflateAlone(benchmark::State& state) {
  std::vector<Bytef> body;
  std::vector<Bytef> packed;
  Timed(state, [&] {
    const TSession& s = Session();
    if (body.empty()) {
      body.resize(static_cast<std::size_t>(s.bodySize));
      uLongf size = body.size();
      if (uncompress(body.data(), &size, s.stored.data(), s.stored.size()) != Z_OK) throw std::runtime_error("inflate");
      packed.resize(compressBound(body.size()));
    }
    const TClock::time_point start = TClock::now();
    uLongf size = packed.size();
    if (compress2(packed.data(), &size, body.data(), body.size(), 9) != Z_OK) throw std::runtime_error("deflate");
    benchmark::DoNotOptimize(packed.data());
    return SecondsSince(start);
  });
}

}  // namespace

void RegisterAlbumSessionBenchmarks(std::int64_t mib) {
  if (mib <= 0) return;
  sessionMiB = mib;
  const std::pair<std::string, void (*)(benchmark::State&)> rows[] = {
      {Row("album start", "ours"), &StartOurs},
      {Row("album start", "inflate alone"), &InflateAlone},
      {Row("album close after an edit", "ours"), &CloseOurs},
      {Row("album close after an edit", "deflate alone"), &DeflateAlone},
  };
  for (const auto& [name, function] : rows)
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

void ReleaseAlbumSessionFiles() { session.reset(); }

}  // namespace halvex::bench
