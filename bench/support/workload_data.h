#pragma once
// The data every workload inserts, the same bytes for our engine and for
// SQLite: album-like entries (40-character title, 300-character text, a
// 30 KiB picture that compresses poorly) and narrow rows (four integers, two
// short strings). Generated once from fixed seeds.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::bench {

inline constexpr std::size_t kTitleLength = 40;
inline constexpr std::size_t kTextLength = 300;
inline constexpr std::size_t kPictureSize = 30 * 1024;

// A picture-like value: the JPEG start marker, then pseudo-random bytes.
std::string PictureBytes(std::size_t size, std::uint32_t seed);

// Prose-like text of plain ASCII words: compresses the way a document does.
std::string ProseBytes(std::size_t size, std::uint32_t seed);

// Titles and texts vary per record; a few pictures are cycled through so that
// 200 000 records do not need 6 GB of source data.
struct TAlbumData {
  std::vector<std::string> Titles;
  std::vector<std::string> Texts;
  std::vector<std::string> Pictures;
  const std::string& Picture(std::size_t i) const { return Pictures[i % Pictures.size()]; }
};
const TAlbumData& AlbumData(std::size_t records);

struct TNarrowRow {
  std::int32_t A, B, C, D;
  std::string S1, S2;  // 8 and 12 characters
};
const std::vector<TNarrowRow>& NarrowRows(std::size_t records);

// Bytes of the values alone (integers at 4 bytes, strings at their length):
// what an ideal store would hold.
std::int64_t NarrowRawBytes(std::size_t records);

}  // namespace halvex::bench
