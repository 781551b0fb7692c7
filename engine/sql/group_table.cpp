/*
 * Groups rows by integer keys in flat engine memory. entries_ keeps fixed-size entries of stride_
 * 64-bit words in the order they were added. index_ is a linear-probing array of twice capacity_
 * slots that hold an entry number plus one. Find adds a missing key as a zeroed entry and grows
 * both blocks first when full. Sort orders entry numbers in order_ without moving entries.
 */
#include "engine/sql/group_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/storage/exception.h"

namespace halvex {

namespace {

// A power of two, which Grow's doubling keeps, so that "& mask_" wraps slot numbers.
constexpr std::int32_t kFirstCapacity = 16;

// Bytes for count items of size bytes; past what one block can hold the
// request fails as memory that cannot be had.
std::int32_t BlockBytes(std::int64_t count, std::int64_t size) {
  // The product is formed in 64 bits before narrowing: 2^28 entries of 16 bytes is 2^32, past
  // INT32_MAX, and raises 30004.
  const std::int64_t bytes = count * size;
  if (bytes > INT32_MAX) RaiseHalvex(30004, THalvexMessage::MemoryLimitExceeded, {static_cast<std::int64_t>(INT32_MAX)});
  return static_cast<std::int32_t>(bytes);
}

}  // namespace

void THalvexGroupTable::Reset(std::int32_t keys, std::int32_t aggregates, std::int64_t limitBytes) {
  Free();
  limit_ = limitBytes;
  keys_ = keys;
  aggregates_ = aggregates;
  // For 2 keys and 1 aggregate: 2 keys, NULL mask, rows, 2 aggregate words, overflow mask, 2 + 3 +
  // 2 = 7 words.
  stride_ = keys + 3 + 2 * aggregates;
  entries_ = THalvexMemoryBlock(BlockBytes(kFirstCapacity, static_cast<std::int64_t>(stride_) * 8));
  // Twice as many slots as entries keeps the index at most half full, so every probe meets an
  // empty (0) slot.
  index_ = THalvexMemoryBlock(BlockBytes(2 * kFirstCapacity, 4), true);
  capacity_ = kFirstCapacity;
  mask_ = 2 * kFirstCapacity - 1;
}

void THalvexGroupTable::Free() noexcept {
  entries_ = THalvexMemoryBlock();
  index_ = THalvexMemoryBlock();
  order_ = THalvexMemoryBlock();
  capacity_ = 0;
  count_ = 0;
  mask_ = 0;
  sorted_ = false;
}

// All keys_ + 1 words are mixed, mask included, so a NULL column (value 0) and a non-NULL 0 hash
// apart.
std::uint64_t THalvexGroupTable::Hash(const std::int64_t* key) const noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (std::int32_t i = 0; i <= keys_; ++i) {
    h ^= static_cast<std::uint64_t>(key[i]);
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  return h;
}

// The mask word is compared too; since NULL columns hold 0, two NULLs in a column compare equal.
bool THalvexGroupTable::SameKey(const std::int64_t* a, const std::int64_t* b) const noexcept {
  // Keys are a few words: a loop beats a call to memcmp.
  for (std::int32_t i = 0; i <= keys_; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The first column NULL in just one key decides, NULL first; equal keys give false, keeping the
// order strict.
bool THalvexGroupTable::KeyLess(const std::int64_t* a, const std::int64_t* b) const noexcept {
  const std::uint64_t nullsA = static_cast<std::uint64_t>(a[keys_]);
  const std::uint64_t nullsB = static_cast<std::uint64_t>(b[keys_]);
  for (std::int32_t j = 0; j < keys_; ++j) {
    const bool nullA = (nullsA >> j & 1) != 0;
    const bool nullB = (nullsB >> j & 1) != 0;
    if (nullA != nullB) return nullA;  // NULL first
    if (!nullA && a[j] != b[j]) return a[j] < b[j];
  }
  return false;
}

bool THalvexGroupTable::Grow() {
  // Per entry the limit counts its words plus 8 bytes for its two 4-byte slots: 32 entries of 7
  // words need 32 * (56 + 8) = 2048 bytes.
  const std::int64_t capacity = static_cast<std::int64_t>(capacity_) * 2;
  if (capacity * (static_cast<std::int64_t>(stride_) * 8 + 8) > limit_) return false;
  // Both blocks are made before either is replaced: a failure leaves the
  // table as it was.
  const std::int32_t entryBytes = BlockBytes(capacity, static_cast<std::int64_t>(stride_) * 8);
  THalvexMemoryBlock index(BlockBytes(2 * capacity, 4), true);
  entries_.Resize(entryBytes, false);
  index_ = std::move(index);
  capacity_ = static_cast<std::int32_t>(capacity);
  mask_ = static_cast<std::uint32_t>(2 * capacity - 1);
  auto* slots = reinterpret_cast<std::uint32_t*>(index_.Bytes());
  // Slot positions depend on mask_, so every entry is hashed again into the new index.
  for (std::int32_t i = 0; i < count_; ++i) {
    std::uint32_t at = static_cast<std::uint32_t>(Hash(Entry(i))) & mask_;
    while (slots[at] != 0) at = (at + 1) & mask_;
    slots[at] = static_cast<std::uint32_t>(i) + 1;
  }
  return true;
}

const std::int64_t* THalvexGroupTable::FindExisting(const std::int64_t* key) const noexcept {
  const auto* slots = reinterpret_cast<const std::uint32_t*>(index_.Bytes());
  // The loop ends because the index is never more than half full.
  for (std::uint32_t at = static_cast<std::uint32_t>(Hash(key)) & mask_;; at = (at + 1) & mask_) {
    const std::uint32_t slot = slots[at];
    if (slot == 0) return nullptr;
    const std::int64_t* entry = Entry(static_cast<std::int32_t>(slot - 1));
    if (SameKey(entry, key)) return entry;
  }
}

std::int64_t* THalvexGroupTable::Find(const std::int64_t* key) {
  if (const std::int64_t* found = FindExisting(key)) return const_cast<std::int64_t*>(found);
  auto* slots = reinterpret_cast<std::uint32_t*>(index_.Bytes());
  // The free slot is looked for again after Grow, which replaces index_ and mask_.
  std::uint32_t at = static_cast<std::uint32_t>(Hash(key)) & mask_;
  while (slots[at] != 0) at = (at + 1) & mask_;
  // When Grow refuses, null is returned with entries, index and count unchanged.
  if (count_ == capacity_) {
    if (!Grow()) return nullptr;
    slots = reinterpret_cast<std::uint32_t*>(index_.Bytes());
    at = static_cast<std::uint32_t>(Hash(key)) & mask_;
    while (slots[at] != 0) at = (at + 1) & mask_;
  }
  std::int64_t* entry = Entry(count_);
  std::memcpy(entry, key, static_cast<std::size_t>(keys_ + 1) * 8);
  // Rows, aggregate counts, values and the overflow mask all start at zero.
  std::memset(entry + keys_ + 1, 0, static_cast<std::size_t>(stride_ - keys_ - 1) * 8);
  slots[at] = static_cast<std::uint32_t>(count_) + 1;
  ++count_;
  return entry;
}

void THalvexGroupTable::Sort() {
  // At least one slot is asked for, so an empty table still gets a block.
  order_ = THalvexMemoryBlock(BlockBytes(std::max(count_, 1), 4));
  auto* order = reinterpret_cast<std::int32_t*>(order_.Bytes());
  for (std::int32_t i = 0; i < count_; ++i) order[i] = i;
  std::sort(order, order + count_, [this](std::int32_t a, std::int32_t b) { return KeyLess(Entry(a), Entry(b)); });
  sorted_ = true;
}

const std::int64_t* THalvexGroupTable::Sorted(std::int32_t i) const noexcept {
  return Entry(reinterpret_cast<const std::int32_t*>(order_.Bytes())[i]);
}

void THalvexGroupTable::CheckInvariants() const {
  auto fail = [](const std::string& what) { throw std::logic_error("group table: " + what); };
  if (count_ < 0 || count_ > capacity_) fail("count past capacity");
  if (count_ == 0) return;
  const auto* slots = reinterpret_cast<const std::uint32_t*>(index_.Bytes());
  std::int32_t used = 0;
  for (std::uint32_t s = 0; s <= mask_; ++s) {
    if (slots[s] == 0) continue;
    ++used;
    // Slots hold entry number + 1, so only 1 to count_ are legal.
    if (slots[s] > static_cast<std::uint32_t>(count_)) fail("slot names no entry");
  }
  if (used != count_) fail("index slots " + std::to_string(used) + " for " + std::to_string(count_) + " entries");
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::int64_t* entry = Entry(i);
    for (std::int32_t j = 0; j < keys_; ++j)
      if ((static_cast<std::uint64_t>(entry[keys_]) >> j & 1) != 0 && entry[j] != 0) fail("NULL key holds a value");
    // Probing from the key's home slot reaches the entry before an empty slot.
    std::uint32_t at = static_cast<std::uint32_t>(Hash(entry)) & mask_;
    bool found = false;
    // Follows the same probe chain FindExisting would; another entry with an equal key on it is a
    // duplicate.
    while (slots[at] != 0 && !found) {
      const std::int32_t other = static_cast<std::int32_t>(slots[at] - 1);
      if (other != i && SameKey(Entry(other), entry)) fail("two entries share a key");
      found = other == i;
      at = (at + 1) & mask_;
    }
    if (!found) fail("entry " + std::to_string(i) + " is not found under its key");
  }
  // Adjacent equal keys also fail, since KeyLess gives false for them.
  if (sorted_)
    for (std::int32_t i = 1; i < count_; ++i)
      if (!KeyLess(Sorted(i - 1), Sorted(i))) fail("sorted entries out of order at " + std::to_string(i));
}

}  // namespace halvex
