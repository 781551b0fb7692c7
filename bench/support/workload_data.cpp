/*
 * Generates the workload data from fixed seeds with std::mt19937 and caches it per record count
 * for the life of the process, so every side inserts the same bytes. Titles and texts come from
 * Words, which draws from a fixed vocabulary and cuts to an exact length. Pictures are random
 * bytes after a fixed four-byte prefix. Narrow rows mix sequence numbers, random integers and
 * short word strings.
 */
#include "bench/support/workload_data.h"

#include <map>
#include <memory>
#include <random>

namespace halvex::bench {
namespace {

// Picture(i) cycles through these with i modulo the vector's size.
constexpr std::size_t kDistinctPictures = 64;

// Words of plain ASCII text, so that text compresses the way prose does.
constexpr const char* kWords[] = {"summer", "lake",  "hill",   "shore", "family", "garden", "town",   "street",
                                  "morning", "evening", "sun",  "cloud", "storm",  "boat",   "bridge", "forest",
                                  "feast",  "dinner", "friend", "dog",   "train",  "old",    "new",    "fine"};

// Words are joined by single spaces until the length is reached, then the text is truncated, so
// the last word may be cut: "summer" plus " lake" is 11 characters, and a length of 8 gives
// "summer l".
std::string Words(std::mt19937& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text.push_back(' ');
    text += kWords[random() % std::size(kWords)];
  }
  text.resize(length);
  return text;
}

}  // namespace

std::string PictureBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  std::mt19937 random(seed);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  bytes.resize(size);
  return bytes;
}

std::string ProseBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  return Words(random, size);
}

const TAlbumData& AlbumData(std::size_t records) {
  static std::map<std::size_t, std::unique_ptr<TAlbumData>> cache;
  // operator[] creates an empty slot on the first request, and the data filled into it is kept for
  // the life of the process.
  auto& slot = cache[records];
  if (!slot) {
    slot = std::make_unique<TAlbumData>();
    // Titles and texts draw in record order from one generator, and the pictures are made
    // afterwards, so AlbumData(100) holds the same first 100 rows as AlbumData(200).
    std::mt19937 random(20261212);
    for (std::size_t i = 0; i < records; ++i) {
      slot->Titles.push_back(Words(random, kTitleLength));
      slot->Texts.push_back(Words(random, kTextLength));
    }
    for (std::size_t i = 0; i < kDistinctPictures; ++i)
      slot->Pictures.push_back(PictureBytes(kPictureSize, 1000 + static_cast<std::uint32_t>(i)));
  }
  return *slot;
}

const std::vector<TNarrowRow>& NarrowRows(std::size_t records) {
  static std::map<std::size_t, std::vector<TNarrowRow>> cache;
  auto& rows = cache[records];
  // With zero records the vector stays empty, and this branch runs again on every call.
  if (rows.empty()) {
    std::mt19937 random(4242);
    rows.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
      const auto n = static_cast<std::int32_t>(i);
      // A is i and D is -i. B lies in 0 to 999 999. C is the whole 32-bit draw converted to
      // int32_t. S1 and S2 are 8 and 12 characters long.
      rows.push_back({n, static_cast<std::int32_t>(random() % 1000000), static_cast<std::int32_t>(random()),
                      -n, Words(random, 8), Words(random, 12)});
    }
  }
  return rows;
}

std::int64_t NarrowRawBytes(std::size_t records) {
  std::int64_t total = 0;
  for (const TNarrowRow& row : NarrowRows(records))
    total += 4 * 4 + static_cast<std::int64_t>(row.S1.size() + row.S2.size());
  return total;
}

}  // namespace halvex::bench
