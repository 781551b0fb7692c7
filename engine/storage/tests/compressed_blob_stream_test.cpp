// The compressed BLOB stream: the stored block form pinned against hand-built
// bytes, block layout, reading single blocks, corruption, append, size
// changes, every opening and writing error, and round trips.

#include "engine/storage/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_block_header.h"
#include "engine/storage/compression.h"
#include "engine/storage/crc32.h"
#include "engine/storage/memory_manager.h"
#include "tests/support/halvex_errors.h"
#include "engine/storage/tests/support/stream_doubles.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace halvex {
namespace {

using platform::TBytesStream;
using platform::TSeekOrigin;
using testing::ExpectHalvexError;
using testing::PatternBytes;
using testing::TBudgetStream;
using Bytes = std::vector<std::uint8_t>;

// Fills only the four fields the tests vary; BlockCount and UncompressedSize keep whatever the
// default construction gives them, so readers that need them set them afterwards.
THalvexBlobDescriptor Descriptor(std::uint8_t algorithm, std::uint8_t mode, std::int32_t blockSize,
                                 std::int64_t start = 0) {
  THalvexBlobDescriptor d;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  d.BlockSize = blockSize;
  d.StartPosition = start;
  return d;
}

// ASSERT_EQ inside a helper returns only from this helper, so a short write fails the test but the
// caller keeps running.
void Write(THalvexCompressedBLOBStream& stream, const Bytes& bytes) {
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
}

// Sizes the buffer for count bytes and then shrinks it to what Read returned, so a range past the
// end comes back shorter: asking for 100 bytes of the 14-byte hello value yields 14.
Bytes ReadRange(THalvexCompressedBLOBStream& stream, std::int64_t position, std::int64_t count) {
  Bytes bytes(static_cast<std::size_t>(count));
  stream.Seek(position, TSeekOrigin::soBeginning);
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), count)));
  return bytes;
}

// Reads each block's UncompressedSize from the stream's header list in order; a value with no
// blocks gives an empty vector.
std::vector<std::int32_t> BlockSizes(const THalvexCompressedBLOBStream& stream) {
  std::vector<std::int32_t> sizes;
  for (std::int64_t i = 0; i < stream.BlockHeaders().Count(); ++i)
    sizes.push_back(stream.BlockHeaders().Header(i).UncompressedSize);
  return sizes;
}

// Half-open range [from, to) of the vector.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

// Overwrites the header bytes in place at the given offset, so a test can plant an altered header
// into stored bytes.
void PutHeader(Bytes& bytes, std::int64_t position, const TBlobBlockHeader& header) {
  StoreBlobBlockHeader(bytes.data() + position, header);
}

// Decodes the header stored at the given offset, the inverse of PutHeader.
TBlobBlockHeader GetHeader(const Bytes& bytes, std::int64_t position) {
  return LoadBlobBlockHeader(bytes.data() + position);
}

// "Hello, Halvex!" as one ZLIB block behind three foreign bytes: the header,
// then a zlib stream holding one stored deflate block.
const Bytes kHelloText = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'H', 'a', 'l', 'v', 'e', 'x', '!'};
// clang-format off
const Bytes kHelloStoredForm = {
    0xEE, 0xEE, 0xEE,                                // not part of the value
    0x19, 0x00, 0x00, 0x00,                          // CompressedSize 25
    0x0E, 0x00, 0x00, 0x00,                          // UncompressedSize 14
    0x66, 0x81, 0xBC, 0xE8,                          // Crc32 E8BC8166
    0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // NextOffset 45
    0x78, 0x01,                                      // zlib header, fastest level
    0x01, 0x0E, 0x00, 0xF1, 0xFF,                    // final stored block of 14 bytes
    'H', 'e', 'l', 'l', 'o', ',', ' ', 'H', 'a', 'l', 'v', 'e', 'x', '!',
    0x24, 0x27, 0x04, 0xCA,                          // Adler-32
};
// clang-format on

TEST(CompressedBLOBStreamFormatTest, ReadsTheHandBuiltStoredForm) {
  // The start position 3 makes the stream skip the three foreign bytes; they are never read as
  // part of the value.
  TBytesStream underlying(kHelloStoredForm);
  THalvexBlobDescriptor d = Descriptor(caZlib, 0, 102400, 3);
  // A reading stream learns how many headers to expect from BlockCount, which Descriptor leaves
  // unset.
  d.BlockCount = 1;
  THalvexCompressedBLOBStream stream(underlying, d, false);
  EXPECT_EQ(stream.Size(), 14);
  EXPECT_EQ(stream.BlockCount(), 1);
  // 45 is the 20-byte header plus the 25-byte zlib stream; the three bytes before the start are
  // not counted.
  EXPECT_EQ(stream.CompressedSize(), 45);
  // Asking for 100 bytes returns only the 14 the value holds.
  EXPECT_EQ(ReadRange(stream, 0, 100), kHelloText);
  // A read that starts inside the block returns bytes 7 to 9 only.
  EXPECT_EQ(ReadRange(stream, 7, 3), Slice(kHelloText, 7, 10));
}

