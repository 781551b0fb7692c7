#pragma once
// Streaming forms of the selector's zlib and bzip2 codecs (compression.h),
// for table stream bodies: a body is compressed while it is written and
// decompressed while it is read, so neither the whole body nor its
// compressed copy is held in memory.
//
// THalvexCompressingStream writes exactly the bytes that CompressBuffer
// gives for the same input, algorithm and mode, however the writes are
// split: the codecs are set up with the same parameters and only finished
// at the end.
//
// Both take the codec's working memory from the engine memory manager, so it
// is counted and bounded like any other engine memory:
//   zlib at level 9 about 270 KiB, zlib inflate about 45 KiB,
//   bzip2 about 400 KiB + 800 KiB per block-size step when compressing
//   (7.6 MiB at 9), up to 3.6 MiB when decompressing,
// plus one buffer of kChunk bytes each.
//
// Not thread-safe; the target or source stream must not be used by anyone
// else while one of these works on it.

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/storage/memory_manager.h"
#include "platform/rtl/stream.h"

namespace halvex {

// True for the algorithms these streams serve (ZLIB and BZIP).
bool CanStreamCompression(std::uint8_t algorithm) noexcept;

class THalvexCompressingStream final : public platform::TStream {
 public:
  static constexpr std::int32_t kChunk = 1 << 20;

  // Raises "Compress buffer failed..." (10459) for an algorithm or mode the
  // codec refuses. Compressed bytes go to target at its position, each chunk
  // with WriteExact under writeCode. REQUIRES: CanStreamCompression(algorithm).
  THalvexCompressingStream(platform::TStream& target, std::uint8_t algorithm, std::uint8_t mode,
                           std::int32_t writeCode);
  ~THalvexCompressingStream() override;
  THalvexCompressingStream(const THalvexCompressingStream&) = delete;
  THalvexCompressingStream& operator=(const THalvexCompressingStream&) = delete;

  // Position and Size are the uncompressed bytes written so far. Seeks to
  // anywhere else are refused (the position comes back unchanged).
  std::int64_t GetSize() override { return consumed_; }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Ends the compressed data and writes what is left. No write may follow.
  void Finish();

  // Gives up once the compressed bytes pass limit, or once, after the first
  // projectionStart input bytes, the output so far projects beyond limit for
  // expectedInput bytes: then Overflowed() is true, nothing more goes to the
  // target and later writes are only counted. The caller decides what to do
  // with what was written.
  static constexpr std::int64_t kProjectionStart = std::int64_t{64} << 20;
  void SetLimit(std::int64_t limit, std::int64_t expectedInput,
                std::int64_t projectionStart = kProjectionStart) noexcept {
    limit_ = limit;
    expectedInput_ = expectedInput;
    projectionStart_ = projectionStart;
  }
  bool Overflowed() const noexcept { return overflowed_; }

  std::int64_t Consumed() const noexcept { return consumed_; }
  // Compressed bytes handed to the target so far.
  std::int64_t Produced() const noexcept { return produced_; }
  std::uint8_t Algorithm() const noexcept { return algorithm_; }
  std::uint8_t Mode() const noexcept { return mode_; }

  // The codec behind either stream; defined in the implementation.
  class TCodec;

 private:
  void Run(const std::uint8_t* in, std::int64_t count, bool finish);
  void Flush();
  [[noreturn]] void RaiseFailure();

  platform::TStream& target_;  // not owned
  const std::uint8_t algorithm_;
  const std::uint8_t mode_;
  const std::int32_t writeCode_;
  std::unique_ptr<TCodec> codec_;
  THalvexMemoryBlock out_;
  std::int32_t pending_ = 0;  // bytes of out_ not yet written
  std::int64_t consumed_ = 0;
  std::int64_t produced_ = 0;
  std::int64_t limit_ = 0;  // 0: none
  std::int64_t expectedInput_ = 0;
  std::int64_t projectionStart_ = kProjectionStart;
  bool overflowed_ = false;
  bool finished_ = false;
};

// Reads the uncompressed bytes of storedSize compressed bytes that start at
// the source's position, forward only: Size is the expected uncompressed
// size given by the caller, a seek forward skips by decompressing, and a
// seek backward is refused (the position comes back unchanged). Damaged data
// or data that ends early make Read return fewer bytes than asked, so the
// caller's exact reads report the field that could not be read; Finish
// raises "Decompress buffer failed..." (finishCode) unless the data
// decompressed to its end and matched its checksum. The source is left right
// behind the compressed bytes by Finish, and where reading stopped otherwise.
class THalvexDecompressingStream final : public platform::TStream {
 public:
  static constexpr std::int32_t kChunk = 1 << 20;

  // REQUIRES: CanStreamCompression(algorithm), storedSize >= 0.
  THalvexDecompressingStream(platform::TStream& source, std::uint8_t algorithm, std::int64_t storedSize,
                             std::int64_t expectedSize, std::int32_t finishCode);
  ~THalvexDecompressingStream() override;
  THalvexDecompressingStream(const THalvexDecompressingStream&) = delete;
  THalvexDecompressingStream& operator=(const THalvexDecompressingStream&) = delete;

  std::int64_t GetSize() override { return expectedSize_; }
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Decompresses what is left (it must be nothing but the end of the data),
  // checks that the data ended and places the source behind it.
  void Finish();

 private:
  // Fills up to count bytes; fewer at the end of the data or on damage.
  std::int64_t Produce(std::uint8_t* out, std::int64_t count);
  bool Refill();

  platform::TStream& source_;  // not owned
  const std::uint8_t algorithm_;
  const std::int64_t storedSize_;
  const std::int64_t expectedSize_;
  const std::int32_t finishCode_;
  const std::int64_t sourceStart_;
  std::unique_ptr<THalvexCompressingStream::TCodec> codec_;
  THalvexMemoryBlock in_;
  std::int32_t inLength_ = 0;  // bytes of in_ read from the source
  std::int32_t inUsed_ = 0;    // of those, handed to the codec
  std::int64_t taken_ = 0;     // compressed bytes read from the source
  std::int64_t position_ = 0;  // uncompressed bytes produced
  bool ended_ = false;         // the codec reached the end of the data
  bool failed_ = false;        // damaged data or a short source
};

}  // namespace halvex
