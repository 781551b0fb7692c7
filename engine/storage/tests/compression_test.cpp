// The compression selector: names, refusals, zlib and bzip2 round trips and
// their stream formats, bounded decompression, and the PPM framing that does
// not need the codec itself.

#include "engine/storage/compression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/storage/tests/support/stream_doubles.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/random.h"

namespace halvex {
namespace {

using testing::PatternBytes;

// Tests the compression selector's functions. Algorithm names convert both ways and ignore case.
// CompressBuffer refuses bad algorithms, modes and sizes, and then leaves the output empty. Round
// trips are also checked against zlib's uncompress and bzip2's buffer decompressor, and a nonzero
// expected size for DecompressBuffer acts as an upper bound. InflateAgainstZlibTest uses the zlib
// path without an expected size as the reference for the sized path. The PPM tests cover only
// parameters, the information word and size plausibility, never the codec itself.
TEST(CompressionNamesTest, NamesConvertIgnoringCase) {
  // Only exact names match, in any case. "Zip", "", "ZLIB " and "BZIP2" all map to 0, the same
  // value as "NONE".
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"NONE", 0}, {"none", 0}, {"ZLIB", 1}, {"zlib", 1}, {"ZLib", 1},  {"BZIP", 2},  {"bzip", 2},
      {"PPM", 3},  {"pPm", 3},  {"Zip", 0},  {"", 0},     {"ZLIB ", 0}, {"BZIP2", 0},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(CompressionAlgorithmFromName(name), value) << name;
  const char* names[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  // Names come back in upper case, whatever case they were given in.
  for (std::uint8_t value = 0; value <= 3; ++value) EXPECT_EQ(CompressionAlgorithmName(value), names[value]);
  // Values past 3 raise ERangeError instead of returning a name.
  EXPECT_THROW(CompressionAlgorithmName(4), platform::ERangeError);
  EXPECT_THROW(CompressionAlgorithmName(255), platform::ERangeError);
}

struct TRefusal {
  std::uint8_t algorithm;
  std::uint8_t mode;
  std::int64_t size;
};

TEST(CompressBufferTest, RefusesWhatNoCompressorTakes) {
  const auto input = PatternBytes(100, 30);
  // Cases: caNone never compresses. Sizes 0 and -1 are refused. Modes outside each codec's range
  // are refused. Unknown algorithms 4 and 255 are refused. zlib accepts mode 0, as the round trips
  // show, while bzip and PPM refuse it.
  const TRefusal cases[] = {
      {caNone, 0, 100},  {caZlib, 6, 0},  {caZlib, 6, -1},  {caZlib, 10, 100}, {caBzip, 0, 100},
      {caBzip, 10, 100}, {caPpm, 0, 100}, {caPpm, 10, 100}, {4, 1, 100},       {255, 1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.algorithm, c.mode, static_cast<int>(c.size)}));
    // The output starts with three bytes, so the test can see that a refusal clears it.
    THalvexHeapBytes output{1, 2, 3};
    EXPECT_FALSE(CompressBuffer(c.algorithm, c.mode, input.data(), c.size, output));
    EXPECT_TRUE(output.empty());
  }
}

// Each round trip compresses size bytes from PatternBytes at the given mode, and noisy is passed
// on to PatternBytes.
struct TRoundTrip {
  std::uint8_t algorithm;
  std::uint8_t mode;
  std::size_t size;
  bool noisy;
};

class CompressionRoundTripTest : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(CompressionRoundTripTest, DecompressesToTheInputWithAndWithoutTheExpectedSize) {
  const auto& c = GetParam();
  // The seed depends on size and mode, so each instance compresses different bytes.
  const auto input = PatternBytes(c.size, static_cast<std::uint32_t>(c.size + c.mode), c.noisy);
  THalvexHeapBytes packed;
  ASSERT_TRUE(CompressBuffer(c.algorithm, c.mode, input.data(), static_cast<std::int64_t>(input.size()), packed));
  ASSERT_FALSE(packed.empty());