TEST(CompressedBLOBStreamFormatTest, WritesExactlyTheHandBuiltStoredForm) {
  // The stream holds only the three foreign bytes, so the block must be appended after them.
  TBytesStream underlying(Bytes{0xEE, 0xEE, 0xEE});
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 0, 102400, 3), true);
  Write(stream, kHelloText);
  // Mode 0 yields a stored deflate block, so the output is predictable byte for byte and must
  // match the hand-built form, foreign bytes included.
  EXPECT_EQ(underlying.Bytes(), kHelloStoredForm);
  const THalvexBlobDescriptor d = stream.Descriptor();
  EXPECT_EQ(d.BlockCount, 1);
  EXPECT_EQ(d.UncompressedSize, 14);
  // The start position comes back unchanged in the descriptor the writer reports.
  EXPECT_EQ(d.StartPosition, 3);
}

// A 250000-byte ZLIB value in blocks of 102400.
class ThreeBlockValueTest : public ::testing::Test {
 protected:
  // 250000 bytes in blocks of 102400 split as 102400, 102400 and 45200 (250000 - 2 * 102400); each
  // block's offset and header are recorded so later tests can damage one block precisely.
  void SetUp() override {
    data_ = PatternBytes(250000, 40);
    // The underlying stream starts empty and the start is 0, so block 0's header lies at offset 0.
    THalvexCompressedBLOBStream stream(underlying_, Descriptor(caZlib, 6, 102400), true);
    Write(stream, data_);
    descriptor_ = stream.Descriptor();
    for (std::int64_t i = 0; i < stream.BlockCount(); ++i) {
      positions_.push_back(stream.BlockHeaders().Position(i));
      headers_.push_back(stream.BlockHeaders().Header(i));
    }
  }

  // Opens a fresh reading stream over the same bytes with the recorded descriptor, so damage done
  // after SetUp is seen by the new stream.
  std::unique_ptr<THalvexCompressedBLOBStream> Reopen() {
    return std::make_unique<THalvexCompressedBLOBStream>(underlying_, descriptor_, false);
  }

  // Flips a byte in the middle of a block's compressed data.
  void DamageData(int block) {
    // Offset 20 skips the block header; adding half the compressed size lands in the middle of the
    // compressed data, and XOR with 0x5A changes that byte.
    underlying_.Bytes()[static_cast<std::size_t>(positions_[block] + 20 + headers_[block].CompressedSize / 2)] ^= 0x5A;
  }

  // The value as written, for comparing reads against.
  Bytes data_;
  TBytesStream underlying_;
  // The descriptor the writer reported, reused by Reopen.
  THalvexBlobDescriptor descriptor_;
  // Offset of each block's header in underlying_, in block order.
  std::vector<std::int64_t> positions_;
  // Each block's header as the writer reported it, before any damage.
  std::vector<TBlobBlockHeader> headers_;
};

TEST_F(ThreeBlockValueTest, IsStoredAsThreeChainedBlocks) {
  ASSERT_EQ(headers_.size(), 3u);
  EXPECT_EQ(descriptor_.BlockCount, 3);
  EXPECT_EQ(descriptor_.UncompressedSize, 250000);
  // The last block holds the 45200 bytes left after two full blocks.
  const std::int32_t sizes[] = {102400, 102400, 45200};
  std::int64_t expectedPosition = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TBlobBlockHeader& h = headers_[i];
    // Blocks are contiguous: each header lies where the previous one's NextOffset points.
    EXPECT_EQ(positions_[i], expectedPosition);
    EXPECT_EQ(GetHeader(underlying_.Bytes(), positions_[i]), h);
    EXPECT_EQ(h.UncompressedSize, sizes[i]);
    // NextOffset spans exactly the header and the compressed data, with no padding between blocks.
    EXPECT_EQ(h.NextOffset, 20 + h.CompressedSize);
    // Each header's CRC covers the uncompressed bytes of its own block.
    EXPECT_EQ(h.Crc32, Crc32(data_.data() + i * 102400, static_cast<std::size_t>(sizes[i])));
    expectedPosition += h.NextOffset;
  }
  // The stored form ends exactly at the last block's end, with nothing behind it.
  EXPECT_EQ(underlying_.Size(), expectedPosition);
  auto stream = Reopen();
  EXPECT_EQ(stream->CompressedSize(), expectedPosition);
  // A compressed value reports a positive ratio; a raw one reports 0 (see the raw test below).
  EXPECT_GT(stream->CompressionRatio(), 0);
  EXPECT_EQ(testing::ReadAll(*stream), data_);
}

// Blocks 0 and 1 are damaged, so a read that decompressed them would fail; the checks below pass
// only if a seek and read touch block 2 alone.
TEST_F(ThreeBlockValueTest, ReadingALateByteDecompressesOnlyItsBlock) {
  DamageData(0);
  DamageData(1);
  auto stream = Reopen();
  // Seek returns the new position.
  EXPECT_EQ(stream->Seek(std::int64_t{204800}, TSeekOrigin::soBeginning), 204800);
  // 204800 / 102400 = 2, the first byte of the last block.
  EXPECT_EQ(stream->CurrentBlock(), 2);
  std::uint8_t byte = 0;
  ASSERT_EQ(stream->Read(&byte, 1), 1);
  EXPECT_EQ(byte, data_[204800]);
  // The whole last block, 45200 bytes, reads back intact.
  EXPECT_EQ(ReadRange(*stream, 204800, 45200), Slice(data_, 204800, 250000));
}

