#pragma once
// Cuts a JPEG whose scan carries restart markers into bands of whole MCU
// rows, each band a JPEG of its own, so that the bands can be decoded on
// several threads at once. The entropy coder starts afresh after each
// restart marker, so a band that begins right after one decodes alone.
//
// What is read (markers as in exif_thumbnail.h, lengths big-endian):
//
//   FF D8                           start of image
//   FF C0 / FF C1  len  P(1) Y(2) X(2) Nf(1), Nf × (id, HV, Tq)
//                                   baseline or extended Huffman frame;
//                                   Y (at offset 5 of the segment) is the
//                                   height, patched in each band
//   FF DD  len  Ri(2)               restart interval in MCUs
//   FF DA  len  Ns(1) ...           the one scan, all Nf components
//   entropy data: FF 00 is a stuffed FF; FF D0..D7 end each interval
//                 (numbered m mod 8); FF D9 ends the picture
//
// A band's bytes: everything before the entropy data (the frame's height
// patched), the band's intervals with their markers numbered again from
// D0, and FF D9. Anything else (progressive or arithmetic frames, several
// scans, a missing or misnumbered marker, a height of 0) gives no bands:
// the caller decodes the picture whole. Nothing outside `data` is read.
// No Qt: the fuzz target builds it alone.

#include <cstddef>
#include <vector>

namespace platform::ui {

struct TJpegBand {
  std::vector<unsigned char> bytes;  // a JPEG of the band alone
  int top = 0;                       // its first pixel row in the picture
  int height = 0;                    // its pixel rows
};

// At most `parts` bands of about equal height covering the picture from top
// to bottom, cut only where an interval and an MCU row start together;
// empty when the picture cannot be cut (or `parts` < 2, or there is only
// one place to start).
std::vector<TJpegBand> CutJpegIntoBands(const unsigned char* data, std::size_t size, int parts);

}  // namespace platform::ui
