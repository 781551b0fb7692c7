// Inserts: album-like entries (image compressed by ZLIB at mode 1, and
// stored as it is) and narrow rows, through the dataset and through the
// cursor alone, against SQLite inserting the same rows. The compressed
// variant's peer is SQLite storing the pictures compressed by the application
// (compress2 at level 1 before each insert).

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"
#include "bench/support/timed_fill.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"

namespace halvex::bench {
namespace {

constexpr double kInsertGoal = 1.0;

// The peer each variant of ours is held to.
constexpr const char* kStoredPeer = "sqlite@ours stored image";
constexpr const char* kCompressedPeer = "sqlite+zlib@ours ZLIB 1 image";

void AlbumOurs(benchmark::State& state, std::uint8_t algorithm, std::uint8_t mode) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TScratchTable> scratch(std::in_place, "Entries", *AlbumFields(algorithm, mode));
    std::optional<THalvexTable> table(std::in_place);
    table->SetTableName("Entries");
    table->Open();
    state.ResumeTiming();
    FillAlbum(*table, records);
    state.PauseTiming();
    table.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters[std::string("goal ") + (algorithm == 0 ? kStoredPeer : kCompressedPeer)] = kInsertGoal;
}

void AlbumSqlite(benchmark::State& state, bool compressedImage) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TimeSqliteFill(state, [&](TSqliteDb& db) { FillAlbum(db, records, compressedImage); });
}

// The practical limit of the compressed variant: zlib at level 1 on the same
// pictures, one call per picture.
void AlbumZlibLimit(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const TAlbumData& data = AlbumData(records);
  std::vector<Bytef> packed(compressBound(kPictureSize));
  for (auto _ : state) {
    for (std::size_t i = 0; i < records; ++i) {
      const std::string& picture = data.Picture(i);
      uLongf size = packed.size();
      compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(picture.data()), picture.size(), 1);
      benchmark::DoNotOptimize(packed.data());
    }
  }
}

void NarrowDataSet(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TScratchTable> scratch(std::in_place, "Narrow", *NarrowFields());
    std::optional<THalvexTable> table(std::in_place);
    table->SetTableName("Narrow");
    table->Open();
    state.ResumeTiming();
    FillNarrow(*table, records);
    state.PauseTiming();
    table.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["goal sqlite"] = kInsertGoal;
}

void NarrowCursor(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TimeCursorFill(state, "Narrow", *NarrowFields(), THalvexIndexDefs(),
                 [records](TOpenCursor& open) { FillNarrow(open, records); });
  state.counters["goal sqlite"] = kInsertGoal;
}

void NarrowSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TimeSqliteFill(state, [records](TSqliteDb& db) { FillNarrow(db, records); });
}

}  // namespace

void RegisterInsertBenchmarks(const std::vector<std::int64_t>& albumRecords) {
  RegisterWorkload("album insert:ours ZLIB 1 image", [](benchmark::State& s) { AlbumOurs(s, 1, 1); }, albumRecords);
  RegisterWorkload("album insert:ours stored image", [](benchmark::State& s) { AlbumOurs(s, 0, 0); }, albumRecords);
  RegisterWorkload((std::string("album insert:") + kStoredPeer).c_str(),
                   [](benchmark::State& s) { AlbumSqlite(s, false); }, albumRecords);
  RegisterWorkload((std::string("album insert:") + kCompressedPeer).c_str(),
                   [](benchmark::State& s) { AlbumSqlite(s, true); }, albumRecords);
  RegisterWorkload("album insert:zlib limit@ours ZLIB 1 image", AlbumZlibLimit, albumRecords);
  RegisterWorkload("narrow insert:ours", NarrowDataSet, {1000000});
  RegisterWorkload("narrow insert:ours cursor", NarrowCursor, {1000000});
  RegisterWorkload("narrow insert:sqlite", NarrowSqlite, {1000000});
}

}  // namespace halvex::bench