class BlockCorruptionTest;

// One kind of damage: what to do to the stored bytes, which block should fail, its error code, its
// message, and the blocks that must still read afterwards. The message is a function because
// compressed sizes and CRCs are known only once the fixture has written the value.
struct TCorruption {
  const char* name;
  std::function<void(BlockCorruptionTest&)> damage;
  int block;
  std::int32_t code;
  std::function<std::string(const BlockCorruptionTest&)> message;
  std::vector<int> stillReadable;
};

// Re-exposes the fixture's protected members publicly, because the damage and message lambdas are
// written outside the class, in the parameter list.
class BlockCorruptionTest : public ThreeBlockValueTest, public ::testing::WithParamInterface<TCorruption> {
 public:
  using ThreeBlockValueTest::DamageData;
  Bytes& Stored() { return underlying_.Bytes(); }
  const std::vector<std::int64_t>& Positions() const { return positions_; }
  const std::vector<TBlobBlockHeader>& Headers() const { return headers_; }
  // Rewrites the header of a block with one field changed.
  void ChangeHeader(int block, const std::function<void(TBlobBlockHeader&)>& change) {
    // Starts from the header recorded at write time, not from the current stored bytes, changes
    // one field and stores the result over the old header.
    TBlobBlockHeader header = headers_[block];
    change(header);
    PutHeader(underlying_.Bytes(), positions_[block], header);
  }
};

// Reads 10 bytes at the damaged block's start and expects the case's error; then reads from each
// block listed as still readable, which shows that one failed block does not spoil reads of the
// others.
TEST_P(BlockCorruptionTest, FailsThatBlockOnly) {
  const TCorruption& c = GetParam();
  c.damage(*this);
  auto stream = Reopen();
  // block * 102400 is the first byte of the damaged block.
  const std::int64_t start = c.block * 102400;
  ExpectHalvexError(c.code, c.message(*this), [&] { ReadRange(*stream, start, 10); });
  for (const int block : c.stillReadable) {
    SCOPED_TRACE(block);
    const std::int64_t at = block * 102400;
    // Each still-readable block yields its first 1000 bytes unchanged.
    EXPECT_EQ(ReadRange(*stream, at, 1000),
              Slice(data_, static_cast<std::size_t>(at), static_cast<std::size_t>(at + 1000)));
  }
}

