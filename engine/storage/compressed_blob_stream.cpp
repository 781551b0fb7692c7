/*
 * Presents a BLOB value stored in an underlying stream as one seekable byte stream, either as raw
 * bytes at StartPosition or as a chain of compressed blocks, each a 20-byte header followed by its
 * data. Opening walks and checks the headers into headers_ and sums size_ and compressedSize_.
 * Reads find block position_ / BlockSize and decompress it, straight from memory when the
 * underlying stream holds its bytes there. Compressed writes only append at the end, filling a
 * partial last block first; growing appends zero blocks, and shrinking re-encodes the block the
 * new end falls in. Size-changing work runs under Undoable, which saves the stored tail and puts
 * it back if the work raises.
 */
#include "engine/storage/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/storage/blob_block_header.h"
#include "engine/storage/blob_view_stream.h"
#include "engine/storage/compression.h"
#include "engine/storage/crc32.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/temporary_stream.h"
#include "engine/storage/wipe.h"
#include "platform/rtl/exception.h"

namespace halvex {

// The native codes of one block write: positioning, header, data. The
// truncation path reports short writes with its own plain message.
struct THalvexCompressedBLOBStream::TBlockWriteCodes {
  // Code raised when positioning at the block's header fails.
  std::int32_t seek;
  std::int32_t header;
  std::int32_t data;
  // When true, PutBlock checks the counts Write returns itself and raises ErrorWritingToStream
  // under the header or data code, instead of going through WriteExact.
  bool plainMessage;
};

namespace {

constexpr std::int64_t kHeaderSize = kBlobBlockHeaderSize;

// Sums that a hostile header could push past the 64-bit range wrap instead
// of overflowing; they only feed messages and comparisons.
std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) noexcept {
  // Unsigned addition wraps modulo 2^64 by rule, and C++20 converts the result back modularly; for
  // example, INT64_MAX + 1 gives INT64_MIN instead of undefined behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Puts a position variable back when the scope ends, however it ends.
class TRestoreValue {
 public:
  // GrowWithZeros moves position_ for each chunk it writes; this puts the caller's position back
  // whether the loop finishes or raises.
  explicit TRestoreValue(std::int64_t& value) : value_(value), saved_(value) {}
  ~TRestoreValue() { value_ = saved_; }
  TRestoreValue(const TRestoreValue&) = delete;
  TRestoreValue& operator=(const TRestoreValue&) = delete;

 private:
  std::int64_t& value_;
  std::int64_t saved_;
};

}  // namespace

// The size used when a descriptor gives none: mode 0 gets 102400, modes 1 to 3 get 524288, modes 4
// to 6 get 1048576, and any higher mode gets 1572864.
std::int32_t DefaultBlobBlockSize(std::uint8_t mode) noexcept {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

THalvexCompressedBLOBStream::THalvexCompressedBLOBStream(platform::TStream& underlying,
                                                         const THalvexBlobDescriptor& descriptor, bool newValue,
                                                         bool skipSizeCheck)
    : underlying_(underlying), descriptor_(descriptor), skipSizeCheck_(skipSizeCheck) {
  // Block arithmetic divides by it: a size of 0 or less never stays.
  if (descriptor_.BlockSize <= 0) descriptor_.BlockSize = DefaultBlobBlockSize(descriptor_.CompressionMode);
  if (IsCompressed())
    OpenCompressed(newValue);
  else
    OpenRaw(newValue);
}

THalvexCompressedBLOBStream::~THalvexCompressedBLOBStream() = default;

void THalvexCompressedBLOBStream::OpenRaw(bool newValue) {
  SeekExact(underlying_, 10079, descriptor_.StartPosition);
  if (newValue) return;
  // An existing raw value must fit between StartPosition and the stream's end; for example, start
  // 100, size 50 and a 120-byte stream raise 10081 with 120 and 150.
  const std::int64_t size = descriptor_.UncompressedSize;
  const std::int64_t streamSize = underlying_.Size();
  // A negative size is never a value, checks or not.
  if (size < 0 || (!skipSizeCheck_ && streamSize - descriptor_.StartPosition < size))
    RaiseHalvex(10081, THalvexMessage::StreamSizeTooSmall, {streamSize, WrappingAdd(descriptor_.StartPosition, size)});
  size_ = size;
}

void THalvexCompressedBLOBStream::OpenCompressed(bool newValue) {
  SeekExact(underlying_, 10103, descriptor_.StartPosition);
  if (newValue) return;
  // The same seek is repeated for an existing value so that its failure reports the reading code
  // 10080.
  SeekExact(underlying_, 10080, descriptor_.StartPosition);
  const std::int64_t streamSize = underlying_.Size();
  // Every header moves the walk on by at least 20 bytes, so a huge
  // BlockCount ends when the bytes do.
  for (std::int64_t i = 0; i < descriptor_.BlockCount; ++i) {
    const std::int64_t position = underlying_.Position();
    // With fewer than 20 bytes left, checks raise 10082; with skipSizeCheck_ the walk stops and
    // keeps the blocks loaded so far, and Descriptor then reports only those.
    if (streamSize - position < kHeaderSize) {
      if (!skipSizeCheck_) RaiseHalvex(10082, THalvexMessage::StreamSizeTooSmall, {streamSize, position + kHeaderSize});
      break;
    }
    std::uint8_t raw[kBlobBlockHeaderSize];
    ReadExact(raw, kHeaderSize, underlying_, 10082);
    const TBlobBlockHeader header = LoadBlobBlockHeader(raw);
    // A header must point exactly past its own data; for example, CompressedSize 300 needs
    // NextOffset 320, or the walk raises 10083.
    if (header.CompressedSize < 0 || header.NextOffset != kHeaderSize + header.CompressedSize)
      RaiseHalvex(10083, THalvexMessage::CannotSetStreamPosition,
                  {WrappingAdd(position, header.NextOffset), position + kHeaderSize, streamSize});
    // This 1-to-BlockSize range lets the heap DecompressBlock size its buffer straight from the
    // header.
    if (header.UncompressedSize < 1 || header.UncompressedSize > descriptor_.BlockSize)
      RaiseHalvex(10088, THalvexMessage::DecompressSizeMismatch, {descriptor_.BlockSize, header.UncompressedSize});
    headers_.Add(header, position);
    size_ += header.UncompressedSize;
    // compressedSize_ counts headers as well as data, so the ratio reflects the whole stored form.
    compressedSize_ += header.NextOffset;
    SeekExact(underlying_, 10083, position + header.NextOffset);
  }
}

THalvexBlobDescriptor THalvexCompressedBLOBStream::Descriptor() const noexcept {
  THalvexBlobDescriptor result = descriptor_;
  // BlockCount reflects the headers actually loaded or written, not the count the descriptor
  // arrived with; a raw value always reports 0.
  result.BlockCount = IsCompressed() ? headers_.Count() : 0;
  result.UncompressedSize = size_;
  return result;
}

double THalvexCompressedBLOBStream::CompressionRatio() const noexcept {
  if (!IsCompressed() || size_ == 0) return 0;
  // The percentage saved: 1000 bytes stored in 250, headers included, gives 75.0; a stored form
  // larger than the value gives a negative ratio.
  return (1.0 - static_cast<double>(compressedSize_) / static_cast<double>(size_)) * 100.0;
}

std::int64_t THalvexCompressedBLOBStream::ExpectedBlockSize(std::int64_t block) const noexcept {
  const std::int64_t blockSize = descriptor_.BlockSize;
  // Every block but the last is full. For example, with BlockSize 100 and size_ 250, blocks 0 and
  // 1 expect 100 and block 2 expects 250 - 200 = 50.
  return block < headers_.Count() - 1 ? blockSize : size_ - block * blockSize;
}

std::int64_t THalvexCompressedBLOBStream::EndOfStoredForm() const noexcept {
  const std::int64_t count = headers_.Count();
  // With no blocks, the stored form ends where it starts, so the first appended block goes at
  // StartPosition.
  if (count == 0) return descriptor_.StartPosition;
  return headers_.Position(count - 1) + headers_.Header(count - 1).NextOffset;
}

namespace {

// The whole content of a stream held in engine memory, or null: blocks of
// a stored value in memory are decoded where they lie instead of copied out.
// Exact types only: a derived stream may read differently.
const std::uint8_t* BytesInMemory(platform::TStream& stream) noexcept {
  if (typeid(stream) == typeid(THalvexMemoryStream)) return static_cast<THalvexMemoryStream&>(stream).Buffer();
  if (typeid(stream) == typeid(THalvexTemporaryStream))
    return static_cast<THalvexTemporaryStream&>(stream).MemoryBytes();
  return nullptr;
}

}  // namespace

void THalvexCompressedBLOBStream::DecompressBlock(std::int64_t block, std::uint8_t* out) {
  const TBlobBlockHeader header = headers_.Header(block);
  // The header's size must match what the block's place in the value implies, because out was
  // sized by that expectation.
  const std::int64_t expected = ExpectedBlockSize(block);
  if (header.UncompressedSize != expected)
    RaiseHalvex(10088, THalvexMessage::DecompressSizeMismatch, {expected, header.UncompressedSize});
  const std::int64_t dataPosition = headers_.Position(block) + kHeaderSize;
  const std::int64_t streamSize = underlying_.Size();
  // Clamped at zero, so a data position past the stream's end leaves nothing available.
  const std::int64_t available = std::max<std::int64_t>(0, streamSize - dataPosition);
  // Checked before the input buffer is allocated: a header cannot make us
  // reserve more than the stream holds.
  if (header.CompressedSize > available)
    RaiseHalvex(10086, THalvexMessage::CannotReadFromStream,
                {dataPosition, streamSize, header.CompressedSize, available});

  std::int64_t produced = 0;
  bool decompressed = false;
  // A CompressedSize of 0 leaves decompressed false and is refused below with 10087.
  if (header.CompressedSize > 0) {
    // A view is decoded under its own mutex through WithBytes, so a free of the stored block waits
    // until decoding ends.
    if (typeid(underlying_) == typeid(THalvexBlobViewStream)) {
      // Decoded from the stored block itself, which the view keeps valid
      // while it is read.
      static_cast<THalvexBlobViewStream&>(underlying_).WithBytes([&](const std::uint8_t* stored) {
        decompressed = DecompressBufferInto(descriptor_.CompressionAlgorithm, stored + dataPosition,
                                            header.CompressedSize, out, expected, produced);
      });
    } else if (const std::uint8_t* stored = BytesInMemory(underlying_)) {
      // The range was checked against the stream's size above.
      decompressed = DecompressBufferInto(descriptor_.CompressionAlgorithm, stored + dataPosition,
                                          header.CompressedSize, out, expected, produced);
    } else {
      // Any other stream has its compressed bytes read into a temporary buffer first.
      THalvexStreamBuffer input(header.CompressedSize);
      SeekExact(underlying_, 10086, dataPosition);
      ReadExact(input.Bytes(), header.CompressedSize, underlying_, 10086);
      decompressed = DecompressBufferInto(descriptor_.CompressionAlgorithm, input.Bytes(), header.CompressedSize, out,
                                          expected, produced);
    }
  }
  // What failed a check is not data: the caller's bytes must not look read.
  const auto discard = [out, expected] { std::memset(out, 0, static_cast<std::size_t>(expected)); };
  if (!decompressed) {
    discard();
    RaiseHalvex(10087, THalvexMessage::DecompressBufferFailed,
                {descriptor_.CompressionAlgorithm, header.CompressedSize, header.UncompressedSize});
  }
  if (produced != header.UncompressedSize) {
    discard();
    RaiseHalvex(10088, THalvexMessage::DecompressSizeMismatch, {produced, header.UncompressedSize});
  }
  // The checksum is taken over the decompressed bytes, matching EncodeBlock, which sums the
  // uncompressed input.
  const std::uint32_t crc = Crc32(out, static_cast<std::size_t>(produced));
  if (crc != header.Crc32) {
    discard();
    RaiseHalvex(10089, THalvexMessage::DecompressChecksumMismatch, {crc, header.Crc32});
  }
}

void THalvexCompressedBLOBStream::DecompressBlock(std::int64_t block, THalvexHeapBytes& out) {
  // Opening and writing keep every header's size within 1 to BlockSize.
  out.resize(static_cast<std::size_t>(headers_.Header(block).UncompressedSize));
  DecompressBlock(block, out.data());
}

TBlobBlockHeader THalvexCompressedBLOBStream::EncodeBlock(const std::uint8_t* data, std::int32_t size,
                                                          THalvexHeapBytes& compressed) {
  TBlobBlockHeader header;
  header.Crc32 = Crc32(data, static_cast<std::size_t>(size));
  const bool ok = CompressBuffer(descriptor_.CompressionAlgorithm, descriptor_.CompressionMode, data, size, compressed);
  const auto compressedSize = static_cast<std::int64_t>(compressed.size());
  // The cap keeps CompressedSize plus the 20-byte header within the signed 32-bit range of
  // CompressedSize.
  if (!ok || compressedSize > std::numeric_limits<std::int32_t>::max() - kHeaderSize)
    RaiseHalvex(10085, THalvexMessage::CompressBufferFailed,
                {descriptor_.CompressionAlgorithm, descriptor_.CompressionMode, size, compressedSize});
  header.CompressedSize = static_cast<std::int32_t>(compressedSize);
  header.UncompressedSize = size;
  header.NextOffset = kHeaderSize + compressedSize;
  return header;
}

void THalvexCompressedBLOBStream::PutBlock(std::int64_t headerPosition, const TBlobBlockHeader& header,
                                           const THalvexHeapBytes& compressed, const TBlockWriteCodes& codes) {
  const std::int64_t compressedSize = header.CompressedSize;
  std::uint8_t raw[kBlobBlockHeaderSize];
  StoreBlobBlockHeader(raw, header);
  // The header and data are written back to back at headerPosition, which is the layout the
  // opening walk expects.
  SeekExact(underlying_, codes.seek, headerPosition);
  if (codes.plainMessage) {
    if (underlying_.Write(raw, kHeaderSize) != kHeaderSize)
      RaiseHalvex(codes.header, THalvexMessage::ErrorWritingToStream);
    if (underlying_.Write(compressed.data(), compressedSize) != compressedSize)
      RaiseHalvex(codes.data, THalvexMessage::ErrorWritingToStream);
  } else {
    WriteExact(raw, kHeaderSize, underlying_, codes.header);
    WriteExact(compressed.data(), compressedSize, underlying_, codes.data);
  }
}

TBlobBlockHeader THalvexCompressedBLOBStream::WriteBlock(std::int64_t headerPosition, const std::uint8_t* data,
                                                         std::int32_t size, const TBlockWriteCodes& codes) {
  THalvexHeapBytes compressed;
  const TBlobBlockHeader header = EncodeBlock(data, size, compressed);
  PutBlock(headerPosition, header, compressed, codes);
  return header;
}

THalvexCompressedBLOBStream::TStoredTail THalvexCompressedBLOBStream::CaptureTail() {
  TStoredTail tail;
  tail.blockCount = headers_.Count();
  tail.size = size_;
  tail.compressedSize = compressedSize_;
  tail.underlyingSize = underlying_.Size();
  if (tail.blockCount == 0) return tail;
  const std::int64_t last = tail.blockCount - 1;
  tail.lastHeader = headers_.Header(last);
  // Only a partial last block is rewritten in place; a full one stays as it is.
  if (ExpectedBlockSize(last) >= descriptor_.BlockSize) return tail;
  const std::int64_t position = headers_.Position(last);
  const std::int64_t length = tail.lastHeader.NextOffset;
  tail.lastBlock.resize(static_cast<std::size_t>(length));
  // Opening and writing checked that this range lies within the stream.
  if (const std::uint8_t* stored = BytesInMemory(underlying_)) {
    // Opening and writing checked that the block lies within the stream.
    std::memcpy(tail.lastBlock.data(), stored + position, static_cast<std::size_t>(length));
  } else {
    SeekExact(underlying_, 10086, position);
    ReadExact(tail.lastBlock.data(), length, underlying_, 10086);
  }
  return tail;
}

void THalvexCompressedBLOBStream::RestoreTail(const TStoredTail& tail) {
  // Restoring never grows the underlying stream: it rewrites the saved block where it lay, drops
  // added headers, resets the sizes and cuts off anything appended.
  if (!tail.lastBlock.empty()) {
    // In place, over bytes the stream holds already: nothing to allocate.
    const std::int64_t last = tail.blockCount - 1;
    SeekExact(underlying_, 10099, headers_.Position(last));
    WriteExact(tail.lastBlock.data(), static_cast<std::int64_t>(tail.lastBlock.size()), underlying_, 10101);
  }
  if (tail.blockCount > 0) headers_.Header(tail.blockCount - 1) = tail.lastHeader;
  headers_.SetCount(tail.blockCount);  // only ever drops headers
  size_ = tail.size;
  compressedSize_ = tail.compressedSize;
  if (underlying_.Size() > tail.underlyingSize) underlying_.SetSize(tail.underlyingSize);
}

template <typename Change>
void THalvexCompressedBLOBStream::Undoable(Change&& change) {
  // Captured before the change, so the restore returns to the state the caller saw.
  const TStoredTail tail = CaptureTail();
  try {
    change();
  } catch (...) {
    try {
      RestoreTail(tail);
    } catch (const platform::Exception&) {
      // A stream that failed the change may refuse the repair as well (only
      // a stream that fails I/O can: putting back allocates nothing); the
      // caller learns of the first failure, which is the cause.
    }
    // The original exception is rethrown even when the repair itself failed.
    throw;
  }
}

void THalvexCompressedBLOBStream::Append(const std::uint8_t* data, std::int64_t count) {
  // The two code sets differ only in the positioning code, which tells a failed rewrite from a
  // failed append.
  static constexpr TBlockWriteCodes kRewrite{10099, 10100, 10101, false};
  static constexpr TBlockWriteCodes kAppend{10102, 10100, 10101, false};
  const std::int64_t blockSize = descriptor_.BlockSize;
  std::int64_t done = 0;
  if (count > 0 && headers_.Count() > 0) {
    const std::int64_t last = headers_.Count() - 1;
    const std::int64_t lastSize = ExpectedBlockSize(last);
    // For example, with BlockSize 100, a last block holding 50 and 80 bytes to append, fill is 50:
    // the block is rewritten with 100 bytes and the loop adds one block of 30.
    if (lastSize < blockSize) {
      // The partial last block is filled up and rewritten in place.
      const std::int64_t fill = std::min(blockSize - lastSize, count);
      THalvexHeapBytes old;
      DecompressBlock(last, old);
      THalvexStreamBuffer joined(static_cast<std::int32_t>(lastSize + fill));
      std::memcpy(joined.Bytes(), old.data(), static_cast<std::size_t>(lastSize));
      std::memcpy(joined.Bytes() + lastSize, data, static_cast<std::size_t>(fill));
      const TBlobBlockHeader header = WriteBlock(headers_.Position(last), joined.Bytes(), joined.Size(), kRewrite);
      // Only the difference in stored length is added, since the old block's length was already
      // counted.
      compressedSize_ += header.NextOffset - headers_.Header(last).NextOffset;
      headers_.Header(last) = header;
      size_ += fill;
      done = fill;
    }
  }
  while (done < count) {
    const auto chunk = static_cast<std::int32_t>(std::min(blockSize, count - done));
    // Each new block goes right after the current stored form, so blocks stay contiguous.
    const std::int64_t headerPosition = EndOfStoredForm();
    const TBlobBlockHeader header = WriteBlock(headerPosition, data + done, chunk, kAppend);
    headers_.Add(header, headerPosition);
    compressedSize_ += header.NextOffset;
    size_ += chunk;
    done += chunk;
  }
}

std::int64_t THalvexCompressedBLOBStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const std::int64_t total = std::min(count, size_ - position_);
  if (!IsCompressed()) {
    const std::int64_t target = descriptor_.StartPosition + position_;
    // A raw read positions the underlying stream every time and returns 0 if the seek lands
    // elsewhere; a failed read counts as 0.
    if (underlying_.Seek(target, platform::TSeekOrigin::soBeginning) != target) return 0;
    const std::int64_t read = underlying_.Read(buffer, total);
    if (read > 0) position_ += read;
    return std::max<std::int64_t>(read, 0);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  // A read that raises part way has consumed nothing the caller can count.
  const std::int64_t start = position_;
  const std::int64_t startBlock = currentBlock_;
  std::int64_t done = 0;
  try {
    ReadBlocks(out, total, done);
  } catch (...) {
    position_ = start;
    currentBlock_ = startBlock;
    throw;
  }
  return done;
}

void THalvexCompressedBLOBStream::ReadBlocks(std::uint8_t* out, std::int64_t total, std::int64_t& done) {
  const std::int64_t blockSize = descriptor_.BlockSize;
  while (done < total) {
    // For example, with BlockSize 100 and position_ 250, this is block 2 at offset 50.
    const std::int64_t block = position_ / blockSize;
    const std::int64_t offset = position_ % blockSize;
    const std::int64_t chunk = std::min(ExpectedBlockSize(block) - offset, total - done);
    // A block with no bytes left past offset means the sizes disagree; raising 10090 here stops
    // the loop from spinning.
    if (chunk <= 0) RaiseHalvex(10090, THalvexMessage::CannotReadReadSize, {chunk});
    // A whole block is decompressed straight into the caller's buffer, with no intermediate copy.
    if (offset == 0 && chunk == ExpectedBlockSize(block)) {
      // A whole block is decoded where the caller wants it.
      DecompressBlock(block, out + done);
    } else {
      THalvexHeapBytes bytes;
      DecompressBlock(block, bytes);
      std::memcpy(out + done, bytes.data() + offset, static_cast<std::size_t>(chunk));
    }
    position_ += chunk;
    done += chunk;
    currentBlock_ = position_ / blockSize;
  }
}

std::int64_t THalvexCompressedBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // A raw write goes anywhere at or past StartPosition and extends size_ to the furthest byte
  // written.
  if (!IsCompressed()) {
    const std::int64_t target = descriptor_.StartPosition + position_;
    if (underlying_.Seek(target, platform::TSeekOrigin::soBeginning) != target) return 0;
    const std::int64_t written = std::max<std::int64_t>(underlying_.Write(buffer, count), 0);
    position_ += written;
    size_ = std::max(size_, position_);
    return written;
  }
  // A compressed value is only ever appended to: a write before the end stores nothing and returns
  // 0.
  if (position_ < size_) return 0;
  Undoable([&] {
    // Writing past the end first pads up to position_ with zeros. GrowWithZeros calls Write again
    // with position_ equal to size_, so each of those calls only appends.
    if (position_ > size_) {
      const std::int64_t target = position_;
      GrowWithZeros(target);
      Seek(target, platform::TSeekOrigin::soBeginning);
      if (position_ != target) RaiseHalvex(10091, THalvexMessage::CannotSetStreamPosition, {target, position_, size_});
      if (size_ != position_) RaiseHalvex(10092, THalvexMessage::InvalidStreamSize, {size_, position_});
    }
    Append(static_cast<const std::uint8_t*>(buffer), count);
  });
  position_ = size_;
  currentBlock_ = position_ / descriptor_.BlockSize;
  return count;
}

void THalvexCompressedBLOBStream::GrowWithZeros(std::int64_t newSize) {
  // One zero buffer of at most a block is reused. For example, growing from 0 to 250 with
  // BlockSize 100 appends chunks of 100, 100 and 50.
  const auto chunkSize = static_cast<std::int32_t>(std::min<std::int64_t>(descriptor_.BlockSize, newSize - size_));
  THalvexStreamBuffer zeros(chunkSize, true);
  TRestoreValue keepPosition(position_);
  while (size_ < newSize) {
    const std::int64_t chunk = std::min<std::int64_t>(chunkSize, newSize - size_);
    const std::int64_t at = size_;
    position_ = at;
    const std::int64_t written = Write(zeros.Bytes(), chunk);
    if (written != chunk) RaiseHalvex(10097, THalvexMessage::CannotWriteToStream, {at, size_, chunk, written});
  }
}

void THalvexCompressedBLOBStream::Truncate(std::int64_t newSize) {
  static constexpr TBlockWriteCodes kTruncate{10094, 10095, 10096, true};
  // newSize < Size, so the block newSize falls in exists.
  const std::int64_t kept = newSize / descriptor_.BlockSize;
  const std::int64_t rest = newSize % descriptor_.BlockSize;
  const std::int64_t cut = headers_.Position(kept);
  TBlobBlockHeader header{};
  if (rest > 0) {
    THalvexHeapBytes tail;
    DecompressBlock(kept, tail);
    THalvexHeapBytes compressed;
    header = EncodeBlock(tail.data(), static_cast<std::int32_t>(rest), compressed);
    // The stream is given room for the new last block before it overwrites
    // the blocks it replaces, so that failing to grow leaves them whole.
    const std::int64_t end = cut + header.NextOffset;
    // Extending the stream by writing one zero byte at its new last position makes the stream grow
    // before any stored block is overwritten.
    if (end > underlying_.Size()) {
      const std::uint8_t zero = 0;
      SeekExact(underlying_, kTruncate.seek, end - 1);
      if (underlying_.Write(&zero, 1) != 1) RaiseHalvex(kTruncate.data, THalvexMessage::ErrorWritingToStream);
    }
    PutBlock(cut, header, compressed, kTruncate);
  }
  const std::int64_t end = rest > 0 ? cut + header.NextOffset : cut;
  underlying_.SetSize(end);
  if (underlying_.Size() != end) RaiseHalvex(10093, THalvexMessage::InvalidStreamSize, {underlying_.Size(), end});
  // The removed blocks' lengths, block kept included, are subtracted; the re-encoded block's
  // length is added back below.
  for (std::int64_t i = kept; i < headers_.Count(); ++i) compressedSize_ -= headers_.Header(i).NextOffset;
  // Only drops headers: kept lies below the count.
  headers_.SetCount(rest > 0 ? kept + 1 : kept);
  if (rest > 0) {
    headers_.Header(kept) = header;
    compressedSize_ += header.NextOffset;
  }
  size_ = newSize;
}

void THalvexCompressedBLOBStream::SetSize(std::int64_t newSize) {
  // Negative sizes raise before anything changes.
  if (newSize < 0) throw platform::ERangeError("Range check error");
  if (!IsCompressed()) {
    std::int64_t end = 0;
    // For a raw value, StartPosition + newSize must fit in 64 bits before the underlying stream is
    // resized.
    if (__builtin_add_overflow(descriptor_.StartPosition, newSize, &end))
      throw platform::ERangeError("Range check error");
    underlying_.SetSize(end);
    size_ = newSize;
  } else if (newSize > size_) {
    Undoable([&] { GrowWithZeros(newSize); });
  } else if (newSize < size_) {
    Undoable([&] { Truncate(newSize); });
  }
  // The position is clamped so that it never lies past the new end.
  position_ = std::min(position_, size_);
  currentBlock_ = position_ / descriptor_.BlockSize;
}

std::int64_t THalvexCompressedBLOBStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target = 0;
  std::int64_t inUnderlying = 0;
  // A target whose place in the underlying stream would overflow is refused like a negative one,
  // leaving the position unchanged.
  if (!SeekTarget(position_, size_, offset, origin, target) ||
      __builtin_add_overflow(descriptor_.StartPosition, target, &inUnderlying))
    return position_;
  position_ = target;
  // A compressed seek only records the block; a raw seek also moves the underlying stream.
  if (IsCompressed())
    currentBlock_ = position_ / descriptor_.BlockSize;
  else
    underlying_.Seek(inUnderlying, platform::TSeekOrigin::soBeginning);
  return position_;
}

}  // namespace halvex
