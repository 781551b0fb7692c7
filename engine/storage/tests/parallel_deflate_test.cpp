// The parallel deflate of table stream bodies: whatever the chunking, the
// number of threads and the way the writes are split, zlib's own one-shot
// inflate gives back exactly the bytes written; runs that do not compress go
// out stored while the size stays within 1 % of one deflate stream; the
// memory held is the stated bound, not the body; and a failure on a worker
// reaches the writer.

#include "engine/storage/parallel_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/compression_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() >> 24);
  return bytes;
}

// Words in a varying order: compresses about 3:1, as catalogue text does.
TBytes Text(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"a ",      "kert ",   "alatt ",   "egy ",  "kis ",     "patak ",
                                       "folyik ", "Őrség ",  "tavasz ",  "képe ", "szövege ", "katalógus ",
                                       "hegyek ", "felett ", "napfény ", "erdő ", "mező ",    "tó "};
  std::mt19937 random(seed);
  TBytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::string word = kWords[random() % std::size(kWords)];
    for (char c : word) {
      if (bytes.size() == size) break;
      bytes.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return bytes;
}

// The album's body in small: per entry about 400 bytes of record and text,
// then a picture of noise whose size varies around 30 KiB.
TBytes AlbumLike(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  TBytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const TBytes text = Text(300 + random() % 200, random());
    const TBytes picture = Noise(24000 + random() % 12000, random());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  }
  bytes.resize(size);
  return bytes;
}

TBytes Contents(THalvexMemoryStream& stream) { return {stream.Buffer(), stream.Buffer() + stream.Size()}; }

// zlib's one-shot inflate of a whole zlib stream; fails the test unless it
// reports a complete stream with the right checksum.
TBytes Uncompress(const TBytes& packed, std::size_t expected) {
  TBytes out(std::max<std::size_t>(expected, 1));
  uLongf size = out.size();
  const int result = uncompress(out.data(), &size, packed.data(), packed.size());
  EXPECT_EQ(result, Z_OK) << "uncompress of " << packed.size() << " bytes";
  out.resize(result == Z_OK ? size : 0);
  return out;
}

struct TResult {
  TBytes packed;
  std::int64_t stored = 0;
};

