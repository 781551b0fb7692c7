// Table streams of large tables: a body whose compressed form would not fit
// the header is saved uncompressed, exactly as a save without compression,
// and reads back; a save holds no more than a bounded buffer beside the
// table; bodies are read as they decompress.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/compression_stream.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/parallel_deflate.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/table_stream_tables.h"
#include "platform/rtl/exception.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Lowers the largest compressed body a header may name for one test.
class TStoredBodyLimit {
 public:
  explicit TStoredBodyLimit(std::int64_t limit) { SetMaxStoredBodySizeForTesting(limit); }
  ~TStoredBodyLimit() { SetMaxStoredBodySizeForTesting(0); }
  TStoredBodyLimit(const TStoredBodyLimit&) = delete;
  TStoredBodyLimit& operator=(const TStoredBodyLimit&) = delete;
};

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TableStreamSizeTest : public TMemoryTableFixture {
 protected:
  // Pictures of noise, stored as they are: the body barely compresses.
  THalvexMemoryTableData& NoiseTable(int records, std::size_t pictureSize) {
    auto& table = CreateTable("Big", AlbumLikeFields(0), {}, 16);
    TTableClient client(table, &session);
    for (int i = 0; i < records; ++i) {
      pictures.push_back(Noise(pictureSize + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
      client.Insert("picture " + std::to_string(i), i, pictures.back());
    }
    return table;
  }
  void ExpectPictures(THalvexTableData& table) {
    TTableClient client(table, &session);
    client.cursor.BOF = true;
    std::size_t n = 0;
    while (table.Navigate(client.cursor, kNavNext) == kGetFound) {
      ASSERT_LT(n, pictures.size());
      EXPECT_EQ(client.Title(), "picture " + std::to_string(n));
      EXPECT_TRUE(client.Picture() == pictures[n]) << "picture " << n;
      ++n;
    }
    EXPECT_EQ(n, pictures.size());
  }
  std::filesystem::path Scratch(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("halvex_size_test_" + std::to_string(::getpid()) + "_" + name);
  }
  std::vector<std::string> pictures;
};

TEST_F(TableStreamSizeTest, ABodyTooLargeToNameCompressedIsSavedAsWithoutCompressionAndLoadsBack) {
  auto& table = MakeAlbumTable(database, session);
  const std::vector<std::uint8_t> plain = SaveTable(table, 0, 2097152, 9);
  struct Case {
    std::uint8_t algorithm;
    std::uint8_t mode;
  };
  for (const Case c : {Case{1, 9}, Case{1, 1}, Case{2, 9}, Case{3, 5}}) {
    SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.algorithm));
    const std::vector<std::uint8_t> compressed = SaveTable(table, c.algorithm, 2097152, 9);
    EXPECT_EQ(compressed[40], c.algorithm) << "fits the real limit";
    std::vector<std::uint8_t> saved;
    {
      TStoredBodyLimit limit(static_cast<std::int64_t>(compressed.size()) / 2);
      saved = SaveTable(table, c.algorithm, 2097152, 9);
    }
    // Algorithm 0, the caller's header value, no body size: a plain save.
    EXPECT_EQ(saved, plain);
    THalvexMemoryDatabaseData other("OTHER");
    TTestSession otherSession(&other);
    THalvexTableData& loaded = LoadThroughCursor(other, otherSession, saved);
    TTableClient client(loaded, &otherSession);
    EXPECT_EQ(client.Titles(), (std::vector<std::string>{"title 0", "title 2", "title 3"}));
  }
}

