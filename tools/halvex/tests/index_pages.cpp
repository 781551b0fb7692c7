/*
 * Locates the page section of an uncompressed table stream inside a byte string, then reads or
 * overwrites fields of its B-tree pages in place, so a test can damage an index and write the
 * bytes back out. The constructor searches once and records where page 0 starts and how many slots
 * follow. Every accessor then goes through Offset, which turns a slot and an offset within the
 * page into a position in the string. Multi-byte fields are little-endian. Changes land directly
 * in the caller's string through the stored reference.
 */
#include "tools/halvex/tests/index_pages.h"

#include <algorithm>
#include <stdexcept>

namespace halvex::shell::testing {
namespace {

// Assembles four bytes lowest first: 01 02 00 00 gives 0x0201, that is 513, and FF FF FF FF gives
// -1 after the cast back to signed.
std::int32_t ReadInt32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<std::int32_t>(value);
}

}  // namespace

TIndexPages::TIndexPages(std::string& file) : file_(file) {
  // AllocBy, PageSize and the second setting, 8 bytes into the section.
  const std::string settings("\x32\x00\x00\x00\x00\x10\x00\x00", 8);
  // Each occurrence of the settings is tried in turn, searching again from one byte past the last
  // hit. The first candidate that passes every check wins; if none does, pages_ stays npos and
  // Found() is false.
  for (std::size_t at = file.find(settings); at != std::string::npos; at = file.find(settings, at + 1)) {
    // The section begins 8 bytes before the settings, so a hit in the first 8 bytes has no room
    // for it, and one too near the end cannot hold the fields read below.
    if (at < 8 || at + 20 > file.size()) continue;
    const std::size_t section = at - 8;
    const std::int32_t capacity = ReadInt32(file, section);
    const std::int32_t bitCount = ReadInt32(file, section + 20);
    // A slot count of zero or less, or a negative bit count, cannot describe a page section, so
    // the hit is taken for chance bytes.
    if (capacity <= 0 || bitCount < 0) continue;
    // Pages follow a 28-byte head and a bitmap rounded up to whole bytes. A bit count of 600 takes
    // (600 + 7) / 8 = 75 bytes, so page 0 begins 103 bytes into the section.
    const std::size_t pages = section + 28 + (static_cast<std::size_t>(bitCount) + 7) / 8;
    // Every slot below the capacity must lie wholly inside the string, so Offset stays within it
    // for any slot and page offset it accepts.
    if (pages + static_cast<std::size_t>(capacity) * kPageSize > file.size()) continue;
    pages_ = pages;
    capacity_ = capacity;
    return;
  }
}

std::size_t TIndexPages::Offset(std::int32_t slot, std::int32_t within) const {
  // Found() is checked first, so a stream without pages throws std::out_of_range instead of adding
  // to npos. For a valid pair, slot 2 at offset 6 gives pages_ + 2 * 4096 + 6 = pages_ + 8198.
  if (!Found() || slot < 0 || slot >= capacity_ || within < 0 || within >= kPageSize)
    throw std::out_of_range("no such page or offset");
  return pages_ + static_cast<std::size_t>(slot) * kPageSize + static_cast<std::size_t>(within);
}

std::int32_t TIndexPages::Int32(std::int32_t slot, std::int32_t within) const {
  return ReadInt32(file_, Offset(slot, within));
}

