// Full scans reading every field of every record: the album-like table
// through the dataset and through the cursor alone, the narrow table the same
// way, against a full SELECT in SQLite copying out every column. With
// compressed pictures SQLite holds them compressed by the application and
// the scan inflates each one (uncompress), as its user would.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"
#include "bench/support/prepared_tables.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"
#include "engine/client/blob_stream.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/record_manager.h"
#include "platform/db/field.h"

namespace halvex::bench {
namespace {

// Written out as the value of each "goal <peer>" counter. Nothing here computes with it.
constexpr double kScanGoal = 1.0;

// The peer each album scan of ours is held to.
constexpr const char* kStoredPeer = "sqlite@ours stored image";
// Each peer string is the part after "album scan:" in the name of an SQLite workload registered
// below. The counter "goal " + peer therefore names the row this scan is held to.
constexpr const char* kCompressedPeer = "sqlite+zlib@ours ZLIB 1 image";
constexpr const char* kCompressedCursorPeer = "sqlite+zlib@ours cursor, ZLIB 1 image";

// Where the values read go: kept, so that nothing read can be optimised away.
struct TSink {
  // The strings are overwritten on every record, so only the last record's values remain.
  std::string Title, Text, S1, S2;
  // Starts at twice the picture size, so most reads need no resize.
  std::vector<char> Image = std::vector<char>(kPictureSize * 2);
  // Accumulates across all iterations and is never reset, unlike Rows.
  std::int64_t Sum = 0;
  std::size_t Rows = 0;
};

// Sizes the buffer from the stream's own size and reads exactly that many bytes into it.
void ReadWhole(THalvexStream& stream, std::vector<char>& into) {
  const std::int64_t size = stream.GetSize();
  // The buffer only grows: a smaller blob reuses the larger buffer, and bytes past `size` are left
  // stale.
  if (static_cast<std::size_t>(size) > into.size()) into.resize(static_cast<std::size_t>(size));
  ReadExact(into.data(), size, stream, 1);
}

void ScanAlbumDataSet(benchmark::State& state, bool compressedImage) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string& name = OurAlbumTable(records, compressedImage);
  THalvexTable table;
  table.SetTableName(name);
  table.Open();
  platform::TField& title = table.FieldByName("Title");
  platform::TField& text = table.FieldByName("Text");
  platform::TField& recID = table.FieldByName("RecID");
  platform::TField& image = table.FieldByName("Image");
  TSink sink;
  for (auto _ : state) {
    // Rows is reset per iteration, so the checks after the loop see only the last iteration's
    // count.
    sink.Rows = 0;
    for (table.First(); !table.EOF_(); table.Next()) {
      sink.Title = title.AsString();
      sink.Text = text.AsString();
      sink.Sum += recID.AsInteger();
      // A fresh blob stream for each record; it is destroyed before Next moves the table on.
      THalvexBlobStream stream(image, platform::bmRead);
      ReadWhole(stream, sink.Image);
      ++sink.Rows;
    }
    benchmark::DoNotOptimize(sink);
  }
  // For example, with 1000 records a last pass that read 999 rows marks the run as an error
  // instead of reporting its time.
  if (sink.Rows != records) state.SkipWithError("the scan missed records");
  // The goal is the compressed peer or the stored peer, chosen by the kind of picture this run
  // scanned.
  state.counters[std::string("goal ") + (compressedImage ? kCompressedPeer : kStoredPeer)] = kScanGoal;
}

void ScanAlbumCursor(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TOpenCursor open(OurAlbumTable(records));
  THalvexLocalCursor& cursor = open.cursor;
  TSink sink;
  char title[128];
  std::vector<char> text(kTextLength * 2);
  for (auto _ : state) {
    sink.Rows = 0;
    // Rewinds before each pass, so the first kNavNext lands on the first record.
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      std::int32_t id = 0;
      cursor.ReadFieldData(kAlbumTitle, title);
      cursor.ReadFieldData(kAlbumRecID, &id);
      sink.Sum += id;
      // Each blob is closed right after it is read, before the next blob of the same record is
      // opened.
      ReadWhole(*cursor.OpenBlob(false, kAlbumText, THalvexBlobOpenMode::bomRead), text);
      cursor.CloseBlob(kAlbumText);
      ReadWhole(*cursor.OpenBlob(false, kAlbumImage, THalvexBlobOpenMode::bomRead), sink.Image);
      cursor.CloseBlob(kAlbumImage);
      ++sink.Rows;
    }
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(title);
  }
  if (sink.Rows != records) state.SkipWithError("the scan missed records");
  state.counters[std::string("goal ") + kCompressedCursorPeer] = kScanGoal;
}

}  // namespace

