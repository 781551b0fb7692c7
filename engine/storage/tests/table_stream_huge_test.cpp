// A table of more than 2 GiB saved to a file and loaded back, as a catalogue
// of a few hundred photos is: once with pictures that do not compress (the
// body goes out uncompressed), once with pictures that do (a compressed body
// whose size passes 32 bits). Heavy: several GiB of memory and disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/storage/crc32.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/table_stream_tables.h"

namespace halvex::testing {
namespace {

constexpr int kPictures = 30;
constexpr std::size_t kPictureSize = std::size_t{75} << 20;

// Noise from a xorshift generator, or a short repeating pattern; different
// for every picture.
std::string Picture(int n, bool compressible) {
  std::string bytes(kPictureSize + static_cast<std::size_t>(n), '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(n + 1);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    if (!compressible || i % 4096 == 0) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
    }
    for (int k = 0; k < 8; ++k) bytes[i + static_cast<std::size_t>(k)] = static_cast<char>(state >> (8 * k));
  }
  return bytes;
}

class TableStreamHugeTest : public TMemoryTableFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TableStreamHugeTest, ATableOfMoreThan2GiBSavesAndLoadsBack) {
  const bool compressible = GetParam();
  auto& table = CreateTable("Huge", AlbumLikeFields(0), {}, 64);
  std::uint32_t crcs[kPictures];
  {
    TTableClient client(table, &session);
    for (int i = 0; i < kPictures; ++i) {
      const std::string picture = Picture(i, compressible);
      crcs[i] = Crc32(picture.data(), picture.size());
      ASSERT_TRUE(client.Insert("picture " + std::to_string(i), i, picture));
    }
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("halvex_huge_table_" + std::to_string(::getpid()) + (compressible ? "_c" : "_i") + ".db4");
  {
    THalvexFileStream file(path.string(), fmCreate);
    table.SaveToStream(file, 1, false, 2097152, 1);
  }
  EXPECT_GT(std::filesystem::file_size(path), compressible ? 0u : std::uintmax_t{1} << 31);
  {
    THalvexFileStream file(path.string(), fmOpenRead | fmShareDenyWrite);
    std::uint8_t header[43];
    ASSERT_EQ(file.Read(header, 43), 43);
    // Pictures that do not compress go out uncompressed; the others give a
    // body whose size needs more than 32 bits.
    EXPECT_EQ(header[40], compressible ? 1 : 0);
    std::int64_t bodySize = 0;
    for (int i = 0; i < 8; ++i) bodySize |= static_cast<std::int64_t>(header[20 + i]) << (8 * i);
    if (compressible) {
      EXPECT_GT(bodySize, std::int64_t{1} << 31);
    }
  }
  table.DeleteTable(nullptr, true, true);

  THalvexFileStream file(path.string(), fmOpenRead | fmShareDenyWrite);
  THalvexLocalCursor loader;
  loader.Session = &session;
  loader.InMemory = true;
  loader.LoadTableFromStream(file);
  std::filesystem::remove(path);
  THalvexTableData& loaded = *database.FindTable("Huge");
  TTableClient client(loaded, &session);
  client.cursor.BOF = true;
  int n = 0;
  while (loaded.Navigate(client.cursor, kNavNext) == kGetFound) {
    ASSERT_LT(n, kPictures);
    EXPECT_EQ(client.Title(), "picture " + std::to_string(n));
    const std::string picture = client.Picture();
    EXPECT_EQ(picture.size(), kPictureSize + static_cast<std::size_t>(n));
    EXPECT_EQ(Crc32(picture.data(), picture.size()), crcs[n]) << "picture " << n;
    ++n;
  }
  EXPECT_EQ(n, kPictures);
}

INSTANTIATE_TEST_SUITE_P(Pictures, TableStreamHugeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressible" : "Incompressible"; });

}  // namespace
}  // namespace halvex::testing
