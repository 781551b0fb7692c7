#pragma once
// Decodes a JPEG at 1/8 of its size from the DC terms alone: each 8 × 8
// block gives one pixel, its average. libjpeg's own 1/8 decode still
// Huffman-decodes every AC coefficient through its general decoder; here
// the AC terms are only stepped over, several codes per table look-up,
// which is most of the work of a scaled decode.
//
// Only the common case is taken: one sequential Huffman scan of 8-bit
// samples (baseline or extended) holding every component, one grey or
// three YCbCr components, chroma sampled at 1 or 1/2 of luma's rate each
// way. Anything else, and any damage (a code that is no code, data that
// ends early, a restart marker out of place), gives false and leaves the
// picture to libjpeg, which reports or mends damage as it always did.
//
// Pixels are as libjpeg's 1/8 decode gives them for luma and grey
// (the same rounding and colour conversion); chroma at half rate is the
// block's average repeated over its pixels, where libjpeg's 1/8 decode
// uses a 2 × 2 transform of each chroma block. No Qt: the fuzz target
// builds it alone.

#include <cstddef>
#include <cstdint>

namespace platform::ui {

struct TJpegEighthSize {
  int width = 0, height = 0;  // ceil(picture / 8)
};

// The size the 1/8 decode of `data` comes out at; false when it is not a
// picture this decoder takes.
bool JpegEighthSize(const unsigned char* data, std::size_t size, TJpegEighthSize& out);

// Decodes into `height` rows of 32-bit pixels (0xFFRRGGBB in native order,
// Qt's RGB32) of `stride` bytes from `first`. `width` and `height` must be
// the size JpegEighthSize gives. False when it cannot (the rows written so
// far are then undefined).
bool DecodeJpegEighth(const unsigned char* data, std::size_t size, std::uint32_t* first, std::ptrdiff_t stride,
                      int width, int height);

}  // namespace platform::ui