// Shared with the load workload, which reads a database file the same way.
void ScanSqliteAlbum(TSqliteDb& db, std::size_t records, bool inflateImage) {
  // The column order here fixes the indexes 0 to 3 used below.
  TSqliteStatement select(db, "SELECT Title, Text, RecID, Image FROM entries");
  TSink sink;
  while (select.Step()) {
    sqlite3_stmt* row = select.Handle();
    // sqlite3_column_bytes is called after sqlite3_column_text, so it gives the text's length in
    // bytes. The string is assigned with that exact length.
    sink.Title.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), sqlite3_column_bytes(row, 0));
    sink.Text.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)), sqlite3_column_bytes(row, 1));
    sink.Sum += sqlite3_column_int64(row, 2);
    const void* image = sqlite3_column_blob(row, 3);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 3));
    // uncompress writes into the sink's fixed buffer of twice the picture size. Any failure,
    // including a picture that inflates beyond it, throws.
    if (inflateImage) {
      uLongf inflated = static_cast<uLongf>(sink.Image.size());
      if (uncompress(reinterpret_cast<Bytef*>(sink.Image.data()), &inflated, static_cast<const Bytef*>(image), size) !=
          Z_OK)
        throw std::runtime_error("uncompress failed");
    } else {
      // Only the stored copy grows the buffer, in the same way as ReadWhole.
      if (size > sink.Image.size()) sink.Image.resize(size);
      std::memcpy(sink.Image.data(), image, size);
    }
    ++sink.Rows;
  }
  benchmark::DoNotOptimize(sink);
  // This function has no benchmark state, so a short count is reported by throwing to the caller.
  if (sink.Rows != records) throw std::runtime_error("the SQLite scan missed records");
}

namespace {

void ScanAlbumSqlite(benchmark::State& state, bool compressedImage) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb& db = SqliteAlbum(records, compressedImage);
  for (auto _ : state) ScanSqliteAlbum(db, records, compressedImage);
}

// The practical limit of reading the compressed pictures: zlib inflating
// each one, as compressed at level 1.
void ScanZlibLimit(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const TAlbumData& data = AlbumData(records);
  // Each distinct picture is compressed once at level 1, outside the timed loop.
  std::vector<std::vector<Bytef>> packed;
  for (const std::string& picture : data.Pictures) {
    std::vector<Bytef> bytes(compressBound(picture.size()));
    uLongf size = bytes.size();
    compress2(bytes.data(), &size, reinterpret_cast<const Bytef*>(picture.data()), picture.size(), 1);
    // Trimmed to the compressed length, because uncompress is handed the vector's size as the
    // input length.
    bytes.resize(size);
    packed.push_back(std::move(bytes));
  }
  std::vector<Bytef> back(kPictureSize);
  for (auto _ : state) {
    for (std::size_t i = 0; i < records; ++i) {
      // Cycles through the distinct pictures. For example, with 3 pictures and 5 records, records
      // 3 and 4 reuse pictures 0 and 1.
      const auto& bytes = packed[i % packed.size()];
      uLongf size = back.size();
      // The result is not checked. The loop measures the inflate work alone.
      uncompress(back.data(), &size, bytes.data(), bytes.size());
      benchmark::DoNotOptimize(back.data());
    }
  }
}

void ScanNarrowDataSet(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TScratchTable scratch("NarrowScan", *NarrowFields());
  {
    TOpenCursor filler(scratch.Name());
    FillNarrow(filler, records);
  }
  THalvexTable table;
  table.SetTableName(scratch.Name());
  table.Open();
  platform::TField* fields[] = {&table.FieldByName("A"), &table.FieldByName("B"), &table.FieldByName("C"),
                                &table.FieldByName("D")};
  platform::TField& s1 = table.FieldByName("S1");
  platform::TField& s2 = table.FieldByName("S2");
  TSink sink;
  for (auto _ : state) {
    sink.Rows = 0;
    for (table.First(); !table.EOF_(); table.Next()) {
      for (platform::TField* field : fields) sink.Sum += field->AsInteger();
      sink.S1 = s1.AsString();
      sink.S2 = s2.AsString();
      ++sink.Rows;
    }
    benchmark::DoNotOptimize(sink);
  }
  if (sink.Rows != records) state.SkipWithError("the scan missed records");
  state.counters["goal sqlite"] = kScanGoal;
}

