// Saving the album-like table (pictures ZLIB 1) to a file through the table
// component and loading it back (body not compressed, ZLIB 1, ZLIB 9),
// against SQLite holding the same pictures compressed by the application
// (zlib level 1), copying its in-memory database to a file with the backup API
// and then opening that file and reading every row (the pictures as stored:
// our load does not inflate them either). Beside them the practical limit:
// one-shot zlib on the bytes of the uncompressed table stream (or, for the
// uncompressed body, writing and reading those bytes as a plain file).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"
#include "bench/support/prepared_tables.h"
#include "bench/workloads.h"
#include "engine/client/table.h"

namespace halvex::bench {
namespace {

constexpr double kLimitGoal = 1.2;
// A load inflates on one thread while another places the records, so it
// costs what the inflate alone does.
constexpr double kLoadLimitGoal = 1.0;
// A compressed save runs on every core: against one-shot zlib on one core,
// and against SQLite's save of the same catalogue with its pictures
// compressed by the application.
constexpr double kParallelLimitGoal = 0.6;
constexpr double kCompressedSqliteGoal = 2.0;

struct TCompression {
  const char* Label;
  std::uint8_t Algorithm;
  std::uint8_t Mode;
};
constexpr TCompression kCompressions[] = {{"NONE", 0, 0}, {"ZLIB 1", 1, 1}, {"ZLIB 9", 1, 9}};

std::string OurFile(std::size_t records, const TCompression& c) {
  return ScratchFile("album-" + std::to_string(records) + "-" + std::to_string(c.Algorithm) + "-" +
                     std::to_string(c.Mode) + ".hxt");
}

// Through the table component, as the album saves and loads its catalogue.
void SaveOurs(const std::string& name, const std::string& file, const TCompression& c) {
  THalvexTable table;
  table.SetTableName(name);
  table.SaveToFile(file, c.Algorithm, c.Mode);
}

void LoadOurs(const std::string& file) {
  THalvexTable table;
  table.LoadFromFile(file);
}

void DropOurs(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.DeleteTable(true);
}

void SaveOursBench(benchmark::State& state, TCompression c) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string& table = OurAlbumTable(records);
  for (auto _ : state) SaveOurs(table, OurFile(records, c), c);
  if (c.Algorithm == 0) {
    state.counters["goal file limit"] = kLimitGoal;
  } else {
    state.counters["goal zlib limit"] = kParallelLimitGoal;
    state.counters["goal sqlite+zlib"] = kCompressedSqliteGoal;
  }
}

std::vector<Bytef> ReadFile(const std::string& file);

// The narrow table (text that compresses), filled outside the time.
constexpr TCompression kNarrowZlib9 = {"ZLIB 9", 1, 9};

class TNarrowSaved {
 public:
  explicit TNarrowSaved(std::size_t records) : scratch_("NarrowSave", *NarrowFields()) {
    TOpenCursor filler(scratch_.Name());
    FillNarrow(filler, records);
  }
  const std::string& Name() const noexcept { return scratch_.Name(); }

 private:
  TScratchTable scratch_;
};

void SaveNarrowOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const TNarrowSaved table(records);
  const std::string file = ScratchFile("narrow-save.hxt");
  for (auto _ : state) SaveOurs(table.Name(), file, kNarrowZlib9);
  state.counters["goal zlib limit"] = kParallelLimitGoal;
}

// One-shot zlib at level 9 on the bytes of the uncompressed table stream.
void SaveNarrowLimit(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  std::vector<Bytef> body;
  {
    const TNarrowSaved table(records);
    const std::string file = ScratchFile("narrow-save-none.hxt");
    SaveOurs(table.Name(), file, kCompressions[0]);
    body = ReadFile(file);
  }
  std::vector<Bytef> packed(compressBound(body.size()));
  for (auto _ : state) {
    uLongf size = packed.size();
    if (compress2(packed.data(), &size, body.data(), body.size(), kNarrowZlib9.Mode) != Z_OK)
      state.SkipWithError("compress");
    benchmark::DoNotOptimize(packed.data());
  }
}

void LoadOursBench(benchmark::State& state, TCompression c) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string& table = OurAlbumTable(records);
  const std::string file = OurFile(records, c);
  if (!std::filesystem::exists(file)) SaveOurs(table, file, c);
  for (auto _ : state) {
    state.PauseTiming();
    DropOurs(table);
    state.ResumeTiming();
    LoadOurs(file);
  }
  state.counters[c.Algorithm == 0 ? "goal file limit" : "goal zlib limit"] =
      c.Algorithm == 0 ? kLimitGoal : kLoadLimitGoal;
}

std::string SqliteFile(std::size_t records) { return ScratchFile("album-" + std::to_string(records) + ".sqlite"); }

void SaveSqlite(TSqliteDb& db, const std::string& file) {
  std::filesystem::remove(file);
  TSqliteDb out(file);
  // No syncs: our save does not flush to the disk either.
  out.Exec("PRAGMA synchronous=OFF");
  out.Exec("PRAGMA journal_mode=OFF");
  sqlite3_backup* backup = sqlite3_backup_init(out.Handle(), "main", db.Handle(), "main");
  if (!backup) out.Check(sqlite3_errcode(out.Handle()), "backup");
  const int code = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (code != SQLITE_DONE) out.Check(code, "backup step");
}

