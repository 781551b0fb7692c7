#include "engine/sql/reserved_words.h"

#include <algorithm>

namespace halvex {
namespace {

// Keyword numbers ordered by spelling, built at compile time.
constexpr std::array<std::uint16_t, kReservedWordCount> SortedNumbers() {
  std::array<std::uint16_t, kReservedWordCount> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint16_t>(i);
  std::sort(numbers.begin(), numbers.end(),
            [](std::uint16_t a, std::uint16_t b) { return kReservedWords[a] < kReservedWords[b]; });
  return numbers;
}
constexpr std::array<std::uint16_t, kReservedWordCount> kSorted = SortedNumbers();

constexpr bool SpellingsFit() {
  for (std::size_t i = 1; i < kSorted.size(); ++i)
    if (kReservedWords[kSorted[i - 1]] == kReservedWords[kSorted[i]]) return false;
  for (const auto word : kReservedWords)
    if (word.size() > kMaxReservedWordLength) return false;
  return true;
}
static_assert(SpellingsFit(), "reserved words must be distinct and within kMaxReservedWordLength");
static_assert(kwGROUP_CONCAT + 1 == kReservedWordCount, "keyword numbers out of step with the table");

// Every word the lexer reads is looked up: an open-addressing hash table
// of the spellings finds one in a probe or two instead of a binary search.
constexpr std::size_t kHashSlots = 1024;  // a power of two, over 3x the words
static_assert(kHashSlots > 3 * kReservedWordCount);

constexpr std::uint32_t SpellingHash(std::string_view upper) noexcept {
  std::uint32_t hash = 2166136261u;
  for (const char c : upper) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

constexpr std::array<std::uint16_t, kHashSlots> HashTable() {
  std::array<std::uint16_t, kHashSlots> slots{};
  slots.fill(kNoKeyword);
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    std::size_t slot = SpellingHash(kReservedWords[i]) & (kHashSlots - 1);
    while (slots[slot] != kNoKeyword) slot = (slot + 1) & (kHashSlots - 1);
    slots[slot] = static_cast<std::uint16_t>(i);
  }
  return slots;
}
constexpr std::array<std::uint16_t, kHashSlots> kHashed = HashTable();

}  // namespace

std::uint16_t FindReservedWord(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxReservedWordLength) return kNoKeyword;
  // Reserved words are ASCII; upper-casing only ASCII letters keeps other
  // characters from ever matching.
  char buffer[kMaxReservedWordLength];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view upper(buffer, text.size());
  for (std::size_t slot = SpellingHash(upper) & (kHashSlots - 1);; slot = (slot + 1) & (kHashSlots - 1)) {
    const std::uint16_t number = kHashed[slot];
    if (number == kNoKeyword || kReservedWords[number] == upper) return number;
  }
}

}  // namespace halvex
