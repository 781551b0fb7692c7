// More than 4 GiB through the parallel deflate, inflated by zlib while it is
// written and compared byte for byte: sizes, offsets and the combined
// Adler-32 past 32 bits. Heavy: a minute of two cores on a slow machine.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/parallel_deflate.h"

namespace halvex::testing {
namespace {

// 8 MiB repeated: mostly noise (stored, fast), some text (deflated).
std::vector<std::uint8_t> Pattern() {
  // The 8 MiB pattern repeats about 512 times over the 4 GiB written below.
  std::vector<std::uint8_t> bytes(std::size_t{8} << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  static const char kText[] = "a kert alatt egy kis patak folyik, a katalogus kepei es szovegei ";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The pattern is cut into 64 KiB blocks (i >> 16), and one in eight of them is text: blocks 3,
    // 11, 19 and so on. The index 196608 falls in block 3. That makes 1 MiB of text in each 8 MiB.
    if ((i >> 16) % 8 == 3) {
      // sizeof kText - 1 leaves out the terminating null character.
      bytes[i] = static_cast<std::uint8_t>(kText[i % (sizeof kText - 1)]);
    } else {
      // A xorshift step whose top byte is taken. The state advances only on noise bytes.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      bytes[i] = static_cast<std::uint8_t>(state >> 56);
    }
  }
  return bytes;
}

// Inflates what is written to it and checks it against the pattern.
class TInflatingCheck final : public platform::TStream {
 public:
  explicit TInflatingCheck(const std::vector<std::uint8_t>& pattern) : pattern_(pattern), out_(1 << 20) {
    // z_ is value-initialized, so inflateInit uses zlib's default allocators.
    EXPECT_EQ(inflateInit(&z_), Z_OK);
  }
  ~TInflatingCheck() override { inflateEnd(&z_); }

  // Reports the compressed bytes received. The test compares this with the stream's Produced.
  std::int64_t GetSize() override { return written_; }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return written_; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // zlib's next_in is not const. Inflate only reads the input.
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    z_.avail_in = static_cast<uInt>(count);
    // The loop stops once the input is used up or inflate returns anything but Z_OK, either the
    // end or an error. After that, result_ stays, and later writes are only counted.
    while (z_.avail_in > 0 && result_ == Z_OK) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      result_ = inflate(&z_, Z_NO_FLUSH);
      // The bytes inflated by this call are the scratch size minus what is left in avail_out.
      Check(out_.size() - z_.avail_out);
    }
    written_ += count;
    return count;
  }

  // Z_STREAM_END comes only after inflate has checked the trailing Adler-32.
  bool Ended() const noexcept { return result_ == Z_STREAM_END; }
  std::int64_t Inflated() const noexcept { return inflated_; }
  bool Same() const noexcept { return same_; }

 private:
  // Compares in pieces that never cross the end of the pattern. For example, with inflated_ 10
  // bytes short of 8 MiB and 100 bytes produced, 10 bytes are compared against the pattern's tail,
  // then 90 bytes from offset 0. The first mismatch ends all further checks.
  void Check(std::size_t produced) {
    std::size_t at = 0;
    while (at < produced && same_) {
      const std::size_t offset = static_cast<std::size_t>(inflated_ % static_cast<std::int64_t>(pattern_.size()));
      const std::size_t n = std::min(produced - at, pattern_.size() - offset);
      same_ = std::memcmp(out_.data() + at, pattern_.data() + offset, n) == 0;
      at += n;
      inflated_ += static_cast<std::int64_t>(n);
    }
  }

  // The pattern is held by reference, so it must outlive the check.
  const std::vector<std::uint8_t>& pattern_;
  std::vector<std::uint8_t> out_;
  z_stream z_{};
  int result_ = Z_OK;
  std::int64_t written_ = 0;
  std::int64_t inflated_ = 0;
  bool same_ = true;
};

TEST(ParallelDeflateHuge, MoreThanFourGiBInflateToTheBytesWritten) {
  const std::vector<std::uint8_t> pattern = Pattern();
  // 4 GiB plus 12345 takes sizes, offsets and the checksum length past 32 bits.
  const std::int64_t total = (std::int64_t{4} << 30) + 12345;
  TInflatingCheck check(pattern);
  THalvexParallelDeflateStream::TOptions options;
  options.Threads = 2;
  options.ChunkSize = 1 << 20;
  std::int64_t stored = 0;
  {
    // Compresses at level 1.
    THalvexParallelDeflateStream stream(check, 1, 77, options);
    // Writes of an odd size, so that chunks and the pattern do not line up.
    constexpr std::int64_t kPiece = 3 * 1000 * 1000 + 7;
    for (std::int64_t at = 0; at < total; at += kPiece) {
      const std::int64_t n = std::min(kPiece, total - at);
      const auto offset = static_cast<std::size_t>(at % static_cast<std::int64_t>(pattern.size()));
      std::int64_t done = 0;
      while (done < n) {
        // A write is split at the end of the pattern, so every Write reads contiguous memory. For
        // example, an offset 5 bytes short of 8 MiB gives a part of 5 bytes, then the next part
        // starts again at offset 0.
        const std::int64_t part = std::min<std::int64_t>(
            n - done, static_cast<std::int64_t>(pattern.size() - (offset + done) % pattern.size()));
        stream.Write(pattern.data() + (offset + static_cast<std::size_t>(done)) % pattern.size(), part);
        done += part;
      }
      // Checked after each piece, so the test stops near the first wrong byte instead of after 4
      // GiB.
      ASSERT_TRUE(check.Same()) << "differs before " << check.Inflated();
    }
    stream.Finish();
    EXPECT_EQ(stream.Consumed(), total);
    // Every compressed byte the stream counts has reached the check.
    EXPECT_EQ(stream.Produced(), check.GetSize());
    stored = stream.StoredBytes();
  }
  EXPECT_TRUE(check.Same());
  EXPECT_TRUE(check.Ended()) << "the stream or its Adler-32 did not end right";
  EXPECT_EQ(check.Inflated(), total);
  // Seven eighths of the pattern is noise, so well over half the input must go out stored.
  EXPECT_GT(stored, total / 2);
}

}  // namespace
}  // namespace halvex::testing