  // An expected size of exactly c.size and one of 0 (not known) must both yield the true size and
  // the same bytes.
  for (const std::int64_t expected : {static_cast<std::int64_t>(c.size), std::int64_t{0}}) {
    SCOPED_TRACE(expected);
    std::int64_t size = expected;
    THalvexHeapBytes unpacked;
    ASSERT_TRUE(DecompressBuffer(c.algorithm, packed.data(), static_cast<std::int64_t>(packed.size()), size, unpacked));
    EXPECT_EQ(size, static_cast<std::int64_t>(c.size));
    EXPECT_TRUE(std::equal(unpacked.begin(), unpacked.end(), input.begin(), input.end()));
  }
  // DecompressBufferInto writes into a buffer exactly as large as the input was.
  std::vector<std::uint8_t> into(c.size);
  std::int64_t produced = 0;
  ASSERT_TRUE(DecompressBufferInto(c.algorithm, packed.data(), static_cast<std::int64_t>(packed.size()), into.data(),
                                   static_cast<std::int64_t>(c.size), produced));
  EXPECT_EQ(produced, static_cast<std::int64_t>(c.size));
  EXPECT_EQ(into, input);

  // The output is the library's own format, readable by the library alone.
  std::vector<std::uint8_t> check(c.size);
  // The instantiation has only zlib and bzip cases, so the else branch always reads bzip2.
  if (c.algorithm == caZlib) {
    uLongf length = static_cast<uLongf>(check.size());
    ASSERT_EQ(uncompress(check.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    EXPECT_EQ(length, c.size);
  } else {
    unsigned length = static_cast<unsigned>(check.size());
    // The last two arguments are bzip2's small and verbosity flags, both off.
    ASSERT_EQ(
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(check.data()), &length,
                                   reinterpret_cast<char*>(packed.data()), static_cast<unsigned>(packed.size()), 0, 0),
        BZ_OK);
    EXPECT_EQ(packed[3], '0' + c.mode);  // "BZh" and the block size
  }
  EXPECT_EQ(check, input);
}

// The sizes span 1 byte to 1 MiB. Sizes 255 and 256 sit on either side of a byte boundary.
INSTANTIATE_TEST_SUITE_P(ZlibAndBzip, CompressionRoundTripTest,
                         ::testing::Values(TRoundTrip{caZlib, 0, 1, false}, TRoundTrip{caZlib, 1, 255, false},
                                           TRoundTrip{caZlib, 6, 256, true}, TRoundTrip{caZlib, 9, 100000, false},
                                           TRoundTrip{caZlib, 9, 300000, true}, TRoundTrip{caZlib, 3, 1 << 20, false},
                                           TRoundTrip{caBzip, 1, 1, false}, TRoundTrip{caBzip, 5, 4096, true},
                                           TRoundTrip{caBzip, 9, 250000, false}, TRoundTrip{caBzip, 1, 300000, true}));

TEST(CompressBufferTest, ZlibLevelIsTheMode) {
  // The second header byte records the level class: 0-1, 2-5, 6, 7-9.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0x01}, {1, 0x01}, {5, 0x5E}, {6, 0x9C}, {9, 0xDA}};
  const auto input = PatternBytes(1000, 31);
  for (const auto& [mode, flags] : cases) {
    THalvexHeapBytes packed;
    ASSERT_TRUE(CompressBuffer(caZlib, mode, input.data(), 1000, packed));
    // 0x78 is the zlib header byte for deflate with a 32K window, the same at every level.
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], flags) << int{mode};
  }
}

// SetUp compresses one 50000-byte input with each codec, so every test works on the same two
// streams.
class DecompressBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = PatternBytes(50000, 32);
    ASSERT_TRUE(CompressBuffer(caZlib, 6, input_.data(), 50000, zlib_));
    ASSERT_TRUE(CompressBuffer(caBzip, 9, input_.data(), 50000, bzip_));
  }

  // An inputSize of -1 means the whole packed buffer. The output starts with one byte, so checking
  // out.size() against size also shows that a refusal empties it.
  static bool Decompress(std::uint8_t algorithm, const THalvexHeapBytes& packed, std::int64_t& size,
                         std::int64_t inputSize = -1) {
    THalvexHeapBytes out{9};
    const bool ok = DecompressBuffer(algorithm, packed.data(),
                                     inputSize < 0 ? static_cast<std::int64_t>(packed.size()) : inputSize, size, out);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), size);
    return ok;
  }

  std::vector<std::uint8_t> input_;
  THalvexHeapBytes zlib_;
  THalvexHeapBytes bzip_;
};

