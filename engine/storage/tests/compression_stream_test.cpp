// The streaming codecs of table stream bodies: the compressed bytes equal
// the selector's one-shot output however the writes are split, reading back
// gives the bytes whatever the read sizes, and damage, early ends and
// surplus data are reported when the body is finished.

#include "engine/storage/compression_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/mixed_bytes.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {


// Tests the streaming compressor and decompressor over memory streams, using CompressBuffer's
// one-shot output as the reference. CompressSplit writes the same data in pieces of a chosen
// pattern and returns what reached the target. The decompression fixture compresses one body per
// algorithm and places it between a four-byte lead and tail, so a test can check that Finish stops
// exactly at the body's end. A three-bytes-per-read source and a raw deflate helper feed the zlib
// wrapper checks. The last test compares the memory manager's count before and after each stream
// lives.
std::vector<std::uint8_t> Contents(THalvexMemoryStream& stream) {
  return {stream.Buffer(), stream.Buffer() + stream.Size()};
}

// Whole writes everything in one call. Bytes writes single bytes for the first 70000 bytes and the
// rest in one call. Random writes pieces of 1 to 20000 bytes. Large writes pieces of one and a
// half chunks, so that writes straddle chunk boundaries.
enum class Split { Whole, Bytes, Random, Large };

// Writes data into a compressing stream split as told; returns what reached the target.
std::vector<std::uint8_t> CompressSplit(const std::vector<std::uint8_t>& data, std::uint8_t algorithm,
                                        std::uint8_t mode, Split split) {
  THalvexMemoryStream target;
  THalvexCompressingStream stream(target, algorithm, mode, 77);
  // A fixed seed makes the Random split the same on every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t n = data.size() - at;
    // Once at reaches 70000, n stays the whole remainder, so the byte-at-a-time phase ends with
    // one large write.
    if (split == Split::Bytes) n = at < 70000 ? 1 : n;
    if (split == Split::Random) n = std::min<std::size_t>(n, 1 + random() % 20000);
    if (split == Split::Large) n = std::min<std::size_t>(n, 3 * THalvexCompressingStream::kChunk / 2);
    // Every Write must report the full count as taken, whatever the split.
    EXPECT_EQ(stream.Write(data.data() + at, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
    at += n;
    // Position counts uncompressed bytes taken so far, not compressed bytes sent to the target.
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(at));
  }
  // Finish flushes the codec's tail. Only after it do Consumed equal the input size and Produced
  // equal what the target holds.
  stream.Finish();
  EXPECT_EQ(stream.Consumed(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(stream.Produced(), target.Size());
  return Contents(target);
}

TEST(CompressionStream, WritesTheSelectorsBytesHoweverTheWritesAreSplit) {
  // 2.4 million bytes, so that even the best zlib and bzip output spans several chunks.
  const std::vector<std::uint8_t> data = MixedBytes(2'400'000, 1);
  struct Case {
    std::uint8_t algorithm, mode;
  };
  // zlib at its fastest and its best level, and bzip at block size 9.
  for (const Case c : {Case{caZlib, 1}, Case{caZlib, 9}, Case{caBzip, 9}}) {
    SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.algorithm) << " mode " << int(c.mode));
    THalvexHeapBytes expected;
    ASSERT_TRUE(CompressBuffer(c.algorithm, c.mode, data.data(), static_cast<std::int64_t>(data.size()), expected));
    // If the whole output fit into one chunk, the splits would never cross a chunk flush and the
    // test would prove little.
    ASSERT_GT(expected.size(), static_cast<std::size_t>(THalvexCompressingStream::kChunk)) << "several chunks go out";
    for (const Split split : {Split::Whole, Split::Bytes, Split::Random, Split::Large}) {
      SCOPED_TRACE(static_cast<int>(split));
      const std::vector<std::uint8_t> written = CompressSplit(data, c.algorithm, c.mode, split);
      ASSERT_EQ(written.size(), expected.size());
      // The sizes are asserted equal first, so std::equal cannot run past the end of expected.
      EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
    }
  }
}

// Modes 0 and 10 lie on each side of the range 1 to 9 that both codecs take.
TEST(CompressionStream, RefusesModesTheCodecRefuses) {
  THalvexMemoryStream target;
  for (const std::uint8_t mode : {0, 10}) {
    // The constructor alone must raise. The temporary is built inside the lambda so that Raised
    // catches the exception.
    EXPECT_EQ(Raised([&] { THalvexCompressingStream(target, caZlib, mode, 1); }).NativeError(), 10459);
    EXPECT_EQ(Raised([&] { THalvexCompressingStream(target, caBzip, mode, 1); }).NativeError(), 10459);
  }
  // A refused construction writes nothing to the target.
  EXPECT_EQ(target.Size(), 0);
}