void TIndexPages::SetInt32(std::int32_t slot, std::int32_t within, std::int32_t value) {
  const std::size_t at = Offset(slot, within);
  for (int i = 0; i < 4; ++i) file_[at + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// A page with no entries counts as free, so FirstLeaf, LeafCount and the page tally in the tests
// skip it.
bool TIndexPages::InUse(std::int32_t slot) const { return EntryCount(slot) > 0; }
bool TIndexPages::IsRoot(std::int32_t slot) const { return file_[Offset(slot, 0)] == 1; }
bool TIndexPages::IsLeaf(std::int32_t slot) const { return file_[Offset(slot, 1)] == 1; }
std::int32_t TIndexPages::Prior(std::int32_t slot) const { return Int32(slot, 2); }
std::int32_t TIndexPages::Next(std::int32_t slot) const { return Int32(slot, 6); }
void TIndexPages::SetPrior(std::int32_t slot, std::int32_t prior) { SetInt32(slot, 2, prior); }
void TIndexPages::SetNext(std::int32_t slot, std::int32_t next) { SetInt32(slot, 6, next); }
void TIndexPages::SetLeaf(std::int32_t slot, bool leaf) { file_[Offset(slot, 1)] = leaf ? 1 : 0; }

std::int32_t TIndexPages::EntryCount(std::int32_t slot) const {
  const std::size_t at = Offset(slot, 14);
  // Bytes 14 and 15 combine lowest first, giving a count from 0 to 65535.
  return static_cast<unsigned char>(file_[at]) | static_cast<unsigned char>(file_[at + 1]) << 8;
}

void TIndexPages::SetEntryCount(std::int32_t slot, std::int32_t count) {
  const std::size_t at = Offset(slot, 14);
  // Only the low 16 bits of count are kept; 0xFFFF is stored as FF FF.
  file_[at] = static_cast<char>(count & 0xFF);
  file_[at + 1] = static_cast<char>((count >> 8) & 0xFF);
}

std::int32_t TIndexPages::EntrySize(std::int32_t slot) const {
  const std::size_t at = Offset(slot, 12);
  const std::int32_t key = static_cast<unsigned char>(file_[at]) | static_cast<unsigned char>(file_[at + 1]) << 8;
  // A key size of 10 gives 16 on a leaf and 14 on a node. Because the size follows the leaf flag,
  // SetLeaf changes how every entry of the page is measured.
  return key + (IsLeaf(slot) ? 6 : 4);
}

void TIndexPages::SwapEntries(std::int32_t slot, std::int32_t i, std::int32_t j) {
  // Entries lie back to back from offset 18, so entry i starts at 18 + i * size; with size 16,
  // entries 3 and 4 start at 66 and 82.
  const std::int32_t size = EntrySize(slot);
  const std::size_t a = Offset(slot, 18 + i * size);
  const std::size_t b = Offset(slot, 18 + j * size);
  std::swap_ranges(file_.begin() + static_cast<std::ptrdiff_t>(a), file_.begin() + static_cast<std::ptrdiff_t>(a + size),
                   file_.begin() + static_cast<std::ptrdiff_t>(b));
}

std::int32_t TIndexPages::RecordSlot(std::int32_t slot, std::int32_t entry) const {
  // Reads the first 4 bytes of the 6-byte record id at the end of the entry; for entry 0 with size
  // 16 that is offset 18 + 16 - 6 = 28.
  return Int32(slot, 18 + (entry + 1) * EntrySize(slot) - 6);
}

void TIndexPages::SetRecordSlot(std::int32_t slot, std::int32_t entry, std::int32_t recordSlot) {
  SetInt32(slot, 18 + (entry + 1) * EntrySize(slot) - 6, recordSlot);
}

void TIndexPages::SetChild(std::int32_t slot, std::int32_t entry, std::int32_t child) {
  // The child is the last 4 bytes of the entry, with the entry size taken from the page's leaf
  // flag.
  SetInt32(slot, 18 + (entry + 1) * EntrySize(slot) - 4, child);
}

std::int32_t TIndexPages::FirstLeaf() const {
  // Slots are scanned from 0, so when several leaves have prior -1 the lowest slot wins; -1 means
  // no leaf qualifies.
  for (std::int32_t slot = 0; slot < capacity_; ++slot)
    if (InUse(slot) && IsLeaf(slot) && Prior(slot) == -1) return slot;
  return -1;
}

std::int32_t TIndexPages::LeafCount() const {
  std::int32_t count = 0;
  // Counts in-use leaves across the whole section, whichever index they belong to.
  for (std::int32_t slot = 0; slot < capacity_; ++slot)
    if (InUse(slot) && IsLeaf(slot)) ++count;
  return count;
}

}  // namespace halvex::shell::testing