// A read that covers the damaged block whole decodes it in the caller's
// buffer: it fails alike, the blocks before it arrive, and what failed its
// checks is not left there (zeroed, or never written when the header is
// refused first).
TEST_P(BlockCorruptionTest, AWholeBlockReadFailsAlikeAndLeavesNoUncheckedBytes) {
  const TCorruption& c = GetParam();
  c.damage(*this);
  auto stream = Reopen();
  // The buffer spans everything up to the end of the damaged block: for block 2, min(307200,
  // 250000) = 250000.
  const auto damagedStart = static_cast<std::size_t>(c.block) * 102400;
  const auto damagedEnd = std::min<std::size_t>(damagedStart + 102400, static_cast<std::size_t>(stream->Size()));
  // Prefilled with 0xEE so bytes the read never wrote can be told from bytes it zeroed.
  Bytes buffer(damagedEnd, 0xEE);
  ExpectHalvexError(c.code, c.message(*this),
                    [&] { stream->Read(buffer.data(), static_cast<std::int64_t>(buffer.size())); });
  // Every block before the damaged one reaches the caller intact.
  EXPECT_EQ(Slice(buffer, 0, damagedStart), Slice(data_, 0, damagedStart));
  const Bytes damaged = Slice(buffer, damagedStart, damagedEnd);
  const bool zeroed = std::all_of(damaged.begin(), damaged.end(), [](std::uint8_t b) { return b == 0; });
  const bool untouched = std::all_of(damaged.begin(), damaged.end(), [](std::uint8_t b) { return b == 0xEE; });
  EXPECT_TRUE(zeroed || untouched);
  // Code 10089 is the CRC mismatch, raised only after the block has been fully decoded, so its
  // bytes were written into the buffer and must have been wiped.
  if (c.code == 10089) {
    EXPECT_TRUE(zeroed);  // decoded whole, refused by the CRC alone
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BlockCorruptionTest,
    ::testing::Values(
        // zlib's own check sees damaged data before the CRC does.
        TCorruption{"CompressedData",
                    [](BlockCorruptionTest& t) { t.DamageData(1); },
                    1,
                    10087,
                    [](const BlockCorruptionTest& t) {
                      // zlib's own check fails the damaged middle block; InSize is its compressed
                      // size and OutSize the full block size.
                      return platform::Format("Decompress buffer failed. CompAlg = 1, InSize = %d, OutSize = 102400",
                                              {t.Headers()[1].CompressedSize});
                    },
                    {0, 2}},
        TCorruption{
            "HeaderChecksum",
            [](BlockCorruptionTest& t) { t.ChangeHeader(1, [](TBlobBlockHeader& h) { h.Crc32 ^= 1; }); },
            1,
            10089,
            [](const BlockCorruptionTest& t) {
              // The message gives the CRC computed from the decoded data first, then the altered
              // CRC found in the header.
              const std::uint32_t crc = t.Headers()[1].Crc32;
              return platform::Format("Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {crc, crc ^ 1u});
            },
            {0, 2}},
        TCorruption{
            "HeaderSizeAboveTheData",
            [](BlockCorruptionTest& t) { t.ChangeHeader(2, [](TBlobBlockHeader& h) { ++h.UncompressedSize; }); },
            2,
            10088,
            [](const BlockCorruptionTest&) {
              // Block 2 must hold 45200 bytes, the value's size minus two full blocks, so a header
              // that claims 45201 is refused before decoding.
              return std::string("Decompress buffer failed. UncompSize = 45200, Header.UncompSize = 45201");
            },
            {0, 1}},
        // Decompression stops at the header's size instead of inflating on.
        TCorruption{
            "HeaderSizeBelowTheData",
            [](BlockCorruptionTest& t) { t.ChangeHeader(2, [](TBlobBlockHeader& h) { --h.UncompressedSize; }); },
            2,
            10087,
            [](const BlockCorruptionTest& t) {
              // The header claims one byte fewer than the data holds, so decompression is capped
              // at 45199 bytes and fails as a decompression error, not as a size mismatch.
              return platform::Format("Decompress buffer failed. CompAlg = 1, InSize = %d, OutSize = 45199",
                                      {t.Headers()[2].CompressedSize});
            },
            {0, 1}},
        TCorruption{
            "MiddleBlockShorterThanTheBlockSize",
            [](BlockCorruptionTest& t) { t.ChangeHeader(1, [](TBlobBlockHeader& h) { h.UncompressedSize = 102399; }); },
            1,
            10088,
            [](const BlockCorruptionTest&) {
              // A middle block must hold the full block size, so 102399 is refused; only block 0
              // is checked afterwards.
              return std::string("Decompress buffer failed. UncompSize = 102400, Header.UncompSize = 102399");
            },
            {0}}),
    [](const ::testing::TestParamInfo<TCorruption>& info) { return info.param.name; });

// Two 10-byte writes end up in a single 20-byte block, not two blocks, and the rewritten block
// leaves nothing behind it in the underlying stream.
TEST(CompressedBLOBStreamTest, TwoSmallWritesShareOneBlock) {
  TBytesStream underlying;
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 102400), true);
  const Bytes first = PatternBytes(10, 41), second = PatternBytes(10, 42);
  Write(stream, first);
  Write(stream, second);
  EXPECT_EQ(BlockSizes(stream), std::vector<std::int32_t>{20});
  EXPECT_EQ(underlying.Size(), stream.CompressedSize());
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  THalvexCompressedBLOBStream reopened(underlying, stream.Descriptor(), false);
  EXPECT_EQ(testing::ReadAll(reopened), both);
}

// With blocks of 100, the first 150 bytes make blocks 100 and 50; the next 120 first fill the
// 50-byte block to 100 and then start a block of 70.
TEST(CompressedBLOBStreamTest, AppendingFillsThePartialLastBlockFirst) {
  TBytesStream underlying;
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caBzip, 9, 100), true);
  const Bytes a = PatternBytes(150, 43), b = PatternBytes(120, 44);
  Write(stream, a);
  Write(stream, b);
  EXPECT_EQ(BlockSizes(stream), (std::vector<std::int32_t>{100, 100, 70}));
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(testing::ReadAll(stream), all);
  // 150 + 120 = 270 bytes, and the position ends at the value's end.
  EXPECT_EQ(stream.Position(), 270);
}

// Block size 8, so the 10 bytes are stored as blocks of 8 and 2.
TEST(CompressedBLOBStreamTest, WritesInsideTheDataWriteNothingAndWritesBeyondFillWithZeros) {
  TBytesStream underlying;
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 1, 8), true);
  const Bytes data = PatternBytes(10, 45);
  Write(stream, data);
  const Bytes stored = underlying.Bytes();
  stream.Seek(std::int64_t{4}, TSeekOrigin::soBeginning);
  // Writing at 4 lands inside the existing data; it writes nothing, returns 0 and leaves both the
  // stored bytes and the position unchanged.
  EXPECT_EQ(stream.Write("zz", 2), 0);
  EXPECT_EQ(underlying.Bytes(), stored);
  EXPECT_EQ(stream.Position(), 4);

  stream.Seek(std::int64_t{21}, TSeekOrigin::soBeginning);
  // Writing at 21, past the end at 10, first fills bytes 10 to 20 with zeros: the value grows to
  // 22 bytes in blocks of 8, 8 and 6.
  EXPECT_EQ(stream.Write("x", 1), 1);
  Bytes expected = data;
  expected.resize(21, 0);
  expected.push_back('x');
  EXPECT_EQ(stream.Size(), 22);
  EXPECT_EQ(stream.Position(), 22);
  EXPECT_EQ(BlockSizes(stream), (std::vector<std::int32_t>{8, 8, 6}));
  EXPECT_EQ(testing::ReadAll(stream), expected);
}

