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
  const auto* found = std::lower_bound(kSorted.begin(), kSorted.end(), upper,
                                       [](std::uint16_t number, std::string_view key) { return kReservedWords[number] < key; });
  if (found == kSorted.end() || kReservedWords[*found] != upper) return kNoKeyword;
  return *found;
}

}  // namespace halvex