void ScanNarrowCursor(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TScratchTable scratch("NarrowScan", *NarrowFields());
  TOpenCursor open(scratch.Name());
  // The same open cursor that filled the table is then rewound and scanned.
  FillNarrow(open, records);
  THalvexLocalCursor& cursor = open.cursor;
  TSink sink;
  char s1[32], s2[32];
  for (auto _ : state) {
    sink.Rows = 0;
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      // Reads every field id from kNarrowA through kNarrowD in turn, each into a 32-bit integer.
      for (std::int32_t field = kNarrowA; field <= kNarrowD; ++field) {
        std::int32_t value = 0;
        cursor.ReadFieldData(field, &value);
        sink.Sum += value;
      }
      cursor.ReadFieldData(kNarrowS1, s1);
      cursor.ReadFieldData(kNarrowS2, s2);
      ++sink.Rows;
    }
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(s1);
    benchmark::DoNotOptimize(s2);
  }
  if (sink.Rows != records) state.SkipWithError("the scan missed records");
  state.counters["goal sqlite"] = kScanGoal;
}

void ScanNarrowSqlite(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  FillNarrow(db, records);
  // Prepared once, outside the loop, and stepped again on each iteration.
  TSqliteStatement select(db, "SELECT A, B, C, D, S1, S2 FROM narrow");
  TSink sink;
  for (auto _ : state) {
    sink.Rows = 0;
    while (select.Step()) {
      sqlite3_stmt* row = select.Handle();
      for (int i = 0; i < 4; ++i) sink.Sum += sqlite3_column_int(row, i);
      sink.S1.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 4)), sqlite3_column_bytes(row, 4));
      sink.S2.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 5)), sqlite3_column_bytes(row, 5));
      ++sink.Rows;
    }
    // Rewinds the statement so that the next iteration's Step starts again at the first row.
    select.Reset();
    benchmark::DoNotOptimize(sink);
  }
  if (sink.Rows != records) state.SkipWithError("the scan missed records");
}

}  // namespace

void RegisterOurScans(const std::vector<std::int64_t>& albumRecords) {
  RegisterWorkload("album scan:ours ZLIB 1 image", [](benchmark::State& s) { ScanAlbumDataSet(s, true); },
                   albumRecords);
  RegisterWorkload("album scan:ours cursor, ZLIB 1 image", ScanAlbumCursor, albumRecords);
  RegisterWorkload("narrow scan:ours", ScanNarrowDataSet, {1000000});
  RegisterWorkload("narrow scan:ours cursor", ScanNarrowCursor, {1000000});
}

// After the readers of the compressed table: asking for this kind frees those.
void RegisterOurStoredScans(const std::vector<std::int64_t>& albumRecords) {
  // Registered in a function of its own, so it can run after the compressed-table scans of ours.
  RegisterWorkload("album scan:ours stored image", [](benchmark::State& s) { ScanAlbumDataSet(s, false); },
                   albumRecords);
}

void RegisterSqliteScans(const std::vector<std::int64_t>& albumRecords) {
  // Registered with the compressed peers below so that each counter name built in our scans
  // matches one of these rows.
  RegisterWorkload((std::string("album scan:") + kStoredPeer).c_str(),
                   [](benchmark::State& s) { ScanAlbumSqlite(s, false); }, albumRecords);
  // The compressed kind after the stored one: asking for it frees the other.
  for (const char* peer : {kCompressedPeer, kCompressedCursorPeer})
    RegisterWorkload((std::string("album scan:") + peer).c_str(),
                     [](benchmark::State& s) { ScanAlbumSqlite(s, true); }, albumRecords);
  // The same limit is registered twice, once under each peer name, so both scans of ours have a
  // limit row beside them.
  RegisterWorkload("album scan:zlib limit@ours ZLIB 1 image", ScanZlibLimit, albumRecords);
  RegisterWorkload("album scan:zlib limit@ours cursor, ZLIB 1 image", ScanZlibLimit, albumRecords);
  // A million rows, the same count our narrow scans use.
  RegisterWorkload("narrow scan:sqlite", ScanNarrowSqlite, {1000000});
}

}  // namespace halvex::bench