// One resize: the size written first, the size set afterwards, and the block sizes expected after
// the resize.
struct TResize {
  std::int64_t initial;
  std::int64_t newSize;
  std::vector<std::int32_t> blocks;
};

TEST(CompressedBLOBStreamTest, SetSizeKeepsWholeBlocksAndRewritesTheCutOne) {
  // For instance 250 -> 130 keeps block 0 whole, rewrites block 1 as 30 bytes and drops block 2;
  // 250 -> 99 rewrites block 0 as 99 bytes; 10 -> 250 grows with zeros into blocks 100, 100 and
  // 50.
  const TResize cases[] = {
      {10, 0, {}},           {10, 5, {5}},
      {250, 130, {100, 30}}, {250, 200, {100, 100}},
      {250, 99, {99}},       {10, 250, {100, 100, 50}},
      {100, 100, {100}},     {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Format("%d -> %d", {c.initial, c.newSize}));
    // Four foreign bytes sit before a start of 4, to show that a resize never touches them.
    TBytesStream underlying(Bytes{1, 2, 3, 4});
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100, 4), true);
    const Bytes data = PatternBytes(static_cast<std::size_t>(c.initial), 46);
    if (!data.empty()) Write(stream, data);
    stream.SetSize(c.newSize);
    EXPECT_EQ(stream.Size(), c.newSize);
    // The position stays where the write left it unless the cut falls before it, in which case it
    // moves to the new end.
    EXPECT_EQ(stream.Position(), std::min(c.initial, c.newSize));
    EXPECT_EQ(BlockSizes(stream), c.blocks);
    // After a shrink the underlying stream is truncated to the start plus the compressed size.
    EXPECT_EQ(underlying.Size(), 4 + stream.CompressedSize());  // nothing stale behind the value
    Bytes expected = data;
    expected.resize(static_cast<std::size_t>(c.newSize), 0);
    THalvexCompressedBLOBStream reopened(underlying, stream.Descriptor(), false);
    EXPECT_EQ(testing::ReadAll(reopened), expected);
    EXPECT_EQ(Slice(underlying.Bytes(), 0, 4), (Bytes{1, 2, 3, 4}));
  }
}

TEST(CompressedBLOBStreamTest, NewStreamsWithoutABlockSizeTakeOneFromTheMode) {
  // Each listed mode maps to a default block size: 0 to 102400, 1 and 3 to 524288, 4 and 6 to
  // 1048576, and 7, 9 and 255 to 1572864.
  const std::pair<std::uint8_t, std::int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},  {4, 1048576},
                                                         {6, 1048576}, {7, 1572864}, {9, 1572864}, {255, 1572864}};
  for (const auto& [mode, size] : cases) {
    EXPECT_EQ(DefaultBlobBlockSize(mode), size);
    TBytesStream underlying;
    // A block size of 0 in the descriptor makes the stream take the mode's default.
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, mode, 0), true);
    EXPECT_EQ(stream.Descriptor().BlockSize, size) << int{mode};
  }
}

// With caNone the bytes lie directly in the underlying stream from the start position, with no
// headers.
TEST(CompressedBLOBStreamTest, RawValuesLieInTheUnderlyingStreamFromTheirStart) {
  TBytesStream underlying(Bytes{7, 7, 7, 7, 7});
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caNone, 0, 0, 5), true);
  const Bytes data = PatternBytes(300, 47);
  Write(stream, data);
  Bytes expected{7, 7, 7, 7, 7};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(underlying.Bytes(), expected);
  // A raw value's compressed size equals its length, and its ratio is reported as 0.
  EXPECT_EQ(stream.CompressedSize(), 300);
  EXPECT_EQ(stream.CompressionRatio(), 0);
  stream.SetSize(std::int64_t{100});
  // Shrinking to 100 truncates the underlying stream to the 5-byte prefix plus 100.
  EXPECT_EQ(underlying.Size(), 105);

  THalvexBlobDescriptor d = stream.Descriptor();
  EXPECT_EQ(d.UncompressedSize, 100);
  THalvexCompressedBLOBStream reopened(underlying, d, false);
  // A 50-byte read at 90 returns only the 10 bytes left before the end.
  EXPECT_EQ(ReadRange(reopened, 90, 50), Slice(data, 90, 100));
}

// Builds the stored form of a value by writing it, for the opening tests.
Bytes StoredForm(const Bytes& data, std::int32_t blockSize, THalvexBlobDescriptor& written) {
  // Writes the value with ZLIB mode 6 into an empty stream starting at 0, returns the stored
  // bytes, and passes the writer's descriptor out through written.
  TBytesStream underlying;
  THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, blockSize), true);
  Write(stream, data);
  written = stream.Descriptor();
  return underlying.Bytes();
}