TEST_F(TableStreamSizeTest, AFallbackToAFileReplacesWhatTheAttemptWroteAndKeepsWhatWasThereBefore) {
  auto& table = NoiseTable(12, 300'000);
  const auto path = Scratch("fallback.db4");
  {
    THalvexFileStream file(path.string(), fmCreate);
    table.SaveToStream(file, 0, false, 5, 1);
  }
  const std::vector<std::uint8_t> plain = FileBytes(path);
  ASSERT_GT(plain.size(), 3u * THalvexCompressingStream::kChunk);
  {
    // Two chunks of the compressed attempt reach the file before it gives up.
    TStoredBodyLimit limit(5 * THalvexCompressingStream::kChunk / 2);
    THalvexFileStream file(path.string(), fmCreate);
    table.SaveToStream(file, 1, false, 5, 1);
  }
  EXPECT_EQ(FileBytes(path), plain);

  // A stream that held more before the save keeps its bytes behind the table.
  THalvexMemoryStream stream;
  const std::vector<std::uint8_t> old(plain.size() + 1000, 0x7E);
  stream.Write(old.data(), static_cast<std::int64_t>(old.size()));
  stream.SetPosition(0);
  {
    TStoredBodyLimit limit(5 * THalvexCompressingStream::kChunk / 2);
    table.SaveToStream(stream, 1, false, 5, 1);
  }
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(plain.size()));
  ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(old.size()));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), stream.Buffer()));
  EXPECT_EQ(stream.Buffer()[old.size() - 1], 0x7E);

  THalvexFileStream file(path.string(), fmOpenRead | fmShareDenyWrite);
  THalvexMemoryDatabaseData other("OTHER");
  TTestSession otherSession(&other);
  THalvexLocalCursor cursor;
  cursor.Session = &otherSession;
  cursor.InMemory = true;
  cursor.LoadTableFromStream(file);
  ExpectPictures(*other.FindTable("Big"));
  std::filesystem::remove(path);
}

TEST_F(TableStreamSizeTest, ASaveHoldsABoundedBufferBesideTheTable) {
  auto& table = NoiseTable(40, 500'000);
  const auto path = Scratch("bounded.db4");
  struct Case {
    std::uint8_t algorithm, mode;
    std::int32_t threads;  // the stream's CompressionThreads
    std::int64_t bound;    // engine memory beside the table
  };
  // One buffer of 1 MiB, the codec's state (deflate at level 9 about
  // 270 KiB, bzip2 at 9 about 7.6 MiB) and a record; a ZLIB body on two
  // threads the parallel deflate's stated bound instead of the buffer and
  // the codec.
  const std::int64_t chunk = THalvexCompressingStream::kChunk;
  THalvexParallelDeflateStream::TOptions parallel;
  parallel.Threads = 2;
  parallel.ChunkSize = ParallelDeflateChunk();
  const std::int64_t parallelBound = THalvexParallelDeflateStream::MemoryBound(parallel) + 131'072;
  for (const Case c : {Case{0, 1, 1, chunk + 65536}, Case{1, 1, 1, chunk + 400'000}, Case{1, 9, 1, chunk + 400'000},
                       Case{2, 9, 1, chunk + 8'000'000}, Case{1, 1, 2, parallelBound},
                       Case{1, 9, 2, parallelBound}}) {
    SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.algorithm) << " mode " << int(c.mode) << " threads "
                                      << c.threads);
    const std::int64_t before = MemoryManager().AllocatedBytes();
    MemoryManager().ResetPeakAllocatedBytes();
    {
      THalvexFileStream file(path.string(), fmCreate);
      file.SetCompressionThreads(c.threads);
      table.SaveToStream(file, c.algorithm, false, 0, c.mode);
    }
    EXPECT_LE(MemoryManager().PeakAllocatedBytes() - before, c.bound);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  }
  std::filesystem::remove(path);
}

TEST_F(TableStreamSizeTest, ACompressedBodyWithoutItsSizeIsStillRead) {
  // Streams whose header leaves the body size out are decompressed whole.
  auto& table = MakeAlbumTable(database, session);
  std::vector<std::uint8_t> saved = SaveTable(table, 1, 0, 6);
  for (int i = 20; i < 28; ++i) saved[static_cast<std::size_t>(i)] = 0;
  THalvexMemoryDatabaseData other("OTHER");
  TTestSession otherSession(&other);
  TTableClient client(LoadThroughCursor(other, otherSession, saved), &otherSession);
  EXPECT_EQ(client.Titles(), (std::vector<std::string>{"title 0", "title 2", "title 3"}));
}