TEST(CompressionStream, GivesUpWhenTheOutputPassesOrIsProjectedToPassTheLimit) {
  // Noise does not compress: its output is as large as its input.
  std::vector<std::uint8_t> noise(5 * THalvexCompressingStream::kChunk);
  // Random bytes from a fixed seed make incompressible input of exactly five chunks.
  std::mt19937 random(9);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  struct Case {
    const char* what;
    std::int64_t limit, expected, projectionStart;
    bool overflows;
    std::int64_t maxWritten;
  };
  const std::int64_t chunk = THalvexCompressingStream::kChunk;
  // In the first case, projection starts at 100 chunks, past all input, so only the real output
  // can exceed the limit, and no more than two whole chunks may reach the target. In the second,
  // 40 chunks are expected and projection starts at half a chunk, so the stream gives up before
  // any chunk is written. In the third, five chunks of noise fit under a six-chunk limit.
  const Case cases[] = {
      {"passes the limit", 2 * chunk + 10, 0, chunk * 100, true, 2 * chunk},
      {"projected past the limit", 4 * chunk, 40 * chunk, chunk / 2, true, 0},
      {"fits", 6 * chunk, static_cast<std::int64_t>(noise.size()), chunk / 2, false, 6 * chunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexMemoryStream target;
    THalvexCompressingStream stream(target, caZlib, 1, 1);
    stream.SetLimit(c.limit, c.expected, c.projectionStart);
    // Writes go in 100000-byte pieces, and the last piece is shorter. Write's result is not
    // checked, because after giving up the stream only counts.
    for (std::size_t at = 0; at < noise.size(); at += 100000)
      stream.Write(noise.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(100000, noise.size() - at)));
    stream.Finish();
    EXPECT_EQ(stream.Overflowed(), c.overflows);
    // Writes after giving up are only counted; nothing past the limit reaches the target.
    EXPECT_EQ(stream.Consumed(), static_cast<std::int64_t>(noise.size()));
    // Both bounds hold in every case. In the third case the maxWritten of six chunks equals the
    // limit.
    EXPECT_LE(target.Size(), c.maxWritten);
    EXPECT_LE(target.Size(), c.limit);
  }
}

// Parameterised by the algorithm. SetUp compresses 2.6 million mixed bytes at mode 9 once, and
// stored keeps those bytes for each test to hand over, damage or cut.
class DecompressionStream : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  void SetUp() override {
    data = MixedBytes(2'600'000, 2);
    THalvexHeapBytes compressed;
    ASSERT_TRUE(CompressBuffer(GetParam(), 9, data.data(), static_cast<std::int64_t>(data.size()), compressed));
    stored.assign(compressed.begin(), compressed.end());
  }
  // The stored bytes behind a lead and before a tail, as in a database stream.
  THalvexMemoryStream& Source(const std::vector<std::uint8_t>& bytes) {
    // Emptying the stream first lets a test rebuild the source for each of its cases.
    source.SetSize(0);
    source.Write("lead", 4);
    source.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    source.Write("tail", 4);
    // Position 4 puts the first read at the start of the stored bytes, behind "lead".
    source.SetPosition(4);
    return source;
  }
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> stored;
  THalvexMemoryStream source;
};

TEST_P(DecompressionStream, ReadsTheBytesInAnySizesSkipsForwardAndEndsBehindTheStoredBytes) {
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  // The arguments are the source, the algorithm, the stored byte count, the promised uncompressed
  // size and 55, which is the native code that Finish raises on failure in the tests below.
  THalvexDecompressingStream stream(Source(stored), GetParam(), static_cast<std::int64_t>(stored.size()), size, 55);
  EXPECT_EQ(stream.Size(), size);
  std::mt19937 random(3);
  std::vector<std::uint8_t> read(data.size());
  std::int64_t at = 0;
  while (at < size) {
    // Each step covers 1 to 300000 bytes and never goes past the promised size.
    const std::int64_t n = std::min<std::int64_t>(size - at, 1 + random() % 300000);
    // About one step in four skips forward with Seek instead of reading.
    if (random() % 4 == 0) {
      // Skips forward, never back.
      const std::int64_t target = at + n;
      ASSERT_EQ(stream.Seek(target, platform::TSeekOrigin::soBeginning), target);
      // The skipped span is copied from the original data, so the final comparison still covers
      // the whole buffer.
      std::copy(data.begin() + at, data.begin() + target, read.begin() + at);
      // A backward seek leaves the position where it is and returns it.
      EXPECT_EQ(stream.Seek(at, platform::TSeekOrigin::soBeginning), target) << "backwards is refused";
    } else {
      ASSERT_EQ(stream.Read(read.data() + at, n), n);
    }
    at += n;
  }
  EXPECT_EQ(read, data);
  // Once the promised size is reached, Read returns 0 instead of decoding further.
  EXPECT_EQ(stream.Read(read.data(), 10), 0) << "nothing past the promised size";
  stream.Finish();
  // Finish must leave the source right behind the stored bytes, with "tail" still unread at 4 +
  // stored.size().
  EXPECT_EQ(source.Position(), 4 + static_cast<std::int64_t>(stored.size()));
}