TEST(CompressedBLOBStreamOpenTest, AShortStoredFormFailsTheSizeCheckUnlessItIsOff) {
  THalvexBlobDescriptor d;
  // 200 bytes in blocks of 100 make two blocks.
  const Bytes stored = StoredForm(PatternBytes(200, 48), 100, d);
  TBytesStream underlying(stored);
  d.BlockCount = 3;
  const auto size = static_cast<std::int64_t>(stored.size());
  // The descriptor claims a third block, so a strict open needs at least 20 more bytes, room for
  // its header, and fails with 10082.
  ExpectHalvexError(10082, platform::Format("Stream size = %d too small. Should be at least = %d", {size, size + 20}),
                    [&] { THalvexCompressedBLOBStream stream(underlying, d, false); });
  // The fourth argument relaxes the check: the stream opens and counts only the two blocks
  // present.
  THalvexCompressedBLOBStream lenient(underlying, d, false, true);
  EXPECT_EQ(lenient.BlockCount(), 2);
  EXPECT_EQ(lenient.Size(), 200);

  // Even a block count of 2^40 stops at the two blocks actually stored.
  d.BlockCount = std::int64_t{1} << 40;  // the walk ends with the bytes
  THalvexCompressedBLOBStream huge(underlying, d, false, true);
  EXPECT_EQ(huge.BlockCount(), 2);

  TBytesStream rawUnderlying(Bytes(50, 1));
  THalvexBlobDescriptor raw = Descriptor(caNone, 0, 100);
  raw.UncompressedSize = 100;
  // A raw value claiming 100 bytes over 50 stored ones fails a strict open with 10081.
  ExpectHalvexError(10081, "Stream size = 50 too small. Should be at least = 100",
                    [&] { THalvexCompressedBLOBStream stream(rawUnderlying, raw, false); });
  // Opened leniently, the raw value still reports its claimed size of 100.
  THalvexCompressedBLOBStream rawLenient(rawUnderlying, raw, false, true);
  EXPECT_EQ(rawLenient.Size(), 100);
  raw.UncompressedSize = -1;
  // A negative size is refused even when the size check is relaxed.
  ExpectHalvexError(10081, "Stream size = 50 too small. Should be at least = -1",
                    [&] { THalvexCompressedBLOBStream stream(rawUnderlying, raw, false, true); });
}

TEST(CompressedBLOBStreamOpenTest, AStartThatCannotBeReachedFails) {
  // The underlying position is set to 12 before the first attempt; each message reports the
  // position and size that stood when the seek to -1 was refused.
  TBytesStream underlying(Bytes(30, 0));
  underlying.SetPosition(12);
  ExpectHalvexError(10103, "Cannot set stream position to -1. Position = 12, Size = 30",
                    [&] { THalvexCompressedBLOBStream s(underlying, Descriptor(caZlib, 6, 100, -1), true); });
  // A reading stream of a raw value refuses the same start under its own code, 10079.
  ExpectHalvexError(10079, "Cannot set stream position to -1. Position = 0, Size = 30",
                    [&] { THalvexCompressedBLOBStream s(underlying, Descriptor(caNone, 0, 100, -1), false); });
}

// One altered header: the name for the trace, the change to apply, and the expected error code and
// message.
struct THostileHeader {
  const char* name;
  std::function<void(TBlobBlockHeader&)> change;
  std::int32_t code;
  std::string message;
};

