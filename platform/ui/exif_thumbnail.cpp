/*
 * Walks the JPEG segment markers up to the first APP1 EXIF block, then follows its TIFF header to
 * IFD1 and reads the thumbnail's offset and length tags. TTiff checks the bounds of every
 * multi-byte read and yields nothing instead of reading past the end, so each step bails out at
 * the first missing value.
 */
#include "platform/ui/exif_thumbnail.h"

#include <cstdint>
#include <cstring>

namespace platform::ui {

namespace {

// The TIFF part of an EXIF block, read in its byte order within bounds.
class TTiff {
 public:
  TTiff(const unsigned char* data, std::size_t size, bool bigEndian) : data_(data), size_(size), big_(bigEndian) {}

  std::optional<std::uint32_t> U16(std::size_t at) const {
    // Tests at > size_ first so that size_ - at cannot wrap: with size 10, at 9 leaves 1 byte and
    // gives nothing.
    if (at > size_ || size_ - at < 2) return std::nullopt;
    return big_ ? (std::uint32_t{data_[at]} << 8) | data_[at + 1] : (std::uint32_t{data_[at + 1]} << 8) | data_[at];
  }
  std::optional<std::uint32_t> U32(std::size_t at) const {
    const auto first = U16(at), second = U16(at + 2);
    if (!first || !second) return std::nullopt;
    return big_ ? (*first << 16) | *second : (*second << 16) | *first;
  }
  std::size_t Size() const { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  bool big_;
};

constexpr std::uint32_t kTagOffset = 0x0201;
constexpr std::uint32_t kTagLength = 0x0202;
constexpr std::uint32_t kTypeShort = 3;
constexpr std::size_t kEntrySize = 12;

// The offset of the IFD after the one at `ifd`, when the IFD fits.
std::optional<std::uint32_t> NextIfd(const TTiff& tiff, std::size_t ifd) {
  const auto count = tiff.U16(ifd);
  if (!count) return std::nullopt;
  // The next offset follows count entries: an IFD at 8 holding 3 entries ends at 8 + 2 + 36 = 46.
  return tiff.U32(ifd + 2 + kEntrySize * *count);
}

std::optional<TByteSpan> FromTiff(const unsigned char* tiffData, std::size_t size) {
  if (size < 8) return std::nullopt;
  bool big;
  if (tiffData[0] == 'I' && tiffData[1] == 'I')
    big = false;
  else if (tiffData[0] == 'M' && tiffData[1] == 'M')
    big = true;
  else
    return std::nullopt;
  const TTiff tiff(tiffData, size, big);
  // A missing value compares unequal to 42 and is rejected as well.
  if (tiff.U16(2) != 42u) return std::nullopt;
  const auto ifd0 = tiff.U32(4);
  if (!ifd0) return std::nullopt;
  const auto ifd1 = NextIfd(tiff, *ifd0);
  // Zero means there is no IFD1, and an IFD1 equal to IFD0 would read the same entries again.
  if (!ifd1 || *ifd1 == 0 || *ifd1 == *ifd0) return std::nullopt;
  const auto count = tiff.U16(*ifd1);
  if (!count) return std::nullopt;
  std::optional<std::uint32_t> offset, length;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = *ifd1 + 2 + kEntrySize * i;
    const auto tag = tiff.U16(entry), type = tiff.U16(entry + 2);
    if (!tag || !type) return std::nullopt;
    if (*tag != kTagOffset && *tag != kTagLength) continue;
    const auto value = *type == kTypeShort ? tiff.U16(entry + 8) : tiff.U32(entry + 8);
    if (!value) return std::nullopt;
    (*tag == kTagOffset ? offset : length) = value;
  }
  // Tests offset against size before subtracting, so offset + length cannot overflow; a length of
  // at least 4 lets the next check read two bytes.
  if (!offset || !length || *length < 4 || *offset > size || *length > size - *offset) return std::nullopt;
  if (tiffData[*offset] != 0xFF || tiffData[*offset + 1] != 0xD8) return std::nullopt;
  return TByteSpan{*offset, *length};
}

}  // namespace

std::optional<TByteSpan> FindExifThumbnail(const unsigned char* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (size - at >= 4) {
    if (data[at] != 0xFF) return std::nullopt;
    const unsigned char marker = data[at + 1];
    // Skips one byte so that the next 0xFF pairs with the real marker.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the scan, or the end: no EXIF before it
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
    // The length counts itself, so it must be at least 2 and must fit in the bytes after the
    // two-byte marker.
    if (length < 2 || length > size - at - 2) return std::nullopt;
    const unsigned char* segment = data + at + 4;
    const std::size_t segmentSize = length - 2;
    if (marker == 0xE1 && segmentSize >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
      const auto span = FromTiff(segment + 6, segmentSize - 6);
      if (!span) return std::nullopt;
      // Turns the offset counted from the TIFF start into one counted from the JPEG start.
      return TByteSpan{static_cast<std::size_t>(segment + 6 - data) + span->offset, span->length};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace platform::ui