TEST_F(DecompressBufferTest, AnExpectedSizeIsAnUpperBound) {
  for (const auto* packed : {&zlib_, &bzip_}) {
    const std::uint8_t algorithm = packed == &zlib_ ? caZlib : caBzip;
    SCOPED_TRACE(int{algorithm});
    // With 49999 the stream is refused outright instead of being truncated, and size comes back as
    // 0.
    std::int64_t size = 49999;  // less than the data holds: refused, not grown
    EXPECT_FALSE(Decompress(algorithm, *packed, size));
    EXPECT_EQ(size, 0);
    size = 60000;  // more: the real size comes back
    EXPECT_TRUE(Decompress(algorithm, *packed, size));
    EXPECT_EQ(size, 50000);
    // 0x7FFFFFFF is the largest accepted claim. Only the real 50000 bytes come back.
    size = 0x7FFFFFFF;  // a false claim costs no more than the data
    EXPECT_TRUE(Decompress(algorithm, *packed, size));
    EXPECT_EQ(size, 50000);
    // 0x80000000 is one past the int32 range and is refused.
    size = std::int64_t{0x80000000};
    EXPECT_FALSE(Decompress(algorithm, *packed, size));

    std::vector<std::uint8_t> into(60000);
    std::int64_t produced = -1;
    const auto n = static_cast<std::int64_t>(packed->size());
    // A refusal still sets produced, here to 0.
    EXPECT_FALSE(DecompressBufferInto(algorithm, packed->data(), n, into.data(), 49999, produced));
    EXPECT_EQ(produced, 0);
    EXPECT_TRUE(DecompressBufferInto(algorithm, packed->data(), n, into.data(), 60000, produced));
    EXPECT_EQ(produced, 50000);
    EXPECT_TRUE(std::equal(input_.begin(), input_.end(), into.begin()));
    // A capacity of 0 and a null target are both refused.
    EXPECT_FALSE(DecompressBufferInto(algorithm, packed->data(), n, into.data(), 0, produced));
    EXPECT_FALSE(DecompressBufferInto(algorithm, packed->data(), n, nullptr, 60000, produced));
  }
}

TEST_F(DecompressBufferTest, BrokenInputFails) {
  for (const auto* packed : {&zlib_, &bzip_}) {
    const std::uint8_t algorithm = packed == &zlib_ ? caZlib : caBzip;
    SCOPED_TRACE(int{algorithm});
    std::int64_t size = 50000;
    // Handing over only half the packed bytes must fail.
    EXPECT_FALSE(Decompress(algorithm, *packed, size, static_cast<std::int64_t>(packed->size()) / 2));  // truncated
    THalvexHeapBytes damaged = *packed;
    // XOR with 0x55 changes four bits of the middle byte.
    damaged[damaged.size() / 2] ^= 0x55;
    size = 50000;
    EXPECT_FALSE(Decompress(algorithm, damaged, size));
    // 1000 bytes of 0x42 are no stream of either format, and an expected size of 0 (not known)
    // does not help them through.
    const THalvexHeapBytes garbage(1000, 0x42);
    size = 0;
    EXPECT_FALSE(Decompress(algorithm, garbage, size));
    size = 50000;
    // An input size of 0 must fail even though the bytes are valid.
    EXPECT_FALSE(Decompress(algorithm, *packed, size, 0));
  }
  std::int64_t size = 50000;
  // caNone and the unknown algorithm 4 refuse to decompress anything.
  EXPECT_FALSE(Decompress(caNone, zlib_, size));
  size = 50000;
  EXPECT_FALSE(Decompress(4, zlib_, size));
}