// One block of 10 bytes; its header at 0 in a stream of 20 + CompressedSize bytes.
TEST(CompressedBLOBStreamOpenTest, HeadersThatCannotBeTrustedAreRefusedBeforeAnyAllocation) {
  // One 10-byte block in a stream of 20 + CompressedSize bytes, opened leniently so that only the
  // header checks can fail.
  THalvexBlobDescriptor d;
  const Bytes stored = StoredForm(PatternBytes(10, 49), 102400, d);
  const TBlobBlockHeader original = GetHeader(stored, 0);
  const auto size = static_cast<std::int64_t>(stored.size());
  // Size mismatches report the block size 102400 as the expected side; bad offsets report the
  // target of the seek from position 20, just past the header: size + 1, -10 and INT64_MAX.
  const THostileHeader cases[] = {
      {"HugeUncompressedSize", [](TBlobBlockHeader& h) { h.UncompressedSize = 0x7FFFFFFF; }, 10088,
       "Decompress buffer failed. UncompSize = 102400, Header.UncompSize = 2147483647"},
      {"ZeroUncompressedSize", [](TBlobBlockHeader& h) { h.UncompressedSize = 0; }, 10088,
       "Decompress buffer failed. UncompSize = 102400, Header.UncompSize = 0"},
      {"NegativeUncompressedSize", [](TBlobBlockHeader& h) { h.UncompressedSize = -5; }, 10088,
       "Decompress buffer failed. UncompSize = 102400, Header.UncompSize = -5"},
      {"NextOffsetDisagrees", [](TBlobBlockHeader& h) { h.NextOffset += 1; }, 10083,
       platform::Format("Cannot set stream position to %d. Position = 20, Size = %d", {size + 1, size})},
      {"NegativeCompressedSize",
       [](TBlobBlockHeader& h) {
         h.CompressedSize = -30;
         h.NextOffset = -10;
       },
       10083, platform::Format("Cannot set stream position to -10. Position = 20, Size = %d", {size})},
      {"NextOffsetHuge", [](TBlobBlockHeader& h) { h.NextOffset = INT64_MAX; }, 10083,
       platform::Format("Cannot set stream position to %d. Position = 20, Size = %d", {INT64_MAX, size})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobBlockHeader header = original;
    c.change(header);
    Bytes damaged = stored;
    PutHeader(damaged, 0, header);
    TBytesStream underlying(damaged);
    ExpectHalvexError(c.code, c.message, [&] { THalvexCompressedBLOBStream stream(underlying, d, false, true); });
  }
}

// The header claims a million compressed bytes that are not there; the open still succeeds, and
// the failure comes with the first read.
TEST(CompressedBLOBStreamOpenTest, CompressedBytesMissingFromTheStreamFailTheReadWithoutAllocatingThem) {
  THalvexBlobDescriptor d;
  Bytes stored = StoredForm(PatternBytes(10, 50), 102400, d);
  TBlobBlockHeader header = GetHeader(stored, 0);
  header.CompressedSize = 1000000;
  header.NextOffset = 1000020;
  PutHeader(stored, 0, header);
  TBytesStream underlying(stored);
  THalvexCompressedBLOBStream stream(underlying, d, false);
  const auto size = static_cast<std::int64_t>(stored.size());
  const std::int64_t limitBefore = MemoryManager().MemoryLimit();
  // The limit leaves 100000 bytes of room, less than the million claimed, so an allocation sized
  // from the header would fail for lack of memory rather than with the expected read error.
  MemoryManager().SetMemoryLimit(MemoryManager().AllocatedBytes() + 100000);
  std::uint8_t byte = 0;
  // The read fails with 10086 after getting the size - 20 bytes that follow the header.
  ExpectHalvexError(10086,
                    platform::Format("Cannot read from stream. Position = 20, Stream size = %d, Block size = 1000000, "
                                     "Bytes Read = %d",
                                     {size, size - 20}),
                    [&] { stream.Read(&byte, 1); });
  // Restores the global limit so later tests are not affected.
  MemoryManager().SetMemoryLimit(limitBefore);
}

TEST(CompressedBLOBStreamWriteTest, ACompressorThatRefusesFailsTheBlock) {
  struct TCase {
    std::uint8_t algorithm, mode;
  };
  // Each pair is one that the compressor refuses: ZLIB mode 10, BZIP and PPM mode 0, and an
  // algorithm number 7.
  for (const TCase c : {TCase{caZlib, 10}, TCase{caBzip, 0}, TCase{caPpm, 0}, TCase{7, 1}}) {
    TBytesStream underlying;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(c.algorithm, c.mode, 100), true);
    ExpectHalvexError(10085,
                      platform::Format("Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = 5, OutSize = 0",
                                       {c.algorithm, c.mode}),
                      [&] { stream.Write("12345", 5); });
    // A failed compression leaves the underlying stream empty.
    EXPECT_EQ(underlying.Size(), 0);
  }
}

// The underlying stream accepts only so many bytes, or ignores SetSize.
class TFixedSizeStream : public TBytesStream {
 public:
  using TBytesStream::TBytesStream;
  // Ignoring SetSize keeps the stream at its old size, so a shrink cannot be carried out.
  void SetSize(std::int64_t) override {}
};