TEST_F(TableStreamSizeTest, ABodyLongerThanItsSizeOrFailingItsChecksumIsRefused) {
  auto& table = MakeAlbumTable(database, session);
  const std::vector<std::uint8_t> saved = SaveTable(table, 1, 0, 6);
  struct Case {
    const char* what;
    std::int64_t bodySizeChange;
    std::uint8_t lastByteChange;  // the end of the deflate checksum
    std::int32_t code;
  };
  const Case cases[] = {
      // The last picture's bytes reach past the promised size.
      {"body size one short", -1, 0, 10204},
      {"checksum", 0, 1, 10462},
  };
  const std::uint64_t bodySize = ReadLe(saved, 20, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = saved;
    const std::uint64_t size = bodySize + static_cast<std::uint64_t>(c.bodySizeChange);
    for (int i = 0; i < 8; ++i) bad[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    bad.back() ^= c.lastByteChange;
    THalvexMemoryDatabaseData other("OTHER");
    TTestSession otherSession(&other);
    EXPECT_EQ(Raised([&] { LoadThroughCursor(other, otherSession, bad); }).NativeError(), c.code);
    EXPECT_EQ(other.TableCount(), 0);
  }
}

TEST_F(TableStreamSizeTest, OnlyFailuresThatComeOfTheBytesCountAsDamage) {
  auto& table = MakeAlbumTable(database, session);
  const std::vector<std::uint8_t> saved = SaveTable(table, 1, 0, 6);
  auto loadFailure = [&](std::vector<std::uint8_t> bytes) -> std::exception_ptr {
    THalvexMemoryDatabaseData other("OTHER");
    TTestSession otherSession(&other);
    try {
      LoadThroughCursor(other, otherSession, bytes);
    } catch (const std::exception&) {
      return std::current_exception();
    }
    return nullptr;
  };
  auto damage = [](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return IsTableStreamDamage(e);
    }
  };
  std::vector<std::uint8_t> signature = saved;
  signature[0] = 'X';
  std::vector<std::uint8_t> cut(saved.begin(), saved.end() - 10);
  std::vector<std::uint8_t> flipped = saved;
  flipped[saved.size() / 2] ^= 0x40;
  for (const auto& bytes : {signature, cut, flipped}) {
    const std::exception_ptr failure = loadFailure(bytes);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(damage(failure));
  }
  // Memory that runs out while reading sound bytes is not damage.
  MemoryManager().SetMemoryLimit(MemoryManager().AllocatedBytes() + 2048);
  const std::exception_ptr memory = loadFailure(saved);
  MemoryManager().SetMemoryLimit(0);
  ASSERT_TRUE(memory);
  EXPECT_FALSE(damage(memory));
  EXPECT_FALSE(IsTableStreamDamage(std::bad_alloc()));
  EXPECT_FALSE(IsTableStreamDamage(platform::EOSError("System Error. Code: 28. No space left on device", 28)));
  // A journaled load fails on its journal (held by another writer, a
  // record cut short, a file that cannot be kept aside) with the stream
  // sound; the codes around the journal's stay damage.
  struct CodeCase {
    std::int32_t code;
    bool damage;
  };
  for (const CodeCase c : {CodeCase{30969, true}, CodeCase{30970, false}, CodeCase{30985, false},
                           CodeCase{30995, false}, CodeCase{30999, false}, CodeCase{31000, true}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsTableStreamDamage(EHalvexException(c.code, "failure")), c.damage);
  }
}

}  // namespace
}  // namespace halvex::testing