// Inflating with a known size goes through libdeflate; zlib (no expected
// size) is the reference. The rule both must follow: a stream zlib reads
// whole gives the same bytes when it fits the expected size, and fails when
// it does not; a stream zlib refuses is refused.
class InflateAgainstZlibTest : public ::testing::Test {
 protected:
  static void ExpectSameAsZlib(const THalvexHeapBytes& packed, std::int64_t expected) {
    SCOPED_TRACE(::testing::Message() << "packed " << packed.size() << " expected " << expected);
    const auto inputSize = static_cast<std::int64_t>(packed.size());
    std::int64_t referenceSize = 0;
    THalvexHeapBytes reference;
    // The expected size of 0 selects zlib, so referenceSize and reference are zlib's verdict.
    const bool zlibReads = DecompressBuffer(caZlib, packed.data(), inputSize, referenceSize, reference);
    // The sized path must succeed exactly when zlib reads the stream and zlib's output fits the
    // expected size.
    const bool fits = zlibReads && referenceSize <= expected;

    std::int64_t size = expected;
    THalvexHeapBytes out;
    EXPECT_EQ(DecompressBuffer(caZlib, packed.data(), inputSize, size, out), fits);
    // The buffer starts filled with 0xEE. Only the first referenceSize bytes are compared, so
    // bytes past the output may keep the fill.
    std::vector<std::uint8_t> into(static_cast<std::size_t>(expected), 0xEE);
    std::int64_t produced = -1;
    EXPECT_EQ(DecompressBufferInto(caZlib, packed.data(), inputSize, into.data(), expected, produced), fits);
    if (fits) {
      EXPECT_EQ(size, referenceSize);
      EXPECT_TRUE(out == reference);
      EXPECT_EQ(produced, referenceSize);
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), into.begin()));
    } else {
      // Each refusal, whatever its cause, reports size 0, an empty output and produced 0.
      EXPECT_EQ(size, 0);
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(produced, 0);
    }
  }

  // The expected sizes a reader may give: exact, short by one, generous, tiny.
  static void ExpectSameAsZlibForEveryLimit(const THalvexHeapBytes& packed, std::int64_t size) {
    // When size is 1, size - 1 is 0, which would mean not known, so the expected > 0 check skips
    // it. For size 1 the limits checked are 1, 18 and 1.
    for (const std::int64_t expected : {size, size - 1, size + 17, std::int64_t{1}})
      if (expected > 0) ExpectSameAsZlib(packed, expected);
  }
};

// 7 sizes times 4 levels times plain and noisy input give 56 streams. Each stream is checked
// whole, trailed, cut and damaged.
TEST_F(InflateAgainstZlibTest, WholeDamagedAndCutStreamsOfManySizesAndLevels) {
  // The generator chooses the damaged positions and values, and a fixed seed keeps them the same
  // on every run.
  platform::TRandomGenerator random(20261213);
  for (const std::size_t size : {1u, 2u, 100u, 4095u, 65536u, 100003u, 1u << 20}) {
    for (const std::uint8_t level : {0, 1, 6, 9}) {
      for (const bool noisy : {false, true}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes, level " << int{level} << (noisy ? " noisy" : ""));
        const auto input = PatternBytes(size, static_cast<std::uint32_t>(size * 10 + level), noisy);
        THalvexHeapBytes packed;
        ASSERT_TRUE(CompressBuffer(caZlib, level, input.data(), static_cast<std::int64_t>(size), packed));
        const auto n = static_cast<std::int64_t>(packed.size());
        ExpectSameAsZlibForEveryLimit(packed, static_cast<std::int64_t>(size));

        THalvexHeapBytes trailed = packed;  // bytes after the stream's end are not read
        trailed.insert(trailed.end(), {0x00, 0xFF, 0x78});
        ExpectSameAsZlib(trailed, static_cast<std::int64_t>(size));

        // The cuts keep 1 byte, half the stream, all but the four checksum bytes, and all but the
        // last byte. The check of cut skips a cut that is not positive.
        for (const std::int64_t cut : {std::int64_t{1}, n / 2, n - 4, n - 1}) {
          if (cut <= 0) continue;
          const THalvexHeapBytes shortened(packed.begin(), packed.begin() + cut);
          ExpectSameAsZlibForEveryLimit(shortened, static_cast<std::int64_t>(size));
        }
        for (int damage = 0; damage < 6; ++damage) {
          THalvexHeapBytes damaged = packed;
          const auto at = static_cast<std::size_t>(random.Next(static_cast<std::int32_t>(n)));
          // Even rounds flip one bit. Odd rounds write a random byte, which may equal the old one
          // and leave the stream intact. The comparison with zlib holds either way.
          if (damage % 2 == 0)
            damaged[at] ^= static_cast<std::uint8_t>(1u << random.Next(8));
          else
            damaged[at] = static_cast<std::uint8_t>(random.Next(256));
          ExpectSameAsZlibForEveryLimit(damaged, static_cast<std::int64_t>(size));
        }
      }
    }
  }
}