TEST_P(DecompressionStream, DamageEarlyEndsAndSurplusDataAreReported) {
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  struct Case {
    const char* what;
    std::int64_t storedSize;  // of the stored bytes handed over
    std::int64_t expected;
    std::size_t damageAt;  // 0: none
  };
  const std::int64_t whole = static_cast<std::int64_t>(stored.size());
  // First case: only half the stored bytes are handed over. Second: the stream holds 1000 more
  // bytes than promised. Third: a byte in the middle is damaged. Fourth: a byte two before the end
  // is damaged.
  const Case cases[] = {
      {"stored bytes cut short", whole / 2, size, 0},
      {"more data than promised", whole, size - 1000, 0},
      {"damaged in the middle", whole, size, stored.size() / 2},
      {"damaged checksum at the end", whole, size, stored.size() - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = stored;
    // A damageAt of 0 means no damage, which works because no case damages byte 0. XOR with 0x5A
    // changes four bits of the byte.
    if (c.damageAt) bytes[c.damageAt] ^= 0x5A;
    THalvexDecompressingStream stream(Source(bytes), GetParam(), c.storedSize, c.expected, 55);
    std::vector<std::uint8_t> read(static_cast<std::size_t>(c.expected));
    // Reading may come up short; finishing must fail in every case.
    const std::int64_t got = stream.Read(read.data(), c.expected);
    EXPECT_LE(got, c.expected);
    // Each fault shows up at Finish as native code 55, the code handed to the constructor.
    EXPECT_EQ(Raised([&] { stream.Finish(); }).NativeError(), 55);
  }
}

// The name generator gives readable instance names instead of the raw parameter values.
INSTANTIATE_TEST_SUITE_P(Algorithms, DecompressionStream, ::testing::Values(caZlib, caBzip),
                         [](const auto& info) { return info.param == caZlib ? "Zlib" : "Bzip"; });

// Hands out its bytes a few at a time, so that a zlib stream's header and
// checksum reach the codec split over several reads.
class TTrickleStream final : public platform::TStream {
 public:
  explicit TTrickleStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t GetSize() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // A read yields at most 3 bytes and never goes past the end. At the end, n is 0 and the read
    // returns 0.
    const std::int64_t n = std::min<std::int64_t>({count, 3, GetSize() - position_});
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  // The stream is read-only: writes take nothing.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    // Only seeks from the beginning that land within the data move the position. Any other seek
    // returns the current position unchanged.
    if (origin == platform::TSeekOrigin::soBeginning && offset >= 0 && offset <= GetSize()) position_ = offset;
    return position_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// A zlib stream of data made with the given window, and with a preset
// dictionary when one is given.
std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& data, int windowBits, const char* dictionary) {
  z_stream z{};
  // Level 6 and memory level 8, with the caller's windowBits. A windowBits of 9 gives a small
  // window, which the wrapper must still accept.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (dictionary) {
    // A preset dictionary sets the header's FDICT flag. The decompressing stream must refuse such
    // a stream.
    EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary), std::strlen(dictionary)), Z_OK);
  }
  // deflateBound gives enough room for the whole stream in one Z_FINISH call, so a single deflate
  // call must reach Z_STREAM_END.
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer is trimmed to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The zlib wrapper around the deflate data is checked as zlib's inflate
// checks it: header, window size, preset dictionary and checksum, also when
// they arrive a few bytes at a time.
TEST(ZlibDecompressionStream, ChecksTheHeaderAndTheChecksumWhereverTheReadsSplitThem) {
  const std::vector<std::uint8_t> data = MixedBytes(300'000, 4);
  const std::vector<std::uint8_t> plain = Deflated(data, 15, nullptr);
  // Header bytes with their check (a multiple of 31) made good again.
  auto withHeader = [&plain](std::uint8_t cmf, std::uint8_t flg) {
    std::vector<std::uint8_t> bytes = plain;
    bytes[0] = cmf;
    bytes[1] = static_cast<std::uint8_t>(flg & 0xE0);
    // The outer % 31 makes the added amount 0, not 31, when the sum is already a multiple.
    bytes[1] = static_cast<std::uint8_t>(bytes[1] + (31 - (cmf * 256 + bytes[1]) % 31) % 31);
    return bytes;
  };
  std::vector<std::uint8_t> badCheck = plain;
  // Flipping the lowest bit of FLG leaves the sum 1 away from a multiple of 31.
  badCheck[1] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
    bool reads;
  };
  // "not deflate" keeps the window bits but sets the method to 7. 0x88 asks for a 2^16 window,
  // beyond zlib's 32K. The dictionary stream carries the FDICT flag.
  const Case cases[] = {
      {"as saved", plain, true},
      {"a small window", Deflated(data, 9, nullptr), true},
      {"not deflate", withHeader(static_cast<std::uint8_t>((plain[0] & 0xF0) | 7), plain[1]), false},
      {"a window larger than zlib's", withHeader(0x88, plain[1]), false},
      {"a header whose check fails", badCheck, false},
      {"a preset dictionary", Deflated(data, 15, "a katalogus kepei "), false},
  };
  for (const Case& c : cases) {
    // Flip 0 reads the stream as built. Flips 1 to 4 damage one of the four trailing Adler-32
    // bytes, counted from the end.
    for (std::size_t flip = 0; flip <= 4; ++flip) {
      // flip 1 to 4: one of the checksum's bytes damaged.
      if (flip > 0 && !c.reads) break;
      SCOPED_TRACE(::testing::Message() << c.what << ", checksum byte damaged: " << flip);
      std::vector<std::uint8_t> stored = c.stored;
      // XOR with 0x40 changes one bit of the chosen checksum byte.
      if (flip > 0) stored[stored.size() - flip] ^= 0x40;
      const bool reads = c.reads && flip == 0;
      // Each stream is read once from a memory stream and once three bytes at a time, so the
      // header and the checksum can both arrive split over reads.
      for (const bool trickle : {false, true}) {
        THalvexMemoryStream whole;
        whole.Write(stored.data(), static_cast<std::int64_t>(stored.size()));
        whole.SetPosition(0);
        TTrickleStream few(stored);
        // Both sources go through the base TStream interface, the only view the decompressing
        // stream gets.
        platform::TStream& source = trickle ? static_cast<platform::TStream&>(few) : whole;
        const std::int64_t size = static_cast<std::int64_t>(data.size());
        THalvexDecompressingStream stream(source, caZlib, static_cast<std::int64_t>(stored.size()), size, 55);
        std::vector<std::uint8_t> read(data.size());
        const std::int64_t got = stream.Read(read.data(), size);
        if (reads) {
          ASSERT_EQ(got, size);
          EXPECT_EQ(read, data);
          stream.Finish();
          // The codec consumed exactly the stored stream and read nothing past it.
          EXPECT_EQ(source.Position(), static_cast<std::int64_t>(stored.size()));
        } else {
          // For refused streams only Finish's code is checked. What Read returned before it is
          // left open.
          EXPECT_EQ(Raised([&] { stream.Finish(); }).NativeError(), 55);
        }
      }
    }
  }
}