// Writes data in pieces of random sizes (up to maxPiece; 0: whole).
TResult CompressParallel(const TBytes& data, std::uint8_t level, THalvexParallelDeflateStream::TOptions options,
                         std::size_t maxPiece = 0, std::uint32_t seed = 1) {
  THalvexMemoryStream target;
  TResult result;
  {
    THalvexParallelDeflateStream stream(target, level, 77, std::move(options));
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < data.size()) {
      const std::size_t piece = maxPiece == 0 ? data.size() - at : std::min(data.size() - at, 1 + random() % maxPiece);
      EXPECT_EQ(stream.Write(data.data() + at, static_cast<std::int64_t>(piece)), static_cast<std::int64_t>(piece));
      at += piece;
    }
    stream.Finish();
    EXPECT_EQ(stream.Consumed(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(stream.Produced(), target.Size());
    result.stored = stream.StoredBytes();
  }
  result.packed = Contents(target);
  return result;
}

// One deflate stream of the same bytes, as a save on one core writes it.
TBytes CompressSingle(const TBytes& data, std::uint8_t level) {
  THalvexMemoryStream target;
  THalvexCompressingStream stream(target, caZlib, level, 77);
  if (!data.empty()) stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
  stream.Finish();
  return Contents(target);
}

THalvexParallelDeflateStream::TOptions Options(std::int32_t threads, std::int32_t chunk) {
  THalvexParallelDeflateStream::TOptions options;
  options.Threads = threads;
  options.ChunkSize = chunk;
  return options;
}

struct TChunking {
  const char* name;
  std::size_t size;
  std::int32_t chunk;
  std::int32_t threads;
  std::size_t maxPiece;  // 0: one write
};

void PrintTo(const TChunking& c, std::ostream* os) { *os << c.name; }

class ParallelDeflateChunking : public ::testing::TestWithParam<TChunking> {};

// Every chunking inflates to the bytes the single stream inflates to, which
// are the bytes written, over data that mixes all three kinds.
TEST_P(ParallelDeflateChunking, InflatesToTheBytesOfOneStream) {
  const TChunking& c = GetParam();
  const TBytes data = AlbumLike(c.size, 11);
  for (const std::uint8_t level : {1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const TResult parallel = CompressParallel(data, level, Options(c.threads, c.chunk), c.maxPiece, level);
    const TBytes single = CompressSingle(data, level);
    EXPECT_EQ(Uncompress(parallel.packed, data.size()), Uncompress(single, data.size()));
    EXPECT_EQ(Uncompress(parallel.packed, data.size()), data);
    // The header is the one deflateInit writes for the level.
    ASSERT_GE(parallel.packed.size(), 2u);
    EXPECT_EQ(parallel.packed[0], single[0]);
    EXPECT_EQ(parallel.packed[1], single[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunkings, ParallelDeflateChunking,
                         ::testing::Values(TChunking{"empty", 0, 4096, 2, 0}, TChunking{"one byte", 1, 4096, 2, 0},
                                           TChunking{"one chunk exactly", 65536, 65536, 2, 0},
                                           TChunking{"one chunk and one byte", 65537, 65536, 2, 0},
                                           TChunking{"one byte short of two chunks", 131071, 65536, 3, 0},
                                           TChunking{"two chunks exactly, written in pieces", 131072, 65536, 2, 5000},
                                           TChunking{"chunks smaller than the window", 200000, 1000, 2, 3000},
                                           TChunking{"chunks of one byte", 3000, 1, 2, 7},
                                           TChunking{"chunks of 7 bytes, four threads", 50000, 7, 4, 100},
                                           TChunking{"one thread", 300000, 40000, 1, 20000},
                                           TChunking{"more threads than cores", 1 << 20, 70001, 8, 123457},
                                           TChunking{"ring wraps many times", 3 << 20, 65536, 2, 0}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Random sizes, chunks and write splits under fixed seeds.
TEST(ParallelDeflate, RandomChunkingsInflateToTheBytesWritten) {
  std::mt19937 random(2024);
  for (int round = 0; round < 12; ++round) {
    const std::size_t size = random() % (600 * 1024);
    const auto chunk = static_cast<std::int32_t>(1 + random() % (128 * 1024));
    const auto threads = static_cast<std::int32_t>(1 + random() % 4);
    const auto level = static_cast<std::uint8_t>(1 + random() % 9);
    SCOPED_TRACE("size " + std::to_string(size) + ", chunk " + std::to_string(chunk) + ", threads " +
                 std::to_string(threads) + ", level " + std::to_string(level));
    const TBytes data = round % 3 == 0   ? Noise(size, random())
                        : round % 3 == 1 ? Text(size, random())
                                         : AlbumLike(size, random());
    const TResult parallel = CompressParallel(data, level, Options(threads, chunk), 1 + random() % 100000, random());
    EXPECT_EQ(Uncompress(parallel.packed, data.size()), data);
  }
}

struct TKind {
  const char* name;
  TBytes (*make)(std::size_t, std::uint32_t);
  double storedAtLeast;  // share of the input that must go out stored
  double storedAtMost;
};

void PrintTo(const TKind& k, std::ostream* os) { *os << k.name; }

class ParallelDeflateSize : public ::testing::TestWithParam<TKind> {};

// What does not compress goes out stored, what compresses is deflated, and
// the body stays within 1 % of one deflate stream of the same bytes.
TEST_P(ParallelDeflateSize, StoresWhatDoesNotCompressAndStaysWithinOnePercent) {
  const TKind& kind = GetParam();
  const TBytes data = kind.make(4 << 20, 5);
  for (const std::uint8_t level : {1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const TResult parallel = CompressParallel(data, level, Options(2, 1 << 20));
    const TBytes single = CompressSingle(data, level);
    EXPECT_LE(static_cast<double>(parallel.packed.size()), static_cast<double>(single.size()) * 1.01)
        << "one stream: " << single.size();
    const double stored = static_cast<double>(parallel.stored) / static_cast<double>(data.size());
    EXPECT_GE(stored, kind.storedAtLeast);
    EXPECT_LE(stored, kind.storedAtMost);
    EXPECT_EQ(Uncompress(parallel.packed, data.size()), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParallelDeflateSize,
                         ::testing::Values(TKind{"Incompressible", Noise, 0.99, 1.0},
                                           TKind{"Compressible", Text, 0.0, 0.0},
                                           // The pictures are about 98.5 % of it.
                                           TKind{"Mixed", AlbumLike, 0.95, 0.99}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the search for incompressible runs every byte is deflated.
TEST(ParallelDeflate, StoresNothingWhenToldToDeflateEverything) {
  const TBytes data = Noise(1 << 20, 3);
  auto options = Options(2, 256 * 1024);
  options.StoreIncompressible = false;
  const TResult parallel = CompressParallel(data, 6, std::move(options));
  EXPECT_EQ(parallel.stored, 0);
  EXPECT_EQ(Uncompress(parallel.packed, data.size()), data);
}

// A body many times the bound goes through within the bound: the engine
// memory taken while it is written stays under MemoryBound, framing aside.
TEST(ParallelDeflate, HoldsNoMoreThanItsMemoryBound) {
  const auto options = Options(2, 256 * 1024);
  const std::int64_t bound = THalvexParallelDeflateStream::MemoryBound(options);
  const TBytes data = AlbumLike(48 << 20, 9);
  ASSERT_LT(bound * 8, static_cast<std::int64_t>(data.size())) << "the body must dwarf the bound";
  // The target grows with the output: measure into a stream that keeps nothing.
  class TCounting final : public platform::TStream {
   public:
    std::int64_t GetSize() override { return size_; }
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
      size_ += count;
      return count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return size_; }
    std::int64_t size_ = 0;
  } target;
  const std::int64_t before = MemoryManager().AllocatedBytes();
  MemoryManager().ResetPeakAllocatedBytes();
  {
    THalvexParallelDeflateStream stream(target, 1, 77, options);
    for (std::size_t at = 0; at < data.size(); at += 100000)
      stream.Write(data.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(100000, data.size() - at)));
    stream.Finish();
  }
  const std::int64_t framing = 64 * THalvexMemoryManager::kFrameSize + 64;
  EXPECT_LE(MemoryManager().PeakAllocatedBytes() - before, bound + framing);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  EXPECT_GT(target.size_, 0);
}

// A failure on a worker is raised on the writing thread, whichever chunk it
// hit, and the stream goes without leaving memory or threads behind.
TEST(ParallelDeflate, AFailureOnAWorkerReachesTheWriter) {
  const TBytes data = Text(40 * 4096, 4);
  for (const std::int64_t failing : {0, 3, 39, 40}) {
    SCOPED_TRACE("failing chunk " + std::to_string(failing));
    const std::int64_t before = MemoryManager().AllocatedBytes();
    auto options = Options(2, 4096);
    options.OnChunk = [failing](std::int64_t n) {
      if (n == failing) throw std::bad_alloc();
    };
    EXPECT_THROW(
        {
          THalvexMemoryStream target;
          THalvexParallelDeflateStream stream(target, 9, 77, std::move(options));
          stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
          stream.Finish();
        },
        std::bad_alloc);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  }
}

// Destroyed in the middle (a save aborted by its progress event, or failing
// elsewhere), the stream stops its workers and frees everything.
TEST(ParallelDeflate, GoesCleanlyWhenDestroyedInTheMiddle) {
  const TBytes data = Text(3 << 20, 6);
  const std::int64_t before = MemoryManager().AllocatedBytes();
  {
    THalvexMemoryStream target;
    THalvexParallelDeflateStream stream(target, 9, 77, Options(2, 64 * 1024));
    stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// The early give-up of bodies too large for the header: past the limit
// nothing more reaches the target, and the rest is only counted.
TEST(ParallelDeflate, GivesUpPastItsLimit) {
  const TBytes data = Noise(2 << 20, 8);
  THalvexMemoryStream target;
  THalvexParallelDeflateStream stream(target, 9, 77, Options(2, 128 * 1024));
  stream.SetLimit(500000, static_cast<std::int64_t>(data.size()), 1 << 30);
  stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
  stream.Finish();
  EXPECT_TRUE(stream.Overflowed());
  EXPECT_LE(target.Size(), 500000);
  EXPECT_EQ(stream.Consumed(), static_cast<std::int64_t>(data.size()));
}

// The projection gives up early, once enough has gone out to judge the ratio.
TEST(ParallelDeflate, GivesUpEarlyWhenTheRatioProjectsPastTheLimit) {
  const TBytes data = Noise(2 << 20, 10);
  THalvexMemoryStream target;
  THalvexParallelDeflateStream stream(target, 1, 77, Options(2, 64 * 1024));
  // 100 MiB expected at about 1:1 cannot fit 10 MiB.
  stream.SetLimit(10 << 20, 100 << 20, 256 * 1024);
  stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(stream.Overflowed());
  EXPECT_LT(target.Size(), 1 << 20);
}

TEST(ParallelDeflate, RefusesALevelOutsideOneToNine) {
  THalvexMemoryStream target;
  for (const std::uint8_t level : {0, 10})
    ExpectHalvexError(
        10459, "Compress buffer failed. CompAlg = 1, CompMode = " + std::to_string(level) + ", InSize = 0, OutSize = 0",
        [&] { THalvexParallelDeflateStream stream(target, level, 77, Options(2, 4096)); });
}

}  // namespace
}  // namespace halvex::testing