TEST_F(InflateAgainstZlibTest, EmptyAndForeignStreams) {
  // Each foreign input is tried with a tiny expected size and a generous one.
  for (const std::int64_t expected : {1, 100}) {
    ExpectSameAsZlib(THalvexHeapBytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, expected);  // empty: false
    ExpectSameAsZlib(THalvexHeapBytes(1000, 0x42), expected);
    // A lone header byte is a stream cut right at its start.
    ExpectSameAsZlib(THalvexHeapBytes{0x78}, expected);
  }
}

// Hand-built streams on the edge of what zlib takes. libdeflate reads two
// kinds that zlib refuses, neither of which zlib's deflate writes: a dynamic
// block declaring more than 286 literal/length codes ("too many length or
// distance symbols"), and the reserved symbol 286 in a fixed block, which
// libdeflate reads as a length of 258 ("invalid literal/length code").
TEST(InflateEdgeTest, WhatZlibRefusesAndLibdeflateReadsWhenTheSizeIsKnown) {
  // zlibReads says whether the path without an expected size reads the stream. The sized path must
  // always read it and give text.
  struct TCase {
    const char* name;
    THalvexHeapBytes packed;
    bool zlibReads;
    std::string text;
  };
  const TCase cases[] = {
      {"dynamic block declaring 286 codes, then \"hi\"",
       {0x78, 0x9c, 0xed, 0xe0, 0x01, 0x20, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x9f, 0x85, 0xe5, 0x23, 0x01, 0x3b, 0x00, 0xd2},
       true,
       "hi"},
      {"dynamic block declaring 287 codes, then \"hi\"",
       {0x78, 0x9c, 0xf5, 0xe0, 0x01, 0x20, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x2c, 0x2c, 0x1f, 0x02, 0x01, 0x3b, 0x00, 0xd2},
       false,
       "hi"},
      {"fixed block: 'h', symbol 286 at distance 1",
       {0x78, 0x9c, 0xcb, 0x18, 0x03, 0x00, 0x72, 0x8e, 0x69, 0x39},
       false,
       std::string(259, 'h')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::int64_t>(c.packed.size());
    // An expected size of 0 selects the zlib path.
    std::int64_t size = 0;
    THalvexHeapBytes out;
    EXPECT_EQ(DecompressBuffer(caZlib, c.packed.data(), n, size, out), c.zlibReads);
    // With the exact length of text the sized path must read every case, including the two that
    // zlib refuses.
    size = static_cast<std::int64_t>(c.text.size());
    ASSERT_TRUE(DecompressBuffer(caZlib, c.packed.data(), n, size, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.text);
  }
}

TEST(PpmFramingTest, ParametersAndInformationWordByMode) {
  struct TCase {
    std::uint8_t mode;
    int order;
    int memory;
    std::uint32_t word;
  };
  // Each mode gives an order and a memory size in MiB, and a word that encodes them. The memory
  // never exceeds 100 MiB in these modes.
  const TCase cases[] = {
      {1, 2, 2, 0x6011},  {2, 3, 3, 0x6022},   {3, 4, 7, 0x6063},    {4, 5, 16, 0x60F4},   {5, 7, 30, 0x61D6},
      {6, 8, 30, 0x61D7}, {7, 10, 45, 0x62C9}, {8, 13, 100, 0x663C}, {9, 16, 100, 0x663F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mode});
    TPpmParams params{};
    ASSERT_TRUE(PpmParamsForMode(c.mode, params));
    EXPECT_EQ(params.Order, c.order);
    EXPECT_EQ(params.MemoryMiB, c.memory);
    EXPECT_EQ(PpmInformationWord(params), c.word);
    // Parsing the word back must give the same order and memory, so the word alone is enough to
    // rebuild the parameters.
    TPpmParams back{};
    ASSERT_TRUE(PpmParamsFromInformationWord(c.word, back));
    EXPECT_EQ(back.Order, c.order);
    EXPECT_EQ(back.MemoryMiB, c.memory);
  }
  TPpmParams params{};
  // Modes 0 and 10 lie outside the table and are refused.
  EXPECT_FALSE(PpmParamsForMode(0, params));
  EXPECT_FALSE(PpmParamsForMode(10, params));
}

TEST(PpmFramingTest, TheInformationWordMustCarryTheVariant) {
  TPpmParams params{};
  // Each of these words is refused, including 0 and words whose bits above the low 16 are set.
  for (const std::uint32_t word : {0x5FFFu, 0x7000u, 0x16011u, 0u, 0xFFFF6011u})
    EXPECT_FALSE(PpmParamsFromInformationWord(word, params)) << std::hex << word;
  // 0x6FFF is accepted even though no mode produces it, and it gives order 16 with 256 MiB, more
  // than any mode's table entry.
  ASSERT_TRUE(PpmParamsFromInformationWord(0x6FFF, params));
  EXPECT_EQ(params.Order, 16);
  EXPECT_EQ(params.MemoryMiB, 256);
}

TEST(PpmFramingTest, OnlyPlausibleOutputSizesAreAllocated) {
  struct TCase {
    std::int64_t input, expected;
    bool allowed;
  };
  // Six input bytes may claim up to 1 << 20, above 6 * 65536. 100 bytes must stay below 100 *
  // 65536. 40000 bytes are capped at 0x7FFFFFFF. A zero or negative claim, or an empty input, is
  // refused.
  const TCase cases[] = {
      {6, 1, true},
      {6, 1 << 20, true},
      {6, (1 << 20) + 1, false},
      {100, 100 * 65536 - 1, true},
      {100, 100 * 65536, false},
      {40000, 0x7FFFFFFF, true},
      {40000, std::int64_t{0x80000000}, false},
      {6, 0, false},
      {6, -1, false},
      {0, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PpmOutputSizeAllowed(c.input, c.expected), c.allowed) << c.input << " -> " << c.expected;
}

TEST(PpmFramingTest, DecompressionRefusesWhatTheCodecCannotBeGiven) {
  THalvexHeapBytes out;
  const std::uint8_t wrongVariant[] = {0x11, 0x70, 0, 0, 1, 2, 3};
  // tooShort has only three bytes and framed has seven. Both start with the same two bytes.
  // wrongVariant differs from framed in its second byte alone.
  const std::uint8_t tooShort[] = {0x11, 0x60, 0};
  const std::uint8_t framed[] = {0x11, 0x60, 0, 0, 1, 2, 3};
  std::int64_t size = 100;
  EXPECT_FALSE(DecompressBuffer(caPpm, wrongVariant, sizeof wrongVariant, size, out));
  size = 100;
  EXPECT_FALSE(DecompressBuffer(caPpm, tooShort, sizeof tooShort, size, out));
  size = 0;  // PPM needs the exact size
  EXPECT_FALSE(DecompressBuffer(caPpm, framed, sizeof framed, size, out));
  // None of the refusals leaves anything in the output.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace halvex