TEST(CompressionStreams, TakeTheirWorkingMemoryFromTheEngineAndGiveItAllBack) {
  const std::vector<std::uint8_t> data = MixedBytes(300'000, 4);
  // The baseline is taken before anything below is allocated.
  const std::int64_t before = MemoryManager().AllocatedBytes();
  THalvexMemoryStream target;
  {
    THalvexCompressingStream stream(target, caZlib, 9, 1);
    // The deflate state at level 9 and the output chunk.
    EXPECT_GT(MemoryManager().AllocatedBytes() - before, THalvexCompressingStream::kChunk + 200'000);
    stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
    stream.Finish();
  }
  // Taken after the compressing stream is gone, so the count includes the target's buffer but none
  // of the compressor's working memory.
  const std::int64_t withTarget = MemoryManager().AllocatedBytes();
  target.SetPosition(0);
  {
    // The decompressor reads back what the compressor wrote.
    THalvexDecompressingStream stream(target, caZlib, target.Size(), static_cast<std::int64_t>(data.size()), 1);
    std::vector<std::uint8_t> read(data.size());
    EXPECT_EQ(stream.Read(read.data(), static_cast<std::int64_t>(read.size())), static_cast<std::int64_t>(read.size()));
    stream.Finish();
    EXPECT_EQ(read, data);
  }
  // Returning to withTarget shows that the decompressing stream gave back everything it took from
  // the memory manager.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), withTarget);
}

}  // namespace
}  // namespace halvex::testing