TEST(CompressedBLOBStreamWriteTest, ShortWritesOfTheUnderlyingStreamFailWithTheirSitesCodes) {
  // What one 10-byte block of these bytes compresses to.
  const Bytes data = PatternBytes(10, 51);
  // The compressed size of this block, computed ahead of time so the messages can quote it.
  THalvexHeapBytes packed;
  ASSERT_TRUE(CompressBuffer(caZlib, 6, data.data(), 10, packed));
  const auto packedSize = static_cast<std::int64_t>(packed.size());

  {  // appending a new block
    TBudgetStream underlying;
    // A budget of 10 runs out inside the 20-byte header of the first block, which gives 10100.
    underlying.writeBudget = 10;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    ExpectHalvexError(10100,
                      "Cannot write to stream. Position = 0, Stream size = 10, Block size = 20, Bytes Write = 10",
                      [&] { stream.Write(data.data(), 10); });
  }
  {
    TBudgetStream underlying;
    // A budget of 25 lets the 20-byte header through but only 5 bytes of the compressed data,
    // which gives 10101 at position 20.
    underlying.writeBudget = 25;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    ExpectHalvexError(10101,
                      platform::Format("Cannot write to stream. Position = 20, Stream size = 25, Block size = %d, "
                                       "Bytes Write = 5",
                                       {packedSize}),
                      [&] { stream.Write(data.data(), 10); });
  }
  {  // rewriting the partial last block
    TBudgetStream underlying;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    Write(stream, data);
    // The second write rewrites the partial block from offset 0, and its header write stops after
    // 3 bytes.
    underlying.writeBudget = 3;
    ExpectHalvexError(10100,
                      platform::Format("Cannot write to stream. Position = 0, Stream size = %d, Block size = 20, "
                                       "Bytes Write = 3",
                                       {20 + packedSize}),
                      [&] { stream.Write(data.data(), 10); });
  }
  {  // the new last block after a cut
    TBudgetStream underlying;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    Write(stream, data);
    // Cutting to 5 rewrites the last block; a budget of 10 stops that rewrite with 10095.
    underlying.writeBudget = 10;
    ExpectHalvexError(10095, "Error writing to stream", [&] { stream.SetSize(std::int64_t{5}); });
  }
  {
    TBudgetStream underlying;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    Write(stream, data);
    // A budget of 21, one byte past the header, stops the same rewrite with 10096.
    underlying.writeBudget = 21;
    ExpectHalvexError(10096, "Error writing to stream", [&] { stream.SetSize(std::int64_t{5}); });
  }
  {  // an underlying stream that does not shrink
    TFixedSizeStream underlying;
    THalvexCompressedBLOBStream stream(underlying, Descriptor(caZlib, 6, 100), true);
    Write(stream, data);
    // The stream expected the underlying size to become 0 but finds it still at 20 + packedSize.
    ExpectHalvexError(10093, platform::Format("Invalid stream size = %d. Should be = 0", {20 + packedSize}),
                      [&] { stream.SetSize(std::int64_t{0}); });
  }
}

// algorithm, mode and blockSize configure the stream; size is the value's length; chunk sets the
// write size and, plus 3, the read size.
struct TBlobRoundTrip {
  std::uint8_t algorithm;
  std::uint8_t mode;
  std::int32_t blockSize;
  std::size_t size;
  std::int64_t chunk;
};

class CompressedBLOBRoundTripTest : public ::testing::TestWithParam<TBlobRoundTrip> {};

TEST_P(CompressedBLOBRoundTripTest, WrittenInChunksReadsBackAfterReopening) {
  const auto& c = GetParam();
  // The pattern seed mixes size and mode, so each case writes different bytes.
  const Bytes data = PatternBytes(c.size, static_cast<std::uint32_t>(c.size + c.mode), c.size % 2 == 1);
  // One foreign byte sits before a start of 1.
  TBytesStream underlying(Bytes{0xAB});
  THalvexBlobDescriptor written;
  {
    THalvexCompressedBLOBStream stream(underlying, Descriptor(c.algorithm, c.mode, c.blockSize, 1), true);
    for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(c.chunk)) {
      const auto n =
          static_cast<std::int64_t>(std::min<std::size_t>(static_cast<std::size_t>(c.chunk), data.size() - at));
      ASSERT_EQ(stream.Write(data.data() + at, n), n);
    }
    written = stream.Descriptor();
    EXPECT_EQ(written.UncompressedSize, static_cast<std::int64_t>(c.size));
    if (c.algorithm != caNone) {
      // The block count is size / blockSize rounded up: 250000 in blocks of 102400 gives 3, and 40
      // bytes in blocks of 1 give 40.
      EXPECT_EQ(written.BlockCount, (static_cast<std::int64_t>(c.size) + c.blockSize - 1) / c.blockSize);
    }
  }
  // The writing stream was destroyed at the end of the scope above; this reader rebuilds
  // everything from the stored bytes and the descriptor.
  THalvexCompressedBLOBStream stream(underlying, written, false);
  Bytes back;
  // Reading in chunk + 3 pieces keeps read boundaries out of step with the boundaries of the
  // writes.
  Bytes piece(static_cast<std::size_t>(c.chunk) + 3);
  for (;;) {
    const std::int64_t n = stream.Read(piece.data(), static_cast<std::int64_t>(piece.size()));
    // Read returns 0 once the value's end is reached.
    if (n == 0) break;
    back.insert(back.end(), piece.begin(), piece.begin() + n);
  }
  EXPECT_EQ(back, data);
}

// The cases cover raw storage, stored mode 0, one-byte blocks, one-byte chunks, and chunks both
// smaller and larger than a block.
INSTANTIATE_TEST_SUITE_P(
    AlgorithmsModesAndSizes, CompressedBLOBRoundTripTest,
    ::testing::Values(TBlobRoundTrip{caNone, 0, 102400, 100001, 7777}, TBlobRoundTrip{caZlib, 0, 102400, 250000, 7777},
                      TBlobRoundTrip{caZlib, 1, 4096, 50001, 1000}, TBlobRoundTrip{caZlib, 9, 102400, 300000, 102400},
                      TBlobRoundTrip{caZlib, 6, 1, 40, 3}, TBlobRoundTrip{caBzip, 1, 102400, 250001, 65536},
                      TBlobRoundTrip{caBzip, 9, 524288, 600000, 200000}, TBlobRoundTrip{caBzip, 5, 333, 10000, 1}));

}  // namespace
}  // namespace halvex