void SaveSqliteBench(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb& db = SqliteAlbum(records, true);
  for (auto _ : state) SaveSqlite(db, SqliteFile(records));
}

void LoadSqliteBench(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string file = SqliteFile(records);
  if (!std::filesystem::exists(file)) SaveSqlite(SqliteAlbum(records, true), file);
  for (auto _ : state) {
    TSqliteDb in(file, SQLITE_OPEN_READONLY);
    ScanSqliteAlbum(in, records, false);
  }
}

std::vector<Bytef> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::vector<Bytef>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The uncompressed table stream our save of the same table wrote.
const std::vector<Bytef>& BodyBytes(std::size_t records) {
  static std::size_t cachedRecords = 0;
  static std::vector<Bytef> bytes;
  if (cachedRecords != records) {
    const std::string file = OurFile(records, kCompressions[0]);
    if (!std::filesystem::exists(file)) SaveOurs(OurAlbumTable(records), file, kCompressions[0]);
    bytes = ReadFile(file);
    cachedRecords = records;
  }
  return bytes;
}

void SaveLimit(benchmark::State& state, TCompression c) {
  const auto& body = BodyBytes(static_cast<std::size_t>(state.range(0)));
  if (c.Algorithm == 0) {
    const std::string file = ScratchFile("limit.bin");
    for (auto _ : state) {
      std::FILE* out = std::fopen(file.c_str(), "wb");
      if (!out || std::fwrite(body.data(), 1, body.size(), out) != body.size()) state.SkipWithError("write failed");
      if (out) std::fclose(out);
    }
    return;
  }
  std::vector<Bytef> packed(compressBound(body.size()));
  for (auto _ : state) {
    uLongf size = packed.size();
    if (compress2(packed.data(), &size, body.data(), body.size(), c.Mode) != Z_OK) state.SkipWithError("compress");
    benchmark::DoNotOptimize(packed.data());
  }
}

void LoadLimit(benchmark::State& state, TCompression c) {
  const auto& body = BodyBytes(static_cast<std::size_t>(state.range(0)));
  if (c.Algorithm == 0) {
    const std::string file = ScratchFile("limit.bin");
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    }
    for (auto _ : state) {
      // Into memory taken for it, as a load must: committing the pages is
      // part of the work.
      std::unique_ptr<Bytef[]> back(new Bytef[body.size()]);
      std::FILE* in = std::fopen(file.c_str(), "rb");
      if (!in || std::fread(back.get(), 1, body.size(), in) != body.size()) state.SkipWithError("read failed");
      if (in) std::fclose(in);
      benchmark::DoNotOptimize(back.get());
    }
    return;
  }
  std::vector<Bytef> packed(compressBound(body.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, body.data(), body.size(), c.Mode);
  std::vector<Bytef> back(body.size());
  for (auto _ : state) {
    uLongf size = back.size();
    if (uncompress(back.data(), &size, packed.data(), packedSize) != Z_OK) state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(back.data());
  }
}

std::string Name(const char* verb, const TCompression& c, const char* side) {
  return std::string(verb) + " " + c.Label + ":" + side;
}

}  // namespace

void RegisterOurSaveLoad(const std::vector<std::int64_t>& albumRecords) {
  for (const TCompression& c : kCompressions) {
    RegisterWorkload(Name("album save", c, "ours").c_str(), [c](benchmark::State& s) { SaveOursBench(s, c); },
                     albumRecords);
    RegisterWorkload(Name("album load", c, "ours").c_str(), [c](benchmark::State& s) { LoadOursBench(s, c); },
                     albumRecords);
  }
  RegisterWorkload("narrow save ZLIB 9:ours", SaveNarrowOurs, {1000000});
}

void RegisterSqliteSaveLoad(const std::vector<std::int64_t>& albumRecords) {
  for (const TCompression& c : kCompressions) {
    RegisterWorkload(Name("album save", c, "sqlite+zlib").c_str(), SaveSqliteBench, albumRecords);
    RegisterWorkload(Name("album load", c, "sqlite+zlib").c_str(), LoadSqliteBench, albumRecords);
  }
}

void RegisterSaveLoadLimits(const std::vector<std::int64_t>& albumRecords) {
  for (const TCompression& c : kCompressions) {
    const char* limit = c.Algorithm == 0 ? "file limit" : "zlib limit";
    RegisterWorkload(Name("album save", c, limit).c_str(), [c](benchmark::State& s) { SaveLimit(s, c); },
                     albumRecords);
    RegisterWorkload(Name("album load", c, limit).c_str(), [c](benchmark::State& s) { LoadLimit(s, c); },
                     albumRecords);
  }
  RegisterWorkload("narrow save ZLIB 9:zlib limit", SaveNarrowLimit, {1000000});
}

}  // namespace halvex::bench
