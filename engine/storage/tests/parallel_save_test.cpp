// Table saves whose ZLIB body is deflated on several threads: the body is
// one zlib stream that zlib's one-shot inflate turns into exactly the body
// of an uncompressed save, the loader reads it back, a save asked for one
// thread writes the one-shot bytes, and the progress report, the abort and
// the give-up for bodies too large for the header work as on one thread.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/parallel_deflate.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/halvex_errors.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Chunks far smaller than the body, for as long as it lives.
class TSmallChunks {
 public:
  explicit TSmallChunks(std::int32_t bytes) { SetParallelDeflateChunkForTesting(bytes); }
  ~TSmallChunks() { SetParallelDeflateChunkForTesting(0); }
  TSmallChunks(const TSmallChunks&) = delete;
  TSmallChunks& operator=(const TSmallChunks&) = delete;
};

class TStoredBodyLimit {
 public:
  explicit TStoredBodyLimit(std::int64_t limit) { SetMaxStoredBodySizeForTesting(limit); }
  ~TStoredBodyLimit() { SetMaxStoredBodySizeForTesting(0); }
  TStoredBodyLimit(const TStoredBodyLimit&) = delete;
  TStoredBodyLimit& operator=(const TStoredBodyLimit&) = delete;
};

// Photos with some more entries: titles that compress between pictures
// that do not.
struct TAlbum : TPhotos {
  TAlbum() {
    for (int i = 0; i < 12; ++i) {
      BeginInsert("entry " + std::to_string(i) + std::string(30, 'x'), 100 + i,
                  i % 3 == 2 ? std::string() : Picture(static_cast<char>('d' + i), 3000 + 700 * i));
      Post(true);
    }
    cursor.CloseTable();
  }
  std::vector<TRow> Rows() { return ReadRows(session, "Photos"); }
};

TBytes Save(TAlbum& album, std::uint8_t algorithm, std::uint8_t mode, std::int32_t threads,
            const THalvexProgressEvent& progress = {}) {
  THalvexMemoryStream stream;
  stream.SetCompressionThreads(threads);
  stream.OnProgress = progress;
  album.cursor.SaveTableToStream(stream, algorithm, mode, 0, false, false);
  return {stream.Buffer(), stream.Buffer() + stream.Size()};
}

struct TSaved {
  TTableStreamHeader header;
  TBytes body;  // what follows the header, the name and the counter
};

TSaved Split(const TBytes& saved) {
  THalvexMemoryStream stream;
  stream.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
  stream.SetPosition(0);
  std::uint8_t nameLength = 0;
  TSaved result;
  result.header = ReadTableStreamHeader(stream, nameLength);
  const std::size_t bodyStart = kTableStreamHeaderSize + nameLength + 8;
  result.body.assign(saved.begin() + static_cast<std::ptrdiff_t>(bodyStart), saved.end());
  return result;
}

std::vector<TRow> Load(const TBytes& saved) {
  THalvexMemoryDatabaseData other("OTHER");
  TTestSession session(&other);
  THalvexMemoryStream stream;
  stream.Write(saved.data(), static_cast<std::int64_t>(saved.size()));
  stream.SetPosition(0);
  THalvexLocalCursor loader;
  loader.Session = &session;
  loader.InMemory = true;
  loader.LoadTableFromStream(stream);
  return ReadRows(session, "Photos");
}

// zlib's own one-shot inflate, as any reader of the format may use.
TBytes Inflate(const TBytes& packed, std::int64_t size) {
  TBytes out(static_cast<std::size_t>(size));
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, packed.data(), packed.size()), Z_OK);
  out.resize(length);
  return out;
}

// The selector's one-shot compression of a body.
TBytes OneShot(const TBytes& body, std::uint8_t mode) {
  THalvexHeapBytes packed;
  EXPECT_TRUE(CompressBuffer(caZlib, mode, body.data(), static_cast<std::int64_t>(body.size()), packed));
  return {packed.begin(), packed.end()};
}

struct TCase {
  const char* name;
  std::uint8_t mode;
  std::int32_t chunk;
  std::int32_t threads;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class ParallelSave : public ::testing::TestWithParam<TCase> {};

TEST_P(ParallelSave, ZlibInflatesTheBodyToTheSingleStreamOneAndTheLoaderReadsIt) {
  const TCase& c = GetParam();
  TAlbum album;
  const TSmallChunks chunks(c.chunk);
  const TSaved single = Split(Save(album, caZlib, c.mode, 1));
  const TBytes saved = Save(album, caZlib, c.mode, c.threads);
  const TSaved parallel = Split(saved);
  ASSERT_EQ(parallel.header.CompressionAlgorithm, caZlib);
  ASSERT_EQ(parallel.header.BodySize, single.header.BodySize);
  ASSERT_EQ(parallel.header.StoredBodySize, static_cast<std::int32_t>(parallel.body.size()));
  // Several chunks: not what one stream writes.
  EXPECT_NE(parallel.body, single.body) << "the body went through one stream";
  const TBytes body = Inflate(single.body, single.header.BodySize);
  EXPECT_EQ(Inflate(parallel.body, parallel.header.BodySize), body);
  EXPECT_EQ(Load(saved), album.Rows());
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelSave,
                         ::testing::Values(TCase{"Level9Chunks1K", 9, 1024, 2}, TCase{"Level1Chunks4K", 1, 4096, 3},
                                           TCase{"Level6Chunks100Bytes", 6, 100, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// One thread asked for: the bytes of one-shot compression of the body,
// however large the body is against the chunk.
TEST(ParallelSaveOption, OneThreadWritesTheOneShotBytes) {
  TAlbum album;
  const TSmallChunks chunks(1024);
  const TSaved zlib = Split(Save(album, caZlib, 9, 1));
  EXPECT_EQ(zlib.body, OneShot(Inflate(zlib.body, zlib.header.BodySize), 9));
}

// The progress of a parallel save goes from 0 to 100 without going back,
// and an abort in the middle raises the save's abort.
TEST(ParallelSaveOption, ReportsProgressAndStopsWhenAborted) {
  TAlbum album;
  const TSmallChunks chunks(1024);
  std::vector<double> seen;
  Save(album, caZlib, 9, 2, [&](THalvexStream*, bool&, double percent) { seen.push_back(percent); });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  ExpectHalvexError(10460, "Operation aborted", [&] {
    Save(album, caZlib, 9, 2, [](THalvexStream*, bool& abort, double percent) { abort = percent >= 40; });
  });
  // The table is as it was and saves again.
  EXPECT_EQ(Load(Save(album, caZlib, 9, 2)), album.Rows());
}

// A compressed body that would not fit the header's 32-bit size gives up
// and the table is saved uncompressed, readable as ever.
TEST(ParallelSaveOption, ABodyTooLargeForTheHeaderIsSavedUncompressed) {
  TAlbum album;
  const TSmallChunks chunks(1024);
  const TStoredBodyLimit limit(2000);
  const TBytes saved = Save(album, caZlib, 9, 2);
  const TSaved split = Split(saved);
  EXPECT_EQ(split.header.CompressionAlgorithm, caNone);
  EXPECT_EQ(split.body, Split(Save(album, caNone, 0, 2)).body);
  EXPECT_EQ(Load(saved), album.Rows());
}

}  // namespace
}  // namespace halvex::testing
