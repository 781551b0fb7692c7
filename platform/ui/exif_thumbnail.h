#pragma once
// Finds the small JPEG picture a camera embeds in a JPEG's EXIF block, so
// that a thumbnail need not decode the whole photo.
//
// Layout read (JPEG markers, then the EXIF block's TIFF structure; offsets
// in the TIFF part count from its first byte, in its own byte order):
//
//   FF D8                        start of image
//   FF xx  len(2, big-endian)    segments; len counts itself, not the marker
//   FF E1  len  "Exif" 00 00     APP1: the TIFF part follows
//     0  "II" (little) or "MM" (big)
//     2  42                      (2 bytes)
//     4  offset of IFD0          (4 bytes)
//   IFD: count(2), count × entry(12: tag 2, type 2, count 4, value 4),
//        offset of the next IFD (4; 0: none)
//   IFD1 (after IFD0): tag 0x0201 the thumbnail's offset, tag 0x0202 its
//        length (LONG, or SHORT in the value's first two bytes)
//
// The search stops at the first EXIF block, at the start of the scan, or at
// anything that does not fit; nothing outside `data` is ever read. No Qt:
// the fuzz target builds it alone.

#include <cstddef>
#include <optional>

namespace platform::ui {

struct TByteSpan {
  std::size_t offset;  // from the start of the JPEG
  std::size_t length;
};

// Where the embedded thumbnail lies in `data` (a JPEG file's bytes): a span
// inside `data` that starts with FF D8, or nothing.
std::optional<TByteSpan> FindExifThumbnail(const unsigned char* data, std::size_t size);

}  // namespace platform::ui
