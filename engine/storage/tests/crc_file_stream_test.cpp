// The size and CRC-32 a file stream takes on the way equal those of the
// file's bytes read afresh, however the bytes passed: written in order with
// the head written again, written over past the head, cut, read with gaps and
// re-reads, or not read to the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/crc_file_stream.h"
#include "engine/storage/journal_reader.h"

namespace halvex::testing {
namespace {

// Builds deterministic test bytes with a linear congruential step; each byte is the top eight bits
// of the state after one step. The same size and seed always give the same bytes, so cases that
// write over earlier data use a different seed to make the new bytes differ.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Seeks from the beginning and then writes; the ASSERT only leaves this helper on a short write,
// and the case lambda calling it carries on.
void WriteAt(THalvexCrcFileStream& stream, std::int64_t at, const std::vector<std::uint8_t>& bytes) {
  stream.Seek(at, platform::TSeekOrigin::soBeginning);
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
}

// The bytes read are thrown away, because only what the stream tracks while reading matters; a
// short read fails the assertion.
void ReadAt(THalvexCrcFileStream& stream, std::int64_t at, std::int64_t count) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
  stream.Seek(at, platform::TSeekOrigin::soBeginning);
  ASSERT_EQ(stream.Read(buffer.data(), count), count);
}

// Reference identity: reopens the file read-only through a plain file stream and computes the
// identity from the bytes now on disk.
THalvexJournalIdentity Afresh(const std::string& path) {
  THalvexFileStream file(path, fmOpenRead);
  return JournalIdentityOfStream(file, path);
}

// Each test gets its own directory: mkdtemp replaces the trailing X's in place in the string's
// buffer, and TearDown removes the directory together with the file.
class CrcFileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-crc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/s.bin";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
  std::string path_;
};

TEST_F(CrcFileStream, WritingGivesTheIdentityOfTheBytesOnTheDisk) {
  constexpr std::int64_t kHead = THalvexCrcFileStream::kHead;
  struct Case {
    const char* name;
    std::function<void(THalvexCrcFileStream&)> write;
    // What Following() must report once the writes are done: true where the bytes reached the file
    // in an order the stream kept up with, false for overwrites past the head, holes and cuts past
    // the head.
    bool following;
  };
  const Case cases[] = {
      {"empty", [](THalvexCrcFileStream&) {}, true},
      {"short", [](THalvexCrcFileStream& s) { WriteAt(s, 0, Pattern(100, 1)); }, true},
      {"in order, the head written again",
       [](THalvexCrcFileStream& s) {
         WriteAt(s, 0, Pattern(60, 1));
         // 3 << 20 is 3 MiB, continuing straight on from the 60 bytes of the head.
         WriteAt(s, 60, Pattern(3 << 20, 2));
         // Rewriting the head after the body has passed it is a case the stream must still follow.
         WriteAt(s, 0, Pattern(60, 3));
         s.Seek(0, platform::TSeekOrigin::soEnd);
       },
       true},
      {"in small pieces across the head's end",
       [](THalvexCrcFileStream& s) {
         // Seven-byte writes, each starting where the previous one ended, running from 0 up to
         // three heads' length, so the writes cross the end of the head without gaps.
         for (std::int64_t at = 0; at < 3 * kHead; at += 7) WriteAt(s, at, Pattern(7, static_cast<std::uint32_t>(at)));
       },
       true},
      {"written over past the head",
       [](THalvexCrcFileStream& s) {
         WriteAt(s, 0, Pattern(3 * kHead, 4));
         WriteAt(s, kHead + 10, Pattern(20, 5));
       },
       false},
      {"past its end, leaving a hole",
       [](THalvexCrcFileStream& s) {
         WriteAt(s, 0, Pattern(10, 6));
         // Leaves unwritten bytes between offset 10 and 2 * kHead.
         WriteAt(s, 2 * kHead, Pattern(10, 7));
       },
       false},
      {"cut inside the head and written on",
       [](THalvexCrcFileStream& s) {
         WriteAt(s, 0, Pattern(2 * kHead, 8));
         // Cutting inside the head and writing on from the new end, at 100, keeps the stream
         // following.
         s.SetSize(std::int64_t{100});
         WriteAt(s, 100, Pattern(kHead, 9));
       },
       true},
      {"cut past the head",
       [](THalvexCrcFileStream& s) {
         WriteAt(s, 0, Pattern(3 * kHead, 10));
         // A cut that lands beyond the head is one of the cases where Following() must report
         // false.
         s.SetSize(2 * kHead);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THalvexJournalIdentity identity;
    {
      // fmCreate starts every case from an empty file at the same path.
      THalvexCrcFileStream stream(path_, fmCreate);
      c.write(stream);
      identity = stream.Identity();
      EXPECT_EQ(stream.Following(), c.following);
    }
    EXPECT_EQ(identity, Afresh(path_));
  }
}

TEST_F(CrcFileStream, ReadingGivesTheIdentityOfTheWholeFile) {
  const std::vector<std::uint8_t> bytes = Pattern(5 << 20, 11);
  {
    // Written through a plain file stream and closed before any CRC stream opens it.
    THalvexFileStream file(path_, fmCreate);
    ASSERT_EQ(file.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
  }
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  struct Case {
    const char* name;
    std::function<void(THalvexCrcFileStream&)> read;
  };
  const Case cases[] = {
      {"nothing read", [](THalvexCrcFileStream&) {}},
      {"the head peeked, then all in order",
       [size](THalvexCrcFileStream& s) {
         ReadAt(s, 0, 50);
         ReadAt(s, 0, size);
       }},
      {"with gaps and going back",
       [](THalvexCrcFileStream& s) {
         ReadAt(s, 10, 100);
         ReadAt(s, 1 << 20, 4096);
         ReadAt(s, 5000, 10);
         // The last read ends at 4 MiB, short of the 5 MiB file, so Identity() must cover bytes
         // that were never read.
         ReadAt(s, 3 << 20, 1 << 20);
       }},
      {"only the start", [](THalvexCrcFileStream& s) { ReadAt(s, 0, 1 << 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THalvexCrcFileStream stream(path_, fmOpenRead);
    c.read(stream);
    // Identity() must leave the read position where it was.
    const std::int64_t position = stream.Position();
    EXPECT_EQ(stream.Identity(), Afresh(path_));
    EXPECT_TRUE(stream.Following());
    EXPECT_EQ(stream.Position(), position);
  }
}

}  // namespace
}  // namespace halvex::testing
