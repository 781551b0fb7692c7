/*
 * Keeps, by whole-number key, the inner rows that a join's lookups found, so that a repeated key
 * can be served from memory. Rows are copied one after another into one memory block that doubles
 * as it fills. A group table maps each key to the number of its first row and its row count. A key
 * is stored by calling Begin, then Add for each row, then End; Abandon rolls the rows back when
 * Add fails. Find reads the key back through the same group-table words that End writes.
 */
#include "engine/sql/lookup_memo.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

namespace {

// The first block holds 64 rows; after that each growth doubles it (64, 128, 256, ...).
constexpr std::int64_t kFirstRows = 64;

}  // namespace

void THalvexLookupMemo::Reset(std::int32_t rowSize, std::int64_t limitBytes) {
  Free();
  // Engine blocks are addressed by 32-bit sizes.
  limit_ = std::min<std::int64_t>(limitBytes, INT32_MAX);
  // One key word and one aggregate slot per entry, and the key index may take a quarter of the
  // limit. The rows block is checked against the whole limit in Add.
  keys_.Reset(1, 1, limit_ / 4);
  rowSize_ = rowSize;
}

void THalvexLookupMemo::Free() noexcept {
  keys_.Free();
  rows_ = THalvexMemoryBlock();
  rowSize_ = 0;
  room_ = used_ = begun_ = 0;
}

bool THalvexLookupMemo::Find(std::int64_t key, std::int64_t& first, std::int64_t& count) {
  // A second word follows the key in the group table's key layout; 0 there marks the key as not
  // NULL, so Find and End build the same key.
  const std::int64_t word[2] = {key, 0};
  // FindExisting only looks the key up and never inserts it. End uses Find, which creates the
  // entry when the key is new.
  const std::int64_t* entry = keys_.FindExisting(word);
  if (entry == nullptr) return false;
  first = entry[keys_.ValueWord(0)];
  count = entry[keys_.RowsWord()];
  return true;
}

void THalvexLookupMemo::Begin() { begun_ = used_; }

bool THalvexLookupMemo::Add(const std::uint8_t* row) {
  // Grows only when every slot is used. Example: with rowSize_ 100 and limit_ 10000, the block
  // goes 0 → 64 rows (6400 bytes); the next growth to 128 rows needs 12800 bytes, so Add returns
  // false and nothing is copied.
  if (used_ == room_) {
    const std::int64_t room = std::max(room_ * 2, kFirstRows);
    if (room * rowSize_ > limit_) return false;
    if (rows_)
      rows_.Resize(static_cast<std::int32_t>(room * rowSize_), false);
    else
      rows_ = THalvexMemoryBlock(static_cast<std::int32_t>(room * rowSize_));
    room_ = room;
  }
  // Row used_ starts at used_ * rowSize_ bytes into the block, which Row(i) reads back the same
  // way.
  std::memcpy(rows_.Bytes() + used_ * rowSize_, row, static_cast<std::size_t>(rowSize_));
  ++used_;
  return true;
}

bool THalvexLookupMemo::End(std::int64_t key, std::int64_t& first, std::int64_t& count) {
  const std::int64_t word[2] = {key, 0};
  std::int64_t* entry = keys_.Find(word);
  // Find returns null when the key table cannot take another key. The rows added since Begin are
  // then given back.
  if (entry == nullptr) {
    Abandon();
    return false;
  }
  // The rows since Begin form this key's span. CountWord(0) = 1 marks the entry as complete, which
  // CheckInvariants requires of every key.
  entry[keys_.RowsWord()] = used_ - begun_;
  entry[keys_.CountWord(0)] = 1;
  entry[keys_.ValueWord(0)] = begun_;
  first = begun_;
  count = used_ - begun_;
  return true;
}

void THalvexLookupMemo::CheckInvariants() const {
  auto fail = [](const std::string& what) { throw std::logic_error("lookup memo: " + what); };
  keys_.CheckInvariants();
  if (used_ < 0 || used_ > room_) fail("rows past the block");
  if (room_ * rowSize_ > limit_) fail("block past the limit");
  // After sorting by first row, overlapping spans sit next to each other. Example: (0,3) and (2,1)
  // fail because 0 + 3 > 2.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (std::int32_t i = 0; i < keys_.Count(); ++i) {
    const std::int64_t* entry = keys_.At(i);
    if (entry[keys_.CountWord(0)] != 1) fail("key " + std::to_string(entry[0]) + " left incomplete");
    const std::int64_t first = entry[keys_.ValueWord(0)];
    const std::int64_t count = entry[keys_.RowsWord()];
    if (first < 0 || count < 0 || first + count > used_) fail("rows of key " + std::to_string(entry[0]) + " past the rows stored");
    spans.emplace_back(first, count);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i - 1].first + spans[i - 1].second > spans[i].first) fail("two keys share rows");
}

}  // namespace halvex
